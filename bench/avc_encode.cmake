# The whole H.264 encoder (default stages: pre-search, pre-analysis, rate
# control, the preset level's decision, the slice writer) as a driver from raw
# 4:2:0 frames to an Annex B stream, on the caller's thread or on picture
# workers as the converter modules run them, with the modules' AVCHD record
# (avchd=1) and a CPU-time table by stage (stages=1).
# bench/avc_goal_vs_x264.sh runs it on a 1080i29.97 clip beside x264
# --preset veryfast at one and four threads and measures both decodes with
# ffmpeg's psnr and ssim filters (the engine's goal);
# bench/avc_goal_instructions.sh counts instructions by stage under callgrind.
# bench/avc_encode_vs_x264.sh is the earlier level-1 comparison.
if(TARGET avce_core)
  add_executable(bench_avc_encode avc_encode_main.cpp)
  target_link_libraries(bench_avc_encode PRIVATE avce_core Threads::Threads)
endif()

# The whole H.264 encoder on one thread (default stages: pre-search, rate
# control, the preset level's decision, the slice writer) as a driver from raw
# 4:2:0 frames to an Annex B stream; bench/avc_encode_vs_x264.sh runs it on a
# 1080i clip beside x264 and measures the PSNR of each decode with ffmpeg.
if(TARGET avce_core)
  add_executable(bench_avc_encode avc_encode_main.cpp)
  target_link_libraries(bench_avc_encode PRIVATE avce_core)
endif()

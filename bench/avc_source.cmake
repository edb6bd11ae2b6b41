# The H.264 source of a job on a 20 s 1920x1080i 25 Mb/s m2ts: start, pull
# of every picture and stop, sequential (one thread, and slice threads as
# many as cores) and GOP-parallel (1, 2, 4, 8 and all-cores workers).
# bench/avc_source_vs_ffmpeg.sh sets them beside ffmpeg's decode.
if(TARGET avcsource AND TARGET mp2audio)
  add_executable(bench_avc_source avc_source_bench.cpp)
  target_compile_definitions(bench_avc_source PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_avc_source PRIVATE avcsource benchmark::benchmark)
endif()

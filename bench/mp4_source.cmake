# The H.264 source of a job on a 20 s 1920x1080i 25 Mb/s MP4 clip:
# start, pull of every picture and stop, sequential and GOP-parallel.
# bench/mp4_source_vs_ffmpeg.sh sets them beside ffmpeg's decode.
if(TARGET avcsource AND TARGET mp2audio)
  add_executable(bench_mp4_source mp4_source_bench.cpp)
  target_compile_definitions(bench_mp4_source PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_mp4_source PRIVATE avcsource benchmark::benchmark)
endif()

# MPEG-4 visual decoder beside ffmpeg's (one thread each, both reading the
# file and writing out every picture; ffmpeg's start-up subtracted).
if(TARGET mpegengine)
  add_executable(bench_v4d_decode v4d_decode_bench.cpp)
  target_include_directories(bench_v4d_decode PRIVATE ${CMAKE_SOURCE_DIR}/engines/mpeg)
  target_compile_definitions(bench_v4d_decode PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_v4d_decode PRIVATE mpegengine benchmark::benchmark)
endif()

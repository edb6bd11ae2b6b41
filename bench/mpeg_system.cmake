# Multiplexing a 25 Mb/s 1440x1080 interlaced transport stream from ready
# elementary streams, beside ffmpeg -c copy -f mpegts of the same streams.
if(TARGET mpegengine)
  add_executable(bench_mxe_ts mxe_ts_bench.cpp)
  target_include_directories(bench_mxe_ts PRIVATE ${CMAKE_SOURCE_DIR}/engines/mpeg)
  target_compile_definitions(bench_mxe_ts PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_mxe_ts PRIVATE mpegengine benchmark::benchmark)
endif()

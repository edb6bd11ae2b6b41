# Multiplexing a 25 Mb/s 1440x1080 interlaced transport stream with its
# tables from the elementary-stream files, beside ffmpeg -c copy -f mpegts of
# the same files less its start-up.
if(TARGET mpegengine AND TARGET mp2mux)
  add_executable(bench_mxe_ts mxe_ts_bench.cpp)
  target_include_directories(bench_mxe_ts PRIVATE ${CMAKE_SOURCE_DIR}/engines/mpeg
                             ${CMAKE_SOURCE_DIR}/framework)
  target_compile_definitions(bench_mxe_ts PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_mxe_ts PRIVATE mpegengine mp2mux benchmark::benchmark)
endif()

# The encoder's bit writer and access-unit assembly at 1080i rates, in time
# per picture; bench/avc_bitstream_vs_x264.sh sets them beside x264's
# single-thread time per frame.
if(TARGET avce_core)
  add_executable(bench_avc_bitstream avc_bitstream_bench.cpp)
  target_include_directories(bench_avc_bitstream PRIVATE ${CMAKE_SOURCE_DIR}/engines/avc/tests)
  target_link_libraries(bench_avc_bitstream PRIVATE avce_core benchmark::benchmark)
endif()

# The encoder's loop filter on whole 1080p and 1080i MBAFF frames (run once
# as it is and once with HDTK_CPU_LEVEL=plain), and on the pictures of a
# stream the tests' writer makes, which ffmpeg decodes with and without its
# loop filter: bench/avc_deblock_vs_ffmpeg.sh sets the two side by side.
if(TARGET avce_core AND TARGET avce_test_streams)
  add_executable(bench_avc_deblock avc_deblock_bench.cpp)
  target_compile_definitions(bench_avc_deblock PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_avc_deblock PRIVATE avce_core avce_test_streams hdtk_testsupport benchmark::benchmark)
endif()

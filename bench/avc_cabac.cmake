# The CABAC coder in time per context-coded and per bypass bin, and the
# residual writers over a 1080i picture's worth of blocks;
# bench/avc_cabac_vs_x264.sh sets them beside x264's single-thread time per
# frame.
if(TARGET avce_core)
  add_executable(bench_avc_cabac avc_cabac_bench.cpp)
  target_link_libraries(bench_avc_cabac PRIVATE avce_core hdtk_testsupport benchmark::benchmark)
endif()
if(TARGET bench_avc_cabac)
  target_compile_definitions(bench_avc_cabac PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
endif()

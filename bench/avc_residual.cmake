# The encoder's residual coders over every macroblock of a 1080i frame, one
# coding per kind; bench/avc_residual_vs_x264.sh runs it at the plain and
# the SSE2 level beside the per-frame time of x264's veryfast preset.
if(TARGET avce_core)
  add_executable(bench_avc_residual avc_residual_bench.cpp)
  target_compile_definitions(bench_avc_residual PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_avc_residual PRIVATE avce_core benchmark::benchmark)
endif()

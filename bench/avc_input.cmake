# The encoder's input stage per 1080p and 1080i picture (run once as it is
# and once with HDTK_CPU_LEVEL=plain); bench/avc_input_vs_x264.sh sets it
# beside the per-frame time of x264's veryfast preset on the same clip.
if(TARGET avce_core)
  add_executable(bench_avc_input avc_input_bench.cpp)
  target_compile_definitions(bench_avc_input PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_avc_input PRIVATE avce_core benchmark::benchmark)
endif()

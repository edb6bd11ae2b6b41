# The slice loop (macroblock set-up, CAVLC or CABAC writing and storing, slice
# headers and ends) over 1080i frames coded as two field pictures, with a
# fixed decision that copies one prepared macroblock; bench/avc_slices_vs_x264.sh
# runs it beside the per-frame time of x264's veryfast preset.
if(TARGET avce_core)
  add_executable(bench_avc_slices avc_slices_bench.cpp)
  target_compile_definitions(bench_avc_slices PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_avc_slices PRIVATE avce_core benchmark::benchmark)
endif()

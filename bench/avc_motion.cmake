# The encoder's picture-level motion search per 1080p frame and per 1080i
# field pair against one reference; bench/avc_motion_vs_x264.sh sets it
# beside the per-frame time of x264's veryfast preset.
if(TARGET avce_core)
  add_executable(bench_avc_motion avc_motion_bench.cpp)
  target_compile_definitions(bench_avc_motion PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_avc_motion PRIVATE avce_core hdtk_testsupport benchmark::benchmark)
  # Inter prediction of whole frames, macroblock by macroblock.
  add_executable(bench_avc_mc avc_mc_bench.cpp)
  target_link_libraries(bench_avc_mc PRIVATE avce_core benchmark::benchmark)
  # Macroblock motion estimation of whole frames, macroblock by macroblock.
  add_executable(bench_avc_me avc_me_bench.cpp)
  target_link_libraries(bench_avc_me PRIVATE avce_core hdtk_testsupport benchmark::benchmark)
endif()

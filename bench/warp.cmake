# Rectangle mapping; bench/warp_vs_ffmpeg.sh sets it beside ffmpeg's scaler.
if(TARGET warp_core)
  add_executable(warp_bench warp_bench.cpp)
  target_link_libraries(warp_bench PRIVATE warp_core hdtk_testsupport benchmark::benchmark)
endif()

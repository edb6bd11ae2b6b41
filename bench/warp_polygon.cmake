# Polygon mapping of YUY2 quads; bench/warp_polygon_vs_ffmpeg.sh sets it
# beside ffmpeg's bilinear scaler and its perspective filter.
if(TARGET warp_core)
  add_executable(warp_polygon_bench warp_polygon_bench.cpp)
  target_include_directories(warp_polygon_bench PRIVATE ${CMAKE_SOURCE_DIR}/pixels/warp/polygon/tests)
  target_link_libraries(warp_polygon_bench PRIVATE warp_core benchmark::benchmark)
endif()

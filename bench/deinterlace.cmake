# The deinterlacer and the picture mapping of the conversion plan;
# bench/deinterlace_vs_ffmpeg.sh sets them beside ffmpeg's yadif and scaler.
if(TARGET mp2video)
  add_executable(deinterlace_bench ${CMAKE_CURRENT_LIST_DIR}/deinterlace_bench.cpp)
  target_link_libraries(deinterlace_bench PRIVATE mp2video benchmark::benchmark)
endif()

# The picture chain between the H.264 decoder and the MPEG-2 encoder of the
# HD-to-HDV conversion, step by step.
if(TARGET mp2video)
  add_executable(bench_picture_stage picture_stage_bench.cpp)
  target_link_libraries(bench_picture_stage PRIVATE mp2video benchmark::benchmark)
endif()

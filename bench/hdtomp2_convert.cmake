# A sequential conversion of a 1440x1080i AVCHD-like H.264 stream into a
# same-size MPEG-2 transport stream, beside ffmpeg on one thread.
if(TARGET HdToMp2Par)
  add_executable(bench_hdtomp2_convert ${CMAKE_CURRENT_LIST_DIR}/hdtomp2_convert_bench.cpp)
  target_include_directories(bench_hdtomp2_convert PRIVATE ${CMAKE_SOURCE_DIR}/framework)
  target_link_libraries(bench_hdtomp2_convert PRIVATE plat hdtk_testsupport benchmark::benchmark)
  add_dependencies(bench_hdtomp2_convert HdToMp2Par StreamProbe mpegengine chromaconv)
endif()

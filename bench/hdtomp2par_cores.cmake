# HdToMp2Par on every core: a 30-second 1920x1080i H.264 stream to the HDV
# 1440x1080i preset with automatic and explicit worker words, beside ffmpeg
# on all its threads.
if(TARGET HdToMp2Par)
  add_executable(bench_hdtomp2par_cores ${CMAKE_CURRENT_LIST_DIR}/hdtomp2par_cores_bench.cpp)
  target_include_directories(bench_hdtomp2par_cores PRIVATE ${CMAKE_SOURCE_DIR}/framework)
  target_link_libraries(bench_hdtomp2par_cores PRIVATE plat hdtk_testsupport benchmark::benchmark)
  add_dependencies(bench_hdtomp2par_cores HdToMp2Par StreamProbe mpegengine chromaconv)
endif()

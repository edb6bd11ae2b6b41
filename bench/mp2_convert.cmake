# A whole conversion (1440x1080i 25 Mb/s transport stream to the same) beside
# ffmpeg on the same file: ours with its sequential paths (seven threads, one
# carrying about three quarters of the work, two others most of the rest) and
# with its worker words, ffmpeg with all its threads; threads, processor
# seconds and output sizes are counters.
if(TARGET Mp2ToMp2Par)
  add_executable(bench_mp2_convert ${CMAKE_CURRENT_LIST_DIR}/mp2_convert_bench.cpp)
  target_include_directories(bench_mp2_convert PRIVATE ${CMAKE_SOURCE_DIR}/framework)
  target_compile_definitions(bench_mp2_convert PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_mp2_convert PRIVATE plat hdtk_testsupport benchmark::benchmark)
  add_dependencies(bench_mp2_convert Mp2ToMp2Par StreamProbe mpegengine chromaconv)
endif()

# MPEG audio layer II encoder beside twolame -P 2.
if(TARGET mpeg_audio)
  add_executable(bench_mpeg_audio mpeg_audio_bench.cpp)
  target_link_libraries(bench_mpeg_audio PRIVATE mpeg_audio mpeg_frame benchmark::benchmark)
endif()

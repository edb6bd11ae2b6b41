# The layer III encoder beside lame at the same bit rate: time and SNR.
if(TARGET mpeg_audio)
  add_executable(bench_mpeg_audio_l3enc mpeg_audio_l3enc_bench.cpp)
  target_compile_definitions(bench_mpeg_audio_l3enc PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_mpeg_audio_l3enc PRIVATE mpeg_audio mpeg_frame benchmark::benchmark)
endif()

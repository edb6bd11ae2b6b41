add_executable(bench_mpeg_audio ${CMAKE_CURRENT_LIST_DIR}/mpeg_audio_bench.cpp)
target_link_libraries(bench_mpeg_audio PRIVATE mpeg_audio mpeg_frame benchmark::benchmark)

# MPEG video encoder beside ffmpeg's (one thread each, 1440x1080i, both at 25 Mb/s
# constant rate with the same VBV buffer, ffmpeg's full at the start; its start-up and
# reading subtracted; sizes and PSNRs printed side by side).
if(TARGET mve_core)
  add_executable(bench_mve_encode ${CMAKE_CURRENT_LIST_DIR}/mve_encode_bench.cpp)
  target_compile_definitions(bench_mve_encode PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_mve_encode PRIVATE mve_core mpeg_video_common mpeg_frame mpv_enc_prims
                        benchmark::benchmark)
endif()

# MPEG video decoder beside ffmpeg (one thread each, both reading the file
# and writing out every picture; ffmpeg's start-up subtracted).
if(TARGET mpegengine)
  add_executable(bench_mvd_decode mvd_decode_bench.cpp)
  target_include_directories(bench_mvd_decode PRIVATE ${CMAKE_SOURCE_DIR}/engines/mpeg
                             ${CMAKE_SOURCE_DIR}/engines/mpeg/video/encoder/core
                             ${CMAKE_SOURCE_DIR}/engines/mpeg/video/encoder/include)
  target_compile_definitions(bench_mvd_decode PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_mvd_decode PRIVATE mpegengine hdtk_testsupport benchmark::benchmark)
endif()

# Video encoder primitives: plain and SSE2 members on 1440x1080 pictures.
if(TARGET mpv_enc_prims)
  add_executable(mve_prims_bench mve_prims_bench.cpp)
  target_link_libraries(mve_prims_bench PRIVATE mpv_enc_prims mve_conv mpeg_video_common mpeg_frame benchmark::benchmark)
endif()

# Macroblock prediction of the encoder's prediction choice: plane calls
# against the whole-macroblock pixel members.
if(TARGET mpv_enc_prims)
  add_executable(mpv_mb_predict_bench mpv_mb_predict_bench.cpp)
  target_link_libraries(mpv_mb_predict_bench PRIVATE mpv_enc_prims mpeg_video_common mpeg_frame benchmark::benchmark)
endif()

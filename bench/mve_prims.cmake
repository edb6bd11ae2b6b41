# Video encoder primitives: plain and SSE2 members on 1440x1080 pictures.
if(TARGET mpv_enc_prims)
  add_executable(mve_prims_bench ${CMAKE_CURRENT_LIST_DIR}/mve_prims_bench.cpp)
  target_link_libraries(mve_prims_bench PRIVATE mpv_enc_prims mve_conv mpeg_video_common mpeg_frame benchmark::benchmark)
endif()

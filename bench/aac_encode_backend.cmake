# The AAC encoder's rate control and block writer on synthetic analysed
# blocks: time per frame and frame_bytes_at evaluations per frame, stereo and
# 5.1 at 64 to 384 kb/s.
if(TARGET aac_enc_test_util)
  add_executable(bench_aac_encode_backend aac_encode_backend_bench.cpp)
  target_link_libraries(bench_aac_encode_backend PRIVATE aac_enc_test_util aac_core plat
    benchmark::benchmark)
endif()

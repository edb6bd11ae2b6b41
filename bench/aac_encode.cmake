# The AAC encoder beside ffmpeg's on 30 s of a synthetic 48 kHz mix: stereo
# at 64, 128 and 192 kb/s and 5.1 at 384 kb/s, both cut off at 16 kHz. Both
# streams are decoded by ffmpeg for the SNR over the coded band and a
# noise-to-mask figure of a simple model of the bench's own.
if(TARGET aac_enc_test_util)
  add_executable(bench_aac_encode aac_encode_bench.cpp)
  target_compile_definitions(bench_aac_encode PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_aac_encode PRIVATE aac_enc_test_util aac_core plat
    benchmark::benchmark)
endif()

# aaccodec's kernels: each plain member beside its SSE2 member, and the
# MDCT core and the 512-point FFT beside libavutil's av_tx.
if(TARGET aac_core)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(AAC_BENCH_AVUTIL REQUIRED IMPORTED_TARGET libavutil)
  add_executable(aac_kernels_bench aac_kernels_bench.cpp)
  target_link_libraries(aac_kernels_bench PRIVATE aac_core plat PkgConfig::AAC_BENCH_AVUTIL
    benchmark::benchmark)
endif()

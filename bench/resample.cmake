# The 48 kHz resampler beside libswresample (linear and default filter).
if(TARGET mp2encode)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(SWR IMPORTED_TARGET libswresample libavutil)
  if(SWR_FOUND)
    add_executable(bench_resample resample_bench.cpp)
    target_link_libraries(bench_resample PRIVATE mp2encode PkgConfig::SWR benchmark::benchmark)
  endif()
endif()

# The encoder's macroblock block kernels and intra builders, plain and SSE2
# members side by side, in ns per call; the intra wrappers run at the
# process level (HDTK_CPU_LEVEL=plain lowers it).
if(TARGET avce_core)
  add_executable(bench_avc_kernels avc_kernels_bench.cpp)
  target_link_libraries(bench_avc_kernels PRIVATE avce_core benchmark::benchmark)
endif()

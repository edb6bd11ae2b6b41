# The encoder's macroblock block kernels and intra builders, plain and SSE2
# members side by side, in ns per call (the plain block kernels are scalar
# code, built without the compiler's vectoriser); the 16x16 SAD and SSD also
# on blocks scattered over 64 MiB (uncached), the 16x16 Hadamard sums as the
# distortion selector adds them; the intra wrappers run at the process
# level (HDTK_CPU_LEVEL=plain lowers it).
if(TARGET avce_core)
  add_executable(bench_avc_kernels avc_kernels_bench.cpp)
  target_link_libraries(bench_avc_kernels PRIVATE avce_core benchmark::benchmark)
endif()

# The AAC decoder beside ffmpeg's on 60 s of 48 kHz stereo at 128 kb/s and
# 5.1 at 384 kb/s; HDTK_CPU_LEVEL=plain runs ours on the plain kernels.
if(TARGET aac_core)
  add_executable(bench_aac_decode aac_decode_bench.cpp)
  target_compile_definitions(bench_aac_decode PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_aac_decode PRIVATE aac_core plat benchmark::benchmark)
endif()

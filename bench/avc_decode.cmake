# The H.264 decoder layer beside ffmpeg on a 10 s 1920x1080i 25 Mb/s
# libx264 stream: one thread each, then as many threads as cores.
if(TARGET avcdecoder AND TARGET avcsource)
  add_executable(bench_avc_decode avc_decode_bench.cpp)
  target_compile_definitions(bench_avc_decode PRIVATE HDTK_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_link_libraries(bench_avc_decode PRIVATE avcsource avcdecoder benchmark::benchmark)
endif()

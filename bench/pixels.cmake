# Pixel converters (chroma and matrix); pixels_vs_ffmpeg.sh sets them
# beside ffmpeg's converters.
if(TARGET chromaconv AND TARGET matrixconv)
  add_executable(pixels_bench pixels_bench.cpp)
  target_link_libraries(pixels_bench PRIVATE chromaconv matrixconv chroma_kernels matrix_kernels
                        benchmark::benchmark)
endif()

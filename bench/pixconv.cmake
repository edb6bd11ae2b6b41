# Colour routines; pixconv_vs_ffmpeg.sh sets them beside ffmpeg's converters.
if(TARGET pixconv)
  add_executable(pixconv_bench pixconv_bench.cpp)
  target_link_libraries(pixconv_bench PRIVATE pixconv colour_kernels benchmark::benchmark)
endif()

# Reference preparation of the H.264 encoder per 1080i picture: the border
# and half-sample planes of a frame and of a field reference, and the split
# of a reconstructed frame into its field stores (run once as it is and once
# with HDTK_CPU_LEVEL=plain); bench/avc_references_vs_x264.sh sets it beside
# the per-frame time of x264's veryfast preset on a 1080i clip.
if(TARGET avce_core)
  add_executable(bench_avc_references avc_references_bench.cpp)
  target_link_libraries(bench_avc_references PRIVATE avce_core benchmark::benchmark)
endif()

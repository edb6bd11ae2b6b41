# The rate estimate per macroblock (est_macroblock under CAVLC and under
# CABAC), counted on the live coder state of macroblocks that the tests'
# decision stage codes in a stream of P and B pictures.
if(TARGET avce_test_picture)
  add_executable(bench_avc_estimate avc_estimate_bench.cpp)
  target_link_libraries(bench_avc_estimate PRIVATE avce_test_picture benchmark::benchmark)
  target_include_directories(bench_avc_estimate PRIVATE ${CMAKE_SOURCE_DIR}/engines/avc/tests
    ${CMAKE_SOURCE_DIR}/engines/avc/picture/tests)
endif()

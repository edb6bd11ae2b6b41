# Four channels through the MPEG audio encoder wrapper beside twolame -P 2 on
# the two pairs.
if(TARGET mpaencwrap AND TARGET mpadecwrap)
  add_executable(bench_mpa_wrappers mpa_wrappers_bench.cpp)
  target_link_libraries(bench_mpa_wrappers PRIVATE mpadeclib_records mpaenclib_records plat
                                                   benchmark::benchmark)
  add_dependencies(bench_mpa_wrappers mpaencwrap mpaenclib mpadecwrap mpadeclib)
endif()

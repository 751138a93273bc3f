# match on typical and adversarial patterns (Google Benchmark).
if(benchmark_FOUND)
  add_executable(match_bench match_bench.cpp)
  target_link_libraries(match_bench PRIVATE match benchmark::benchmark)
endif()

# The T.4 codec: decode and encode of text-like pages, plyfax's page scan, beside netpbm's and libtiff's converters
# as processes.
#   build-dir/t4_bench
if(benchmark_FOUND)
  add_executable(t4_bench t4_bench.cpp ${PROJECT_SOURCE_DIR}/tests/t4_support.cpp)
  target_include_directories(t4_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(t4_bench PRIVATE faxdata plyfax_lib benchmark::benchmark)
endif()

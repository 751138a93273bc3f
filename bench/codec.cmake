# The T.4 codec: decode and encode of text-like, dense and random pages beside libtiff's fax
# codec in the same process (with a table of the ratios), plyfax's page scan, and netpbm's and
# libtiff's converters as processes.
#   build-dir/t4_bench
if(benchmark_FOUND)
  find_package(TIFF REQUIRED)
  add_executable(t4_bench t4_bench.cpp t4_libtiff.cpp ${PROJECT_SOURCE_DIR}/tests/t4_support.cpp
    ${PROJECT_SOURCE_DIR}/tests/support/run_tool.cpp ${PROJECT_SOURCE_DIR}/tests/support/bitmap.cpp)
  target_include_directories(t4_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR})
  target_link_libraries(t4_bench PRIVATE faxdata plyfax_lib TIFF::TIFF benchmark::benchmark)
endif()

# The T.4 codec: tables, input, decoder, searches and encoder in-process, and round trips with
# netpbm's fax converters and libtiff's fax2tiff as processes (skipped when not installed).
add_library(t4_test_support STATIC t4_support.cpp)
target_include_directories(t4_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(t4_test_support PUBLIC faxdata test_support)

add_executable(t4_test t4_tables_test.cpp t4_code_table_test.cpp t4_input_test.cpp t4_decode_test.cpp
  t4_search_test.cpp t4_encode_test.cpp t4_golden_test.cpp t4_netpbm_test.cpp t4_libtiff_test.cpp
  t4_pages_test.cpp)
target_compile_definitions(t4_test PRIVATE
  T4_GOLDEN_PATH="${CMAKE_CURRENT_SOURCE_DIR}/data/t4_damaged_pages.txt")
find_package(Threads REQUIRED)
target_link_libraries(t4_test PRIVATE t4_test_support GTest::gtest_main Threads::Threads)
gtest_discover_tests(t4_test TEST_PREFIX "t4.")


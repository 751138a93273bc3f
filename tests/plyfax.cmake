# plyfax: its units in-process, and the built tools as processes.
add_library(plyfax_test_support STATIC plyfax_process.cpp)
target_include_directories(plyfax_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

add_executable(plyfax_unit_test plyfax_pbm_test.cpp plyfax_output_test.cpp plyfax_pages_test.cpp)
target_link_libraries(plyfax_unit_test PRIVATE plyfax_lib plyfax_test_support GTest::gtest_main)
gtest_discover_tests(plyfax_unit_test TEST_PREFIX "plyfax.")

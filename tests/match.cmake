# The pattern compiler and matcher: exact byte-code, answers, limits, work bounds, and a
# differential test against a plain backtracking matcher.
add_executable(match_test match_test.cpp match_differential_test.cpp)
target_link_libraries(match_test PRIVATE match GTest::gtest_main)
gtest_discover_tests(match_test)

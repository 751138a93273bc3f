# The argument expansion: the string list, the platform's directory search and path rules, the
# expansion of one argument in temporary trees, and the rewritten vector through the built tools.
add_executable(wargs_test wargs_string_list_test.cpp wargs_find_test.cpp
  wargs_expansion_test.cpp)
target_link_libraries(wargs_test PRIVATE wargs test_support GTest::gtest_main)
gtest_discover_tests(wargs_test)

add_executable(wargs_tool_test wargs_tool_test.cpp)
target_compile_definitions(wargs_tool_test PRIVATE
  PLYJOIN_PATH="$<TARGET_FILE:plyjoin>"
  WARGS_ECHO_PATH="$<TARGET_FILE:wargs_echo>"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
target_link_libraries(wargs_tool_test PRIVATE test_support GTest::gtest_main)
add_dependencies(wargs_tool_test plyjoin wargs_echo)
gtest_discover_tests(wargs_tool_test)

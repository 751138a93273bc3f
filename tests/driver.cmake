# The joining tool: header rules, block transfers, and the built tool as a process.
add_library(test_support STATIC support/run_tool.cpp support/bitmap.cpp)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR})

add_executable(fax_header_test fax_header_test.cpp)
target_link_libraries(fax_header_test PRIVATE faxdata GTest::gtest_main)
gtest_discover_tests(fax_header_test)

# farptr against a recording fake of the descriptor layer.
add_executable(farptr_test farptr_test.cpp ${PROJECT_SOURCE_DIR}/farptr/farptr.cpp
  support/fake_handle_io.cpp)
target_include_directories(farptr_test PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(farptr_test PRIVATE GTest::gtest_main)
gtest_discover_tests(farptr_test)

add_executable(plyjoin_test plyjoin_test.cpp plyjoin_faults_test.cpp plyjoin_keyboard_test.cpp)
target_compile_definitions(plyjoin_test PRIVATE PLYJOIN_PATH="$<TARGET_FILE:plyjoin>")
target_link_libraries(plyjoin_test PRIVATE test_support GTest::gtest_main)
add_dependencies(plyjoin_test plyjoin)
gtest_discover_tests(plyjoin_test)

# Finding files without regard to case, in the platform layer.
add_executable(plyjoin_names_test plyjoin_names_test.cpp)
target_link_libraries(plyjoin_names_test PRIVATE dos_find test_support GTest::gtest_main)
gtest_discover_tests(plyjoin_names_test)

# Signals held back during a transfer, in the platform layer.
add_executable(plyjoin_signals_test plyjoin_signals_test.cpp)
target_link_libraries(plyjoin_signals_test PRIVATE farptr dos_io test_support GTest::gtest_main)
gtest_discover_tests(plyjoin_signals_test)

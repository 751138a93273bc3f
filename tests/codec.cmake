# The T.4 codec: tables, input, decoder, searches and encoder in-process, and round trips with
# netpbm's fax converters and libtiff's fax2tiff as processes (skipped when not installed).
add_library(t4_test_support STATIC t4_support.cpp)
target_include_directories(t4_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(t4_test_support PUBLIC faxdata test_support)

add_executable(t4_test t4_tables_test.cpp t4_code_table_test.cpp t4_input_test.cpp t4_decode_test.cpp
  t4_search_test.cpp t4_encode_test.cpp t4_golden_test.cpp t4_netpbm_test.cpp t4_libtiff_test.cpp)
target_compile_definitions(t4_test PRIVATE
  T4_GOLDEN_PATH="${CMAKE_CURRENT_SOURCE_DIR}/data/t4_damaged_pages.txt")
find_package(Threads REQUIRED)
target_link_libraries(t4_test PRIVATE t4_test_support GTest::gtest_main Threads::Threads)
gtest_discover_tests(t4_test TEST_PREFIX "t4.")

# libFuzzer target for the decoder and the searches: clang only, with -DPLYJOIN_FUZZ=ON.
# Run it as: fuzz_t4 -max_total_time=300 <corpus directory>
option(PLYJOIN_FUZZ "Build the libFuzzer target fuzz_t4 (needs clang)" OFF)
if(PLYJOIN_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
    add_executable(fuzz_t4 fuzz_t4.cpp
      ${PROJECT_SOURCE_DIR}/faxdata/t4_tables.cpp ${PROJECT_SOURCE_DIR}/faxdata/t4_input.cpp
      ${PROJECT_SOURCE_DIR}/faxdata/t4_decode.cpp ${PROJECT_SOURCE_DIR}/faxdata/t4_search.cpp
      ${PROJECT_SOURCE_DIR}/faxdata/t4_encode.cpp)
    target_include_directories(fuzz_t4 PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(fuzz_t4 PRIVATE ${fuzz_flags})
    target_link_options(fuzz_t4 PRIVATE ${fuzz_flags})
  else()
    message(WARNING "PLYJOIN_FUZZ needs clang; fuzz_t4 is not built")
  endif()
endif()

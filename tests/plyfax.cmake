# plyfax: its units in-process, and the built tools as processes.
add_library(plyfax_test_support STATIC plyfax_process.cpp plyfax_fax_fixtures.cpp)
target_include_directories(plyfax_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(plyfax_test_support PUBLIC test_support faxdata)

add_executable(plyfax_unit_test plyfax_pbm_test.cpp plyfax_output_test.cpp plyfax_pages_test.cpp
  plyfax_pdf_test.cpp plyfax_tiff_in_test.cpp plyfax_tiff_to_fax_test.cpp plyfax_page_list_test.cpp
  plyfax_page_copy_test.cpp plyfax_repair_test.cpp plyfax_split_test.cpp
  plyfax_page_workers_test.cpp plyfax_threads_test.cpp plyfax_ordered_pool_test.cpp
  plyfax_batch_test.cpp plyfax_background_writer_test.cpp plyfax_plain_command_line_test.cpp)
# The fixtures write TIFF files with libtiff itself; plyfax's units load the same library.
find_package(TIFF REQUIRED)
# The plain command lines are checked against CLI11's reading of them.
find_package(CLI11 CONFIG REQUIRED)
target_link_libraries(plyfax_unit_test PRIVATE plyfax_lib plyfax_test_support TIFF::TIFF
  CLI11::CLI11 GTest::gtest_main)
gtest_discover_tests(plyfax_unit_test TEST_PREFIX "plyfax.")
# The loader of libtiff, built to look for a library that is not there.
add_executable(plyfax_tiff_library_test plyfax_tiff_library_test.cpp
  ${PROJECT_SOURCE_DIR}/plyfax/formats/tiff_library.cpp)
target_include_directories(plyfax_tiff_library_test PRIVATE ${PROJECT_SOURCE_DIR}
  $<TARGET_PROPERTY:TIFF::TIFF,INTERFACE_INCLUDE_DIRECTORIES>)
target_compile_definitions(plyfax_tiff_library_test PRIVATE
  PLYFAX_LIBTIFF_SONAME="libplyfax-no-such-tiff.so.0")
target_link_libraries(plyfax_tiff_library_test PRIVATE GTest::gtest_main ${CMAKE_DL_LIBS})
gtest_discover_tests(plyfax_tiff_library_test TEST_PREFIX "plyfax.")

# The tools as processes; the tests get their paths built in.
add_executable(plyfax_cli_test plyfax_cli_test.cpp plyfax_inputs_cli_test.cpp
  plyfax_batch_cli_test.cpp)
target_link_libraries(plyfax_cli_test PRIVATE plyfax_test_support GTest::gtest_main)
target_compile_definitions(plyfax_cli_test PRIVATE PLYFAX_PATH="$<TARGET_FILE:plyfax>"
  PLYJOIN_PATH="$<TARGET_FILE:plyjoin>" PLYFAX_VERSION="${PROJECT_VERSION}"
  COMPLETION_PATH="${PROJECT_SOURCE_DIR}/completion/plyfax")
add_dependencies(plyfax_cli_test plyfax plyjoin)
gtest_discover_tests(plyfax_cli_test TEST_PREFIX "plyfax.")

# pick, split, repair and topbm's page lists as processes.
add_executable(plyfax_page_cli_test plyfax_pick_cli_test.cpp plyfax_split_cli_test.cpp
  plyfax_repair_cli_test.cpp plyfax_topbm_cli_test.cpp)
target_link_libraries(plyfax_page_cli_test PRIVATE plyfax_test_support GTest::gtest_main)
target_compile_definitions(plyfax_page_cli_test PRIVATE PLYFAX_PATH="$<TARGET_FILE:plyfax>"
  PLYJOIN_PATH="$<TARGET_FILE:plyjoin>")
add_dependencies(plyfax_page_cli_test plyfax plyjoin)
gtest_discover_tests(plyfax_page_cli_test TEST_PREFIX "plyfax.")

# Against netpbm's and libtiff's tools; each test skips itself when its peer is missing.
add_executable(plyfax_peer_test plyfax_peer_test.cpp)
target_link_libraries(plyfax_peer_test PRIVATE plyfax_test_support TIFF::TIFF GTest::gtest_main)
target_compile_definitions(plyfax_peer_test PRIVATE PLYFAX_PATH="$<TARGET_FILE:plyfax>")
add_dependencies(plyfax_peer_test plyfax)
gtest_discover_tests(plyfax_peer_test TEST_PREFIX "plyfax.")

# topdf as a process, against poppler's tools and qpdf.
add_executable(plyfax_topdf_cli_test plyfax_topdf_cli_test.cpp)
target_link_libraries(plyfax_topdf_cli_test PRIVATE plyfax_test_support GTest::gtest_main)
target_compile_definitions(plyfax_topdf_cli_test PRIVATE PLYFAX_PATH="$<TARGET_FILE:plyfax>")
add_dependencies(plyfax_topdf_cli_test plyfax)
gtest_discover_tests(plyfax_topdf_cli_test TEST_PREFIX "plyfax.")

# fromtiff as a process, against tiffcp and netpbm's tools.
add_executable(plyfax_fromtiff_cli_test plyfax_fromtiff_cli_test.cpp)
target_link_libraries(plyfax_fromtiff_cli_test PRIVATE plyfax_test_support GTest::gtest_main)
target_compile_definitions(plyfax_fromtiff_cli_test PRIVATE PLYFAX_PATH="$<TARGET_FILE:plyfax>"
  EXAMPLES_DIR="${PROJECT_SOURCE_DIR}/examples")
add_dependencies(plyfax_fromtiff_cli_test plyfax)
gtest_discover_tests(plyfax_fromtiff_cli_test TEST_PREFIX "plyfax.")

# join as a process: refusals, the archive cut back after failures and signals, --convert.
add_executable(plyfax_join_cli_test plyfax_join_cli_test.cpp)
target_link_libraries(plyfax_join_cli_test PRIVATE plyfax_test_support GTest::gtest_main)
target_include_directories(plyfax_join_cli_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(plyfax_join_cli_test PRIVATE PLYFAX_PATH="$<TARGET_FILE:plyfax>")
add_dependencies(plyfax_join_cli_test plyfax)
gtest_discover_tests(plyfax_join_cli_test TEST_PREFIX "plyfax.")
# Every command that writes a file, ended by signals at random moments.
add_executable(plyfax_signals_cli_test plyfax_signals_cli_test.cpp)
target_link_libraries(plyfax_signals_cli_test PRIVATE plyfax_test_support GTest::gtest_main)
target_compile_definitions(plyfax_signals_cli_test PRIVATE PLYFAX_PATH="$<TARGET_FILE:plyfax>")
add_dependencies(plyfax_signals_cli_test plyfax)
gtest_discover_tests(plyfax_signals_cli_test TEST_PREFIX "plyfax." PROPERTIES TIMEOUT 600)
# frompdf as a process, on PDFs of img2pdf, tiff2pdf and topdf.
add_executable(plyfax_frompdf_cli_test plyfax_frompdf_cli_test.cpp)
target_link_libraries(plyfax_frompdf_cli_test PRIVATE plyfax_test_support TIFF::TIFF
  GTest::gtest_main)
target_compile_definitions(plyfax_frompdf_cli_test PRIVATE PLYFAX_PATH="$<TARGET_FILE:plyfax>"
  PLYFAX_DIR="$<TARGET_FILE_DIR:plyfax>")
add_dependencies(plyfax_frompdf_cli_test plyfax)
gtest_discover_tests(plyfax_frompdf_cli_test TEST_PREFIX "plyfax.")
# fromg3 and tog3 as processes, against netpbm's fax converters, libtiff and the ITU-T charts.
add_executable(plyfax_g3_cli_test plyfax_g3_cli_test.cpp)
target_link_libraries(plyfax_g3_cli_test PRIVATE plyfax_test_support TIFF::TIFF GTest::gtest_main)
target_include_directories(plyfax_g3_cli_test PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(plyfax_g3_cli_test PRIVATE PLYFAX_PATH="$<TARGET_FILE:plyfax>")
add_dependencies(plyfax_g3_cli_test plyfax)
gtest_discover_tests(plyfax_g3_cli_test TEST_PREFIX "plyfax.")

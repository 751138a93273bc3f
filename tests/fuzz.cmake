# libFuzzer targets, clang only, with -DPLYJOIN_FUZZ=ON. The code under test is compiled again
# here with the fuzzer's coverage and ASan + UBSan, so the rest of the build keeps its flags.
# scripts/fuzz.sh builds and runs them all; one by hand: fuzz_match -max_total_time=300 DIR
#   fuzz_t4        the T.4 decoder and the searches on arbitrary page data
#   fuzz_match     the pattern compiler and matcher
#   fuzz_pbm       the PBM reader as frompbm drives it, encoded and decoded back
#   fuzz_pages     the page scan behind info and topbm, from a file and from a pipe, the
#                  pages a walk on several threads takes, and the page reader in either bit
#                  order
#   fuzz_page_copy every page copied alone (pick, split) reads as it did; repair ends the file
#   fuzz_header    the fax header: parse, read, make and write
#   fuzz_g3        raw G3 data as fromg3 reads it reads back as the pages it reported
option(PLYJOIN_FUZZ "Build the libFuzzer targets fuzz_* (needs clang)" OFF)
if(PLYJOIN_FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(fuzz_sanitizers address,undefined)
    set(fuzz_common -fsanitize=${fuzz_sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_library(fuzz_code STATIC
      ${PROJECT_SOURCE_DIR}/dos/names.cpp
      ${PROJECT_SOURCE_DIR}/match/compile.cpp
      ${PROJECT_SOURCE_DIR}/match/match.cpp
      ${PROJECT_SOURCE_DIR}/faxdata/fax_header.cpp
      ${PROJECT_SOURCE_DIR}/faxdata/t4_tables.cpp
      ${PROJECT_SOURCE_DIR}/faxdata/t4_input.cpp
      ${PROJECT_SOURCE_DIR}/faxdata/t4_decode.cpp
      ${PROJECT_SOURCE_DIR}/faxdata/t4_search.cpp
      ${PROJECT_SOURCE_DIR}/faxdata/t4_encode.cpp
      ${PROJECT_SOURCE_DIR}/faxdata/t4_pages.cpp
      ${PROJECT_SOURCE_DIR}/faxdata/t4_mr.cpp
      ${PROJECT_SOURCE_DIR}/faxdata/raw_g3.cpp
      ${PROJECT_SOURCE_DIR}/plyfax/io/fd_io.cpp
      ${PROJECT_SOURCE_DIR}/plyfax/io/input.cpp
      ${PROJECT_SOURCE_DIR}/plyfax/io/threads.cpp
      ${PROJECT_SOURCE_DIR}/plyfax/pages/page_copy.cpp
      ${PROJECT_SOURCE_DIR}/plyfax/pages/pages.cpp
      ${PROJECT_SOURCE_DIR}/plyfax/pages/page_workers.cpp
      ${PROJECT_SOURCE_DIR}/plyfax/pages/work_threads.cpp
      ${PROJECT_SOURCE_DIR}/plyfax/pages/repair.cpp
      ${PROJECT_SOURCE_DIR}/plyfax/pages/work_threads.cpp
      ${PROJECT_SOURCE_DIR}/plyfax/formats/pbm.cpp
      ${PROJECT_SOURCE_DIR}/plyfax/formats/g3_to_fax.cpp)
    target_include_directories(fuzz_code PUBLIC ${PROJECT_SOURCE_DIR})
    target_compile_options(fuzz_code PRIVATE -fsanitize=fuzzer-no-link ${fuzz_common})
    find_package(Threads REQUIRED)
    foreach(name t4 match pbm pages page_copy header g3)
      add_executable(fuzz_${name} fuzz_${name}.cpp)
      target_link_libraries(fuzz_${name} PRIVATE fuzz_code Threads::Threads)
      target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${fuzz_common})
      target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer ${fuzz_common})
    endforeach()
  else()
    message(WARNING "PLYJOIN_FUZZ needs clang; the fuzz targets are not built")
  endif()
endif()

# plyfax beside g3topbm, pbmtog3, tiffcp and tiffinfo on a 200-page file, as whole processes:
#   cmake --build <build-dir> --target bench_plyfax
add_custom_target(bench_plyfax
  COMMAND ${PROJECT_SOURCE_DIR}/bench/plyfax_bench.sh $<TARGET_FILE:plyfax> 200
  USES_TERMINAL)
add_dependencies(bench_plyfax plyfax)

# Peak memory of topbm, info and totiff on 2,000 pages and on one page of 5,000,000 lines:
#   cmake --build <build-dir> --target bench_plyfax_memory
add_custom_target(bench_plyfax_memory
  COMMAND ${PROJECT_SOURCE_DIR}/bench/plyfax_memory.sh $<TARGET_FILE:plyfax>
  USES_TERMINAL)
add_dependencies(bench_plyfax_memory plyfax)

# plyfax fromtiff beside tiffcp -c g3:1d on the same 200-page TIFF, as whole processes:
#   cmake --build <build-dir> --target bench_plyfax_fromtiff
add_custom_target(bench_plyfax_fromtiff
  COMMAND ${PROJECT_SOURCE_DIR}/bench/plyfax_fromtiff_bench.sh $<TARGET_FILE:plyfax> 200
  USES_TERMINAL)
add_dependencies(bench_plyfax_fromtiff plyfax)

# Where the page workers start to pay, in-process, for plyfax/pages/work_threads.h:
#   cmake --build <build-dir> --target bench_plyfax_threads
add_executable(threads_threshold threads_threshold.cpp)
target_link_libraries(threads_threshold PRIVATE plyfax_lib)
add_custom_target(bench_plyfax_threads
  COMMAND ${PROJECT_SOURCE_DIR}/bench/plyfax_threads_bench.sh $<TARGET_FILE:plyfax>
    $<TARGET_FILE:threads_threshold>
  USES_TERMINAL)
add_dependencies(bench_plyfax_threads plyfax threads_threshold)

# plyfax over files of many one-line pages, on the page workers and on one thread:
#   cmake --build <build-dir> --target bench_plyfax_small_pages
add_custom_target(bench_plyfax_small_pages
  COMMAND ${PROJECT_SOURCE_DIR}/bench/plyfax_small_pages_bench.sh $<TARGET_FILE:plyfax>
  USES_TERMINAL)
add_dependencies(bench_plyfax_small_pages plyfax)

# plyfax over an archive of 2,000 small files beside tiffinfo and tiff2pdf:
#   cmake --build <build-dir> --target bench_plyfax_archive
add_custom_target(bench_plyfax_archive
  COMMAND ${PROJECT_SOURCE_DIR}/bench/archive_bench.sh $<TARGET_FILE:plyfax>
  USES_TERMINAL)
add_dependencies(bench_plyfax_archive plyfax)

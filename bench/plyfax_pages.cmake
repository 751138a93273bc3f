# plyfax pick and split beside tiffcp and tiffsplit on files of 200 and 2000 pages, as whole processes:
#   cmake --build <build-dir> --target bench_plyfax_pages
add_custom_target(bench_plyfax_pages
  COMMAND ${PROJECT_SOURCE_DIR}/bench/plyfax_pages_bench.sh $<TARGET_FILE:plyfax> 200 2000
  USES_TERMINAL)
add_dependencies(bench_plyfax_pages plyfax)

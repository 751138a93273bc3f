# plyfax beside g3topbm, pbmtog3, tiffcp and tiffinfo on a 200-page file, as whole processes:
#   cmake --build <build-dir> --target bench_plyfax
add_custom_target(bench_plyfax
  COMMAND ${PROJECT_SOURCE_DIR}/bench/plyfax_bench.sh $<TARGET_FILE:plyfax> 200
  USES_TERMINAL)
add_dependencies(bench_plyfax plyfax)

# The start-up expansion of '*.fax' over a directory of 100,000 entries, timed as a whole
# process beside bash's own glob of the same directory:
#   cmake --build <build-dir> --target bench_expand
add_custom_target(bench_expand
  COMMAND ${PROJECT_SOURCE_DIR}/bench/expand_bench.sh $<TARGET_FILE:wargs_echo> 100000
  USES_TERMINAL)
add_dependencies(bench_expand wargs_echo)

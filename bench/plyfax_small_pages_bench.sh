#!/usr/bin/env bash
# Times plyfax over files of many tiny pages (one line each, a few bytes a page), where handing
# pages between the page workers one by one costs far more than decoding them: info, topdf and
# topbm on the page workers beside the same command on one thread (PLYFAX_THREADS=1), for
# files of 20,000 and 100,000 pages, and for 200 text pages as the case the workers are for.
# With a second plyfax (an older build), each command runs on both. Rounds alternate between
# the commands; the medians are printed. The batch of pages a worker takes at a time
# (page_batch_bytes of plyfax/pages/work_threads.h) was set with these rows.
# Usage: bench/plyfax_small_pages_bench.sh [path/to/plyfax] [path/to/other/plyfax]
set -euo pipefail
. "$(dirname "$0")/common.sh"
usage_on_help "$@"
tool=$(realpath "${1:-build/plyfax}")
other=${2:+$(realpath "$2")}
require_programs python3
enter_work_dir plyfax-small-pages-bench
make_text_pages 200 text200.pbm
"$tool" frompbm text200.pbm -o text200.fax
rm -f text*.pbm
# A page of one row: 28 black pixels at the right margin.
{ printf 'P1\n1728 1\n'; printf '0 %.0s' $(seq 1700); printf '1 %.0s' $(seq 28); echo; } > line.pbm
for _ in $(seq 100); do cat line.pbm; done > hundred.pbm
for n in 20000 100000; do
  for _ in $(seq $((n / 100))); do cat hundred.pbm; done | "$tool" frompbm - -o "lines$n.fax"
done
rm -f line.pbm hundred.pbm
ls -l ./*.fax | awk '{print $5, $9}'

cmds=()
for f in lines20000 lines100000 text200; do
  for t in "$tool" $other; do
    label=$([ "$t" = "$tool" ] && echo "" || echo " (other)")
    cmds+=("info $f$label|$t info $f.fax > /dev/null"
           "info $f, one thread$label|PLYFAX_THREADS=1 $t info $f.fax > /dev/null"
           "topdf $f$label|$t topdf $f.fax -o out.pdf"
           "topbm $f$label|$t topbm $f.fax -o out.pbm"
           "topbm $f, one thread$label|PLYFAX_THREADS=1 $t topbm $f.fax -o out.pbm")
  done
done
PYTHONPATH="$bench_dir" python3 - "${RUNS:-5}" "${cmds[@]}" <<'PY'
import sys
from alternate import medians, named_commands
runs = int(sys.argv[1])
res = medians(named_commands(sys.argv[2:]), runs)
print(f"Medians of {runs} alternating rounds:")
for name, t in res.items():
    print(f"  {name:44} {t*1000:9.1f} ms")
PY

#!/usr/bin/env bash
# Times plyfax's page commands beside libtiff's tools as whole processes, on the same file of
# A4, Normal text pages (1728 x 1143) as fax data and as the TIFF plyfax totiff makes:
#   plyfax pick  vs  tiffcp choosing the same pages (in.tif,0,5,9), three pages and all of them
#                    backwards
#   plyfax split vs  tiffsplit, and tiffsplit followed by one sync of the file system (sync -f),
#                    which gives its files the promise split keeps: on disk once it has ended
# for each page count given (default 200 and 2000). The work is in /dev/shm unless BENCH_DIR
# names a place (on a disk, the syncs cost what they cost there). Rounds alternate between
# the commands; the medians and their ratios are printed, and the outputs are checked to hold
# the same pages.
# Usage: bench/plyfax_pages_bench.sh [path/to/plyfax] [pages...]   (defaults: build/plyfax, 200 2000)
set -euo pipefail
. "$(dirname "$0")/common.sh"
usage_on_help "$@"
tool=$(realpath "${1:-build/plyfax}")
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(200 2000)
require_programs pbmtext pamenlarge pnmpad tiffcp tiffsplit tiffinfo python3 sync
enter_work_dir plyfax-pages-bench
make_text_pages

for pages in "${counts[@]}"; do
echo "== $pages pages"
rm -rf split-ours split-theirs split-synced
for p in $(seq 1 "$pages"); do cat "text$(((p - 1) % 8 + 1)).pbm"; done |
  "$tool" frompbm - -o bench.fax
"$tool" totiff bench.fax -o bench.tif
ls -l bench.fax bench.tif | awk '{print $5, $9}'
cat bench.fax bench.tif > /dev/null  # into the page cache

# The same pages for both: plyfax counts from 1, tiffcp's directories from 0.
backwards=$(seq "$pages" -1 1 | paste -sd,)
backwards_dirs=$(seq $((pages - 1)) -1 0 | paste -sd,)
mkdir -p split-ours split-theirs split-synced
cmds=(
  "plyfax pick 3|$tool pick bench.fax --pages 1,6,10 -o pick3.fax"
  "tiffcp 3|rm -f pick3.tif && tiffcp bench.tif,0,5,9 pick3.tif"
  "plyfax pick all backwards|$tool pick bench.fax --pages $backwards -o back.fax"
  "tiffcp all backwards|rm -f back.tif && tiffcp bench.tif,$backwards_dirs back.tif"
  "plyfax split|$tool split bench.fax -o split-ours/p --force"
  "tiffsplit|rm -f split-theirs/* && tiffsplit bench.tif split-theirs/t"
  "tiffsplit + sync|rm -f split-synced/* && tiffsplit bench.tif split-synced/t && sync -f split-synced"
)
PYTHONPATH="$bench_dir" python3 - "${RUNS:-$((pages > 1000 ? 5 : 11))}" "${cmds[@]}" <<'PY'
import sys
from alternate import medians, named_commands
runs = int(sys.argv[1])
res = medians(named_commands(sys.argv[2:]), runs)
def line(ours, peer):
    print(f"  {ours:26} {res[ours]*1000:8.1f} ms   {peer:22} {res[peer]*1000:8.1f} ms   "
          f"peer/plyfax = {res[peer] / res[ours]:6.2f}")
print(f"Medians of {runs} alternating rounds (a ratio above 1 means plyfax is faster):")
line("plyfax pick 3", "tiffcp 3")
line("plyfax pick all backwards", "tiffcp all backwards")
line("plyfax split", "tiffsplit")
line("plyfax split", "tiffsplit + sync")
PY

# The outputs hold the same pages: the same line counts, in the same order.
ours_lines() { "$tool" info "$1" | sed -n 's/^  page [0-9]*: \([0-9]*\) lines.*/\1/p' | paste -sd' '; }
theirs_lines() { tiffinfo "$1" 2>/dev/null | sed -n 's/.*Image Length: \([0-9]*\).*/\1/p' | paste -sd' '; }
check() { [ "$1" = "$2" ] && echo "$3: same pages" || { echo "$3: DIFFERENT pages" >&2; exit 1; }; }
check "$(ours_lines pick3.fax)" "$(theirs_lines pick3.tif)" "pick 3"
check "$(ours_lines back.fax)" "$(theirs_lines back.tif)" "pick all backwards"
[ "$(ls split-ours | wc -l)" = "$pages" ] && [ "$(ls split-theirs | wc -l)" = "$pages" ] &&
  echo "split: $pages files each" || { echo "split: wrong file counts" >&2; exit 1; }
# Each split file is the header and one page: together they are the file again.
{ head -c 16 bench.fax; for f in split-ours/*.fax; do tail -c +17 "$f"; done; } | cmp -s - bench.fax &&
  echo "split: the pages put back together are bench.fax" || { echo "split: pages differ" >&2; exit 1; }
done

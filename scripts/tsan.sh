#!/usr/bin/env bash
# Builds plyfax and its unit tests under ThreadSanitizer and runs them: the page workers, the
# background writer, split's writers, fromtiff's page coders and fromg3's converters share memory between threads, and a race there would
# corrupt output without failing any other test. Then topbm, split and fromtiff run on a file of
# many pages, where the threads have real work.
# Usage: scripts/tsan.sh [build-dir]     (default: build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
dir=${1:-build-tsan}
cmake -S . -B "$dir" -DBUILD_TESTING=ON -DPLYJOIN_TSAN=ON -DPLYJOIN_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target plyfax plyfax_unit_test
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
# ThreadSanitizer holds a signal back until its handler can run safely, so a test that raises
# one and expects to die of it at once is left out here; the other runs have it.
"$dir/plyfax_unit_test" --gtest_brief=1 --gtest_filter=-PlyfaxOutput.KilledRunLeavesNoTemporary

work=$(mktemp -d "${TMPDIR:-/tmp}/tsan-XXXXXX")
trap 'rm -rf "$work"' EXIT
# Pages of text, over a MiB in all: the threads start only for a file that large.
for i in $(seq 1 40); do
  seq -s ' ' "$i" $((i + 400)) | fold -w 140 | pbmtext | pamenlarge 2 | pnmpad -width=1728 -height=600
done > "$work/pages.pbm"
"$dir/plyfax" frompbm "$work/pages.pbm" -o "$work/pages.fax"
"$dir/plyfax" topbm "$work/pages.fax" -o "$work/back.pbm"
cmp "$work/pages.pbm" "$work/back.pbm"
"$dir/plyfax" split "$work/pages.fax" -o "$work/page"
[ "$(ls "$work"/page-*.fax | wc -l)" -eq 40 ]
# pick walks on the threads as far as its highest page when that lies far into the file.
"$dir/plyfax" pick "$work/pages.fax" --pages 38,2 -o "$work/picked.fax"
PLYFAX_THREADS=1 "$dir/plyfax" pick "$work/pages.fax" --pages 38,2 -o - | cmp - "$work/picked.fax"
# Group 4: pages decoded on the walk's threads and coded on the coders' threads.
"$dir/plyfax" topdf --g4 "$work/pages.fax" -o "$work/pages.pdf"
"$dir/plyfax" frompdf "$work/pages.pdf" -o "$work/again.fax"
cmp "$work/pages.fax" "$work/again.fax"
"$dir/plyfax" totiff --g4 "$work/pages.fax" -o "$work/g4.tif"
"$dir/plyfax" fromtiff "$work/g4.tif" -o "$work/from-g4.fax"
cmp "$work/pages.fax" "$work/from-g4.fax"
"$dir/plyfax" totiff "$work/pages.fax" -o "$work/pages.tif"
"$dir/plyfax" fromtiff "$work/pages.tif" -o "$work/again.fax"
cmp "$work/pages.fax" "$work/again.fax"
# fromg3 converts several inputs on threads at once: the same file as on one thread.
"$dir/plyfax" tog3 "$work/pages.fax" -o "$work/pages.g3"
"$dir/plyfax" fromg3 "$work/pages.g3" "$work/pages.g3" "$work/pages.g3" -o "$work/g3.fax"
PLYFAX_THREADS=1 "$dir/plyfax" fromg3 "$work/pages.g3" "$work/pages.g3" "$work/pages.g3" -o - |
  cmp - "$work/g3.fax"
# info over many files shares one pool of threads; the reports come in the arguments' order.
"$dir/plyfax" info "$work"/page-*.fax "$work/pages.fax" "$work"/page-*.fax > "$work/info.txt"
PLYFAX_THREADS=1 "$dir/plyfax" info "$work"/page-*.fax "$work/pages.fax" "$work"/page-*.fax |
  cmp - "$work/info.txt"
# Batches convert their inputs on a pool too.
for c in topbm:pbm topdf:pdf totiff:tif repair:fax; do
  mkdir "$work/${c%%:*}"
  "$dir/plyfax" "${c%%:*}" -q -d "$work/${c%%:*}" "$work"/page-*.fax
  [ "$(ls "$work/${c%%:*}"/*."${c##*:}" | wc -l)" -eq 40 ]
done
echo "tsan.sh: no data races found"

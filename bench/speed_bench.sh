#!/usr/bin/env bash
# Every speed goal in one run, side by side with its peer, with the ratios (above 1: we are
# faster):
#   the codec in-process beside libtiff's: text, dense, random and letter-like pages, and the
#   eight ITU-T test charts (jbigkit-testdata, when installed)             (t4_bench)
#   plyfax topbm beside tiffcp -c none, info beside tiffinfo -D, split beside tiffsplit
#                                                                            (200 text pages)
#   plyfax topbm beside dd writing its PBM: the floor of its output       (the same pages)
#   plyfax frompbm beside tiffcp -c g3:1d, text and dense pages             (200 pages each)
#   split of 2,000 pages beside tiffsplit, fromtiff of G3 (1-D) and G4 TIFFs beside
#   tiffcp -c g3:1d, pick of 3 pages and of the last and the first beside tiffcp with a page
#   list                                                                    (the text pages)
#   start-up: plyfax --version beside tiffinfo with no file
#   plyjoin over 10,000 and 100,000 small sources beside cat, and 1 GiB beside dd
#                                                                            (join_many_bench.sh)
#   plyfax join -o and --append over 10,000 small sources beside cat and plyjoin, in tmpfs
#   and on disk, with the cost of the fsync                            (plyfax_join_bench.sh)
#   plyfax over an archive of 2,000 files of 1 to 5 pages: info in one process and one process
#   a file beside tiffinfo -D, topdf -d beside tiff2pdf, start-up          (archive_bench.sh)
# Whole processes run in alternating rounds; the figures are medians. Inputs are made here, in
# tmpfs where there is one.
# Usage: bench/speed_bench.sh [build-dir]     (default: build)
# Environment: ROUNDS (default 11), PAGES (default 200), SKIP_JOIN=1 leaves the join rows out,
# SKIP_ARCHIVE=1 the archive rows (about 4 minutes).
set -euo pipefail
. "$(dirname "$0")/common.sh"
usage_on_help "$@"
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-build}")
tool="$build/plyfax"
rounds=${ROUNDS:-11}
pages=${PAGES:-200}
require_programs tiffcp tiffinfo tiffsplit pbmtext pamenlarge pnmpad pgmramp pamditherbw pamtopnm python3
enter_work_dir speed-bench

# Ratios move with the machine's load: it is shown at the start and at the end.
echo "== Load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "== The codec in-process (ours / libtiff), medians of 7 interleaved rounds"
if [ -x "$build/t4_bench" ]; then
  "$build/t4_bench" --benchmark_filter='^inproc/(decode|encode)/' --benchmark_repetitions=7 \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.2 \
    --benchmark_report_aggregates_only=true 2>/dev/null | sed -n '/ours \/ libtiff/,$p'
else
  echo "  (t4_bench not built: Google Benchmark is missing)"
fi

# Text pages as in the other benchmarks, and dense ones: a dithered ramp, halftone-like.
make_text_pages "$pages" text.pbm
pgmramp -diagonal 1728 1143 | pamditherbw -floyd | pamtopnm > dense.pbm
for p in $(seq 1 "$pages"); do cat dense.pbm; done > dense-pages.pbm
for kind in text dense; do
  pbm=$kind.pbm; [ $kind = dense ] && pbm=dense-pages.pbm
  "$tool" frompbm "$pbm" -o "$kind.fax"
  "$tool" totiff "$kind.fax" -o "$kind.tif"
  tiffcp -c none "$kind.tif" "$kind-none.tif"
done
# 2,000 pages: the text pages' data ten times over, behind one header; and G4 TIFF pages.
{ head -c 16 text.fax; for i in $(seq 1 10); do tail -c +17 text.fax; done; } > big.fax
"$tool" totiff big.fax -o big.tif
tiffcp -c g4 text.tif text-g4.tif

echo
echo "== plyfax as a process, $pages pages, medians of $rounds alternating rounds"
python3 - "$tool" "$rounds" "$pages" <<'PY'
import statistics, subprocess, sys, time
tool, rounds, pages = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rows = [
    ("topbm, text", f"{tool} topbm text.fax -o out.pbm",
     "tiffcp -c none", "rm -f out.tif && tiffcp -c none text.tif out.tif"),
    # What topbm cannot go below: its 49 MB written over the last run's, with no decoding.
    # Most of that is the kernel's (a page of tmpfs made for every 4 KiB, the old file's freed).
    ("topbm, its bytes", f"{tool} topbm text.fax -o out.pbm",
     "dd of the PBM", "dd if=text.pbm of=out-dd.pbm bs=1M status=none"),
    ("info, text", f"{tool} info text.fax > info.txt",
     "tiffinfo -D", "tiffinfo -D text.tif > tiffinfo.txt"),
    ("split, text", f"rm -rf ours && mkdir ours && {tool} split text.fax -o ours/p",
     "tiffsplit", "rm -rf peer && mkdir peer && tiffsplit text.tif peer/p"),
    ("frompbm, text", f"{tool} frompbm text.pbm -o out.fax",
     "tiffcp -c g3:1d", "rm -f out.tif && tiffcp -c g3:1d text-none.tif out.tif"),
    ("frompbm, dense", f"{tool} frompbm dense-pages.pbm -o out.fax",
     "tiffcp -c g3:1d", "rm -f out.tif && tiffcp -c g3:1d dense-none.tif out.tif"),
    ("split, 2000 pages", f"rm -rf ours && mkdir ours && {tool} split big.fax -o ours/p",
     "tiffsplit", "rm -rf peer && mkdir peer && tiffsplit big.tif peer/p"),
    ("fromtiff, G3 1-D", f"{tool} fromtiff text.tif -o out.fax",
     "tiffcp -c g3:1d", "rm -f out.tif && tiffcp -c g3:1d text.tif out.tif"),
    ("fromtiff, G4", f"{tool} fromtiff text-g4.tif -o out.fax",
     "tiffcp -c g3:1d", "rm -f out.tif && tiffcp -c g3:1d text-g4.tif out.tif"),
    ("pick 3 of 200", f"{tool} pick text.fax --pages 1,6,10 -o pick3.fax",
     "tiffcp, a list", "rm -f pick3.tif && tiffcp text.tif,0,5,9 pick3.tif"),
    ("pick 200,1 of 200", f"{tool} pick text.fax --pages {pages},1 -o pick-far.fax",
     "tiffcp, a list", f"rm -f pick-far.tif && tiffcp text.tif,{pages - 1},0 pick-far.tif"),
    ("start-up", f"{tool} --version > /dev/null",
     "tiffinfo, no file", "tiffinfo > /dev/null 2>&1; true"),
]
def timed(command):
    start = time.perf_counter()
    subprocess.run(["bash", "-c", command], check=True)
    return time.perf_counter() - start
print(f"  {'work':18} {'plyfax':>10}   {'peer':16} {'':>10}   peer/plyfax")
for what, ours, peer_name, peer in rows:
    timed(ours); timed(peer)  # warm up, and fail early
    a, b = [], []
    for i in range(rounds):
        if i % 2 == 0:
            a.append(timed(ours)); b.append(timed(peer))
        else:
            b.append(timed(peer)); a.append(timed(ours))
    ma, mb = statistics.median(a), statistics.median(b)
    print(f"  {what:18} {ma*1000:8.1f}ms   {peer_name:16} {mb*1000:8.1f}ms   {mb/ma:9.2f}")
PY

echo "== Load: $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "${SKIP_JOIN:-0}" != 1 ]; then
  echo
  echo "== plyjoin as a process"
  ROUNDS=$rounds "$here/join_many_bench.sh" "$build/plyjoin"
fi

if [ "${SKIP_JOIN:-0}" != 1 ]; then
  echo
  echo "== plyfax join as a process"
  ROUNDS=$rounds "$here/plyfax_join_bench.sh" "$build"
fi

if [ "${SKIP_ARCHIVE:-0}" != 1 ]; then
  echo
  echo "== plyfax over an archive of small files"
  "$here/archive_bench.sh" "$tool"
fi

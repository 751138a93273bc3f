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
# Whole processes run in alternating rounds, each one alone (no shell around it, its set-up
# untimed); the figures are medians, and "paired" is the median of each round's ratio. Inputs
# are made here, in tmpfs where there is one.
# Usage: bench/speed_bench.sh [build-dir]     (default: build)
# Environment: ROUNDS (default 11; short rows run more), PAGES (default 200), SKIP_JOIN=1
# leaves the join rows out, SKIP_ARCHIVE=1 the archive rows (about 4 minutes).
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
# 15 short rounds rather than a few long ones, in the same time: this machine's speed moves
# for minutes at a time, and more rounds spread over the run give each side's median the same
# share of its fast and slow phases.
# The paired rows run ours and libtiff's decoder in turns within each round (t4_bench.cpp), so
# that each ratio is of two runs at one speed of the machine.
echo "== The codec in-process (ours / libtiff), medians of 15 interleaved rounds"
if [ -x "$build/t4_bench" ]; then
  "$build/t4_bench" --benchmark_filter='^inproc/(decode|encode|paired)/' --benchmark_repetitions=15 \
    --benchmark_enable_random_interleaving=true --benchmark_min_time=0.1 \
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
echo "== plyfax as a process, $pages pages, medians of $rounds or more alternating rounds"
python3 - "$tool" "$rounds" "$pages" <<'PY'
import shlex, statistics, subprocess, sys, time
tool, rounds, pages = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
# Each side is (set-up, command): the set-up (removing the last round's output, making an
# empty folder) runs untimed just before, and the command runs as a process of its own, with
# no shell between, so that only the program is timed. "> FILE" sends its output to FILE; a
# command marked "|| true" may fail.
rows = [
    ("topbm, text", ("rm -f out.pbm", f"{tool} topbm text.fax -o out.pbm"),
     "tiffcp -c none", ("rm -f out.tif", "tiffcp -c none text.tif out.tif")),
    # What topbm cannot go below: its 49 MB written, with no decoding. Most of that is the
    # kernel's (a page of tmpfs made for every 4 KiB).
    ("topbm, its bytes", ("rm -f out.pbm", f"{tool} topbm text.fax -o out.pbm"),
     "dd of the PBM", ("rm -f out-dd.pbm", "dd if=text.pbm of=out-dd.pbm bs=1M status=none")),
    ("info, text", ("", f"{tool} info text.fax > info.txt"),
     "tiffinfo -D", ("", "tiffinfo -D text.tif > tiffinfo.txt")),
    ("split, text", ("rm -rf ours && mkdir ours", f"{tool} split text.fax -o ours/p"),
     "tiffsplit", ("rm -rf peer && mkdir peer", "tiffsplit text.tif peer/p")),
    ("frompbm, text", ("rm -f out.fax", f"{tool} frompbm text.pbm -o out.fax"),
     "tiffcp -c g3:1d", ("rm -f out.tif", "tiffcp -c g3:1d text-none.tif out.tif")),
    ("frompbm, dense", ("rm -f out.fax", f"{tool} frompbm dense-pages.pbm -o out.fax"),
     "tiffcp -c g3:1d", ("rm -f out.tif", "tiffcp -c g3:1d dense-none.tif out.tif")),
    ("split, 2000 pages", ("rm -rf ours && mkdir ours", f"{tool} split big.fax -o ours/p"),
     "tiffsplit", ("rm -rf peer && mkdir peer", "tiffsplit big.tif peer/p")),
    ("fromtiff, G3 1-D", ("rm -f out.fax", f"{tool} fromtiff text.tif -o out.fax"),
     "tiffcp -c g3:1d", ("rm -f out.tif", "tiffcp -c g3:1d text.tif out.tif")),
    ("fromtiff, G4", ("rm -f out.fax", f"{tool} fromtiff text-g4.tif -o out.fax"),
     "tiffcp -c g3:1d", ("rm -f out.tif", "tiffcp -c g3:1d text-g4.tif out.tif")),
    ("pick 3 of 200", ("rm -f pick3.fax", f"{tool} pick text.fax --pages 1,6,10 -o pick3.fax"),
     "tiffcp, a list", ("rm -f pick3.tif", "tiffcp text.tif,0,5,9 pick3.tif")),
    ("pick 200,1 of 200",
     ("rm -f pick-far.fax", f"{tool} pick text.fax --pages {pages},1 -o pick-far.fax"),
     "tiffcp, a list",
     ("rm -f pick-far.tif", f"tiffcp text.tif,{pages - 1},0 pick-far.tif")),
    ("start-up", ("", f"{tool} --version > /dev/null"),
     "tiffinfo, no file", ("", "tiffinfo > /dev/null || true")),
]
def timed(side):
    setup, command = side
    if setup:
        subprocess.run(["sh", "-c", setup], check=True)
    may_fail = command.endswith("|| true")
    command = command.removesuffix("|| true")
    command, _, out = command.partition(" > ")
    with open(out.strip() or "/dev/null", "wb") as sink:
        start = time.perf_counter()
        done = subprocess.run(shlex.split(command), stdout=sink,
                              stderr=subprocess.DEVNULL if may_fail else None)
        took = time.perf_counter() - start
    if done.returncode and not may_fail:
        sys.exit(f"failed ({done.returncode}): {command}")
    return took
# A row of short commands runs more rounds, up to row_seconds of timed runs or max_rounds: at a
# few milliseconds a run, more rounds cost little and steady the medians.
row_seconds, max_rounds = 2.5, 201
print(f"  {'work':18} {'plyfax':>10}   {'peer':16} {'':>10}   peer/plyfax  paired  rounds")
for what, ours, peer_name, peer in rows:
    timed(ours); timed(peer)  # warm up, and fail early
    a, b = [], []
    i = 0
    while i < rounds or (sum(a) + sum(b) < row_seconds and i < max_rounds):
        if i % 2 == 0:
            a.append(timed(ours)); b.append(timed(peer))
        else:
            b.append(timed(peer)); a.append(timed(ours))
        i += 1
    ma, mb = statistics.median(a), statistics.median(b)
    # Each round's two runs came one after the other, at one speed of the machine.
    paired = statistics.median(y / x for x, y in zip(a, b))
    print(f"  {what:18} {ma*1000:8.1f}ms   {peer_name:16} {mb*1000:8.1f}ms   {mb/ma:9.2f}"
          f"  {paired:6.2f}  {i:6}")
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

#!/usr/bin/env bash
# Times plyfax fromtiff beside tiffcp -c g3:1d, whole processes, on the same 200-page TIFF
# (A4, Normal: 1728 x 1143 text pages), in alternating rounds, and prints the medians and
# their ratios. Both decode every row with libtiff and code it again in one-dimensional T.4;
# fromtiff writes fax data, tiffcp a TIFF. Two inputs: the TIFF that plyfax totiff makes
# (Group 3 1-D, as fax software stores it) and the same pages in Group 4 (tiffcp -c g4).
# Also the peak memory of each run.
# Usage: bench/plyfax_fromtiff_bench.sh [path/to/plyfax] [pages]   (defaults: build/plyfax, 200)
set -euo pipefail
. "$(dirname "$0")/common.sh"
usage_on_help "$@"
tool=$(realpath "${1:-build/plyfax}")
pages=${2:-200}
require_programs pbmtext pamenlarge pnmpad tiffcp python3
enter_work_dir plyfax-fromtiff-bench

make_text_pages "$pages" pages.pbm
"$tool" frompbm pages.pbm -o bench.fax
"$tool" totiff bench.fax -o bench.tif
tiffcp -c g4 bench.tif bench-g4.tif
wc -c bench.fax bench.tif bench-g4.tif | sed '$d'  # not the total; sed reads to the end
cat bench.fax bench.tif bench-g4.tif > /dev/null  # into the page cache

python3 - "$tool" "${RUNS:-11}" <<'PY'
import os, statistics, subprocess, sys, time
tool, runs = sys.argv[1], int(sys.argv[2])
pairs = [
    ("G3 1-D input", [tool, "fromtiff", "bench.tif", "-o", "out.fax"],
     ["tiffcp", "-c", "g3:1d", "bench.tif", "out.tif"]),
    ("G4 input", [tool, "fromtiff", "bench-g4.tif", "-o", "out-g4.fax"],
     ["tiffcp", "-c", "g3:1d", "bench-g4.tif", "out-g4.tif"]),
]
def run(cmd):
    # Each run starts without its output, outside the timing.
    subprocess.run(["rm", "-f", cmd[-1]], check=True)
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t, None
times = {}
peak = {}
for _, ours, peer in pairs:  # one warm-up of each
    run(ours), run(peer)
for _ in range(runs):  # alternating rounds
    for name, ours, peer in pairs:
        for who, cmd in (("plyfax", ours), ("tiffcp", peer)):
            elapsed, _ = run(cmd)
            times.setdefault((name, who), []).append(elapsed)
print(f"Medians of {runs} alternating rounds (a ratio above 1 means plyfax is faster):")
for name, _, _ in pairs:
    a = statistics.median(times[(name, "plyfax")])
    b = statistics.median(times[(name, "tiffcp")])
    print(f"  {name:13} plyfax fromtiff {a*1000:8.1f} ms   tiffcp -c g3:1d {b*1000:8.1f} ms   "
          f"tiffcp/plyfax = {b / a:5.2f}")
for name, ours, peer in pairs if os.access("/usr/bin/time", os.X_OK) else []:
    for who, cmd in (("plyfax fromtiff", ours), ("tiffcp -c g3:1d", peer)):
        out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, check=True,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        subprocess.run(["rm", "-f", cmd[-1]], check=True)
        peak[(name, who)] = int(out.stderr.strip().splitlines()[-1])
print("Peak memory (maximum resident set size):" if peak else "(no /usr/bin/time: no peak memory)")
for (name, who), kib in peak.items():
    print(f"  {name:13} {who:16} {kib / 1024:6.1f} MiB")
PY
# The outputs agree: fromtiff gives back the file that totiff was given, from either coding.
"$tool" fromtiff bench.tif -o out.fax
"$tool" fromtiff bench-g4.tif -o out-g4.fax
if cmp -s out.fax bench.fax && cmp -s out-g4.fax bench.fax; then
  echo "fromtiff output equals the original fax data file: True"
else
  echo "fromtiff output differs from the original fax data file" >&2
  exit 1
fi

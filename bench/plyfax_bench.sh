#!/usr/bin/env bash
# Times plyfax beside the field's tools as whole processes, in one run, on the same 200-page
# file (A4, Normal: 1728 x 1143 text pages):
#   plyfax topbm    vs  g3topbm -reversebits, page by page (it decodes one page per run),
#                       and tiffcp -c none on the same pages as a TIFF
#   plyfax frompbm  vs  pbmtog3 -reversebits, page by page (it codes one image per run)
#   plyfax info     vs  tiffinfo -D on the TIFF
# Usage: bench/plyfax_bench.sh [path/to/plyfax] [pages]     (defaults: build/plyfax, 200)
set -euo pipefail
. "$(dirname "$0")/common.sh"
usage_on_help "$@"
tool=$(realpath "${1:-build/plyfax}")
pages=${2:-200}
require_programs g3topbm pbmtog3 pbmtext pamenlarge pnmpad tiffcp tiffinfo python3
enter_work_dir plyfax-bench

make_text_pages
mkdir -p pbm g3
for p in $(seq 1 "$pages"); do
  n=$(printf '%03d' "$p")
  cp "text$(((p - 1) % 8 + 1)).pbm" "pbm/$n.pbm"
done
cat pbm/*.pbm > pages.pbm
"$tool" frompbm pages.pbm -o bench.fax
"$tool" totiff bench.fax -o bench.tif
# The page data of each page with its RTC, as g3topbm reads it.
python3 - "$pages" <<'PY'
import sys
data = open("bench.fax", "rb").read()[16:]
rtc = b"\x00\x08\x80" * 3
parts = data.split(rtc)
assert len(parts) == int(sys.argv[1]) + 1 and parts[-1] == b"", "unexpected page split"
for i, page in enumerate(parts[:-1], 1):
    open(f"g3/{i:03d}.g3", "wb").write(page + rtc)
PY
ls -l bench.fax bench.tif pages.pbm | awk '{print $5, $9}'
cat bench.fax bench.tif pages.pbm g3/* pbm/* > /dev/null  # into the page cache

cmds=(
  "plyfax topbm|$tool topbm bench.fax -o out.pbm"
  "g3topbm page by page|for f in g3/*.g3; do g3topbm -reversebits \$f; done > out-g3.pbm"
  "tiffcp -c none|rm -f out.tif && tiffcp -c none bench.tif out.tif"
  "plyfax frompbm|$tool frompbm pages.pbm -o out.fax"
  "pbmtog3 page by page|for f in pbm/*.pbm; do pbmtog3 -reversebits \$f; done > out.g3"
  "plyfax info|$tool info bench.fax > info.txt"
  "tiffinfo -D|tiffinfo -D bench.tif > tiffinfo.txt"
)
runs=${RUNS:-10}
if command -v hyperfine >/dev/null; then
  args=()
  for c in "${cmds[@]}"; do args+=(-n "${c%%|*}" "${c#*|}"); done
  hyperfine --warmup 1 --runs "$runs" --export-json times.json --style basic "${args[@]}" |
    grep -E '^(Benchmark|  Time)'
else
  python3 - "$runs" "${cmds[@]}" <<'PY'
import json, subprocess, sys, time
runs = int(sys.argv[1])
results = []
for c in sys.argv[2:]:
    name, cmd = c.split("|", 1)
    subprocess.run(cmd, shell=True, check=True)
    times = []
    for _ in range(runs):
        t = time.perf_counter(); subprocess.run(cmd, shell=True, check=True); times.append(time.perf_counter() - t)
    results.append({"command": name, "times": times})
json.dump({"results": results}, open("times.json", "w"))
PY
fi
python3 - <<'PY'
import json, statistics
res = {x["command"]: statistics.median(x["times"]) for x in json.load(open("times.json"))["results"]}
def line(ours, peer):
    print(f"  {ours:15} {res[ours]*1000:8.1f} ms   {peer:22} {res[peer]*1000:8.1f} ms   "
          f"peer/plyfax = {res[peer] / res[ours]:6.2f}")
print("Medians (a ratio above 1 means plyfax is faster):")
line("plyfax topbm", "g3topbm page by page")
line("plyfax topbm", "tiffcp -c none")
line("plyfax frompbm", "pbmtog3 page by page")
line("plyfax info", "tiffinfo -D")
PY
# The outputs agree: our pages are g3topbm's, and frompbm's file is the one benchmarked.
python3 - <<'PY'
a = open("out.pbm", "rb").read(); b = open("out-g3.pbm", "rb").read()
print("topbm output equals g3topbm's:", a == b)
print("frompbm output equals bench.fax:", open("out.fax", "rb").read() == open("bench.fax", "rb").read())
PY

#!/usr/bin/env bash
# Times plyfax fromg3 beside libtiff's fax2tiff, whole processes in alternating rounds, on raw
# Group 3 pages as fax receivers write them, one file a page: the eight ITU-T test charts (Fine,
# 1728 x 2376), again and again up to the page count. Two inputs: 1-D data (what plyfax tog3
# writes) and 2-D data (tiffcp -c g3:2d's strips, each page ended by an RTC of 2-D data). Both
# tools decode every line; fax2tiff writes a TIFF, coded again 1-D (-5) to match what fromg3
# writes. Prints the medians, their ratios,
# the bytes a page and the peak memory.
# Usage: bench/plyfax_fromg3_bench.sh [path/to/plyfax] [pages]   (defaults: build/plyfax, 200)
set -euo pipefail
. "$(dirname "$0")/common.sh"
tool=$(realpath "${1:-build/plyfax}")
pages=${2:-200}
require_programs jbgtopbm fax2tiff tiffcp python3
charts=/usr/share/jbigkit-testdata
[ -r "$charts/ccitt1.jbg" ] || { echo "missing $charts (jbigkit-testdata)" >&2; exit 1; }
enter_work_dir plyfax-fromg3-bench

for i in $(seq 1 "$pages"); do
  jbgtopbm "$charts/ccitt$(( (i - 1) % 8 + 1 )).jbg"
done > charts.pbm
"$tool" frompbm --fine charts.pbm -o charts.fax
"$tool" split charts.fax -o page >/dev/null
mkdir -p one two
for f in page-*.fax; do
  "$tool" tog3 "$f" -o "one/${f%.fax}.g3"
done
"$tool" totiff charts.fax -o charts.tif
tiffcp -c g3:2d charts.tif charts-2d.tif
# Each page's 2-D strips as a raw file, ended by six times EOL and a 1 tag bit.
python3 - charts-2d.tif two <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[:4] == b"II*\0"
bits = "0000000000011" * 6
rtc = bytes(sum(1 << j for j in range(8) if i + j < len(bits) and bits[i + j] == "1")
            for i in range(0, len(bits), 8))
def values(typ, count, at):
    size = 2 if typ == 3 else 4
    if count * size > 4:
        at = struct.unpack_from("<I", data, at)[0]
    return struct.unpack_from("<" + ("H" if typ == 3 else "I") * count, data, at)
ifd, page = struct.unpack_from("<I", data, 4)[0], 0
while ifd:
    n = struct.unpack_from("<H", data, ifd)[0]
    tags = {}
    for e in range(n):
        tag, typ, count = struct.unpack_from("<HHI", data, ifd + 2 + 12 * e)
        tags[tag] = values(typ, count, ifd + 2 + 12 * e + 8)
    page += 1
    with open(f"{sys.argv[2]}/page-{page:04d}.g3", "wb") as out:
        for offset, count in zip(tags[273], tags[279]):
            out.write(data[offset:offset + count])
        out.write(rtc)
    ifd = struct.unpack_from("<I", data, ifd + 2 + 12 * n)[0]
PY
cat one/* two/* > /dev/null  # into the page cache

rounds=${ROUNDS:-11}
PYTHONPATH="$bench_dir" python3 - "$rounds" \
  "fromg3 1-D|$tool fromg3 one/*.g3 -o one.fax" \
  "fax2tiff 1-D|fax2tiff -5 -o one.tif one/*.g3" \
  "fromg3 2-D|$tool fromg3 two/*.g3 -o two.fax" \
  "fax2tiff 2-D|fax2tiff -2 -5 -o two.tif two/*.g3" <<'PY'
import sys
from alternate import medians, named_commands
rounds = int(sys.argv[1])
med = medians(named_commands(sys.argv[2:]), rounds)
print(f"Medians of {rounds} alternating rounds (a ratio above 1 means plyfax is faster):")
for coding in ("1-D", "2-D"):
    ours, peer = med[f"fromg3 {coding}"], med[f"fax2tiff {coding}"]
    print(f"  {coding} input   plyfax fromg3 {ours * 1000:8.1f} ms   fax2tiff -5 {peer * 1000:8.1f} ms"
          f"   fax2tiff/plyfax = {peer / ours:5.2f}")
PY

echo "Bytes a page ($pages pages):"
for f in one.fax one.tif two.fax two.tif; do
  printf '  %-12s %8d\n' "$f" $(( $(stat -c %s "$f") / pages ))
done
echo "  (one.fax and two.fax: plyfax; one.tif and two.tif: fax2tiff -5, 1-D as ours)"

echo "Peak memory (maximum resident set size):"
for c in "plyfax fromg3 1-D|$tool fromg3 one/*.g3 -o one.fax" \
         "fax2tiff 1-D|fax2tiff -5 -o one.tif one/*.g3" \
         "plyfax fromg3 2-D|$tool fromg3 two/*.g3 -o two.fax" \
         "fax2tiff 2-D|fax2tiff -2 -5 -o two.tif two/*.g3"; do
  kb=$(/usr/bin/time -f %M sh -c "${c#*|}" 2>&1 >/dev/null | tail -1)
  printf '  %-20s %6d KiB\n' "${c%%|*}" "$kb"
done

# The pages are the charts' either way: from the 1-D and the 2-D data alike.
if cmp -s one.fax charts.fax && cmp -s two.fax charts.fax; then
  echo "fromg3 output equals the fax data file the pages came from: True"
else
  echo "fromg3 output differs from the fax data file the pages came from" >&2
  exit 1
fi

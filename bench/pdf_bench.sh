#!/usr/bin/env bash
# PDF out and in on the eight ITU-T test charts (jbigkit-testdata's ccitt1-8.jbg, drawn by
# jbgtopbm: 1728 x 2376, Fine), COPIES times over, each beside its peers on the same pages:
#   topdf --g4 (and topdf)   beside tiff2pdf and img2pdf of the same pages as a Group 3 TIFF
#                            (totiff's: the same work, decoding and coding as Group 4) and as a
#                            Group 4 TIFF (which they copy as it stands)
#   frompdf                  beside pdfimages -tiff + fromtiff, on topdf --g4's PDF
# time (medians of alternating rounds), peak memory and bytes a page; then topdf's peak memory
# and time on 100,000 one-line pages, which must not grow with the page count.
# Usage: bench/pdf_bench.sh [path/to/plyfax]     (default: build/plyfax)
# Environment: ROUNDS (default 7), COPIES (default 25: 200 pages), SMALL (default 100000).
set -euo pipefail
. "$(dirname "$0")/common.sh"
tool=$(realpath "${1:-build/plyfax}")
rounds=${ROUNDS:-7}
copies=${COPIES:-25}
small=${SMALL:-100000}
require_programs jbgtopbm tiff2pdf img2pdf pdfimages qpdf python3
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian's time package)" >&2; exit 1; }
charts=/usr/share/jbigkit-testdata
[ -r "$charts/ccitt1.jbg" ] || { echo "missing $charts (jbigkit-testdata)" >&2; exit 1; }
enter_work_dir plyfax-pdf-bench

for i in 1 2 3 4 5 6 7 8; do jbgtopbm "$charts/ccitt$i.jbg" "c$i.pbm"; done
"$tool" frompbm c?.pbm --fine -o charts.fax
printf 'P4\n1728 1\n' > line.pbm && head -c 216 /dev/zero >> line.pbm
"$tool" frompbm line.pbm --fine -o line.fax
# COPIES times the eight pages, and 100,000 pages of one line each, from the page data.
python3 - "$copies" "$small" <<'PY'
import sys
copies, small = int(sys.argv[1]), int(sys.argv[2])
data = open("charts.fax", "rb").read()
open("bench.fax", "wb").write(data[:16] + data[16:] * copies)
line = open("line.fax", "rb").read()
open("small.fax", "wb").write(line[:16] + line[16:] * small)
PY
pages=$("$tool" info bench.fax | awk '/pages$/ {print $1}')
"$tool" info small.fax | sed -n 2p
"$tool" totiff --g4 bench.fax -o bench-g4.tif
"$tool" totiff bench.fax -o bench-g3.tif
cat bench.fax bench-g4.tif bench-g3.tif > /dev/null

echo "== PDF out: $pages pages, medians of $rounds alternating rounds"
report_medians "$rounds" \
  "plyfax topdf --g4|$tool topdf --g4 bench.fax -o g4.pdf" \
  "plyfax topdf|$tool topdf bench.fax -o t4.pdf" \
  "tiff2pdf, G3 TIFF|tiff2pdf -o tiff2pdf.pdf bench-g3.tif" \
  "img2pdf, G3 TIFF|img2pdf -o img2pdf.pdf bench-g3.tif >/dev/null 2>&1" \
  "tiff2pdf, G4 TIFF|tiff2pdf -o tiff2pdf-g4.pdf bench-g4.tif" \
  "img2pdf, G4 TIFF|img2pdf -o img2pdf-g4.pdf bench-g4.tif >/dev/null 2>&1" <<'PY'
ours = med["plyfax topdf --g4"]
for name, _ in cmds:
    print(f"  {name:20} {med[name] * 1000:8.1f} ms   {med[name] / ours:6.2f} x topdf --g4's time")
for kind in ("G3", "G4"):
    fastest = min(v for k, v in med.items() if k.endswith(kind + " TIFF"))
    print(f"  fastest peer from the {kind} TIFF / topdf --g4: {fastest / ours:.2f} (goal: 3)")
PY

echo "Peak memory and bytes a page:"
for c in "plyfax topdf --g4|g4.pdf|$tool topdf --g4 bench.fax -o g4.pdf" \
         "plyfax topdf|t4.pdf|$tool topdf bench.fax -o t4.pdf" \
         "tiff2pdf, G3 TIFF|tiff2pdf.pdf|tiff2pdf -o tiff2pdf.pdf bench-g3.tif" \
         "img2pdf, G3 TIFF|img2pdf.pdf|img2pdf -o img2pdf.pdf bench-g3.tif 2>/dev/null" \
         "tiff2pdf, G4 TIFF|tiff2pdf-g4.pdf|tiff2pdf -o tiff2pdf-g4.pdf bench-g4.tif" \
         "img2pdf, G4 TIFF|img2pdf-g4.pdf|img2pdf -o img2pdf-g4.pdf bench-g4.tif 2>/dev/null"; do
  name=${c%%|*}; rest=${c#*|}; out=${rest%%|*}; cmd=${rest#*|}
  kb=$(/usr/bin/time -f %M sh -c "$cmd >/dev/null 2>&1" 2>&1 >/dev/null | tail -1)
  bytes=$(stat -c %s "$out")
  printf '  %-20s %8d KiB  %9.0f bytes a page\n' "$name" "$kb" "$(echo "$bytes / $pages" | bc -l)"
done
for f in g4.pdf t4.pdf; do qpdf --check "$f" > /dev/null && echo "  $f: qpdf --check passes"; done

echo
echo "== PDF in: topdf --g4's PDF of $pages pages back to fax data"
report_medians "$rounds" \
  "plyfax frompdf|$tool frompdf g4.pdf -o in.fax" \
  "pdfimages -tiff + fromtiff|rm -f img-*.tif && pdfimages -tiff g4.pdf img && $tool fromtiff img-*.tif --fine -o via.fax" <<'PY'
ours = med["plyfax frompdf"]
for name, _ in cmds:
    print(f"  {name:28} {med[name] * 1000:8.1f} ms   {med[name] / ours:6.2f} x frompdf's time")
PY
cmp -s -i 16 in.fax bench.fax && echo "  frompdf gives the page data of bench.fax back, byte for byte"
kb=$(/usr/bin/time -f %M "$tool" frompdf g4.pdf -o in.fax 2>&1 >/dev/null | tail -1)
echo "  frompdf peak memory: $kb KiB"

echo
echo "== topdf on $small one-line pages (peak memory; the goal is under 64 MiB)"
for opts in "" "--g4"; do
  /usr/bin/time -f "%e s %M" "$tool" topdf $opts small.fax -o small.pdf 2> time.txt
  read -r secs _ kb < <(tail -1 time.txt)
  printf '  topdf %-5s %8.2f s %8d KiB  %10d bytes\n' "$opts" "$secs" "$kb" "$(stat -c %s small.pdf)"
done
qpdf --check small.pdf > /dev/null && echo "  small.pdf: qpdf --check passes"

#!/usr/bin/env bash
# Times plyfax topdf beside the way to a PDF without it, as whole processes on the same 200-page
# file (A4, Normal: 1728 x 1143 text pages, as bench/plyfax_bench.sh builds them):
#   plyfax topdf                 the fax data file to a PDF
#   plyfax totiff + tiff2pdf     the fax data file to a TIFF, the TIFF to a PDF
#   tiff2pdf                     the second step alone, on a TIFF made beforehand
# Rounds alternate between the commands; the medians and their ratios are printed, then the
# peak memory of each, the output sizes and a check of both PDFs.
# Usage: bench/topdf_bench.sh [path/to/plyfax] [pages]     (defaults: build/plyfax, 200)
set -euo pipefail
. "$(dirname "$0")/common.sh"
usage_on_help "$@"
tool=$(realpath "${1:-build/plyfax}")
pages=${2:-200}
require_programs pbmtext pamenlarge pnmpad tiff2pdf pdfinfo qpdf python3
require_gnu_time
enter_work_dir plyfax-topdf-bench

make_text_pages "$pages" pages.pbm
"$tool" frompbm pages.pbm -o bench.fax
"$tool" totiff bench.fax -o ready.tif
cat bench.fax ready.tif > /dev/null  # into the page cache

rounds=${ROUNDS:-11}
report_medians "$rounds" \
  "plyfax topdf|$tool topdf bench.fax -o ours.pdf" \
  "plyfax totiff + tiff2pdf|$tool totiff bench.fax -o via.tif && tiff2pdf -o via.pdf via.tif" \
  "tiff2pdf alone|tiff2pdf -o alone.pdf ready.tif" <<'PY'
ours = med["plyfax topdf"]
print(f"Medians of {rounds} alternating rounds (a ratio above 1 means plyfax topdf is faster):")
for name, _ in cmds:
    print(f"  {name:26} {med[name] * 1000:8.1f} ms   ratio to topdf {med[name] / ours:6.2f}")
PY

echo "Peak memory (maximum resident set size):"
for c in "plyfax topdf|$tool topdf bench.fax -o ours.pdf" \
         "plyfax totiff|$tool totiff bench.fax -o via.tif" \
         "tiff2pdf|tiff2pdf -o via.pdf via.tif"; do
  kb=$(/usr/bin/time -f %M sh -c "${c#*|}" 2>&1 >/dev/null | tail -1)
  printf '  %-26s %6d KiB\n' "${c%%|*}" "$kb"
done

echo "Outputs:"
ls -l bench.fax ours.pdf via.pdf | awk '{printf "  %-10s %10d bytes\n", $9, $5}'
for f in ours.pdf via.pdf; do
  qpdf --check "$f" > /dev/null && echo "  $f: qpdf --check passes"
  pdfinfo "$f" | awk -v f="$f" '/^Pages:/ {p=$2} /^Page size:/ {s=$3 " x " $5} END {print "  " f ": " p " pages, the first " s " pt"}'
done

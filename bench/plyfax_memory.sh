#!/usr/bin/env bash
# Peak memory (maximum resident set size) of plyfax topbm, info and totiff, from a file and from
# a pipe, on two inputs it builds itself:
#   many pages: 2,000 text pages of 1728 x 1143 (A4, Normal)
#   one long page: a single page of 5,000,000 lines (text lines repeated)
# Memory that stays flat shows as the same few MiB for both; the page table costs about 112
# bytes a page (info --json writes each page's object as it goes, adding nothing a page).
# Then info --json over 100,000 pages of one line each.
# Usage: bench/plyfax_memory.sh [path/to/plyfax]     (default: build/plyfax)
set -euo pipefail
. "$(dirname "$0")/common.sh"
usage_on_help "$@"
tool=$(realpath "${1:-build/plyfax}")
require_programs pbmtext pamenlarge pnmpad pamcut python3
require_gnu_time
base=${BENCH_DIR:-/dev/shm}
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/plyfax-memory-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
export TMPDIR="$work"

for l in $(seq 1 34); do
  echo "Line $l: $(printf '%*s' $((l % 9)) '')the quick brown fox jumps over the lazy dog $((l * 7919))."
done | pbmtext | pamenlarge 2 > lines.pbm
pnmpad -width=1728 -height=1143 -halign=0.2 -valign=0.3 lines.pbm > a4.pbm
pamcut -top=0 -height=1000 a4.pbm > block.pbm
"$tool" frompbm a4.pbm -o a4.fax
"$tool" frompbm block.pbm -o block.fax
# 2,000 copies of the A4 page; and 5,000 copies of the 1000 lines of the other in one page.
python3 - <<'PY'
rtc = b"\x00\x08\x80" * 3
def parts(name):
    data = open(name, "rb").read()
    assert data[16:].endswith(rtc)
    return data[:16], data[16:]
header, page = parts("a4.fax")
with open("many.fax", "wb") as f:
    f.write(header + page * 2000)
header, page = parts("block.fax")
with open("long.fax", "wb") as f:
    f.write(header + page[:-len(rtc)] * 5000 + rtc)
PY
# sed, not head, reads to the end: a pipe closed early would end the script under pipefail.
"$tool" info long.fax | sed -n 1,3p
ls -l many.fax long.fax | awk '{printf "  %-10s %12d bytes\n", $9, $5}'

peak() {  # peak RSS in KiB of a shell command line
  /usr/bin/time -f %M sh -c "$1" 2>&1 >/dev/null | tail -n 1
}
printf '\n%-40s %12s %12s\n' "command" "many pages" "one long page"
for cmd in "topbm IN -o out.pbm" "info IN" "info --json IN" "totiff IN -o out.tif" \
           "topbm - -o out.pbm < IN" "info - < IN" "totiff - -o out.tif < IN" \
           "cat IN | TOOL topbm - -o out.pbm" "cat IN | TOOL info -"; do
  row=()
  for f in many.fax long.fax; do
    line=${cmd//IN/$f}
    case "$line" in cat*) line=${line//TOOL/$tool} ;; *) line="$tool $line" ;; esac
    # info's status is 1 for a damaged file; only the memory counts here.
    kib=$(peak "$line || true")
    row+=("$(awk -v k="$kib" 'BEGIN { printf "%.1f MiB", k / 1024 }')")
  done
  printf '%-40s %12s %12s\n' "$cmd" "${row[0]}" "${row[1]}"
done

# The JSON report of many small pages: its objects are written a page at a time.
printf 'P4\n1728 1\n' > line.pbm
head -c 216 /dev/zero >> line.pbm
for i in $(seq 1 100); do cat line.pbm; done > hundred.pbm
for i in $(seq 1 1000); do cat hundred.pbm; done > one-line-pages.pbm
"$tool" frompbm one-line-pages.pbm -o small-pages.fax
printf '%-40s %12s\n' "info --json, 100,000 one-line pages" \
  "$(awk -v k="$(peak "$tool info --json small-pages.fax")" 'BEGIN { printf "%.1f MiB", k / 1024 }')"

#!/usr/bin/env bash
# Makes an archive-like corpus: N fax data files of 1 to 5 pages each, drawn from text-like A4
# pages with margins (make_text_pages) and the eight ITU-T test charts (Debian's
# jbigkit-testdata, ccitt1.jbg to ccitt8.jbg, read with jbgtopbm), and the same files as TIFF
# (plyfax totiff, page data unchanged), for the peers.
#   DIR/fax/00001.fax ...    DIR/tif/00001.tif ...
# The choice of pages is seeded: the same N gives the same corpus.
# Usage: bench/archive_corpus.sh path/to/plyfax DIR N [seed]
set -euo pipefail
. "$(dirname "$0")/common.sh"
tool=$(realpath "$1")
dir=$2
count=$3
seed=${4:-17}
charts=/usr/share/jbigkit-testdata
require_programs jbgtopbm pbmtext pamenlarge pnmpad python3
[ -r "$charts/ccitt1.jbg" ] || { echo "missing $charts (Debian's jbigkit-testdata)" >&2; exit 1; }
mkdir -p "$dir/pages" "$dir/fax" "$dir/tif"
(
  cd "$dir/pages"
  make_text_pages
  for i in 1 2 3 4 5 6 7 8; do
    "$tool" frompbm "text$i.pbm" -o "text$i.fax"
    jbgtopbm "$charts/ccitt$i.jbg" "chart$i.pbm"
    "$tool" frompbm --fine "chart$i.pbm" -o "chart$i.fax"
  done
  rm -f ./*.pbm
)
# Each file is one header and the page data of its pages, as a fax program appends them; a
# file's pages share the first page's resolution.
python3 - "$dir" "$count" "$seed" <<'PY'
import random, sys
d, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rnd = random.Random(seed)
pages = {}
for kind in ("text", "chart"):
    for i in range(1, 9):
        with open(f"{d}/pages/{kind}{i}.fax", "rb") as f:
            data = f.read()
        pages[(kind, i)] = (data[:16], data[16:])
for n in range(1, count + 1):
    kind = "chart" if rnd.random() < 0.5 else "text"
    chosen = [(kind, rnd.randint(1, 8)) for _ in range(rnd.randint(1, 5))]
    with open(f"{d}/fax/{n:05d}.fax", "wb") as f:
        f.write(pages[chosen[0]][0])
        for page in chosen:
            f.write(pages[page][1])
PY
"$tool" totiff -q --force -d "$dir/tif" "$dir"/fax/*.fax

#!/usr/bin/env bash
# Builds plyjoin and plyfax, makes fax pages from the PBM images in examples/ with
# plyfax frompbm, joins them with plyjoin, shows plyfax info of the result, takes it through
# TIFF and back, and hands it out as PDF. The files it makes are left in out/examples/.
# Usage: scripts/examples.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dir=${1:-build}
scripts/deps.sh build
cmake -S . -B "$dir" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target plyjoin plyfax >/dev/null
case $dir in
/*) export PATH="$dir:$PATH" ;;
*) export PATH="$root/$dir:$PATH" ;;
esac

out=out/examples
rm -rf "$out"
mkdir -p "$out"
cp examples/letter.pbm examples/notice.pbm examples/*.fax "$out"
cd "$out"

show() {
    echo "\$ $*"
    "$@"
    echo
}

# Relative names only: plyjoin takes an argument that begins with "/" for an option.
show plyfax frompbm letter.pbm -o letter.fax
show plyfax frompbm notice.pbm -o notice.fax
show plyjoin joined letter.fax notice.fax
show plyfax info joined.fax
show plyfax totiff joined.fax -o joined.tif
# A fax that comes in as TIFF, from other fax software, becomes fax data again, byte for byte.
show plyfax fromtiff joined.tif -o received.fax
show cmp joined.fax received.fax
show plyfax topdf joined.fax -o joined.pdf
plyfax topbm joined.fax -o joined.pbm
# The bundled pages of other sizes and resolutions: a Fine page does not join Normal ones.
show plyjoin older page1-a4-normal.fax page2-a4-normal.fax
echo "\$ plyjoin older page3-a4-fine.fax 2>&1 | iconv -f SHIFT_JIS -t UTF-8"
plyjoin older page3-a4-fine.fax 2>&1 | iconv -f SHIFT_JIS -t UTF-8 || true
echo
echo "Made in $out: letter.fax, notice.fax, joined.fax (3 pages), joined.tif, received.fax,"
echo "joined.pdf, joined.pbm"

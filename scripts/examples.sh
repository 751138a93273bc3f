#!/usr/bin/env bash
# Builds plyjoin and plyfax, makes fax pages from the PBM images in examples/ with
# plyfax frompbm, joins them with plyjoin, shows plyfax info of the result, takes it through
# TIFF and back, and hands it out as PDF. The files it makes are left in out/examples/, with
# those the examples of the README and the manual pages start from.
# Usage: scripts/examples.sh [--no-build] [build-dir] [out-dir]   (defaults: build, out/examples)
#   --no-build: the tools in build-dir are built already; only the files are made (the test of
#   the documents' examples does this). An out-dir given must be missing or empty; out/examples
#   is made anew.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=1
if [ "${1-}" = --no-build ]; then
  build=0
  shift
fi
dir=${1:-build}
out=${2:-out/examples}
if [ $build -eq 1 ]; then
  scripts/deps.sh build
  # The example job needs no test framework; a build folder that exists keeps its settings.
  testing=()
  [ -f "$dir/CMakeCache.txt" ] || testing=(-DBUILD_TESTING=OFF)
  cmake -S . -B "$dir" "${testing[@]}" >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target plyjoin plyfax >/dev/null
fi
case $dir in
/*) tools=$dir ;;
*) tools=$root/$dir ;;
esac
export PATH="$tools:$PATH"

if [ $# -ge 2 ]; then
  # A folder named by the caller is never emptied here.
  if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then
    echo "scripts/examples.sh: $out is not empty" >&2
    exit 2
  fi
else
  rm -rf "$out"
fi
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
# Its message is Shift-JIS: standard error alone goes through iconv, as the README shows.
# (The braces make this shell start iconv, so that it can wait for it.)
echo "\$ { plyjoin older page3-a4-fine.fax; } 2> >(iconv -c -f SHIFT_JIS -t UTF-8 >&2)"
status=0
{ plyjoin older page3-a4-fine.fax; } 2> >(iconv -c -f SHIFT_JIS -t UTF-8 >&2) || status=$?
wait $!
echo "(status $status)"
echo

# What the README's and the manual pages' examples start from: one page to a file, December's
# pages, an archive of earlier ones, a fax received as TIFF, and one cut off in its last page.
for n in 1 2 3; do
  plyfax pick joined.fax --pages $n -o page$n.fax
done
cp page1-a4-normal.fax 2026-12-01.fax
cp notice.fax 2026-12-02.fax
plyjoin -v archive page1-a4-normal.fax page2-a4-normal.fax
plyfax totiff notice.fax -o received.tif
plyfax tog3 notice.fax -o received.g3
head -c -5 joined.fax > cut.fax
echo "Made in $out: letter.fax, notice.fax, joined.fax (3 pages), joined.tif, received.fax,"
echo "joined.pdf, joined.pbm; for the README's examples page1.fax to page3.fax, 2026-12-01.fax,"
echo "2026-12-02.fax, archive.fax (3 pages), received.tif, received.g3 and cut.fax (its last page unfinished)."
echo
if [ $build -eq 1 ]; then
  echo "The tools are in $tools. To run them by name, put that folder first on your PATH:"
  echo "    export PATH=\"$tools:\$PATH\""
  echo "or install them with their manual pages and bash completion:"
  echo "    cmake --install $dir --prefix ~/.local     # into ~/.local/bin; as root: cmake --install $dir"
  echo "Then the README's examples run in $out, in order: cd $out"
fi

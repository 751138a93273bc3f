#!/usr/bin/env bash
# Builds the tools and joins the bundled example pages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -DPLYJOIN_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "$(nproc)" --target plyjoin >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/*.fax "$work"
cd "$work"
echo "\$ plyjoin joined page1-a4-normal.fax page2-a4-normal.fax"
"$OLDPWD/build/plyjoin" joined page1-a4-normal.fax page2-a4-normal.fax
echo
echo "\$ plyjoin joined page3-a4-fine.fax     (a Fine page cannot join a Normal file)"
"$OLDPWD/build/plyjoin" joined page3-a4-fine.fax 2>&1 | iconv -f SHIFT_JIS -t UTF-8 || true
echo
ls -l joined.fax

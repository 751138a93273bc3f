#!/usr/bin/env bash
# plyfax over an archive of many small files (bench/archive_corpus.sh: 1 to 5 pages each, text
# pages and the ITU-T test charts), each row beside its peer on the same pages as TIFF:
#   info FILE... in one process         beside tiffinfo -D FILE...; and info on one thread
#   info, one process per file          beside tiffinfo -D, one process per file
#   topdf -d DIR FILE...                beside tiff2pdf, one process per file
#   plyfax --version                    beside tiffinfo with no file (start-up alone)
#   info of one one-page file           beside tiffinfo -D of it (start-up and one page)
# Rounds alternate between a row's commands; the figures are medians.
# Usage: bench/archive_bench.sh [path/to/plyfax]     (default build/plyfax)
# Environment: FILES (default 2000), PER_PROCESS (files of the per-process rows, default 500),
# ROUNDS (default 3; the start-up rows take 20 times as many).
set -euo pipefail
. "$(dirname "$0")/common.sh"
tool=$(realpath "${1:-build/plyfax}")
files=${FILES:-2000}
per_process=${PER_PROCESS:-500}
rounds=${ROUNDS:-3}
require_programs tiffinfo tiff2pdf jbgtopbm python3
enter_work_dir plyfax-archive-bench
"$bench_dir/archive_corpus.sh" "$tool" corpus "$files"
cat corpus/fax/* corpus/tif/* > /dev/null  # into the page cache
printf "%s\n" corpus/fax/*.fax | sed -n "1,${per_process}p" > few-fax.txt
printf "%s\n" corpus/tif/*.tif | sed -n "1,${per_process}p" > few-tif.txt
mkdir -p pdf-ours pdf-peer
one_page=
for f in corpus/fax/*.fax; do
  if "$tool" info "$f" | grep -qx '  1 page'; then one_page=${f##*/}; break; fi
done
[ -n "$one_page" ] || { echo "no one-page file in the corpus" >&2; exit 1; }
echo "$files files, $(du -sm corpus/fax | cut -f1) MB of fax data; $per_process for the rows of one process a file"

PYTHONPATH="$bench_dir" python3 - "$rounds" "$tool" "$files" "$per_process" "${one_page%.fax}" <<'PY'
import sys
from alternate import medians
rounds, tool, files, per_process = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
one = sys.argv[5]
rows = [
    (f"info, {files} files, one process", rounds, [
        ("plyfax", f"{tool} info corpus/fax/*.fax > ours.txt"),
        ("tiffinfo -D", "tiffinfo -D corpus/tif/*.tif > peer.txt"),
        ("plyfax, one thread", f"PLYFAX_THREADS=1 {tool} info corpus/fax/*.fax > ours1.txt"),
    ]),
    (f"info, one process a file ({per_process})", rounds, [
        ("plyfax", f"xargs -n1 {tool} info < few-fax.txt > ours.txt"),
        ("tiffinfo -D", "xargs -n1 tiffinfo -D < few-tif.txt > peer.txt"),
    ]),
    (f"topdf -d, {files} files", rounds, [
        ("plyfax", f"{tool} topdf --force -d pdf-ours corpus/fax/*.fax"),
        ("tiff2pdf", "for f in corpus/tif/*.tif; do b=${f##*/}; tiff2pdf -o pdf-peer/${b%.tif}.pdf $f; done"),
    ]),
    ("start-up", rounds * 20, [
        ("plyfax --version", f"{tool} --version > /dev/null"),
        ("tiffinfo", "tiffinfo > /dev/null 2>&1 || true"),
    ]),
    (f"info of a one-page file ({one})", rounds * 20, [
        ("plyfax info", f"{tool} info corpus/fax/{one}.fax > /dev/null"),
        ("tiffinfo -D", f"tiffinfo -D corpus/tif/{one}.tif > /dev/null"),
    ]),
]
print("Medians of alternating rounds; each row beside the first of its group (above 1: the first is faster)")
for title, n, cmds in rows:
    med = medians(cmds, n)
    ours = med[cmds[0][0]]
    print(f"  {title}")
    for name, _ in cmds:
        print(f"    {name:22} {med[name] * 1000:9.1f} ms   ratio {med[name] / ours:6.2f}"
              if name != cmds[0][0] else f"    {name:22} {med[name] * 1000:9.1f} ms")
PY

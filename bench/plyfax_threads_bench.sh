#!/usr/bin/env bash
# Sets the thresholds of plyfax/pages/work_threads.h: files of 1 to 64 text pages and of 1 to
# 64 test-chart pages (the pages of bench/archive_corpus.sh), each walked in-process on one
# thread and on the page workers (threads_threshold), for the index and for the rows.
# Usage: bench/plyfax_threads_bench.sh path/to/plyfax path/to/threads_threshold
set -euo pipefail
. "$(dirname "$0")/common.sh"
tool=$(realpath "$1")
measure=$(realpath "$2")
enter_work_dir plyfax-threads-bench
"$bench_dir/archive_corpus.sh" "$tool" corpus 1 > /dev/null
python3 - <<'PY'
for kind in ("text", "chart"):
    pages = []
    for i in range(1, 9):
        with open(f"corpus/pages/{kind}{i}.fax", "rb") as f:
            data = f.read()
        head = data[:16]
        pages.append(data[16:])
    for n in (1, 2, 4, 8, 12, 16, 24, 32, 64):
        with open(f"{kind}-{n:02d}.fax", "wb") as f:
            f.write(head + b"".join(pages[k % 8] for k in range(n)))
PY
"$measure" text-*.fax chart-*.fax

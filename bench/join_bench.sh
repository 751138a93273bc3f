#!/usr/bin/env bash
# Times plyjoin joining a large source from the page cache, beside dd with the same block size
# and cat on the same bytes, as whole processes in one run.
# Usage: bench/join_bench.sh [path/to/plyjoin] [MiB]     (defaults: build/plyjoin, 400)
set -euo pipefail
. "$(dirname "$0")/common.sh"
usage_on_help "$@"
tool=$(realpath "${1:-build/plyjoin}")
mib=${2:-400}
# Memory-backed when possible, so that disk writeback does not drown the differences.
base=${BENCH_DIR:-/dev/shm}
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/plyjoin-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# A fax header and then the page data.
printf 'SF\001\000\000\000\000\000\000\000\000\000\000\000\000\000' > src.fax
head -c "$((mib * 1024 * 1024))" /dev/urandom >> src.fax
cat src.fax > /dev/null  # into the page cache

runs=${RUNS:-20}
if command -v hyperfine >/dev/null; then
  require_programs python3
  # "dd bs=16k" copies the whole file at block-aligned offsets; "dd at offset 16" moves the
  # page data exactly as the join does, 16 KiB blocks read and written 16 bytes into the files,
  # which costs the kernel more than aligned blocks do.
  hyperfine --warmup 2 --runs "$runs" --export-json times.json \
    --prepare 'rm -f out.fax out.dd out.dd16 out.cat' \
    -n plyjoin "$tool -v out src" \
    -n 'dd bs=16k' 'dd if=src.fax of=out.dd bs=16k status=none' \
    -n 'dd at offset 16' 'head -c 16 src.fax > out.dd16 && dd if=src.fax of=out.dd16 bs=16k iflag=skip_bytes skip=16 oflag=append conv=notrunc status=none' \
    -n cat 'cat src.fax > out.cat'
  python3 - <<'PY'
import json
import statistics
res = {x["command"]: x for x in json.load(open("times.json"))["results"]}
for what, pick in (("median", lambda x: statistics.median(x["times"])), ("min", lambda x: min(x["times"]))):
    p, d, d16, c = (pick(res[k]) for k in ("plyjoin", "dd bs=16k", "dd at offset 16", "cat"))
    print(f"{what:6}: plyjoin {p*1000:.1f} ms, dd {d*1000:.1f} ms, dd at offset 16 {d16*1000:.1f} ms,"
          f" cat {c*1000:.1f} ms;  plyjoin/dd = {p / d:.3f}, plyjoin/(dd at offset 16) = {p / d16:.3f},"
          f" plyjoin/cat = {p / c:.3f}")
PY
else
  t() { local s e; s=$(date +%s.%N); for _ in $(seq $runs); do rm -f out.fax out.dd out.cat; eval "$1"; done; e=$(date +%s.%N); awk -v s="$s" -v e="$e" -v n="$runs" 'BEGIN { printf "%.6f", (e - s) / n }'; }
  p=$(t "$tool -v out src"); d=$(t 'dd if=src.fax of=out.dd bs=16k status=none'); c=$(t 'cat src.fax > out.cat')
  printf 'plyjoin %.4fs  dd bs=16k %.4fs  cat %.4fs\n' "$p" "$d" "$c"
  awk -v p="$p" -v d="$d" -v c="$c" 'BEGIN { printf "plyjoin / dd = %.3f   plyjoin / cat = %.3f\n", p / d, p / c }'
fi
rm -f out.fax && "$tool" -v out src
cmp <(tail -c +17 src.fax) <(tail -c +17 out.fax) && echo "joined data identical"

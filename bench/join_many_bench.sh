#!/usr/bin/env bash
# Times plyjoin beside its peers as whole processes, in alternating rounds, and prints the
# median of each, their ratio peer / plyjoin (above 1: plyjoin is faster), and the median of
# that ratio taken round by round:
#   many small sources, 10,000 and 100,000   plyjoin -v out '*.fax'   beside  cat *.fax > out
#   the same with names in capitals          plyjoin -v out '*.fax'   beside  cat *.FAX > out
#   one source of 1 GiB                      plyjoin -v out src       beside  dd bs=16k at the
#                                            same 16-byte offsets (the header, then the data)
# Both sides of a row run through "bash -c" in the same directory, so the shell's start-up
# and its glob are counted for cat as our own expansion is for plyjoin. The output is removed
# before every round, outside the timing.
# Usage: bench/join_many_bench.sh [path/to/plyjoin]   (default: build/plyjoin)
# Environment: ROUNDS (default 11), SMALL_BYTES (page data per small source, default 500),
# BIG_MIB (default 1024), ROWS (a subset of: 10k 100k 10k-caps 100k-caps big), BENCH_DIR.
# Needs python3, and about 2 GiB in BENCH_DIR (default /dev/shm) for the 1 GiB row.
set -euo pipefail
. "$(dirname "$0")/common.sh"
usage_on_help "$@"
require_programs python3
tool=$(realpath "${1:-build/plyjoin}")
rounds=${ROUNDS:-11}
small=${SMALL_BYTES:-500}
big_mib=${BIG_MIB:-1024}
rows=${ROWS:-10k 100k 10k-caps 100k-caps big}
# Memory-backed, so that the disk does not drown the differences.
base=${BENCH_DIR:-/dev/shm}
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/plyjoin-many-XXXXXX")
trap 'rm -rf "$work"' EXIT

header() { printf 'SF\001\000\000\000\000\000\000\000\000\000\000\000\000\000'; }

# $1 directory, $2 count, $3 printf format of the names. Every source holds the same bytes:
# a header and `small` bytes of page data.
make_sources() {
  python3 -c '
import sys
d, n, fmt, one = sys.argv[1], int(sys.argv[2]), sys.argv[3], open(sys.argv[4], "rb").read()
for i in range(1, n + 1):
    with open(f"{d}/{fmt % i}", "wb") as f:
        f.write(one)
' "$1" "$2" "$3" "$work/one.fax"
}

{ header; head -c "$small" /dev/urandom; } > "$work/one.fax"
for row in $rows; do
  case $row in
    10k) mkdir "$work/10k"; make_sources "$work/10k" 10000 'p%06d.fax' ;;
    100k) mkdir "$work/100k"; make_sources "$work/100k" 100000 'p%06d.fax' ;;
    10k-caps) mkdir "$work/10k-caps"; make_sources "$work/10k-caps" 10000 'P%06d.FAX' ;;
    100k-caps) mkdir "$work/100k-caps"; make_sources "$work/100k-caps" 100000 'P%06d.FAX' ;;
    big) mkdir -p "$work/big"
         { header; head -c "$((big_mib * 1024 * 1024))" /dev/urandom; } > "$work/big/src.fax" ;;
  esac
done

# Each row: what it is, the plyjoin command, the peer's name and command.
python3 -u - "$tool" "$work" "$rounds" "$rows" <<'PY'
import os, statistics, subprocess, sys, time
tool, work, rounds, rows = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split()
q = "'"
many = lambda peer_glob: (f"{tool} -v out {q}*.fax{q}", "cat", f"cat {peer_glob} > out.cat")
table = {
    "10k": ("10,000 small sources",) + many("*.fax"),
    "100k": ("100,000 small sources",) + many("*.fax"),
    "10k-caps": ("10,000 named in capitals",) + many("*.FAX"),
    "100k-caps": ("100,000 named in capitals",) + many("*.FAX"),
    "big": ("one source of 1 GiB", f"{tool} -v out src", "dd at offset 16",
            "head -c 16 src.fax > out.dd && dd if=src.fax of=out.dd bs=16k iflag=skip_bytes"
            " skip=16 oflag=append conv=notrunc status=none"),
}
def clean(d):
    for name in ("out.fax", "out.cat", "out.dd"):
        try:
            os.unlink(os.path.join(d, name))
        except FileNotFoundError:
            pass
def timed(d, command, fresh=True):
    if fresh:
        clean(d)
    start = time.perf_counter()
    r = subprocess.run(["bash", "-c", command], cwd=d)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit(f"failed ({r.returncode}): {command}")
    return elapsed
print(f"{'work':28} {'plyjoin':>10} {'peer':>16} {'':>10} {'peer/plyjoin':>12}"
      f" {'per round':>12}")
for row in rows:
    what, ours, peer_name, peer = table[row]
    d = os.path.join(work, row)
    timed(d, ours), timed(d, peer)  # warm-up: page cache, directory cache
    ts_ours, ts_peer = [], []
    for i in range(rounds):
        if i % 2 == 0:
            ts_ours.append(timed(d, ours)); ts_peer.append(timed(d, peer))
        else:
            ts_peer.append(timed(d, peer)); ts_ours.append(timed(d, ours))
    # The same bytes come out of both: plyjoin's header and every source's page data.
    timed(d, peer), timed(d, ours, fresh=False)
    if row == "big":
        ok = subprocess.run(["cmp", "-s", "out.fax", "out.dd"], cwd=d).returncode == 0
    else:
        one = open(os.path.join(work, "one.fax"), "rb").read()
        n = sum(1 for e in os.listdir(d) if e.lower().endswith(".fax") and e != "out.fax")
        a = open(os.path.join(d, "out.fax"), "rb").read()
        ok = (a == one[:16] + one[16:] * n and
              open(os.path.join(d, "out.cat"), "rb").read() == one * n)
    if not ok:
        sys.exit(f"{what}: the outputs differ")
    mo, mp = statistics.median(ts_ours), statistics.median(ts_peer)
    # Each round ran both side by side: the median of the rounds' own ratios is steadier on a
    # shared machine than the ratio of the medians.
    paired = statistics.median(p / o for o, p in zip(ts_ours, ts_peer))
    print(f"{what:28} {mo*1000:8.1f}ms {peer_name:>16} {mp*1000:8.1f}ms {mp/mo:12.3f}"
          f" {paired:12.3f}")
    clean(d)
PY

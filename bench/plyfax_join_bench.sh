#!/usr/bin/env bash
# Times plyfax join over 10,000 small sources beside cat and beside plyjoin, as whole processes
# in alternating rounds (medians), with the ratios cat / plyfax (above 1: plyfax is faster):
#   join -o out.fax p*.fax        beside  cat p*.fax > out.cat    and  plyjoin -v out '*.fax'
#   join --append arch.fax p*.fax beside  cat p*.fax >> arch.cat  and  plyjoin -v arch '*.fax'
# Each source is a real page (examples/page1-a4-normal.fax, 544 bytes), so that every check
# runs. The rows run twice: in tmpfs, where fsync costs nothing, and on a disk-backed folder,
# where both plyfax commands sync their output before they end and cat does not; there the
# rows "cat + sync" (coreutils sync FILE, an fsync of the one file) show what the fsync costs.
# Usage: bench/plyfax_join_bench.sh [build-dir]   (default: build)
# Environment: ROUNDS (default 7), COUNT (default 10000), DISK_DIR (default the build dir).
set -euo pipefail
. "$(dirname "$0")/common.sh"
build=$(realpath "${1:-build}")
rounds=${ROUNDS:-7}
count=${COUNT:-10000}
disk_base=$(realpath "${DISK_DIR:-$build}")
page=$(realpath "$bench_dir/../examples/page1-a4-normal.fax")
require_programs python3 cat sync

disk=$(mktemp -d "$disk_base/plyfax-join-bench-XXXXXX")
enter_work_dir plyfax-join-bench
trap 'rm -rf "$work" "$disk"' EXIT

make_sources() {
  python3 -c '
import sys
d, n, one = sys.argv[1], int(sys.argv[2]), open(sys.argv[3], "rb").read()
for i in range(1, n + 1):
    with open(f"{d}/p{i:06d}.fax", "wb") as f:
        f.write(one)
' "$1" "$count" "$page"
}

for place in "$work" "$disk"; do
  make_sources "$place"
  cp "$page" "$place/base.fax"
done

python3 -u - "$build" "$work" "$disk" "$rounds" "$count" <<'PY'
import os, statistics, subprocess, sys, time
build, tmpfs, disk, rounds, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
plyfax, plyjoin = f"{build}/plyfax", f"{build}/plyjoin"
q = "'"
# Every command starts from the same files: no out.fax, an archive of one page.
reset = "rm -f out.fax out.cat && cp base.fax arch.fax && cp base.fax arch.cat"
rows = [
    ("-o", [
        ("plyfax join -o", f"{plyfax} join -o out.fax p*.fax"),
        ("cat", "cat p*.fax > out.cat"),
        ("cat + sync", "cat p*.fax > out.cat && sync out.cat"),
        ("plyjoin", f"{plyjoin} -v out {q}p*.fax{q}"),
    ]),
    ("--append", [
        ("plyfax join --append", f"{plyfax} join --append arch.fax p*.fax"),
        ("cat >>", "cat p*.fax >> arch.cat"),
        ("cat >> + sync", "cat p*.fax >> arch.cat && sync arch.cat"),
        ("plyjoin", f"{plyjoin} -v arch {q}p*.fax{q}"),
    ]),
]
def timed(d, command):
    subprocess.run(["bash", "-c", reset], cwd=d, check=True)
    start = time.perf_counter()
    r = subprocess.run(["bash", "-c", command], cwd=d)
    elapsed = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit(f"failed ({r.returncode}): {command}")
    return elapsed
one = open(os.path.join(tmpfs, "base.fax"), "rb").read()
for place, d in (("tmpfs", tmpfs), ("disk", disk)):
    print(f"== {count} sources of {len(one)} bytes, {place}, medians of {rounds} rounds")
    for what, commands in rows:
        for _, c in commands:
            timed(d, c)  # warm-up: page cache, directory cache
        times = {name: [] for name, _ in commands}
        for i in range(rounds):
            order = commands if i % 2 == 0 else commands[::-1]
            for name, c in order:
                times[name].append(timed(d, c))
        # The same bytes come out: the first page's header, then every source's page data.
        timed(d, commands[0][1])
        want = one[:16] + one[16:] * count if what == "-o" else one + one[16:] * count
        got = open(os.path.join(d, "out.fax" if what == "-o" else "arch.fax"), "rb").read()
        if got != want:
            sys.exit(f"{what}: not the bytes wanted")
        ours = statistics.median(times[commands[0][0]])
        for name, _ in commands:
            m = statistics.median(times[name])
            print(f"  {what:9} {name:22} {m*1000:8.1f}ms   {m/ours:6.2f} x plyfax's time")
PY

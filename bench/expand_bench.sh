#!/usr/bin/env bash
# Times the start-up expansion of '*.fax' over one directory of many entries, as a whole
# process (wargs_echo prints the expanded arguments), beside bash's own glob of the same
# directory, printf '%s\n' *.FAX, side by side in one run.
# Usage: bench/expand_bench.sh [path/to/wargs_echo] [entries]   (defaults: build/wargs_echo, 100000)
# Of the entries, four in five are NNNNNN.FAX files that both match; the rest are .TXT files.
set -euo pipefail
. "$(dirname "$0")/common.sh"
usage_on_help "$@"
tool=$(realpath "${1:-build/wargs_echo}")
entries=${2:-100000}
runs=${RUNS:-10}
base=${BENCH_DIR:-/dev/shm}
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/wargs-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/d"
cd "$work/d"

fax=$((entries * 4 / 5))
seq -f 'P%06g.FAX' 0 $((fax - 1)) | xargs touch
[ "$entries" -gt "$fax" ] && seq -f 'N%06g.TXT' 0 $((entries - fax - 1)) | xargs touch

# Both must list the same names (ours normalised to small letters), in the same order.
"$tool" '*.fax' > ../ours.txt
LC_ALL=C bash -c "printf '%s\n' *.FAX" | tr 'A-Z' 'a-z' > ../theirs.txt
cmp -s ../ours.txt ../theirs.txt || { echo "outputs differ" >&2; exit 1; }
echo "$(find . -mindepth 1 -maxdepth 1 | wc -l) entries, $(wc -l < ../ours.txt) matching '*.fax';" \
  "locale: ${LC_ALL:-${LANG:-C}}"

if command -v hyperfine >/dev/null; then
  require_programs python3
  # -N: no intermediate shell, so '*.fax' reaches the tool unexpanded.
  hyperfine -N --warmup 2 --runs "$runs" --export-json ../times.json \
    -n wargs "$tool *.fax" -n bash "bash -c 'printf \"%s\\n\" *.FAX'"
  python3 - <<'PY'
import json
import statistics
res = {x["command"]: x for x in json.load(open("../times.json"))["results"]}
for what, pick in (("median", lambda x: statistics.median(x["times"])),
                   ("min", lambda x: min(x["times"]))):
    w, b = pick(res["wargs"]), pick(res["bash"])
    print(f"{what:6}: wargs {w*1000:.1f} ms, bash glob {b*1000:.1f} ms; wargs/bash = {w / b:.3f}")
PY
else
  t() {
    local s e
    s=$(date +%s.%N)
    for _ in $(seq "$runs"); do "$@" > /dev/null; done
    e=$(date +%s.%N)
    awk -v s="$s" -v e="$e" -v n="$runs" 'BEGIN { printf "%.4f", (e - s) / n }'
  }
  w=$(t "$tool" '*.fax')
  b=$(t bash -c "printf '%s\n' *.FAX")
  awk -v w="$w" -v b="$b" 'BEGIN { printf "mean  : wargs %.1f ms, bash glob %.1f ms; wargs/bash = %.3f\n", w * 1000, b * 1000, w / b }'
fi

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan and UBSan, in a build directory of their
# own, and runs each for a bounded time from its seed corpus in tests/fuzz_corpus/. Any crash,
# sanitizer report, failed check, timeout or memory blow-up fails the run; the input that caused
# it is kept under the build directory and named in the message.
# Usage: scripts/fuzz.sh [seconds-per-target] [build-dir] [target...]
#   (defaults: 60, build-fuzz, every target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=${2:-build-fuzz}
shift $(( $# < 2 ? $# : 2 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_t4 fuzz_match fuzz_pbm fuzz_pages fuzz_page_copy fuzz_header fuzz_g3)

case $seconds in
  '' | *[!0-9]*)
    echo "fuzz.sh: the time per target must be a whole number of seconds" >&2
    exit 2
    ;;
esac
scripts/deps.sh fuzz
compiler=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$compiler" ]; then
  echo "fuzz.sh: clang++ not found (scripts/deps.sh fuzz installs it)" >&2
  exit 1
fi

cmake -S . -B "$dir" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DBUILD_TESTING=ON -DPLYJOIN_BENCH=OFF -DPLYJOIN_FUZZ=ON >/dev/null
jobs=$(nproc)
[ "$jobs" -le 8 ] || jobs=8
cmake --build "$dir" -j "$jobs" --target "${targets[@]}"

failed=()
for t in "${targets[@]}"; do
  seeds=tests/fuzz_corpus/${t#fuzz_}
  work=$dir/fuzz-run/$t
  # The corpus grows between local runs; the checked-in seeds are never written to.
  mkdir -p "$work/corpus" "$work/findings"
  if [ -d "$seeds" ]; then
    cp -n "$seeds"/* "$work/corpus/" 2>/dev/null || true
  fi
  echo "== $t: $seconds s"
  if "$dir/$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$work/findings/" "$work/corpus" \
      >"$work/log" 2>&1; then
    grep -E '^Done ' "$work/log" || true
  else
    failed+=("$t")
    tail -n 60 "$work/log" >&2
    echo "$t FAILED; the input is in $work/findings/ (rerun: $dir/$t FILE); add it to $seeds/" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz.sh: findings in: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: no findings"

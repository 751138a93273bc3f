#!/usr/bin/env bash
# Makes sure the Debian packages the build and the tests need are installed. As root it
# installs what is missing; otherwise it names the missing packages and fails.
# Usage: scripts/deps.sh [build|test|fuzz|bench]   (default: test; fuzz: test and the fuzzing
# tools; bench: test and what the scripts in bench/ run beside the tools and time them with)
set -euo pipefail

build_packages=(cmake g++ make libtiff-dev libcli11-dev nlohmann-json3-dev libqpdf-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev netpbm libtiff-tools python3 poppler-utils qpdf
  img2pdf mupdf-tools ghostscript jbigkit-bin jbigkit-testdata)  # peers, and the ITU-T charts
fuzz_packages=(clang-14 libclang-rt-14-dev libfuzzer-14-dev)
bench_packages=(time hyperfine)

wanted=("${build_packages[@]}")
case ${1:-test} in
  build) ;;
  test) wanted+=("${test_packages[@]}") ;;
  fuzz) wanted+=("${test_packages[@]}" "${fuzz_packages[@]}") ;;
  bench) wanted+=("${test_packages[@]}" "${bench_packages[@]}") ;;
  *) echo "Usage: scripts/deps.sh [build|test|fuzz|bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # apt's own chatter (debconf's notes among it) is shown only when the install fails.
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${missing[@]}"; } \
      >"$log" 2>&1; then
    cat "$log" >&2
    echo "Installing failed: ${missing[*]}" >&2
    exit 1
  fi
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

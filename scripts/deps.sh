#!/usr/bin/env bash
# Makes sure the Debian packages the build and the tests need are installed. As root it
# installs what is missing; otherwise it names the missing packages and fails.
# Usage: scripts/deps.sh [build|test|fuzz]   (default: test; fuzz: test and the fuzzing tools)
set -euo pipefail

build_packages=(cmake g++ make libtiff-dev libcli11-dev nlohmann-json3-dev libqpdf-dev)
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev netpbm libtiff-tools python3 poppler-utils qpdf)
# The test charts of the archive benchmark (bench/archive_corpus.sh).
test_packages+=(jbigkit-bin jbigkit-testdata)
fuzz_packages=(clang-14 libclang-rt-14-dev libfuzzer-14-dev)

wanted=("${build_packages[@]}")
case ${1:-test} in
  build) ;;
  test) wanted+=("${test_packages[@]}") ;;
  fuzz) wanted+=("${test_packages[@]}" "${fuzz_packages[@]}") ;;
  *) echo "Usage: scripts/deps.sh [build|test|fuzz]" >&2; exit 2 ;;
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
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
else
  echo "Missing packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi

#!/usr/bin/env bash
# Builds everything and runs every test.
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -DBUILD_TESTING=ON "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
# Here a test whose peer program (netpbm, libtiff's tools...) is missing fails instead of
# skipping: deps.sh has installed them all.
export PLYJOIN_REQUIRE_PEERS=1
ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$(nproc)"

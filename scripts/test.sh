#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once in an
# optimised build, once under the address and undefined-behaviour sanitizers.
# Usage: scripts/test.sh [--quick]   (--quick skips the sanitizer build)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOPOSWEEP_BENCH=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${1:-}" != "--quick" ]; then
  cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DTOPOSWEEP_SANITIZE=address,undefined
  cmake --build build-san -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-san --output-on-failure -j "$jobs"
fi
echo "All tests passed."

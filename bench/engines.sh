#!/usr/bin/env bash
# The engines' benchmark: installs what it needs, builds an optimised tree in
# build-bench/ and runs bench/engines.py there (see README.md).
# Usage: bench/engines.sh [--repeat N] [--only NAME,...] [--tile T] [--no-peers] [--large SIDE] [--whole]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh python3-numpy python3-opencv python3-skimage time make g++
build=${TOPOSWEEP_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOPOSWEEP_BENCH=ON \
  -DTOPOSWEEP_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target bench_engines toposweep_cli >&2
exec /usr/bin/python3 bench/engines.py --build "$build" "$@"

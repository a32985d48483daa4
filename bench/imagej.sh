#!/usr/bin/env bash
# The ImageJ plugin's benchmark: builds an optimised tree in build-bench/ and
# runs bench/imagej.py there (see README.md).
# Usage: bench/imagej.sh [--repeat N] [--out DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${TOPOSWEEP_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOPOSWEEP_BENCH=ON \
  -DTOPOSWEEP_TESTS=OFF >/dev/null
cmake --build "$build" -j 4 --target toposweep_cli toposweep_imagej >&2
exec /usr/bin/python3 bench/imagej.py --build "$build" "$@"

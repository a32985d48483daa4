#!/usr/bin/env bash
# The benchmark command: installs what it needs, builds an optimised tree in
# build-bench/ and runs bench/run.py there (see README.md).
# Usage: bench/run.sh [--repeat N] [--only NAME,...] [--no-peers] [--no-threads] [--record]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh python3-numpy python3-opencv python3-gudhi python3-skimage time
build=${TOPOSWEEP_BENCH_BUILD:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOPOSWEEP_BENCH=ON \
  -DTOPOSWEEP_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target bench_pipeline bench_threads bench_batch toposweep_cli >&2
exec /usr/bin/python3 bench/run.py --build "$build" "$@"

#!/usr/bin/env bash
# Installs what is missing, builds, and analyses the bundled sample image
# (or the arguments given, passed to the toposweep command line).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
exec build/tools/toposweep/toposweep "$@"

#!/usr/bin/env bash
# Builds the fuzz targets with clang under the address and undefined-behaviour
# sanitizers and runs each one for SECONDS (default 60) from its seed corpus.
# New inputs go to build-fuzz/corpus/NAME, findings to build-fuzz/findings/.
# usage: fuzz/run.sh [SECONDS] [TARGET...]    (targets: intake analysis reuse lineage tiled)
# fuzz_reuse, fuzz_lineage and fuzz_tiled start from the seeds of fuzz_analysis: all read the same input.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(intake analysis reuse lineage tiled)
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTOPOSWEEP_TESTS=OFF \
  -DTOPOSWEEP_FUZZ=ON -DTOPOSWEEP_SANITIZE=address,undefined >/dev/null
cmake --build build-fuzz --target "${targets[@]/#/fuzz_}"
mkdir -p build-fuzz/findings
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t"
  seeds=fuzz/corpus/$t
  case $t in reuse | lineage | tiled) seeds=fuzz/corpus/analysis ;; esac
  echo "== fuzz_$t for ${seconds} s"
  # A slow input is a hang: 10 s is far above any seed's time. One process
  # per target, so no other finds new inputs: the corpus is not reread.
  build-fuzz/fuzz/fuzz_"$t" "build-fuzz/corpus/$t" "$seeds" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -reload=0 \
    -artifact_prefix="build-fuzz/findings/$t-" 2>&1 |
    grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|==[0-9]+==|SUMMARY|artifact_prefix|Test unit written)' || true
  status=${PIPESTATUS[0]}
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$t found a failure (status $status); the input is in build-fuzz/findings/" >&2
    exit 1
  fi
done

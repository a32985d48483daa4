#!/usr/bin/env bash
# Builds the fuzz targets with clang under the address and undefined-behaviour
# sanitizers and runs each one for SECONDS (default 60) from its seed corpus.
# New inputs go to build-fuzz/corpus/NAME, findings to build-fuzz/findings/.
# usage: [FUZZ_JOBS=N] fuzz/run.sh [SECONDS] [TARGET...]    (targets: intake analysis reuse lineage tiled)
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
mkdir -p build-fuzz/findings build-fuzz/logs
# The targets run side by side, JOBS at a time (default: all of them, as
# each runs for a fixed time), each on its own corpus folder; each one's
# lines are printed when it ends.
jobs=${FUZZ_JOBS:-${#targets[@]}}
fuzz_one() {
  local t=$1 seeds=fuzz/corpus/$1
  mkdir -p "build-fuzz/corpus/$t"
  case $t in reuse | lineage | tiled) seeds=fuzz/corpus/analysis ;; esac
  # A slow input is a hang: 10 s is far above any seed's time. One process
  # per target, so no other finds new inputs: the corpus is not reread.
  build-fuzz/fuzz/fuzz_"$t" "build-fuzz/corpus/$t" "$seeds" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -reload=0 \
    -artifact_prefix="build-fuzz/findings/$t-" >"build-fuzz/logs/$t.log" 2>&1
}
report() {
  local t=$1 status=$2
  echo "== fuzz_$t for ${seconds} s"
  grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)|==[0-9]+==|SUMMARY|artifact_prefix|Test unit written)' \
    "build-fuzz/logs/$t.log" || true
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$t found a failure (status $status); the input is in build-fuzz/findings/," \
      "its log is build-fuzz/logs/$t.log" >&2
    failed=1
  fi
}
failed=0
pids=()
names=()
for t in "${targets[@]}"; do
  if [ ${#pids[@]} -ge "$jobs" ]; then
    status=0
    wait "${pids[0]}" || status=$?
    report "${names[0]}" "$status"
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
  fuzz_one "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do
  status=0
  wait "${pids[$i]}" || status=$?
  report "${names[$i]}" "$status"
done
exit "$failed"

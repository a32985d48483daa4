#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite: once in an
# optimised build, once under the address and undefined-behaviour sanitizers.
# Usage: scripts/test.sh [--quick]   (--quick skips the sanitizer build)
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS
stage() { echo "== $1 (at $((SECONDS - started)) s)"; }
scripts/deps.sh
jobs=$(nproc)

# The Windows DLL, cross-built and run under Wine against this build's library,
# when MinGW-w64 and Wine are installed (scripts/deps-windows.sh installs them).
windows_ready() {
  command -v i686-w64-mingw32-g++ && command -v x86_64-w64-mingw32-g++ && command -v wine &&
    dpkg-query -W -f='${Status}' wine32:i386 | grep -q 'install ok installed'
} >/dev/null 2>&1
windows_builds=
windows_skipped=
if windows_ready; then
  stage "the Windows DLLs"
  scripts/build-windows.sh
  windows_builds="$PWD/build-win32;$PWD/build-win64;$PWD/build-win32-stdcall"
else
  windows_skipped="SKIPPED the Windows DLL tests: MinGW-w64 or Wine is not installed"
  windows_skipped+=" (scripts/deps-windows.sh installs them)."
  echo "$windows_skipped"
fi

stage "the optimised build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOPOSWEEP_BENCH=ON \
  -DTOPOSWEEP_WINDOWS_BUILDS="$windows_builds"
cmake --build build -j "$jobs"
stage "the optimised tests"
ctest --test-dir build --output-on-failure -j "$jobs"

if [ "${1:-}" != "--quick" ]; then
  # Optimised a little (-O1), as the sanitizers advise: three times faster
  # than -O0 with the same checks. The tiled engine's differential tables
  # (some 1,800 cases, whole above) run every eighth case, which reaches the
  # same code.
  stage "the sanitizer build"
  cmake -S . -B build-san -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DTOPOSWEEP_SANITIZE=address,undefined -DTOPOSWEEP_TABLE_STRIDE=8
  cmake --build build-san -j "$jobs"
  stage "the tests under the sanitizers"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-san --output-on-failure -j "$jobs"

  # The re-entrant API on eight threads, each analysis itself on one to eight
  # threads and half of them on analysers, under the thread sanitizer (about 2
  # minutes on 2 cores), then each fuzz target for 60 s under the address and
  # undefined-behaviour sanitizers, side by side (about 3 minutes with their
  # build on 4 cores).
  stage "the thread sanitizer"
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTOPOSWEEP_SANITIZE=thread
  cmake --build build-tsan -j "$jobs" --target api_tests
  TSAN_OPTIONS=halt_on_error=1 \
    build-tsan/tests/api_tests --gtest_filter=Reentrant.ThreadsGiveTheSerialResults
  stage "the fuzz targets"
  fuzz/run.sh 60
fi
echo "All tests passed (in $((SECONDS - started)) s)."
if [ -n "$windows_skipped" ]; then echo "$windows_skipped"; fi

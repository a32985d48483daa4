#!/usr/bin/env bash
# Cross-builds toposweep.dll for Windows hosts with Debian's MinGW-w64:
#   build-win32/src/toposweep.dll          32-bit, C calling convention
#   build-win64/src/toposweep.dll          64-bit
#   build-win32-stdcall/src/toposweep.dll  32-bit, stdcall (-DTOPOSWEEP_STDCALL=ON)
# Each folder also holds the test host tests/windows/win_host.exe.
# Usage: scripts/build-windows.sh [BUILD_TYPE]   (default Release)
# Needs g++-mingw-w64-i686 and g++-mingw-w64-x86-64 (scripts/deps-windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
type=${1:-Release}
build() {
  local dir=$1 toolchain=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/$toolchain" \
    -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
build build-win32 mingw-i686.cmake -DTOPOSWEEP_STDCALL=OFF
build build-win64 mingw-x86_64.cmake -DTOPOSWEEP_STDCALL=OFF
build build-win32-stdcall mingw-i686.cmake -DTOPOSWEEP_STDCALL=ON

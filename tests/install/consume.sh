#!/usr/bin/env bash
# Installs a build tree under a temporary prefix and builds a small C program
# against it twice: with find_package(toposweep) and with pkg-config.
# Usage: consume.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mkdir "$work/app"
cat > "$work/app/app.c" <<'C'
#include <stdio.h>
#include <toposweep/toposweep.h>
int main(void) {
  ts_params p;
  ts_params_init(&p);
  printf("%s %d\n", ts_version(), p.min_area);
  return 0;
}
C
cat > "$work/app/CMakeLists.txt" <<'C'
cmake_minimum_required(VERSION 3.25)
project(app C)
find_package(toposweep REQUIRED)
add_executable(app app.c)
target_link_libraries(app PRIVATE toposweep::toposweep)
C
cmake -S "$work/app" -B "$work/app/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/app/build" >/dev/null
libdir=$(dirname "$(find "$work/prefix" -name 'libtoposweep.so' | head -n 1)")
LD_LIBRARY_PATH=$libdir "$work/app/build/app"
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs toposweep)
cc "$work/app/app.c" $flags -o "$work/app/app-pc"
LD_LIBRARY_PATH=$libdir "$work/app/app-pc"

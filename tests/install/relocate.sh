#!/usr/bin/env bash
# Installs a build tree under a temporary prefix, moves the installed tree
# elsewhere and runs the installed command line there with an empty
# environment: on an image, and with no arguments (its bundled sample).
# Usage: relocate.sh BUILD_DIR IMAGE
set -euo pipefail
build=$1
image=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
mv "$work/prefix" "$work/moved"
bin="$work/moved/bin/toposweep"
cd "$work"
env -i "$bin" "$image" --min-area 1000 --min-lifetime 30 --csv "$work/objects.csv"
echo "image: $(($(wc -l <"$work/objects.csv") - 1)) objects"
sample=$(env -i "$bin")
# The sample must come from the moved tree, not the build or source tree.
grep -q "^$work/moved/share/toposweep/coins.png: 384 x 303 pixels$" <<<"$sample" ||
  { echo "sample not found in the moved tree:"; echo "$sample"; exit 1; }
grep '^objects ' <<<"$sample"

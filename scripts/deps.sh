#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing.
# Usage: scripts/deps.sh [extra packages...]
set -euo pipefail

packages=(g++ cmake ninja-build pkg-config libgtest-dev libbenchmark-dev
  libcli11-dev libpng-dev zlib1g-dev libjpeg-dev libtiff-dev libgif-dev libwebp-dev libstb-dev
  libcfitsio-dev libopenslide-dev python3-tifffile
  pybind11-dev python3-dev python3-numpy python3-pandas python3-dask python3-distributed
  python3-pytest python3-venv python3-setuptools python3-wheel chromium time help2man netpbm
  clang libclang-rt-14-dev  # clang and its sanitizer runtimes: the fuzz targets
  default-jdk imagej libij-java libjna-java xvfb xauth python3-pil python3-tifffile  # the ImageJ plugin and its tests
  "$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y -q "${missing[@]}" </dev/null; then
  apt-get update -q </dev/null
  apt-get install -y -q "${missing[@]}" </dev/null
fi

#!/usr/bin/env bash
# Writes the seed corpus of fuzz_intake: small crops of the samples in data/,
# re-encoded in every format and variant the intake reads. Needs ImageMagick
# (apt-get install imagemagick); the corpus in fuzz/corpus/intake is its output,
# beside hand-made files kept there: reproducers of past faults (bmp-*, tiff-*,
# png-header-only.png) and small Netpbm files (*.pbm, *.pgm, *.ppm).
# usage: fuzz/make_intake_seeds.sh [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-fuzz/corpus/intake}
mkdir -p "$out"
coins="data/coins.png[24x16+60+40]"
cell="data/cell.png[20x16+250+300]"
hubble="data/hubble_deep_field.jpg[24x16+500+300]"
c() { local in=$1; shift; convert -quiet "$in" +repage -strip "$@"; }
c "$coins" -colorspace Gray -depth 8 "$out/gray8.png"
c "$coins" -colorspace Gray -depth 16 "$out/gray16.png"
c "$coins" -colorspace Gray -depth 1 "PNG8:$out/gray1.png"
c "$hubble" "PNG24:$out/rgb.png"
c "$hubble" -alpha set -channel A -evaluate set 50% +channel "PNG32:$out/rgba.png"
c "$hubble" -colors 16 "PNG8:$out/palette.png"
c "$cell" -interlace PNG "$out/interlaced.png"
c "$hubble" -quality 80 "$out/rgb.jpg"
c "$coins" -colorspace Gray -quality 80 "$out/gray.jpg"
c "$hubble" -interlace JPEG -quality 80 "$out/progressive.jpg"
c "$hubble" -colorspace CMYK -quality 80 "$out/cmyk.jpg"
c "$cell" -compress None "$out/strips.tif"
c "$hubble" -compress Zip -define tiff:tile-geometry=16x16 "$out/tiled.tif"
c "$coins" -colorspace Gray -depth 16 -endian MSB -compress LZW "$out/gray16-be.tif"
c "$hubble" -colors 16 -type Palette "$out/palette.tif"
c "$hubble" -alpha set -channel A -evaluate set 50% +channel -compress None "$out/rgba.tif"
c "$hubble" -colors 32 "$out/image.gif"
c "$hubble" -define webp:lossless=true "$out/lossless.webp"
c "$hubble" -quality 60 "$out/lossy.webp"
c "$hubble" -alpha set -channel A -evaluate set 50% +channel -quality 60 "$out/alpha.webp"
c "$hubble" "BMP3:$out/rgb24.bmp"
c "$cell" -colors 16 -type Palette "BMP3:$out/palette4.bmp"
c "$hubble" -alpha set "BMP:$out/rgba32.bmp"

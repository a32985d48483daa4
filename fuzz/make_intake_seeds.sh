#!/usr/bin/env bash
# Writes the seed corpus of fuzz_intake: small crops of the samples in data/,
# re-encoded in every format and variant the intake reads. Needs ImageMagick
# (apt-get install imagemagick); the corpus in fuzz/corpus/intake is its output,
# beside hand-made files kept there: reproducers of past faults (bmp-*, tiff-*, fits-*,
# png-header-only.png), small Netpbm files (*.pbm, *.pgm, *.ppm), a float TIFF in tiles and
# a three-page TIFF (float32.tif, pages.tif); the FITS seeds (*.fits) are written card by
# card at the end.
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

# FITS, written here card by card (no tool needed): bytes, scaled and unsigned 16-bit
# integers, floats with NaN, a cube, and an empty primary HDU before an image extension.
python3 - "$out" <<'PY'
import math, struct, sys
out = sys.argv[1]

def header(cards):
    text = "".join(c.ljust(80)[:80] for c in cards + ["END"])
    return text.ljust((len(text) + 2879) // 2880 * 2880).encode()

def data(raw):
    return raw + b"\0" * (-len(raw) % 2880)

def card(key, value):
    return f"{key:<8}= {value:>20}"

def image(bitpix, axes, values, extra=(), first=True):
    fmt = {8: "B", 16: "h", 32: "i", -32: "f", -64: "d"}[bitpix]
    cards = [card("XTENSION", "'IMAGE   '") if not first else card("SIMPLE", "T"),
             card("BITPIX", bitpix), card("NAXIS", len(axes))]
    cards += [card(f"NAXIS{i + 1}", n) for i, n in enumerate(axes)]
    if not first:
        cards += [card("PCOUNT", 0), card("GCOUNT", 1)]
    return header(cards + list(extra)) + data(struct.pack(f">{len(values)}{fmt}", *values))

ramp = [(x * 7 + y * 13) % 256 for y in range(16) for x in range(24)]
files = {
    "gray8.fits": image(8, [24, 16], ramp),
    "int16-scaled.fits": image(16, [24, 16], [v * 100 - 12800 for v in ramp],
                               [card("BSCALE", 0.5), card("BZERO", 10.0)]),
    "uint16.fits": image(16, [24, 16], [v * 257 - 32768 for v in ramp], [card("BZERO", 32768)]),
    "float32.fits": image(-32, [24, 16], [math.nan if i == 5 else v / 3 for i, v in enumerate(ramp)]),
    "cube.fits": image(8, [12, 8, 2], ramp[:192]),
    "mef.fits": header([card("SIMPLE", "T"), card("BITPIX", 8), card("NAXIS", 0),
                        card("EXTEND", "T")])
                + image(32, [24, 16], [v - 128 for v in ramp], [card("BLANK", -128)], first=False),
}
for name, content in files.items():
    with open(f"{out}/{name}", "wb") as f:
        f.write(content)
PY

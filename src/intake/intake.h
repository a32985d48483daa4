// Image intake: turns an image file into the gray plane that the analysis runs on.
//
// Decoding rules
// - Formats, recognised by their first bytes (the file name does not matter):
//   PNG (bit depths 1 to 16, gray, gray with alpha, palette with transparency, RGB, RGBA,
//   interlaced), JPEG (gray, RGB, CMYK and YCCK, baseline and progressive; the orientation
//   stored in the file is not applied), TIFF (the first page or IntakeOptions::page; 1 to 16
//   bits per sample, gray, palette, RGB, RGBA, strips or tiles, any compression and byte order
//   the TIFF library reads; 32- and 64-bit float gray or RGB, mapped as float arrays are), GIF
//   (first frame, placed on its logical screen), WebP (lossy, lossless, with or without alpha;
//   not animated), BMP (1, 4, 8, 16, 24 and 32 bits, top-down or bottom-up; not run-length
//   encoded), Netpbm (PBM, PGM and PPM, plain and raw, maxval 1 to 65535; the first image of
//   the file) and FITS (see fits_decoder.cpp). With IntakeOptions::slide_level the file is
//   read as a whole slide instead (see region.h).
// - A file holding several images (TIFF pages, the planes of a FITS cube) gives the one asked
//   for and their count (GrayImage::pages).
// - The image keeps its own size, row 0 at the top. Orientation tags (JPEG EXIF, TIFF) are not
//   applied, nor are gamma or colour profiles.
// - Samples deeper than 8 bits are first reduced to 8 bits: round(v * 255 / max), where max
//   is the largest value of the sample's depth (65535 for 16 bits) or a Netpbm file's maxval
//   (a maxval below 255 scales up the same way; halves go up). IntakeOptions::levels
//   chooses another mapping and IntakeOptions::band one colour channel (see levels.h).
// - Every pixel is then drawn over black: each colour becomes round(c * a / 255), where a is
//   its alpha (255 when the image has none). A fully transparent pixel is black; so are
//   pixels outside a GIF's first frame. Colours stored already multiplied by alpha (TIFF
//   associated alpha) are taken as they are.
// - Gray = R[red] + G[green] + B[blue], where R[i], G[i] and B[i] are i * 0.299, i * 0.587
//   and i * 0.114, each rounded to the nearest integer with halves going to the even one.
//   So red (255, 0, 0) gives 76, green 150, blue 29, white 255; gray (4, 4, 4) gives 3 and
//   (250, 250, 250) gives 250.
// - A file that cannot be read or decoded gives a 0 x 0 image and the reason (the status, and
//   where the decoder has them its words in GrayImage::reason); nothing is printed. An image whose declared size exceeds IntakeOptions::max_pixels is refused from
//   its header, before its pixels are allocated.
// - A file is read only as far as its decoder needs, after its first bytes have named the
//   format: PNG, JPEG, TIFF, GIF and Netpbm as they decode, BMP up to its last pixel row,
//   WebP its RIFF chunk. No buffer exceeds what the declared pixels can need.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "diag/status.h"
#include "intake/levels.h"

namespace toposweep {

// The intake reports kOk, kNotFound, kUnreadable, kUnsupported, kCorrupt or
// kTooLarge.
using IntakeStatus = Status;

// Row-major gray pixels, row 0 at the top, width * height bytes without padding.
struct GrayImage {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> plane;
  LevelsUsed levels{};  // how the samples became levels
  DeepSamples deep{};   // full-depth samples awaiting FinishLevels; empty otherwise
  int32_t pages = 1;    // images the file holds (TIFF pages, planes of a FITS cube)
  std::string reason{}; // why a decode failed, in words; empty when the status says it all
  // The samples of a one-sample-per-pixel image as stored, kept for measuring
  // when they are not the plane's levels (IntakeOptions::keep_samples): 8-bit
  // ones in `bytes`, 16-bit ones in `words`, float ones in `floats` or
  // `doubles`; all empty otherwise.
  std::vector<uint8_t> bytes{};
  std::vector<uint16_t> words{};
  std::vector<float> floats{};
  std::vector<double> doubles{};
  // The side of one pixel that the file states, in `unit`; 0 when none.
  double pixel_size = 0;
  std::string unit{};
};

struct IntakeOptions {
  uint64_t max_pixels = uint64_t{1} << 28;  // larger declared sizes are "too large"
  LevelRule levels{};                       // default: high-byte, the host call's reduction
  Band band = Band::kGray;
  int32_t page = 0;          // of a file holding several images, 1 for the first; 0: the first
  int32_t hdu = -1;          // FITS: HDU 0 the primary, N the Nth extension; -1 the first image
  int32_t slide_level = -1;  // >= 0: read through the whole-slide reader at that pyramid level
  bool fits = true;          // FITS files are read; the host call, which never read them, not
  // Keep the gray samples as stored, for measuring: 8-bit ones that the gray
  // tables or a mapping change in GrayImage::bytes, 16-bit ones that a mapping
  // other than high-byte reads in GrayImage::words.
  bool keep_samples = false;
};

// Completes a decoded image: makes the levels of kept deep samples, or maps an 8-bit plane by
// a stretch or range rule, and records the mapping in out.levels. Leaves the plane empty when
// rows of kept samples are missing. Throws std::bad_alloc when memory runs out.
void FinishLevels(GrayImage& out, const IntakeOptions& opt);

// Decodes the file (decoder chosen by its first bytes, never by its name), draws it over
// black and converts it to gray. On any failure: width = height = 0, plane empty, and the
// reason returned. Never blocks on FIFOs or devices: only regular files are read.
IntakeStatus ImageIntake(const char* path, GrayImage& out, const IntakeOptions& opt = {});

// Same for an image held in memory.
IntakeStatus DecodeImageMemory(const uint8_t* data, size_t size, GrayImage& out,
                               const IntakeOptions& opt = {});

// The gray value of one RGB pixel by the three tables.
uint8_t GrayOf(uint8_t red, uint8_t green, uint8_t blue);

// The gray value of one RGB pixel by the luma weights 0.299, 0.587 and 0.114, rounded once,
// halves up: equal samples keep their value.
inline uint8_t LumaOf(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint8_t>((299u * red + 587u * green + 114u * blue + 500u) / 1000u);
}

}  // namespace toposweep

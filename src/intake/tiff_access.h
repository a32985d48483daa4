// What the TIFF decoders share: opening through a Source, choosing the page, the plan that
// turns stored rows into gray, and reading the stored rows of any rectangle.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "intake/decoder.h"
#include "intake/region.h"

namespace toposweep {

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Opens the file with every allocation libtiff makes bounded by `limit` bytes; null when
// libtiff cannot read its header or first directory. Nothing is printed.
TiffHandle OpenQuietly(Source& src, uint64_t limit);

// Bytes of width x height pixels of `samples` samples of `bits` each (at least one byte,
// at most 8 per sample); UINT64_MAX when that overflows.
uint64_t ImageBytes(uint32_t width, uint32_t height, uint16_t samples, uint16_t bits);

uint16_t Field16(TIFF* tif, uint32_t tag);

// Makes page `page` (1 for the first; 0 the first too) the current directory and sets
// out.pages to the number of pages: the directories of the main chain, the first and every
// later one not marked as a reduced-resolution copy. kOk; kCorrupt with out.reason when the
// page is not there or cannot be read.
IntakeStatus SelectPage(TIFF* tif, int32_t page, GrayImage& out);

// How the rows of one image are turned into gray.
struct TiffPlan {
  bool indexed = false;  // one sample per pixel, looked up in `lut`
  uint16_t bits = 8;
  std::vector<uint8_t> lut;  // gray by sample value, for indexed images
  RowLayout layout;          // the row layout of the other images
  bool invert = false;       // min-is-white with extra samples: invert the gray sample first
};

// Builds the plan for images read sample by sample; false sends the image to libtiff's RGBA
// conversion instead. `status` becomes kCorrupt when the plan's colour map is missing.
bool MakePlan(TIFF* tif, const IntakeOptions& opt, TiffPlan& plan, IntakeStatus& status);

// The samples of `n` pixels laid out by plan.layout, min-is-white ones inverted into
// `scratch` (which must hold n pixels).
const uint8_t* Uninverted(const TiffPlan& plan, const uint8_t* src, size_t n,
                          SampleBuffer& scratch);

// Converts `n` pixels of one stored row (or of a tile's row), from its first, to gray.
void ConvertFragment(const TiffPlan& plan, const uint8_t* src, size_t n, uint8_t* gray,
                     SampleBuffer& scratch);

// One stored row that meets a rectangle: `samples` is where the stored row (of a strip, or
// of a tile) starts, holding `columns` pixels from column `first` of image row `y`.
struct StoredRow {
  const uint8_t* samples;
  uint32_t first, columns, y;
};

// Reads the strips or tiles of the current directory that meet `rect` (within the image),
// one at a time into a buffer of at most `limit` bytes, and gives each of their rows that
// meets it to `row`, top to bottom within each strip or tile. Contiguous samples only.
// kOk; kCorrupt when a strip or tile cannot be read, kTooLarge when one is beyond `limit`,
// kInvalidArgument when `rect` does not lie within the image.
IntakeStatus ForEachStoredRow(TIFF* tif, const PixelRect& rect, uint64_t limit,
                              void (*row)(void* user, const StoredRow& r), void* user);

// Decodes a TIFF of 32- or 64-bit float samples (gray, or RGB), whole, and makes its levels
// as float arrays are made: stretch (auto) or range; kUnsupported with out.reason for
// high-byte or another layout. The current directory must hold floats.
IntakeStatus ReadFloatTiff(TIFF* tif, uint64_t limit, const IntakeOptions& opt, GrayImage& out);

// True when the current directory holds float samples.
bool HoldsFloats(TIFF* tif);

}  // namespace toposweep

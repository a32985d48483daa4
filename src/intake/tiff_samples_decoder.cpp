// TIFF pages, the stored rows of a rectangle, and float samples.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "intake/tiff_access.h"

namespace toposweep {

// Expects the handle at its first directory, since the walk reads onward from there. Reduced
// images are not counted: if directory 1 of three is reduced, the pages are {0, 2} and page 2 is
// directory 2. Directory 0 counts in any case.
IntakeStatus SelectPage(TIFF* tif, int32_t page, GrayImage& out) {
  const tdir_t count = TIFFNumberOfDirectories(tif);
  std::vector<tdir_t> pages{0};
  for (tdir_t d = 1; d < count; ++d) {
    if (!TIFFReadDirectory(tif)) break;  // the next one; a damaged directory ends the pages
    // Reset for each directory, because TIFFGetField leaves the variable alone when the tag is
    // absent.
    uint32_t subfile = 0;
    TIFFGetField(tif, TIFFTAG_SUBFILETYPE, &subfile);
    if ((subfile & FILETYPE_REDUCEDIMAGE) == 0) pages.push_back(d);
  }
  out.pages = static_cast<int32_t>(pages.size());
  // Pages count from 1; zero and negative numbers mean the first.
  const int32_t wanted = std::max(page, 1);
  if (static_cast<size_t>(wanted) > pages.size()) return NoSuchPage(wanted, out);
  // The walk left the handle on a later directory, so it has to be moved back even for page 1.
  // With a single directory it never moved.
  if (count > 1 && !TIFFSetDirectory(tif, pages[static_cast<size_t>(wanted) - 1])) {
    out.reason = "its page cannot be read";
    return IntakeStatus::kCorrupt;
  }
  return IntakeStatus::kOk;
}

// Decodes each tile or strip that meets the rectangle once and hands its rows to `row`. Rows are
// limited to the rectangle vertically but not sideways, so callbacks must cut columns themselves.
// With tiles, an image row arrives in several pieces with other rows in between. The samples are
// valid only during the call, as one buffer serves all pieces. On failure, rows already handed
// over stay delivered.
IntakeStatus ForEachStoredRow(TIFF* tif, const PixelRect& rect, uint64_t limit,
                              void (*row)(void* user, const StoredRow& r), void* user) {
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  if (rect.width == 0 || rect.height == 0) return IntakeStatus::kOk;
  if (rect.x >= width || rect.y >= height || rect.width > width - rect.x ||
      rect.height > height - rect.y) {
    return IntakeStatus::kInvalidArgument;
  }
  // 64-bit positions keep the steps past the last tile or strip from wrapping near the 32-bit
  // limit.
  const uint64_t end_x = uint64_t{rect.x} + rect.width, end_y = uint64_t{rect.y} + rect.height;
  SampleBuffer buffer;
  if (TIFFIsTiled(tif)) {
    uint32_t tile_width = 0, tile_height = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
    const auto tile_bytes = static_cast<uint64_t>(TIFFTileSize64(tif));
    const auto row_bytes = static_cast<uint64_t>(TIFFTileRowSize64(tif));
    // The row pointers below are computed as multiples of row_bytes, so all rows of a tile must
    // fit in the buffer. A zero height or width would also divide by zero.
    if (tile_width == 0 || tile_height == 0 || row_bytes == 0 ||
        row_bytes * tile_height > tile_bytes) {
      return IntakeStatus::kCorrupt;
    }
    // Tested before allocating, so that sizes declared in the file cannot ask for more than the
    // limit.
    if (tile_bytes > limit) return IntakeStatus::kTooLarge;
    if (!buffer.Allocate(static_cast<size_t>(tile_bytes))) return IntakeStatus::kTooLarge;
    // Rounds down to the tile that holds the first row: with rect.y 300 and tiles of 256 rows, ty
    // starts at 256.
    for (uint64_t ty = rect.y / tile_height * uint64_t{tile_height}; ty < end_y; ty += tile_height) {
      for (uint64_t tx = rect.x / tile_width * uint64_t{tile_width}; tx < end_x;
           tx += tile_width) {
        if (TIFFReadTile(tif, buffer.bytes(), static_cast<uint32_t>(tx), static_cast<uint32_t>(ty),
                         0, 0) < 0) {
          return IntakeStatus::kCorrupt;
        }
        // Tiles at the right edge are stored in full with padding. For width 1000 and tiles of
        // 256, the one at 768 has 232 real columns.
        const auto columns = static_cast<uint32_t>(std::min<uint64_t>(tile_width, width - tx));
        const uint64_t last = std::min<uint64_t>(ty + tile_height, end_y);
        for (uint64_t y = std::max<uint64_t>(ty, rect.y); y < last; ++y) {
          row(user, {buffer.bytes() + (y - ty) * row_bytes, static_cast<uint32_t>(tx), columns,
                     static_cast<uint32_t>(y)});
        }
      }
    }
    return IntakeStatus::kOk;
  }
  uint32_t rows_per_strip = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  // The default for an absent tag is the largest 32-bit value, one strip for everything; cutting
  // it to the height keeps the buffer to the rows that exist.
  rows_per_strip = std::clamp<uint32_t>(rows_per_strip, 1, height);
  const auto strip_bytes = static_cast<uint64_t>(TIFFVStripSize64(tif, rows_per_strip));
  const auto row_bytes = static_cast<uint64_t>(TIFFScanlineSize64(tif));
  if (row_bytes == 0 || row_bytes * rows_per_strip > strip_bytes) return IntakeStatus::kCorrupt;
  if (strip_bytes > limit) return IntakeStatus::kTooLarge;
  if (!buffer.Allocate(static_cast<size_t>(strip_bytes))) return IntakeStatus::kTooLarge;
  for (uint64_t first = rect.y / rows_per_strip * uint64_t{rows_per_strip}; first < end_y;
       first += rows_per_strip) {
    const auto strip = static_cast<uint32_t>(first / rows_per_strip);
    const tmsize_t got = TIFFReadEncodedStrip(tif, strip, buffer.bytes(),
                                              static_cast<tmsize_t>(strip_bytes));
    const uint64_t last = std::min<uint64_t>(first + rows_per_strip, end_y);
    // The last strip may be shorter than the rest, so only the rows up to the region's end are
    // demanded. With height 1000 and strips of 300, the strip at 900 needs 100 rows, not 300.
    if (got < 0 || static_cast<uint64_t>(got) < (last - first) * row_bytes) {
      return IntakeStatus::kCorrupt;
    }
    for (uint64_t y = std::max<uint64_t>(first, rect.y); y < last; ++y) {
      row(user, {buffer.bytes() + (y - first) * row_bytes, 0, width, static_cast<uint32_t>(y)});
    }
  }
  return IntakeStatus::kOk;
}

bool HoldsFloats(TIFF* tif) {
  return Field16(tif, TIFFTAG_SAMPLEFORMAT) == SAMPLEFORMAT_IEEEFP;
}

namespace {

// Where the stored rows of a float image go: `samples` of the whole image.
struct FloatRows {
  uint8_t* samples;
  size_t pixel_bytes, row_bytes;
};

// Callback for ForEachStoredRow. It needs no cutting, because the rectangle is the whole image and
// the columns already stop at its edge. For 32-bit RGB 1000 pixels wide, the piece at row 2,
// column 256 goes to byte 2 * 12000 + 256 * 12 = 27072.
void CopyFloatRow(void* user, const StoredRow& r) {
  const auto& rows = *static_cast<const FloatRows*>(user);
  std::memcpy(rows.samples + r.y * rows.row_bytes + r.first * rows.pixel_bytes, r.samples,
              r.columns * rows.pixel_bytes);
}

// Hands the status back so that a caller can record the reason and return in one statement.
IntakeStatus Refuse(GrayImage& out, IntakeStatus status, const char* reason) {
  out.reason = reason;
  return status;
}

}  // namespace

// Expects out.width and out.height to be those of the handle's current page, because they size the
// sample array and the rectangle that is read. The whole image is collected first and mapped
// afterwards, since a stretch needs all samples before it can give the first level.
IntakeStatus ReadFloatTiff(TIFF* tif, uint64_t limit, const IntakeOptions& opt, GrayImage& out) {
  const uint16_t bits = Field16(tif, TIFFTAG_BITSPERSAMPLE);
  const uint16_t spp = Field16(tif, TIFFTAG_SAMPLESPERPIXEL);
  // Stays min-is-black when the file has no such tag, so a one-sample image without it is
  // accepted.
  uint16_t photometric = PHOTOMETRIC_MINISBLACK;
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  const bool gray = spp == 1 && photometric == PHOTOMETRIC_MINISBLACK;
  const bool rgb = spp == 3 && photometric == PHOTOMETRIC_RGB &&
                   Field16(tif, TIFFTAG_PLANARCONFIG) == PLANARCONFIG_CONTIG;
  if ((bits != 32 && bits != 64) || !(gray || rgb)) {
    return Refuse(out, IntakeStatus::kUnsupported,
                  "float samples are read as 32 or 64 bits, one gray sample (min-is-black) or "
                  "three RGB ones per pixel");
  }
  if (opt.levels.mode == LevelMode::kHighByte) {
    return Refuse(out, IntakeStatus::kUnsupported, kNoHighByteMapping);
  }
  const size_t pixels = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
  const size_t pixel_bytes = size_t{spp} * bits / 8;
  size_t bytes = 0;
  if (!SizeProduct(pixels, pixel_bytes, 1, bytes)) return IntakeStatus::kTooLarge;
  // Doubles, so that float and double samples are both aligned.
  std::unique_ptr<double[]> samples(new (std::nothrow) double[bytes / sizeof(double) + 1]);
  // The plane must have its memory before MapFloat writes through its data pointer below.
  if (!samples || !BlackPlane(out, out.width, out.height)) return IntakeStatus::kTooLarge;
  FloatRows rows{reinterpret_cast<uint8_t*>(samples.get()), pixel_bytes,
                 pixel_bytes * static_cast<size_t>(out.width)};
  const PixelRect all{0, 0, static_cast<uint32_t>(out.width), static_cast<uint32_t>(out.height)};
  const IntakeStatus status = ForEachStoredRow(tif, all, limit, CopyFloatRow, &rows);
  if (status != IntakeStatus::kOk) return status;
  // The rule is changed in a copy, as the caller's options are constant; for floats the automatic
  // mode means a stretch.
  LevelRule rule = opt.levels;
  if (rule.mode == LevelMode::kAuto) rule.mode = LevelMode::kStretch;
  const int32_t channels = gray ? 0 : 3;  // a gray sample is its level, as a 2-D array's is
  if (bits == 32) {
    // The array holds the file's samples byte for byte, so the sample width decides which type it
    // is read as.
    MapFloat(reinterpret_cast<const float*>(samples.get()), pixels, channels, rule, opt.band,
             out.plane.data(), out.levels);
  } else {
    MapFloat(samples.get(), pixels, channels, rule, opt.band, out.plane.data(), out.levels);
  }
  return IntakeStatus::kOk;
}

}  // namespace toposweep

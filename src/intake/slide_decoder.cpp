// Whole-slide files through OpenSlide: regions of one pyramid level, and a level read whole.
#include <openslide/openslide.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <new>
#include <string>

#include "intake/decoder.h"
#include "intake/dynamic_library.h"
#include "intake/region.h"

namespace toposweep {
namespace {

// Calls below go through Slides(), so an OpenSlide function has to be listed here before the code
// can use it.
#define TS_SLIDE_FUNCTIONS(X)                                                              \
  X(openslide_open) X(openslide_close) X(openslide_get_error) X(openslide_get_level_count) \
  X(openslide_get_level_dimensions) X(openslide_get_level_downsample) X(openslide_read_region)

// OpenSlide, loaded on the first slide.
TS_DYNAMIC_LIBRARY(SlideLibrary, Slides, TS_SLIDE_FUNCTIONS, TOPOSWEEP_OPENSLIDE_SONAME)

struct SlideCloser {
  // A unique_ptr does not call its deleter for a null pointer, so only a handle that
  // openslide_open really gave is closed.
  void operator()(openslide_t* osr) const { Slides().openslide_close(osr); }
};

// Rows of OpenSlide's colours read at a time: at most this many pixels.
constexpr size_t kBandPixels = size_t{1} << 22;

// Holds one open slide and one chosen pyramid level. Open must have returned kOk before anything
// is read, since ReadMapped uses the handle, size and downsample it sets.
class SlideRegions final : public RegionReader {
 public:
  IntakeStatus Open(const char* path, const IntakeOptions& opt, std::string& reason);
  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  int32_t pages() const override { return 1; }

 protected:
  IntakeStatus ReadMapped(const PixelRect& rect, uint8_t* gray, const LevelRule& rule,
                          LevelsUsed& levels, std::string& reason) override;

 private:
  std::unique_ptr<openslide_t, SlideCloser> osr_;
  IntakeOptions opt_;
  // The size is in the level's own pixels. It stays 0 x 0 until Open has accepted it, and
  // ReadMapped refuses every rectangle of such an image.
  int32_t level_ = 0, width_ = 0, height_ = 0;
  // Level 0 pixels per pixel of this level, along each side; Open refuses a value below 1.
  double downsample_ = 1;
};

// The order matters: library, file, level and size are settled first, and SetRule comes last
// because it may already read the whole level through ReadMapped to find its extremes.
IntakeStatus SlideRegions::Open(const char* path, const IntakeOptions& opt, std::string& reason) {
  opt_ = opt;
  level_ = opt.slide_level;
  if (!Slides().missing.empty()) {
    reason = "whole-slide files need OpenSlide: " + Slides().missing;
    return IntakeStatus::kUnsupported;
  }
  osr_.reset(Slides().openslide_open(path));
  if (!osr_) {
    reason = "it is not a whole-slide file OpenSlide reads (SVS, NDPI, MRXS, tiled TIFF, ...)";
    return IntakeStatus::kUnsupported;
  }
  // OpenSlide can return a handle that is already in an error state, so a non-null result is not
  // enough. The text is copied into `reason` while the handle is still open.
  if (const char* error = Slides().openslide_get_error(osr_.get())) {
    reason = std::string("OpenSlide cannot read it: ") + error;
    return IntakeStatus::kCorrupt;
  }
  const int32_t count = Slides().openslide_get_level_count(osr_.get());
  // A slide of three levels is reported as "3 levels (0 to 2)", a slide of one as "1 level (0)".
  if (level_ < 0 || level_ >= count) {
    reason = "pyramid level " + std::to_string(level_) + " asked for; the slide has " +
             std::to_string(count) + (count == 1 ? " level (0)" : " levels (0 to ") +
             (count == 1 ? "" : std::to_string(count - 1) + ")");
    return IntakeStatus::kInvalidArgument;
  }
  int64_t w = 0, h = 0;
  Slides().openslide_get_level_dimensions(osr_.get(), level_, &w, &h);
  downsample_ = Slides().openslide_get_level_downsample(osr_.get(), level_);
  // Reading by region does not hold the whole level, so max_pixels is lifted for this check;
  // DecodeSlide applies the real limit itself.
  IntakeOptions unlimited = opt;
  unlimited.max_pixels = UINT64_MAX;
  // The comparison is written as a negation so that a NaN downsample is refused too, along with
  // the -1 OpenSlide gives on failure. The sizes are narrowed to 32 bits only after this test.
  if (CheckSize(w, h, unlimited) != IntakeStatus::kOk || !(downsample_ >= 1)) {
    reason = "its level " + std::to_string(level_) + " has no usable size";
    return IntakeStatus::kCorrupt;
  }
  width_ = static_cast<int32_t>(w), height_ = static_cast<int32_t>(h);
  // The samples are 8 bits deep, hence false: auto needs no search for extremes. For a level
  // 100000 pixels wide the band is 4194304 / 100000 = 41 rows.
  return SetRule(opt.levels, false, static_cast<uint32_t>(kBandPixels / w), reason);
}

IntakeStatus SlideRegions::ReadMapped(const PixelRect& rect, uint8_t* gray,
                                      const LevelRule& rule, LevelsUsed& levels,
                                      std::string& reason) {
  const auto w = static_cast<uint32_t>(width_), h = static_cast<uint32_t>(height_);
  // The width is compared with what is left of the image, as a sum could wrap: in a level 1000
  // wide, x = 990 and width = 4294967290 add up to 984 in 32 bits. Testing x and y first keeps the
  // subtractions from wrapping.
  if (rect.x >= w || rect.y >= h || rect.width == 0 || rect.height == 0 ||
      rect.width > w - rect.x || rect.height > h - rect.y) {
    reason = "the region does not lie within the slide level";
    return IntakeStatus::kInvalidArgument;
  }
  // A region 1000 pixels wide is read 4194 rows at a time, or all at once if it has fewer. The
  // width is known to be above 0 here, so the division is defined.
  const size_t band_rows = std::clamp<size_t>(kBandPixels / rect.width, 1, rect.height);
  std::unique_ptr<uint32_t[]> argb(new (std::nothrow) uint32_t[band_rows * rect.width]);
  SampleBuffer rgb;
  if (!argb || !rgb.Allocate(size_t{rect.width} * 3)) {
    reason = "memory for the region cannot be had";
    return IntakeStatus::kTooLarge;
  }
  RowLayout layout;  // OpenSlide's colours are premultiplied: over black as they are
  layout.band = opt_.band;
  for (size_t top = 0; top < rect.height; top += band_rows) {
    const size_t rows = std::min(band_rows, rect.height - top);
    // OpenSlide places a region by its top left corner in level 0's pixels.
    const auto x0 = static_cast<int64_t>(std::llround(rect.x * downsample_));
    // Each band is placed from its own row in the level, not by adding to the last position, so
    // rounding errors do not build up. With a downsample of 2.5, row 3 starts at 7.5, rounded to
    // 8.
    const auto y0 = static_cast<int64_t>(std::llround((rect.y + top) * downsample_));
    Slides().openslide_read_region(osr_.get(), argb.get(), x0, y0, level_, rect.width,
                          static_cast<int64_t>(rows));
    // openslide_read_region returns nothing, so a failure shows only here; it is asked for after
    // each band, before the pixels are used.
    if (const char* error = Slides().openslide_get_error(osr_.get())) {
      reason = std::string("OpenSlide cannot read the region: ") + error;
      return IntakeStatus::kCorrupt;
    }
    for (size_t r = 0; r < rows; ++r) {
      const uint32_t* src = argb.get() + r * rect.width;
      uint8_t* dst = rgb.bytes();
      for (size_t x = 0; x < rect.width; ++x, dst += 3) {
        // A pixel is one 32-bit word with alpha on top, then red, green and blue: 0xFF102030 gives
        // 16, 32, 48.
        dst[0] = static_cast<uint8_t>(src[x] >> 16);
        dst[1] = static_cast<uint8_t>(src[x] >> 8);
        dst[2] = static_cast<uint8_t>(src[x]);
      }
      GrayRow(layout, rgb.bytes(), rect.width, gray + (top + r) * rect.width);
    }
  }
  levels = LevelsUsed{};
  // Mapping waits until all bands are in, because a stretch needs the extremes of the complete
  // region.
  MapPlane(gray, size_t{rect.width} * rect.height, rule, levels);
  return IntakeStatus::kOk;
}

}  // namespace

IntakeStatus OpenSlideRegions(const char* path, const IntakeOptions& opt,
                              std::unique_ptr<RegionReader>& reader, std::string& reason) {
  std::unique_ptr<SlideRegions> slide(new (std::nothrow) SlideRegions);
  if (!slide) return IntakeStatus::kTooLarge;
  const IntakeStatus status = slide->Open(path, opt, reason);
  // The caller's pointer is set only on success; after a failure the half-opened slide is closed
  // when `slide` goes out of scope.
  if (status == IntakeStatus::kOk) reader = std::move(slide);
  return status;
}

IntakeStatus DecodeSlide(const char* path, const IntakeOptions& opt, GrayImage& out) {
  // The whole level is read, so a stretch is made afterwards over all of it.
  IntakeOptions as_is = opt;
  // With a stretch left in the options, opening the reader would read the whole level once just
  // for its extremes, before the read below.
  as_is.levels = LevelRule{};
  std::unique_ptr<RegionReader> reader;
  IntakeStatus status = OpenSlideRegions(path, as_is, reader, out.reason);
  if (status != IntakeStatus::kOk) return status;
  const int32_t w = reader->width(), h = reader->height();
  // The limit is applied before the plane is allocated, as the reader was opened without one.
  if (CheckSize(w, h, opt) != IntakeStatus::kOk) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "pyramid level %d of the slide is %d x %d pixels, more than the limit of "
                  "%llu; this build analyses a whole plane in memory (the tiled engine, which "
                  "streams regions, is not available): choose a higher --slide-level",
                  opt.slide_level, w, h, static_cast<unsigned long long>(opt.max_pixels));
    out.reason = text;
    return IntakeStatus::kTooLarge;
  }
  // Read writes straight into this plane, so it must have its full size of w * h bytes first.
  if (!BlackPlane(out, w, h)) return IntakeStatus::kTooLarge;
  LevelsUsed levels;
  return reader->Read({0, 0, static_cast<uint32_t>(w), static_cast<uint32_t>(h)},
                      out.plane.data(), levels, out.reason);
}

}  // namespace toposweep

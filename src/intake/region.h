// Intake by region: the gray levels of a rectangle of an image, read without decoding its
// whole plane, for images too large to hold whole.
//
// - Formats: TIFF and BigTIFF, tiled or striped, whose samples the intake reads one by one
//   (gray, palette, RGB(A) of 1 to 16 bits, and float gray or RGB under a range of levels; the
//   page of IntakeOptions::page) through libtiff, one tile or strip at a time; and whole-slide
//   files (IntakeOptions::slide_level >= 0) through OpenSlide at that pyramid level. Other
//   formats, and TIFF kinds that go through libtiff's RGBA conversion, are decoded whole only.
// - A region's levels equal those of the same pixels in the whole decode (ImageIntake with
//   the same options), under every mapping: a stretch (and auto for samples deeper than 8
//   bits) spans the whole image's extremes, which the reader finds when it is opened by
//   reading the image once, band by band (float samples: over their finite values).
// - Whole-slide levels: OpenSlide's colours drawn over black, made gray by the gray tables
//   (or the band); a region is given in the level's own pixels (placed in level 0's at the
//   level's downsample, rounded).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "intake/intake.h"

namespace toposweep {

// A rectangle of pixels, x and y its top left corner.
struct PixelRect {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// An open image read by region. One reader serves one thread at a time.
class RegionReader {
 public:
  virtual ~RegionReader() = default;
  // The size of the image (of the pyramid level) read.
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  // Images the file holds (pages), as GrayImage::pages.
  virtual int32_t pages() const = 0;
  // Reads the levels of `rect` into `gray`, rect.width * rect.height bytes, rows one after
  // the other, and says in `levels` how the samples became levels. kOk;
  // kInvalidArgument when rect does not lie within the image, kCorrupt when the file's data
  // cannot be read, kTooLarge when memory runs out, each with `reason` in words.
  IntakeStatus Read(const PixelRect& rect, uint8_t* gray, LevelsUsed& levels,
                    std::string& reason);

 protected:
  // Reads `rect` as Read does, mapped by `rule`: high-byte, range, auto of 8-bit samples, or
  // a stretch over the region alone.
  virtual IntakeStatus ReadMapped(const PixelRect& rect, uint8_t* gray, const LevelRule& rule,
                                  LevelsUsed& levels, std::string& reason) = 0;
  // Takes `requested` as the rule of Read: a stretch, or auto when the samples are `deep`,
  // becomes the range of the whole image's extremes, found by reading it `band_rows` rows at
  // a time. kOk, or the failure of a read.
  IntakeStatus SetRule(const LevelRule& requested, bool deep, uint32_t band_rows,
                       std::string& reason);
  // Makes the rule of Read the range lo..hi, reported as the stretch whose extremes they are.
  void SetStretchedRange(double lo, double hi);

 private:
  LevelRule rule_{};
  bool stretched_ = false;  // rule_ is the range of a stretch, reported as one
};

// Opens the file at `path` for reading by region with `opt`'s page, slide level, levels and
// band (max_pixels does not apply). kOk with `reader` set; otherwise `reader` null and
// `reason` says why: kUnsupported for a format decoded only whole (the reason names those
// that stream) or for a mapping a region cannot make, kInvalidArgument for a page or level
// the file does not hold, kNotFound, kUnreadable or kCorrupt as ImageIntake gives them.
IntakeStatus OpenRegionReader(const char* path, const IntakeOptions& opt,
                              std::unique_ptr<RegionReader>& reader, std::string& reason);

// The readers of each format, for OpenRegionReader. The TIFF one takes over `fd`, a regular
// file of `size` bytes, and closes it.
IntakeStatus OpenTiffRegions(int fd, uint64_t size, const IntakeOptions& opt,
                             std::unique_ptr<RegionReader>& reader, std::string& reason);
IntakeStatus OpenSlideRegions(const char* path, const IntakeOptions& opt,
                              std::unique_ptr<RegionReader>& reader, std::string& reason);

}  // namespace toposweep

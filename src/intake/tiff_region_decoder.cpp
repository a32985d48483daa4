// Regions of a TIFF or BigTIFF: the tiles or strips that meet the region, converted by the
// plan of the whole decode.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "intake/tiff_access.h"

namespace toposweep {
namespace {

// No tile or strip may take more than this.
constexpr uint64_t kPieceLimit = uint64_t{256} << 20;

// Where the stored rows of one region go.
struct RegionRows {
  // This pointer and the ones below are borrowed: ReadMapped owns what they point to for one pass,
  // and PutStoredRow picks one target per row, `raw`, `gray` or `deep`.
  const TiffPlan* plan;
  PixelRect rect;
  bool keep;          // deep samples into `deep`, else gray into `gray`
  bool floats;        // float samples copied as they are into `raw`
  size_t pixel_bytes; // stored bytes per pixel (of byte-aligned samples)
  uint8_t* gray;
  uint16_t* deep;
  uint8_t* raw;
  SampleBuffer* scratch;   // an inverted copy of a fragment
  SampleBuffer* fragment;  // the gray of a whole stored row, for packed samples
};

// The least and greatest finite float samples of the channels [first, first + count) of
// pixels `step` samples apart.
struct FloatExtremes {
  uint16_t bits;
  size_t step, first, count;
  double lo, hi;
};

// Callback for ForEachStoredRow that widens the extremes in `user`. With step 3, first 1 and count
// 1 it reads samples 1, 4, 7, ... of the row, which is the second channel of each pixel.
void ScanFloatRow(void* user, const StoredRow& r) {
  auto& e = *static_cast<FloatExtremes*>(user);
  for (size_t i = 0; i < r.columns; ++i) {
    for (size_t c = e.first; c < e.first + e.count; ++c) {
      const uint8_t* at = r.samples + (i * e.step + c) * (e.bits / 8);
      double v = 0;
      if (e.bits == 32) {
        float f = 0;
        // Copying the bytes out needs no alignment of the stored row, which is only a byte
        // pointer.
        std::memcpy(&f, at, sizeof f);
        v = f;
      } else {
        std::memcpy(&v, at, sizeof v);
      }
      // An infinity let through would become an end of the range, and the stretch would have no
      // finite width.
      if (!std::isfinite(v)) continue;
      e.lo = std::min(e.lo, v);
      e.hi = std::max(e.hi, v);
    }
  }
}

// Callback for ForEachStoredRow that cuts a stored row to the region and sends it down one of four
// paths: raw floats, packed or palette samples, direct gray, or deep samples kept for MapDeep.
void PutStoredRow(void* user, const StoredRow& r) {
  const auto& g = *static_cast<const RegionRows*>(user);
  // Stored rows come uncut at the sides. For a tile row covering columns 256 to 511 and a region
  // at x 300 that is 100 wide, lo is 300, hi 400, n 100 and skip 44.
  const uint32_t lo = std::max(r.first, g.rect.x);
  const uint32_t hi = std::min(r.first + r.columns, g.rect.x + g.rect.width);
  // Without this the unsigned hi - lo could wrap to a huge count.
  if (lo >= hi) return;
  const size_t n = hi - lo, skip = lo - r.first;
  // Offset in pixels within the region, not the image. r.y is at least rect.y because
  // ForEachStoredRow starts no higher, so the subtraction cannot wrap.
  const size_t at = size_t{r.y - g.rect.y} * g.rect.width + (lo - g.rect.x);
  if (g.floats) {
    std::memcpy(g.raw + at * g.pixel_bytes, r.samples + skip * g.pixel_bytes, n * g.pixel_bytes);
    return;
  }
  const TiffPlan& plan = *g.plan;
  if (plan.indexed) {  // samples may be packed below a byte: the whole stored row, then a copy
    // A pixel offset is not a byte offset when samples are packed, so the skip is applied only
    // after conversion, when each pixel is one gray byte. `fragment` must therefore hold a whole
    // stored row, not just the region's width.
    ConvertFragment(plan, r.samples, r.columns, g.fragment->bytes(), *g.scratch);
    std::memcpy(g.gray + at, g.fragment->bytes() + skip, n);
    return;
  }
  const uint8_t* src = r.samples + skip * g.pixel_bytes;
  if (!g.keep) {
    ConvertFragment(plan, src, n, g.gray + at, *g.scratch);
    return;
  }
  const auto* s = reinterpret_cast<const uint16_t*>(Uninverted(plan, src, n, *g.scratch));
  const auto step = static_cast<size_t>(plan.layout.step);
  const auto channels = static_cast<size_t>(plan.layout.channels);
  uint16_t* kept = g.deep + at * channels;
  // Source and target advance by different amounts: with a step of 4 and 3 channels, the fourth
  // sample of each pixel is passed over and the kept samples lie close together.
  for (size_t i = 0; i < n; ++i, s += step, kept += channels) {
    for (size_t c = 0; c < channels; ++c) kept[c] = s[c];
  }
}

// Open has to succeed before anything is read, since it fills the size, the plan and the rule that
// ReadMapped and Read depend on. The object owns the descriptor from construction on.
class TiffRegions final : public RegionReader {
 public:
  TiffRegions(int fd, uint64_t size) : fd_(fd), src_(fd, size) {}
  ~TiffRegions() override {
    // The handle reads through src_, which uses the descriptor. Members are destroyed only after
    // this body, so the handle is let go by hand while the descriptor is still open.
    tif_.reset();
    close(fd_);
  }

  IntakeStatus Open(const IntakeOptions& opt, std::string& reason);
  // Makes the rule a stretch over the finite float samples that the band reads, found in one
  // pass over the image.
  IntakeStatus StretchFloats(std::string& reason);
  int32_t width() const override { return width_; }
  int32_t height() const override { return height_; }
  int32_t pages() const override { return pages_; }

 protected:
  IntakeStatus ReadMapped(const PixelRect& rect, uint8_t* gray, const LevelRule& rule,
                          LevelsUsed& levels, std::string& reason) override;

 private:
  int fd_;
  Source src_;
  TiffHandle tif_;
  IntakeOptions opt_;
  TiffPlan plan_;
  // These choose the path in ReadMapped and are never both true, because Open returns from its
  // float branch before it sets keep_.
  bool floats_ = false, keep_ = false;
  uint16_t bits_ = 8, samples_ = 1;
  int32_t width_ = 0, height_ = 0, pages_ = 1;
};

// Finds the page, checks the size, settles the sample path and sets the level rule, in that order.
// The rule comes last because finding a stretch may already read the image through ReadMapped,
// which needs the size, plan and flags in place.
IntakeStatus TiffRegions::Open(const IntakeOptions& opt, std::string& reason) {
  opt_ = opt;
  tif_ = OpenQuietly(src_, std::max(kDecoderMemoryFloor, kPieceLimit));
  if (!tif_) return IntakeStatus::kCorrupt;
  GrayImage info;
  const IntakeStatus page = SelectPage(tif_.get(), opt.page, info);
  pages_ = info.pages;
  if (page != IntakeStatus::kOk) {
    reason = info.reason;
    return page;
  }
  uint32_t width = 0, height = 0;
  TIFFGetField(tif_.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif_.get(), TIFFTAG_IMAGELENGTH, &height);
  IntakeOptions unlimited = opt;
  // A region needs memory for itself and not for the whole image, so the caller's pixel limit is
  // lifted here while the other checks of CheckSize still apply.
  unlimited.max_pixels = UINT64_MAX;
  const IntakeStatus size = CheckSize(width, height, unlimited);
  if (size != IntakeStatus::kOk) return size;
  width_ = static_cast<int32_t>(width), height_ = static_cast<int32_t>(height);
  bits_ = Field16(tif_.get(), TIFFTAG_BITSPERSAMPLE);
  samples_ = Field16(tif_.get(), TIFFTAG_SAMPLESPERPIXEL);
  const LevelMode mode = opt.levels.mode;
  floats_ = HoldsFloats(tif_.get());
  if (floats_) {
    const bool gray = samples_ == 1, rgb = samples_ == 3 &&
        Field16(tif_.get(), TIFFTAG_PLANARCONFIG) == PLANARCONFIG_CONTIG;
    if ((bits_ != 32 && bits_ != 64) || !(gray || rgb) || mode == LevelMode::kHighByte) {
      reason = "float samples are read by region as 32 or 64 bits, gray or RGB, mapped by a "
               "stretch or a range of levels";
      return IntakeStatus::kUnsupported;
    }
    // SetRule returns at once for a range, so the depth and band height passed here have no effect
    // and no sample is read.
    if (mode == LevelMode::kRange) return SetRule(opt.levels, true, 1, reason);
    // Every remaining mode, the automatic one included, becomes a stretch for floats.
    return StretchFloats(reason);
  }
  IntakeStatus status = IntakeStatus::kOk;
  // Two outcomes are kept apart: false means that no plan exists for this kind of samples, while a
  // true result may still carry a failure in `status`.
  if (!MakePlan(tif_.get(), opt, plan_, status)) {
    reason = "its kind of samples (YCbCr, CMYK, separate planes, ...) is decoded whole only";
    return IntakeStatus::kUnsupported;
  }
  if (status != IntakeStatus::kOk) return status;
  keep_ = !plan_.indexed && KeepsDeep(opt, plan_.layout);
  // A stretch reads the image in bands of whole tiles or strips, about a million pixels each.
  uint32_t piece_rows = 0;
  TIFFGetFieldDefaulted(tif_.get(), TIFFIsTiled(tif_.get()) ? TIFFTAG_TILELENGTH
                                                            : TIFFTAG_ROWSPERSTRIP,
                        &piece_rows);
  // An absent strip height defaults to the largest 32-bit value, meaning one strip for the whole
  // image, so it is cut to the height. The lower bound keeps the division below from dividing by
  // zero.
  piece_rows = std::clamp<uint32_t>(piece_rows, 1, height);
  // For width 1000 and pieces of 256 rows, 1048576 / 256000 gives 4 pieces, so a band has 1024
  // rows. A piece above a million pixels gives 0, which is raised to 1. Whole pieces keep
  // neighbouring bands from decoding the same tile or strip twice.
  const uint64_t pieces = std::max<uint64_t>(1, (uint64_t{1} << 20) / (uint64_t{width} * piece_rows));
  const auto band_rows = static_cast<uint32_t>(std::min<uint64_t>(pieces * piece_rows, height));
  return SetRule(opt.levels, !plan_.indexed && plan_.layout.wide, band_rows, reason);
}

// Scans the stored floats directly instead of going through SetRule's bands, so no image-sized
// buffer is needed, only one tile or strip at a time.
IntakeStatus TiffRegions::StretchFloats(std::string& reason) {
  // The channels the band reads, as the mapping of float arrays takes them.
  const bool colour = samples_ == 3 && opt_.band != Band::kGray;
  // Band values count channels from 1, so a band of value 2 in an RGB image gives first 1 and
  // count 1. The gray band of RGB takes first 0 and count 3, the extremes of all three channels
  // together. A one-sample image uses its sample whatever the band.
  FloatExtremes e{bits_, samples_, colour ? static_cast<size_t>(opt_.band) - 1 : 0,
                  samples_ == 3 && !colour ? size_t{3} : size_t{1},
                  std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity()};
  const PixelRect all{0, 0, static_cast<uint32_t>(width_), static_cast<uint32_t>(height_)};
  const IntakeStatus status = ForEachStoredRow(tif_.get(), all, kPieceLimit, ScanFloatRow, &e);
  if (status != IntakeStatus::kOk) {
    reason = "a tile or strip cannot be read";
    return status;
  }
  if (e.lo > e.hi) e.lo = e.hi = 0;  // no finite sample: every level 0, as a stretch gives
  SetStretchedRange(e.lo, e.hi);
  return IntakeStatus::kOk;
}

// Gathers the region's samples through PutStoredRow, then maps them to levels in one step. The
// rule is a parameter and not read from rule_, because SetRule calls this with a plain stretch
// while the final rule is still unknown.
IntakeStatus TiffRegions::ReadMapped(const PixelRect& rect, uint8_t* gray, const LevelRule& rule,
                                     LevelsUsed& levels, std::string& reason) {
  const auto w = static_cast<uint32_t>(width_), h = static_cast<uint32_t>(height_);
  // The offsets are compared first so that w - rect.x and h - rect.y cannot wrap; adding offset
  // and size instead could overflow 32 bits and let a bad region pass.
  if (rect.x >= w || rect.y >= h || rect.width == 0 || rect.height == 0 ||
      rect.width > w - rect.x || rect.height > h - rect.y) {
    reason = "the region does not lie within the image";
    return IntakeStatus::kInvalidArgument;
  }
  const size_t pixels = size_t{rect.width} * rect.height;
  const auto channels = static_cast<size_t>(plan_.layout.channels);
  // Examples: three 64-bit floats take 24 bytes, and four wide samples take 8. For indexed images,
  // 1 is enough for a packed pixel too.
  const size_t pixel_bytes = floats_ ? size_t{samples_} * bits_ / 8
                             : plan_.indexed ? 1
                                             : static_cast<size_t>(plan_.layout.step) *
                                                   (plan_.layout.wide ? 2 : 1);
  // A stored row is at most a strip's width or a tile's, whichever the file has.
  uint32_t tile_width = 0;
  TIFFGetField(tif_.get(), TIFFTAG_TILEWIDTH, &tile_width);
  // A tile can be wider than the image: a 100-pixel image in 256-pixel tiles gives 256. In a file
  // of strips tile_width stays 0 and the image's width wins.
  const size_t row_pixels = std::max<size_t>(w, tile_width);
  SampleBuffer scratch, fragment;
  DeepSamples kept;
  std::unique_ptr<double[]> raw;
  size_t deep_samples = 0, raw_bytes = 0;
  // The products are checked before any allocation, and the chain stops at the first that fails.
  bool ok = SizeProduct(pixels, channels, 1, deep_samples) &&
            SizeProduct(pixels, pixel_bytes, 1, raw_bytes) &&
            scratch.Allocate(row_pixels * std::max<size_t>(pixel_bytes, 1)) &&
            fragment.Allocate(row_pixels);
  try {
    // The vector reports failure by throwing, unlike the other buffers, so both exceptions are
    // turned into the same `ok` flag.
    if (ok && keep_) kept.samples.resize(deep_samples);
  } catch (const std::bad_alloc&) {
    ok = false;
  } catch (const std::length_error&) {
    ok = false;
  }
  if (ok && floats_) {
    // An array of doubles is aligned for float and double samples alike. The extra element covers
    // the remainder of the division: 12 bytes give 1 + 1 doubles, 16 bytes.
    raw.reset(new (std::nothrow) double[raw_bytes / sizeof(double) + 1]);
    ok = raw != nullptr;
  }
  if (!ok) {
    reason = "memory for the region cannot be had";
    return IntakeStatus::kTooLarge;
  }
  RegionRows rows{&plan_,  rect, keep_, floats_, pixel_bytes, gray, kept.samples.data(),
                  reinterpret_cast<uint8_t*>(raw.get()), &scratch, &fragment};
  const IntakeStatus status = ForEachStoredRow(tif_.get(), rect, kPieceLimit, PutStoredRow, &rows);
  if (status != IntakeStatus::kOk) {
    reason = status == IntakeStatus::kTooLarge ? "a tile or strip is larger than 256 MiB"
                                               : "a tile or strip cannot be read";
    return status;
  }
  levels = LevelsUsed{};
  if (floats_) {
    const int32_t c = samples_ == 1 ? 0 : 3;
    if (bits_ == 32) {
      MapFloat(reinterpret_cast<const float*>(raw.get()), pixels, c, rule, opt_.band, gray,
               levels);
    } else {
      MapFloat(raw.get(), pixels, c, rule, opt_.band, gray, levels);
    }
  } else if (keep_) {
    kept.channels = plan_.layout.channels;
    kept.premultiplied = plan_.layout.premultiplied;
    MapDeep(kept, pixels, rule, opt_.band, gray, levels);
  } else {
    // ConvertFragment has already brought these wide samples down to gray bytes, so the report
    // starts out as a high-byte mapping of 16 bits before MapPlane applies the rule.
    if (!plan_.indexed && plan_.layout.wide) levels = {LevelMode::kHighByte, 16, 0, 65535, 0};
    MapPlane(gray, pixels, rule, levels);
  }
  return IntakeStatus::kOk;
}

}  // namespace

// A stretch is carried out as a fixed range found beforehand, so the mode is set back to a stretch
// for the caller; low and high stay as the mapping reported them.
IntakeStatus RegionReader::Read(const PixelRect& rect, uint8_t* gray, LevelsUsed& levels,
                                std::string& reason) {
  const IntakeStatus status = ReadMapped(rect, gray, rule_, levels, reason);
  if (status == IntakeStatus::kOk && stretched_) levels.mode = LevelMode::kStretch;
  return status;
}

// Keeps the requested rule unless it needs the extremes of the whole image, in which case it reads
// the image band by band and replaces the rule by a fixed range. That way a pixel gets the same
// level whichever region it is read in.
IntakeStatus RegionReader::SetRule(const LevelRule& requested, bool deep, uint32_t band_rows,
                                   std::string& reason) {
  rule_ = requested;
  stretched_ = false;
  if (requested.mode != LevelMode::kStretch && !(requested.mode == LevelMode::kAuto && deep)) {
    return IntakeStatus::kOk;
  }
  const auto w = static_cast<uint32_t>(width()), h = static_cast<uint32_t>(height());
  band_rows = std::clamp<uint32_t>(band_rows, 1, h);
  std::unique_ptr<uint8_t[]> band(new (std::nothrow) uint8_t[size_t{w} * band_rows]);
  if (!band) {
    reason = "memory for a band of the image cannot be had";
    return IntakeStatus::kTooLarge;
  }
  // Each band stretched alone says its extremes; the image's span them all.
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  // A height of 1000 with bands of 300 gives 300, 300, 300 and 100 rows. Both h and band_rows fit
  // in 31 bits, so y cannot wrap.
  for (uint32_t y = 0; y < h; y += band_rows) {
    LevelsUsed used;
    const PixelRect rect{0, y, w, std::min(band_rows, h - y)};
    const IntakeStatus status =
        ReadMapped(rect, band.get(), LevelRule{LevelMode::kStretch}, used, reason);
    if (status != IntakeStatus::kOk) return status;
    lo = std::min(lo, used.low);
    hi = std::max(hi, used.high);
  }
  SetStretchedRange(lo, hi);
  return IntakeStatus::kOk;
}

void RegionReader::SetStretchedRange(double lo, double hi) {
  rule_ = {LevelMode::kRange, lo, hi};
  stretched_ = true;
}

// Takes over `fd` whatever the outcome: it is closed here if the object cannot be made, and
// otherwise by the destructor, also when Open fails. `reader` is set only on success.
IntakeStatus OpenTiffRegions(int fd, uint64_t size, const IntakeOptions& opt,
                             std::unique_ptr<RegionReader>& reader, std::string& reason) {
  std::unique_ptr<TiffRegions> tiff(new (std::nothrow) TiffRegions(fd, size));
  if (!tiff) {
    close(fd);
    return IntakeStatus::kTooLarge;
  }
  const IntakeStatus status = tiff->Open(opt, reason);
  if (status == IntakeStatus::kOk) reader = std::move(tiff);
  return status;
}

}  // namespace toposweep

// Float TIFF, TIFF pages and FITS: each decoded to the levels that the array path makes of the
// same samples, and each bad file refused with its reason.
#include <fitsio.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api/child.h"
#include "intake/fixtures.h"
#include "intake/intake.h"
#include "intake/region.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using testing::Expected;
using testing::Noise;
using testing::Pixels;
using testing::TempDir;
using testing::TiffOptions;

// The levels that ts_image_from_samples makes of samples (channels 0: one per pixel, its
// level), and how.
std::vector<uint8_t> ArrayLevels(const void* samples, int32_t type, int w, int h, int channels,
                                 LevelRule rule, ts_levels_used* used) {
  // Callers build their expected plane here through the C API, so a file test fails when the
  // intake and the array path differ on the same samples. The plane belongs to `image`, so it is
  // copied out and the levels are read before the image is freed.
  ts_params p;
  ts_params_init(&p);
  p.levels = static_cast<int32_t>(rule.mode);
  p.levels_low = rule.low, p.levels_high = rule.high;
  ts_image* image = nullptr;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot stand
  // in a function that returns a vector. A refused call therefore yields an empty vector and
  // leaves `used` as the caller set it.
  EXPECT_EQ(ts_image_from_samples(samples, type, w, h, channels, &p, &image), TS_OK);
  if (image == nullptr) return {};
  const uint8_t* plane = ts_image_pixels(image);
  std::vector<uint8_t> levels(plane, plane + size_t(w) * h);
  ts_image_levels(image, used);
  ts_image_free(image);
  return levels;
}

// The bounds are compared exactly, with no tolerance, so both paths must arrive at the same
// doubles. The bit depth is left to the callers, because a file's reported depth can differ from
// that of the reference array: signed 32-bit FITS data, for one, are checked against doubles.
void ExpectSameLevels(const GrayImage& img, const ts_levels_used& want) {
  EXPECT_EQ(static_cast<int32_t>(img.levels.mode), want.mode);
  EXPECT_EQ(img.levels.low, want.low);
  EXPECT_EQ(img.levels.high, want.high);
  EXPECT_EQ(img.levels.nan_samples, want.nan_samples);
}

// Draws from [lo, hi) with a fixed seed, so a run can be repeated. The distribution's output may
// differ between standard libraries, so tests compute their expectations from the values instead
// of storing levels.
std::vector<double> RandomValues(size_t n, double lo, double hi, uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> value(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = value(gen);
  return v;
}

// --- float TIFF ---

struct FloatTiff {
  // `bits` is 32 or 64, and the writer stores doubles for anything but 32. `tile` is the side of a
  // square tile, a multiple of 16 as TIFF requires, with 0 meaning strips.
  int bits = 32, channels = 1, tile = 0;
  bool big_endian = false, predictor = false;
};

// Expects `values` interleaved by pixel, w * h * channels of them, row by row from the top. They
// are packed into `bytes` in the host's byte order at the file's width, and libtiff swaps them
// when the file's order differs.
bool WriteFloatTiff(const std::string& path, int w, int h, const std::vector<double>& values,
                    const FloatTiff& f) {
  // The deleter closes the file on each return path, which matters on success too: closing is what
  // flushes the data and writes the directory. It is not run for a null pointer, so a failed open
  // is simply reported as false.
  std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(path.c_str(), f.big_endian ? "wb" : "wl"),
                                           TIFFClose);
  if (!t) return false;
  TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, f.bits);
  TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, f.channels);
  TIFFSetField(t.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
  TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC,
               f.channels == 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The compression has to be set before the predictor, because libtiff knows the predictor tag
  // only once a codec that supports it has been chosen.
  if (f.predictor) {
    TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t.get(), TIFFTAG_PREDICTOR, PREDICTOR_FLOATINGPOINT);
  }
  // Bytes per pixel over all channels: three 64-bit channels give 3 * 64 / 8 = 24. The row and
  // tile offsets below are counted in this unit.
  const size_t pixel = size_t(f.channels) * f.bits / 8;
  std::vector<uint8_t> bytes(values.size() * f.bits / 8);
  for (size_t i = 0; i < values.size(); ++i) {
    if (f.bits == 32) {
      const float v = static_cast<float>(values[i]);
      std::memcpy(&bytes[i * 4], &v, 4);
    } else {
      std::memcpy(&bytes[i * 8], &values[i], 8);
    }
  }
  if (f.tile > 0) {
    TIFFSetField(t.get(), TIFFTAG_TILEWIDTH, f.tile);
    TIFFSetField(t.get(), TIFFTAG_TILELENGTH, f.tile);
    // The tile size is derived from the tags set so far, so the tile's width and length, the depth
    // and the channel count must all be in place before this call.
    std::vector<uint8_t> tile(TIFFTileSize(t.get()));
    for (int y = 0; y < h; y += f.tile) {
      for (int x = 0; x < w; x += f.tile) {
        // Tiles are stored at full size even where the image ends inside them. With w = 37 and a
        // side of 16 the last column of tiles starts at x = 32 and holds 5 real pixels per row;
        // clearing first keeps the previous tile's samples out of the padding.
        std::fill(tile.begin(), tile.end(), 0);
        for (int r = 0; r < f.tile && y + r < h; ++r) {
          const int n = std::min(f.tile, w - x);
          std::memcpy(&tile[r * f.tile * pixel], &bytes[(size_t(y + r) * w + x) * pixel], n * pixel);
        }
        // libtiff may swap bytes in the buffer it is given when the file has the other byte order.
        // That is harmless here, as the buffer is filled anew for each tile.
        if (TIFFWriteTile(t.get(), tile.data(), x, y, 0, 0) < 0) return false;
      }
    }
    return true;
  }
  // Short strips make an image span several of them: 21 rows become 7 strips, so reads have to
  // cross strip borders.
  TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, 3);
  for (int y = 0; y < h; ++y) {
    // Rows go out from top to bottom, the order that a compressed strip needs since it is encoded
    // as one stream. Any swapping in place touches `bytes`, not the caller's `values`.
    if (TIFFWriteScanline(t.get(), &bytes[size_t(y) * w * pixel], y, 0) < 0) return false;
  }
  return true;
}

// Each case writes one set of samples, decodes the file, and runs the same samples through
// ArrayLevels with the same rule; plane, mode, bounds and NaN count must all agree.
TEST(FloatTiff, MappedAsFloatArraysAre) {
  struct Case {
    const char* name;
    FloatTiff f;
    LevelRule rule;
  };
  const Case cases[] = {
      {"32-bit gray strips, stretch", {}, {LevelMode::kStretch}},
      {"32-bit gray, auto is stretch", {}, {LevelMode::kAuto}},
      {"32-bit gray tiles, big-endian, range", {.tile = 16, .big_endian = true}, {LevelMode::kRange, -3, 4}},
      {"32-bit gray, float predictor", {.predictor = true}, {LevelMode::kStretch}},
      {"64-bit gray tiles", {.bits = 64, .tile = 16}, {LevelMode::kStretch}},
      {"32-bit RGB strips", {.channels = 3}, {LevelMode::kRange, -5, 5}},
      {"64-bit RGB tiles", {.bits = 64, .channels = 3, .tile = 16}, {LevelMode::kStretch}},
  };
  TempDir dir;
  const int w = 37, h = 21;  // tiles cut at both edges
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values = RandomValues(size_t(w) * h * c.f.channels, -6, 6, 3);
    // The indices count samples, not pixels. In a gray image 40 is x = 3 of the second row (37 +
    // 3), while in RGB it is the green sample of pixel 13 (13 * 3 + 1).
    values[5] = NAN;
    values[40] = INFINITY;
    if (c.f.bits == 32) {  // the reference sees the samples the file holds
      for (double& v : values) v = static_cast<float>(v);
    }
    const std::string path = dir.Path("float.tif");
    ASSERT_TRUE(WriteFloatTiff(path, w, h, values, c.f));
    IntakeOptions opt;
    opt.levels = c.rule;
    GrayImage img;
    ASSERT_EQ(ImageIntake(path.c_str(), img, opt), IntakeStatus::kOk) << img.reason;
    ts_levels_used want{};
    std::vector<uint8_t> expected;
    if (c.f.bits == 32) {
      const std::vector<float> samples(values.begin(), values.end());
      expected = ArrayLevels(samples.data(), TS_SAMPLES_FLOAT32, w, h, c.f.channels == 1 ? 0 : 3,
                             c.rule, &want);
    } else {
      expected = ArrayLevels(values.data(), TS_SAMPLES_FLOAT64, w, h, c.f.channels == 1 ? 0 : 3,
                             c.rule, &want);
    }
    EXPECT_EQ(img.plane, expected);
    ExpectSameLevels(img, want);
    EXPECT_EQ(img.levels.bits, c.f.bits);
    // One, although two samples are not finite: the infinity is left out of this count.
    EXPECT_EQ(img.levels.nan_samples, 1u);
  }
}

// The gray file is refused only because of the mode, as other tests decode such files with a
// stretch or a range. The second file has two channels (4 * 3 * 2 = 24 values) and is refused
// under a stretch, a mode that floats accept.
TEST(FloatTiff, HighByteAndOtherLayoutsAreRefusedWithTheirReason) {
  TempDir dir;
  const std::string gray = dir.Path("gray.tif"), two = dir.Path("two.tif");
  ASSERT_TRUE(WriteFloatTiff(gray, 4, 3, RandomValues(12, 0, 1, 1), {}));
  ASSERT_TRUE(WriteFloatTiff(two, 4, 3, RandomValues(24, 0, 1, 1), {.channels = 2}));
  struct Case {
    const std::string* path;
    LevelMode mode;
    const char* said;
  };
  for (const Case& c : {Case{&gray, LevelMode::kHighByte, "high-byte"},
                        Case{&two, LevelMode::kStretch, "one gray sample"}}) {
    IntakeOptions opt;
    opt.levels.mode = c.mode;
    GrayImage img;
    EXPECT_EQ(ImageIntake(c.path->c_str(), img, opt), IntakeStatus::kUnsupported);
    EXPECT_NE(img.reason.find(c.said), std::string::npos) << img.reason;
    EXPECT_TRUE(img.plane.empty());
  }
}

// Regions of a float TIFF equal the crops of its whole decode, a stretch over the finite samples
// of the whole image.
TEST(FloatTiff, RegionsEqualTheCropsOfTheWholeDecode) {
  struct Case {
    const char* name;
    FloatTiff f;
    LevelRule rule;
    Band band;
  };
  const Case cases[] = {
      {"gray tiles, stretch", {.tile = 16}, {LevelMode::kStretch}, Band::kGray},
      {"gray strips, auto", {}, {LevelMode::kAuto}, Band::kGray},
      {"64-bit RGB tiles, stretch of green", {.bits = 64, .channels = 3, .tile = 16},
       {LevelMode::kStretch}, Band::kGreen},
      {"RGB strips, range", {.channels = 3}, {LevelMode::kRange, -2, 3}, Band::kGray},
  };
  TempDir dir;
  const int w = 37, h = 21;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> values = RandomValues(size_t(w) * h * c.f.channels, -6, 6, 8);
    // In gray the 1e9 sits in the last pixel, which only the full rectangle and the last one below
    // contain. In RGB the three indices fall on a red, a green and a blue sample, so for the green
    // band only the infinity lies in the band being read.
    values[0] = NAN, values[7] = -INFINITY, values[values.size() - 1] = 1e9;  // 1e9: far right
    const std::string path = dir.Path("float.tif");
    ASSERT_TRUE(WriteFloatTiff(path, w, h, values, c.f));
    IntakeOptions opt;
    opt.levels = c.rule;
    opt.band = c.band;
    GrayImage whole;
    ASSERT_EQ(ImageIntake(path.c_str(), whole, opt), IntakeStatus::kOk) << whole.reason;
    std::unique_ptr<RegionReader> reader;
    std::string reason;
    ASSERT_EQ(OpenRegionReader(path.c_str(), opt, reader, reason), IntakeStatus::kOk) << reason;
    // The same reader serves all the rectangles in turn. The third covers x 15 to 17 and y 15 to
    // 20 and so crosses the tile borders at 16 both ways, as well as two strips; the fourth ends
    // exactly at the right and bottom edges (33 + 4 = 37, 17 + 4 = 21), inside cut tiles.
    for (const PixelRect& r : {PixelRect{0, 0, 37, 21}, PixelRect{0, 0, 5, 4},
                               PixelRect{15, 15, 3, 6}, PixelRect{33, 17, 4, 4}}) {
      // The reader fills width * height bytes with no padding between rows, so the crop is
      // gathered the same way, row by row, from the whole plane.
      std::vector<uint8_t> got(size_t(r.width) * r.height), crop;
      for (uint32_t y = r.y; y < r.y + r.height; ++y) {
        const auto row = whole.plane.begin() + std::ptrdiff_t(y) * w;
        crop.insert(crop.end(), row + r.x, row + r.x + r.width);
      }
      LevelsUsed levels;
      ASSERT_EQ(reader->Read(r, got.data(), levels, reason), IntakeStatus::kOk) << reason;
      EXPECT_EQ(got, crop);
      // The levels reported for a region must be those of the whole image, even when the rectangle
      // holds few of its samples.
      EXPECT_EQ(levels.mode, whole.levels.mode);
      EXPECT_EQ(levels.low, whole.levels.low);
      EXPECT_EQ(levels.high, whole.levels.high);
    }
  }
}

// --- TIFF pages ---

TEST(TiffPages, ThePageAskedForAndTheCountWithoutReducedCopies) {
  TempDir dir;
  const std::string path = dir.Path("pages.tif");
  // The four widths differ (8, 4, 6, 7), so the width check alone tells which directory was
  // decoded.
  const Pixels a = Noise(8, 5, 1, 8, 1), reduced = Noise(4, 3, 1, 8, 2), b = Noise(6, 9, 3, 8, 3),
               c = Noise(7, 4, 1, 16, 4);
  TiffOptions small;
  small.reduced = true;
  TiffOptions tiled;
  tiled.tile = 16;
  ASSERT_TRUE(testing::WriteTiffPages(path, {a, reduced, b, c}, {{}, small, tiled, {}}));
  struct Case {
    int32_t page;
    const Pixels* image;  // null: refused
  };
  // Pages count from 1 and 0 also selects the first. The reduced copy takes no number, so page 2
  // is the third directory. Page 4 must be refused even though the file does have four
  // directories, because only three of them count as pages.
  for (const Case& k : {Case{0, &a}, Case{1, &a}, Case{2, &b}, Case{3, &c}, Case{4, nullptr}}) {
    SCOPED_TRACE(k.page);
    IntakeOptions opt;
    opt.page = k.page;
    GrayImage img;
    const IntakeStatus s = ImageIntake(path.c_str(), img, opt);
    if (k.image == nullptr) {
      EXPECT_EQ(s, IntakeStatus::kInvalidArgument);
      EXPECT_EQ(img.reason, "page 4 asked for; the file holds 3 pages");
      EXPECT_TRUE(img.plane.empty());
      continue;
    }
    ASSERT_EQ(s, IntakeStatus::kOk);
    EXPECT_EQ(img.pages, 3);
    EXPECT_EQ(img.width, k.image->width);
    EXPECT_EQ(img.plane, Expected(*k.image));
  }
  // A file of one image has one page.
  const std::string png = dir.Path("one.png");
  ASSERT_TRUE(testing::WritePng(png, a));
  for (int32_t page : {1, 2}) {
    IntakeOptions one;
    one.page = page;
    GrayImage img;
    EXPECT_EQ(ImageIntake(png.c_str(), img, one),
              page == 1 ? IntakeStatus::kOk : IntakeStatus::kInvalidArgument);
    // A successful decode leaves the reason empty, and the message uses the singular for a file of
    // one page.
    EXPECT_EQ(img.reason, page == 1 ? "" : "page 2 asked for; the file holds 1 page");
  }
  // The same from memory, and through the C API with its count.
  const std::vector<uint8_t> bytes = testing::ReadBytes(path);
  GrayImage img;
  IntakeOptions opt;
  opt.page = 3;
  ASSERT_EQ(DecodeImageMemory(bytes.data(), bytes.size(), img, opt), IntakeStatus::kOk);
  EXPECT_EQ(img.plane, Expected(c));
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_load(path.c_str(), 0, &image), TS_OK);
  EXPECT_EQ(ts_image_pages(image), 3);
  ts_image_free(image);
}

// The command line warns when pages are left unread and names a page that is not there.
TEST(TiffPages, CommandLineWarnsAndRefuses) {
  TempDir dir;
  const std::string path = dir.Path("stack.tif"), out = dir.Path("out.pgm");
  const Pixels a = Noise(8, 5, 1, 8, 1);
  ASSERT_TRUE(testing::WriteTiffPages(path, {a, a, a}, {{}, {}, {}}));
  struct Case {
    std::vector<std::string> options;
    int status;
    std::string err;
  };
  // The warning goes to the error stream and does not change the exit status. Choosing any page
  // explicitly silences it, and a page out of range ends with status 3.
  const Case cases[] = {
      {{}, 0,
       "toposweep: warning: " + path +
           ": the file holds 3 pages; page 1 is analysed (choose one with --page N)\n"},
      {{"--page", "3"}, 0, ""},
      {{"--page", "4"}, 3,
       "toposweep: cannot read image " + path +
           ": invalid argument: page 4 asked for; the file holds 3 pages\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {TOPOSWEEP_CLI, "gray", path, "-o", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const testing::ChildResult run = testing::RunChild(args);
    EXPECT_EQ(run.status, c.status);
    // The whole error output is compared, so an extra line or a changed word fails the case.
    EXPECT_EQ(run.err, c.err);
  }
}

// --- FITS ---

struct FitsImage {
  // A cfitsio image type, which is not always the BITPIX stored: USHORT_IMG is written as signed
  // 16-bit data with a BZERO of 32768.
  int bitpix = 8;
  // The fastest axis comes first, so a picture is {width, height} and a cube is {width, height,
  // planes}.
  std::vector<long> axes;      // none: an HDU without data
  std::vector<double> values;  // physical values, written through the scaling
  double bscale = 1, bzero = 0;
};

// One HDU per image, the first the primary; false when cfitsio refused.
bool WriteFits(const std::string& path, const std::vector<FitsImage>& hdus) {
  // cfitsio calls do nothing once the status they are given is non-zero, so the calls below run
  // unchecked and the first failure is still there at the end. Closing is the exception and
  // releases the file regardless.
  int status = 0;
  fitsfile* f = nullptr;
  // The leading "!" makes cfitsio replace an existing file. Without it, the tests that write the
  // same name for each case would fail from the second one on.
  if (fits_create_file(&f, ("!" + path).c_str(), &status)) return false;
  for (const FitsImage& h : hdus) {
    std::vector<long> axes = h.axes;
    fits_create_img(f, h.bitpix, static_cast<int>(axes.size()), axes.data(), &status);
    // Writing the keywords does not by itself change the scaling cfitsio applies to the open HDU,
    // so it is set as well. A value of 101.5 with scale 0.5 and zero 100 is then stored as (101.5
    // - 100) / 0.5 = 3. With the defaults nothing is touched, which leaves the offset of
    // USHORT_IMG in force.
    if (h.bscale != 1 || h.bzero != 0) {
      double s = h.bscale, z = h.bzero;
      fits_write_key(f, TDOUBLE, "BSCALE", &s, nullptr, &status);
      fits_write_key(f, TDOUBLE, "BZERO", &z, nullptr, &status);
      fits_set_bscale(f, s, z, &status);
    }
    if (!h.values.empty()) {
      std::vector<double> v = h.values;
      double null = NAN;
      fits_write_imgnull(f, TDOUBLE, 1, static_cast<LONGLONG>(v.size()), v.data(), &null,
                         &status);
    }
  }
  fits_close_file(f, &status);
  return status == 0;
}

// Whole numbers in [lo, hi], as doubles.
std::vector<double> Integers(size_t n, int64_t lo, int64_t hi, uint32_t seed) {
  // Both ends can be drawn. A double holds integers exactly up to 2^53, so the conversion loses
  // nothing for the ranges used in this file.
  std::mt19937_64 gen(seed);
  std::uniform_int_distribution<int64_t> value(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = static_cast<double>(value(gen));
  return v;
}

TEST(FitsIntake, ValuesAsStoredScaledAndMapped) {
  const int w = 9, h = 7;
  const size_t n = size_t(w) * h;
  std::vector<double> halves = Integers(n, -32768, 32767, 5);
  // Halves are exact in binary, so scaling to the stored integer and back returns the same double,
  // and the levels can be compared without a tolerance.
  for (double& v : halves) v = 100 + 0.5 * v;  // a signed 16-bit file with BSCALE 0.5, BZERO 100
  std::vector<double> floats = RandomValues(n, -1e3, 1e3, 6);
  // The file keeps 32-bit floats, so the reference values are rounded to that precision first;
  // otherwise the two paths would map slightly different samples.
  for (double& v : floats) v = static_cast<float>(v);
  floats[3] = NAN;
  struct Case {
    const char* name;
    FitsImage image;
    LevelRule rule;
    int32_t type;  // of the array that gives the same levels
    // The depth the intake must report, which need not be the stored one: the scaled signed 16-bit
    // image reports 32.
    int32_t bits;
  };
  const Case cases[] = {
      {"bytes as they are", {BYTE_IMG, {w, h}, Integers(n, 0, 255, 1)}, {LevelMode::kAuto},
       TS_SAMPLES_UINT8, 8},
      {"bytes, range", {BYTE_IMG, {w, h}, Integers(n, 0, 255, 1)}, {LevelMode::kRange, 40, 200},
       TS_SAMPLES_UINT8, 8},
      {"unsigned 16-bit, stretch", {USHORT_IMG, {w, h}, Integers(n, 0, 65535, 2)},
       {LevelMode::kAuto}, TS_SAMPLES_UINT16, 16},
      {"unsigned 16-bit, high-byte", {USHORT_IMG, {w, h}, Integers(n, 0, 65535, 2)},
       {LevelMode::kHighByte}, TS_SAMPLES_UINT16, 16},
      {"signed 16-bit scaled", {SHORT_IMG, {w, h}, halves, 0.5, 100}, {LevelMode::kStretch},
       TS_SAMPLES_FLOAT64, 32},
      {"signed 32-bit", {LONG_IMG, {w, h}, Integers(n, -2000000000, 2000000000, 3)},
       {LevelMode::kAuto}, TS_SAMPLES_FLOAT64, 32},
      {"32-bit float with NaN, range", {FLOAT_IMG, {w, h}, floats}, {LevelMode::kRange, -500, 500},
       TS_SAMPLES_FLOAT64, 32},
      {"64-bit float", {DOUBLE_IMG, {w, h}, RandomValues(n, -1, 1, 7)}, {LevelMode::kStretch},
       TS_SAMPLES_FLOAT64, 64},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path("image.fits");
    ASSERT_TRUE(WriteFits(path, {c.image}));
    IntakeOptions opt;
    opt.levels = c.rule;
    GrayImage img;
    ASSERT_EQ(ImageIntake(path.c_str(), img, opt), IntakeStatus::kOk) << img.reason;
    ASSERT_EQ(img.width, w);
    ASSERT_EQ(img.height, h);
    ts_levels_used want{};
    std::vector<uint8_t> expected;
    const std::vector<double>& v = c.image.values;
    // The values are narrowed back to the integer type of the reference array, since the type
    // passed in decides how ArrayLevels reads the memory and which mapping applies.
    if (c.type == TS_SAMPLES_UINT8) {
      const std::vector<uint8_t> s(v.begin(), v.end());
      expected = ArrayLevels(s.data(), c.type, w, h, 0, c.rule, &want);
    } else if (c.type == TS_SAMPLES_UINT16) {
      const std::vector<uint16_t> s(v.begin(), v.end());
      expected = ArrayLevels(s.data(), c.type, w, h, 0, c.rule, &want);
    } else {
      expected = ArrayLevels(v.data(), c.type, w, h, 0, c.rule, &want);
    }
    // The reference keeps the order in which the values were written, so this also checks that the
    // first stored row becomes the first row of the plane, with no vertical flip.
    EXPECT_EQ(img.plane, expected);
    ExpectSameLevels(img, want);
    EXPECT_EQ(img.levels.bits, c.bits);
    EXPECT_EQ(img.pages, 1);
  }
}

TEST(FitsIntake, HduAndPlaneChoices) {
  TempDir dir;
  const std::string path = dir.Path("mef.fits");
  const std::vector<double> flat = Integers(20, 0, 255, 1), cube = Integers(54, 0, 255, 2);
  // The primary and the one-axis HDU come before the real images so that the automatic choice has
  // something to skip. The cube holds 6 * 3 * 3 = 54 values, 18 to a plane.
  ASSERT_TRUE(WriteFits(path, {{BYTE_IMG, {}, {}},                        // primary, no data
                               {BYTE_IMG, {12}, Integers(12, 0, 255, 3)},  // one axis: no image
                               {BYTE_IMG, {5, 4}, flat},
                               {BYTE_IMG, {6, 3, 3}, cube}}));
  const auto plane = [](const std::vector<double>& v, size_t from, size_t n) {
    return std::vector<uint8_t>(v.begin() + from, v.begin() + from + n);
  };
  struct Case {
    int32_t hdu, page;
    IntakeStatus status;
    std::vector<uint8_t> levels;
    int32_t pages;
    const char* reason;
  };
  // An `hdu` of -1 takes the first HDU with an image of two or more axes, here number 2. Asking
  // for HDU 0 or 1 by number gets no such search and is refused. The count of 4 makes 3 the last
  // valid number, and plane 3 of the cube starts at value 36.
  const Case cases[] = {
      {-1, 0, IntakeStatus::kOk, plane(flat, 0, 20), 1, ""},
      {2, 1, IntakeStatus::kOk, plane(flat, 0, 20), 1, ""},
      {3, 0, IntakeStatus::kOk, plane(cube, 0, 18), 3, ""},
      {3, 3, IntakeStatus::kOk, plane(cube, 36, 18), 3, ""},
      {3, 4, IntakeStatus::kInvalidArgument, {}, 0, "page 4 asked for; the image holds 3 planes"},
      {0, 0, IntakeStatus::kUnsupported, {}, 0, "HDU 0 holds no image of two or more axes"},
      {1, 0, IntakeStatus::kUnsupported, {}, 0, "HDU 1 holds no image of two or more axes"},
      {4, 0, IntakeStatus::kInvalidArgument, {}, 0, "HDU 4 asked for; the file holds 4 (0 the primary)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "hdu " << c.hdu << " page " << c.page);
    IntakeOptions opt;
    opt.hdu = c.hdu;
    opt.page = c.page;
    GrayImage img;
    ASSERT_EQ(ImageIntake(path.c_str(), img, opt), c.status) << img.reason;
    EXPECT_EQ(img.plane, c.levels);
    EXPECT_EQ(img.reason, c.reason);
    // `pages` is compared for decoded images only; the 0 in the refused cases is a filler.
    if (c.status == IntakeStatus::kOk) {
      EXPECT_EQ(img.pages, c.pages);
    }
  }
}

// Files whose last block stops where the data end, as some writers leave them.
TEST(FitsIntake, AFileEndingWithItsDataDecodes) {
  TempDir dir;
  const std::string path = dir.Path("short.fits");
  const std::vector<double> values = Integers(63, 0, 255, 4);
  ASSERT_TRUE(WriteFits(path, {{BYTE_IMG, {9, 7}, values}}));
  std::vector<uint8_t> bytes = testing::ReadBytes(path);
  // One block of header and one of data, as FITS pads both to 2880 bytes. The resize below keeps
  // the 9 * 7 = 63 data bytes and drops the 2817 bytes of padding.
  ASSERT_EQ(bytes.size(), 2u * 2880);
  bytes.resize(2880 + 63);
  GrayImage img;
  ASSERT_EQ(DecodeImageMemory(bytes.data(), bytes.size(), img), IntakeStatus::kOk) << img.reason;
  EXPECT_EQ(img.plane, std::vector<uint8_t>(values.begin(), values.end()));
}

// The host call reads the formats it always read: a FITS file is analysed as empty there.
TEST(FitsIntake, TheHostCallLeavesFitsOut) {
  TempDir dir;
  const std::string path = dir.Path("image.fits"), table = dir.Path("t"), contours = dir.Path("c");
  ASSERT_TRUE(WriteFits(path, {{BYTE_IMG, {9, 7}, Integers(63, 0, 255, 4)}}));
  ts_result* r = nullptr;
  // This entry point does read FITS, which shows that the file is valid and has components; the
  // zeros expected below therefore come from the host call and not from the image.
  ASSERT_EQ(ts_analyze_file(path.c_str(), nullptr, &r), TS_OK);
  EXPECT_GT(ts_result_components(r), 0);
  ts_result_free(r);
  // Starting from -1 proves that the call wrote the zeros itself.
  int32_t components = -1, holes = -1;
  AnalysisWrapper(path.c_str(), table.c_str(), contours.c_str(), 0, 0, 0, 0, 0, &components,
                  &holes, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(components, 0);
  EXPECT_EQ(holes, 0);
  // Both output files must be created even for an empty analysis. This is asserted first so that a
  // missing file is not taken for an empty one.
  ASSERT_TRUE(std::filesystem::exists(table) && std::filesystem::exists(contours));
  EXPECT_TRUE(testing::ReadBytes(table).empty());
  EXPECT_TRUE(testing::ReadBytes(contours).empty());
}

// A FITS header of 80-character cards in one 2880-byte block.
std::vector<uint8_t> FitsHeader(const std::vector<std::string>& cards) {
  // Each card is padded with blanks and then cut to exactly 80 characters. A block has room for 36
  // cards, so at most 35 can be passed: with more, the resize would cut off END.
  std::string block;
  for (const std::string& c : cards) block += (c + std::string(80, ' ')).substr(0, 80);
  block += (std::string("END") + std::string(80, ' ')).substr(0, 80);
  block.resize(2880, ' ');
  return {block.begin(), block.end()};
}

TEST(FitsIntake, BadFilesAreRefusedWithTheirReason) {
  TempDir dir;
  const std::string path = dir.Path("float.fits");
  ASSERT_TRUE(WriteFits(path, {{FLOAT_IMG, {64, 64}, RandomValues(64 * 64, 0, 1, 1)}}));
  const std::vector<uint8_t> whole = testing::ReadBytes(path);
  // 2000000 * 2000000 is 4 * 10^12 pixels, far beyond the limit, and the file has no data either.
  // The expected status shows that the size is judged before the missing data.
  const std::vector<uint8_t> huge = FitsHeader(
      {"SIMPLE  =                    T", "BITPIX  =                    8", "NAXIS   =                    2",
       "NAXIS1  =              2000000", "NAXIS2  =              2000000"});
  // Within the pixel limit of the case, yet its data are not in the file.
  const std::vector<uint8_t> no_data = FitsHeader(
      {"SIMPLE  =                    T", "BITPIX  =                  -32", "NAXIS   =                    2",
       "NAXIS1  =                20000", "NAXIS2  =                20000"});
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    // The last case needs a higher limit than the others: 20000 * 20000 = 400,000,000 pixels is
    // above 2^28 (268,435,456) but below 2^30, so the size check lets it through and the missing
    // data become the reason.
    uint64_t max_pixels;
    IntakeStatus status;
    const char* said;
  };
  // The intact file has one header block and 64 * 64 * 4 = 16384 data bytes. Cutting at 2880 +
  // 5000 keeps the header whole, 700 bytes end inside its ninth card, and 40 bytes end inside the
  // first, which gives a different reason.
  const Case cases[] = {
      {"cut in its data", {whole.begin(), whole.begin() + 2880 + 5000}, 1u << 28,
       IntakeStatus::kCorrupt, "cut short"},
      {"cut in its header", {whole.begin(), whole.begin() + 700}, 1u << 28, IntakeStatus::kCorrupt,
       "cut short"},
      {"cut in its first card", {whole.begin(), whole.begin() + 40}, 1u << 28,
       IntakeStatus::kCorrupt, "header"},
      {"garbage after the signature", {'S', 'I', 'M', 'P', 'L', 'E', ' ', ' ', '=', 'x', 'y'},
       1u << 28, IntakeStatus::kCorrupt, "header"},
      {"huge sides", huge, 1u << 28, IntakeStatus::kTooLarge, "FITS files are decoded whole"},
      {"sides beyond the data", no_data, uint64_t{1} << 30, IntakeStatus::kCorrupt, "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntakeOptions opt;
    opt.max_pixels = c.max_pixels;
    const std::string file = dir.Path("bad.fits");
    testing::WriteBytes(file, c.bytes);
    // Both entry points must refuse the same bytes with the same status and the same words, and a
    // refused image keeps no plane and no width.
    GrayImage from_file, from_memory;
    EXPECT_EQ(ImageIntake(file.c_str(), from_file, opt), c.status);
    EXPECT_NE(from_file.reason.find(c.said), std::string::npos) << from_file.reason;
    EXPECT_TRUE(from_file.plane.empty());
    EXPECT_EQ(from_file.width, 0);
    EXPECT_EQ(DecodeImageMemory(c.bytes.data(), c.bytes.size(), from_memory, opt), c.status);
    EXPECT_EQ(from_memory.reason, from_file.reason);
  }
  // Floats have no high-byte mapping.
  GrayImage img;
  // Run with default options on the intact float file, so this also pins down that the default
  // rule is the high-byte one, which floats cannot use.
  EXPECT_EQ(ImageIntake(path.c_str(), img), IntakeStatus::kUnsupported);
  EXPECT_NE(img.reason.find("high-byte"), std::string::npos) << img.reason;
}

// The reason of an image beyond the pixel limit names the formats that are read by region.
TEST(IntakeReasons, TooLargeNamesTheFormatsThatStream) {
  TempDir dir;
  const Pixels p = Noise(40, 30, 1, 8, 1);
  const std::string png = dir.Path("a.png"), tif = dir.Path("a.tif");
  ASSERT_TRUE(testing::WritePng(png, p));
  ASSERT_TRUE(testing::WriteTiff(tif, p));
  IntakeOptions opt;
  // The picture has 40 * 30 = 1200 pixels, so both files exceed this limit although each is valid.
  opt.max_pixels = 100;
  GrayImage img;
  EXPECT_EQ(ImageIntake(png.c_str(), img, opt), IntakeStatus::kTooLarge);
  EXPECT_NE(img.reason.find("PNG files are decoded whole: a tiled TIFF or BigTIFF"),
            std::string::npos)
      << img.reason;
  EXPECT_EQ(ImageIntake(tif.c_str(), img, opt), IntakeStatus::kTooLarge);
  EXPECT_NE(img.reason.find("can be read by region"), std::string::npos) << img.reason;
  // Kept shorter than the full message on purpose, so that the call has to truncate it; the check
  // on the length below relies on that.
  char reason[64];
  ts_image* image = nullptr;
  ts_params params;
  ts_params_init(&params);
  params.max_pixels = 100;
  EXPECT_EQ(ts_image_load_reason(png.c_str(), &params, &image, reason, sizeof reason),
            TS_ERR_TOO_LARGE);
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(std::strlen(reason), sizeof reason - 1);  // cut to the buffer, NUL-terminated
  // Searching backwards from position 0 can match only at the start, so this tests the prefix and
  // shows that the cut removed the end of the message.
  EXPECT_EQ(std::string(reason).rfind("the PNG image is larger", 0), 0u);
}

}  // namespace
}  // namespace toposweep

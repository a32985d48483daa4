// Mappings of deep samples onto levels and colour bands, on PNG and TIFF files written by their
// own libraries, checked against planes computed here from the documented rules.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "intake/fixtures.h"
#include "intake/intake.h"
#include "intake/levels.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using testing::Noise;
using testing::Pixels;
using testing::ReferenceGray;
using testing::TempDir;
using testing::TiffOptions;

// Halves go up, also below zero: 127.5 gives 128 and -0.5 gives 0, where std::lround would give
// -1.
int Round(double x) {
  return static_cast<int>(std::floor(x + 0.5));
}

// round((v - lo) * 255 / (hi - lo)), clamped; 0 for an empty span.
int Level(double v, double lo, double hi) {
  // One value throughout makes hi equal to lo; without this the division below would be by zero.
  if (hi <= lo) return 0;
  // The clamp takes care of samples outside the bounds: with 900..1300, a sample of 300 comes to
  // about -382 and ends as 0, and one of 4000 comes to about 1976 and ends as 255.
  return std::clamp(Round((v - lo) * 255 / (hi - lo)), 0, 255);
}

// Least and greatest colour sample that the band reads.
void Extremes(const Pixels& p, Band band, double& lo, double& hi) {
  // Both start beyond what a 16-bit sample can hold, on the wrong side, so the first sample read
  // replaces both.
  lo = 1e9, hi = -1e9;
  // Alpha is the last channel and stays out of the extremes: gray with alpha reads channel 0
  // alone, RGBA reads channels 0 to 2.
  const int colours = p.channels >= 3 ? 3 : 1;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      for (int c = 0; c < colours; ++c) {
        // A band's number less one is its channel index. A gray image has no colour bands, so
        // there the band is ignored.
        if (colours == 3 && band != Band::kGray && c != static_cast<int>(band) - 1) continue;
        // The explicit double is needed because the sample and the bound have different types,
        // from which std::min could not deduce one.
        lo = std::min<double>(lo, p.at(x, y, c));
        hi = std::max<double>(hi, p.at(x, y, c));
      }
    }
  }
}

// The plane by the rules: colours mapped from [lo, hi], alpha reduced by its depth, drawn over
// black (unless premultiplied), then the gray tables or the band's channel.
// The plane that a mapping from lo to hi makes of p's samples in a band. A gray
// image's mapped sample is its level, without the gray tables, unless the
// mapping is the high-byte reduction.
std::vector<uint8_t> Mapped(const Pixels& p, double lo, double hi, Band band,
                            bool premultiplied = false, bool high_byte = false) {
  // A gray image fills all three of c with the same value, so taking the red one yields the level
  // itself and bypasses ReferenceGray. With high_byte the caller's band stands, and kGray then
  // goes through the tables.
  if (p.channels <= 2 && !high_byte) band = Band::kRed;
  const double max = (1 << p.bits) - 1;
  std::vector<uint8_t> plane;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const bool alpha = p.channels == 2 || p.channels == 4;
      // Alpha is scaled by the full depth and never by lo and hi, so a narrow mapping does not
      // change opacity. Without an alpha channel 255 leaves the colours as they are in the
      // division below.
      const int a = alpha ? Round(p.at(x, y, p.channels - 1) * 255 / max) : 255;
      int c[3];
      for (int k = 0; k < 3; ++k) {
        const int v = Level(p.at(x, y, p.channels >= 3 ? k : 0), lo, hi);
        // The level is rounded before alpha is applied and the product is rounded again. Swapping
        // the two steps would change results: with a non-zero lo, a darkened sample could fall
        // below it and turn black.
        c[k] = premultiplied ? v : Round(v * a / 255.0);
      }
      plane.push_back(band == Band::kGray ? ReferenceGray(c[0], c[1], c[2])
                                          : c[static_cast<int>(band) - 1]);
    }
  }
  return plane;
}

// The bounds may stay at 0 for the modes that find their own; kRange needs lo below hi, or the
// call is refused.
IntakeOptions Options(LevelMode mode, Band band = Band::kGray, double lo = 0, double hi = 0) {
  IntakeOptions o;
  o.levels = {mode, lo, hi};
  o.band = band;
  return o;
}

// Write reads tiff_options for TIFF files only and interlaced for PNG files only.
struct FileCase {
  const char* name;
  int channels;
  bool tiff;
  TiffOptions tiff_options;
  bool interlaced;
};

// Tests below pick entries by index: 0 and 4 as the plain gray files, 2 and 7 as the RGB ones, 5
// as the tiled min-is-white one. Add new entries at the end, or adjust those indices.
const FileCase kFiles[] = {
    {"png_gray16", 1, false, {}, false},
    {"png_gray_alpha16", 2, false, {}, false},
    {"png_rgb16_interlaced", 3, false, {}, true},
    {"png_rgba16", 4, false, {}, false},
    {"tiff_gray16", 1, true, {}, false},
    {"tiff_gray16_min_is_white_tiled", 1, true, {.min_is_white = true, .tile = 16}, false},
    {"tiff_gray_alpha16_min_is_white", 2, true, {.min_is_white = true}, false},
    {"tiff_rgb16_tiled_big_endian", 3, true, {.big_endian = true, .tile = 16}, false},
    {"tiff_rgba16_associated", 4, true, {.associated = true}, false},
};

std::string Write(const TempDir& dir, const FileCase& c, const Pixels& p) {
  const std::string path = dir.Path(c.name);
  const bool ok = c.tiff ? testing::WriteTiff(path, p, c.tiff_options)
                         : testing::WritePng(path, p, {.interlaced = c.interlaced});
  // An ASSERT cannot be used in a function that returns a value, so after a failed write the
  // caller still goes on with the path.
  EXPECT_TRUE(ok) << c.name;
  return path;
}

// 16-bit noise squeezed into [base, base + span], as a 12-bit camera fills 16-bit files.
Pixels Narrow(int width, int height, int channels, uint32_t seed, int base, int span) {
  Pixels p = Noise(width, height, channels, 16, seed);
  const bool alpha = channels == 2 || channels == 4;
  for (size_t i = 0; i < p.samples.size(); ++i) {
    // Alpha keeps its full 16-bit range, so that pixels of very different opacity occur.
    if (alpha && i % channels == size_t(channels - 1)) continue;
    // The + 1 makes the upper end reachable: base 300 and span 3000 give 300..3300. The sum must
    // stay within 65535, or the cast would wrap it.
    p.samples[i] = static_cast<uint16_t>(base + p.samples[i] % (span + 1));
  }
  return p;
}

// The expected plane is computed from the samples handed to the writer, not from a second read of
// the file, so the check covers the whole way from stored bytes to levels.
TEST(Levels, StretchAndRangeMapEachColourSampleBeforeGray) {
  TempDir dir;
  for (const FileCase& c : kFiles) {
    SCOPED_TRACE(c.name);
    Pixels p = Narrow(37, 21, c.channels, 7, 300, 3000);
    if (c.tiff_options.associated) {  // colours no larger than their alpha
      for (size_t i = 0; i < p.samples.size(); i += 4) {
        // The product is an int. It fits because Narrow has limited the colours to 3300, and 3300
        // * 65535 is about 216 million; two full 16-bit factors could overflow.
        for (int k = 0; k < 3; ++k) p.samples[i + k] = p.samples[i + k] * p.samples[i + 3] / 65535;
      }
    }
    const std::string path = Write(dir, c, p);
    const bool pre = c.tiff_options.associated;
    double lo = 0, hi = 0;
    // This has to follow the scaling by alpha above, because the stretch spans the samples as the
    // file holds them.
    Extremes(p, Band::kGray, lo, hi);

    GrayImage img;
    for (LevelMode mode : {LevelMode::kStretch, LevelMode::kAuto}) {
      ASSERT_EQ(ImageIntake(path.c_str(), img, Options(mode)), IntakeStatus::kOk);
      EXPECT_EQ(img.plane, Mapped(p, lo, hi, Band::kGray, pre));
      // The image reports the mapping that was applied, so kAuto on 16-bit samples shows up as
      // kStretch.
      EXPECT_EQ(img.levels.mode, LevelMode::kStretch);
      EXPECT_EQ(img.levels.bits, 16);
      EXPECT_EQ(img.levels.low, lo);
      EXPECT_EQ(img.levels.high, hi);
      // The deep samples are only a stage on the way to the plane and must not remain in the
      // result.
      EXPECT_TRUE(img.deep.samples.empty());
    }
    // A range narrower than the samples clamps them.
    ASSERT_EQ(ImageIntake(path.c_str(), img, Options(LevelMode::kRange, Band::kGray, 1000, 2500)),
              IntakeStatus::kOk);
    // Samples run from about 300 to 3300, or lower when scaled by alpha, so both ends get clamped;
    // 1750 lies in the middle and gives 127.5, rounded to 128.
    EXPECT_EQ(img.plane, Mapped(p, 1000, 2500, Band::kGray, pre));
    EXPECT_EQ(img.levels.mode, LevelMode::kRange);

    // High-byte is the reduction by the depth, as without options; so is ts_image_load.
    GrayImage plain;
    ASSERT_EQ(ImageIntake(path.c_str(), plain), IntakeStatus::kOk);
    // Here even a one-channel image goes through the gray tables, hence the last argument. Samples
    // up to 3300 end at level 13 or below before the tables.
    EXPECT_EQ(plain.plane, Mapped(p, 0, 65535, Band::kGray, pre, true));
    EXPECT_EQ(plain.levels.mode, LevelMode::kHighByte);
    EXPECT_EQ(plain.levels.bits, 16);
  }
}

// A 12-bit gray ramp of 256 steps keeps all 256 levels under a stretch: the
// gray tables, which would merge some of them, are not applied to gray images.
TEST(Levels, ADeepGrayRampKeepsEveryLevel) {
  TempDir dir;
  Pixels p;
  p.width = 256, p.height = 2, p.channels = 1, p.bits = 16;
  for (int y = 0; y < p.height; ++y) {
    // The steps span 12 * 255 = 3060, from 1000 to 4060, so the stretch maps column x to 12x * 255
    // / 3060 = x exactly.
    for (int x = 0; x < p.width; ++x) p.samples.push_back(static_cast<uint16_t>(1000 + 12 * x));
  }
  for (const FileCase& c : {kFiles[0], kFiles[4]}) {
    SCOPED_TRACE(c.name);
    GrayImage img;
    ASSERT_EQ(ImageIntake(Write(dir, c, p).c_str(), img, Options(LevelMode::kStretch)),
              IntakeStatus::kOk);
    // Both rows are alike, so the first one is enough. The tables would already fail at x = 4,
    // which they turn into 3.
    for (int x = 0; x < p.width; ++x) ASSERT_EQ(img.plane[x], x) << x;
  }
}

TEST(Levels, StretchOfABandSpansThatChannelAlone) {
  TempDir dir;
  // Red holds 100..1100, green 20000..60000, blue 0..65535.
  Pixels p = Noise(29, 17, 3, 16, 3);
  // Blue is left as the noise made it. Were its span used for red too, red's largest possible
  // sample, 1100, would reach only level 4.
  for (size_t i = 0; i < p.samples.size(); i += 3) {
    p.samples[i] = 100 + p.samples[i] % 1001;
    p.samples[i + 1] = 20000 + p.samples[i + 1] % 40001;
  }
  for (const FileCase& c : {kFiles[2], kFiles[7]}) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(dir, c, p);
    for (Band band : {Band::kRed, Band::kGreen, Band::kBlue}) {
      SCOPED_TRACE(static_cast<int>(band));
      double lo = 0, hi = 0;
      Extremes(p, band, lo, hi);
      GrayImage img;
      ASSERT_EQ(ImageIntake(path.c_str(), img, Options(LevelMode::kStretch, band)),
                IntakeStatus::kOk);
      EXPECT_EQ(img.levels.low, lo);
      EXPECT_EQ(img.levels.high, hi);
      EXPECT_EQ(img.plane, Mapped(p, lo, hi, band));
      // The same img is decoded into again, so the plane of the stretch must be replaced and not
      // added to.
      ASSERT_EQ(ImageIntake(path.c_str(), img, Options(LevelMode::kHighByte, band)),
                IntakeStatus::kOk);
      EXPECT_EQ(img.plane, Mapped(p, 0, 65535, band, false, true));
    }
  }
}

TEST(Levels, EightBitImagesAreMappedAfterGrayAndKeptAsTheyAreByDefault) {
  TempDir dir;
  Pixels p = Noise(23, 19, 3, 8, 5);
  // Values of 60..159 leave room at both ends, so a stretch has to change the plane.
  for (uint16_t& v : p.samples) v = 60 + v % 100;
  const std::string path = dir.Path("rgb8.png");
  ASSERT_TRUE(testing::WritePng(path, p));
  GrayImage plain, img;
  ASSERT_EQ(ImageIntake(path.c_str(), plain), IntakeStatus::kOk);
  ASSERT_EQ(ImageIntake(path.c_str(), img, Options(LevelMode::kAuto)), IntakeStatus::kOk);
  EXPECT_EQ(img.plane, plain.plane);
  EXPECT_EQ(img.levels.bits, 8);
  // For 8-bit input kAuto resolves to kHighByte, which leaves the gray plane untouched, unlike the
  // stretch it chooses for 16-bit samples.
  EXPECT_EQ(img.levels.mode, LevelMode::kHighByte);

  ASSERT_EQ(ImageIntake(path.c_str(), img, Options(LevelMode::kStretch)), IntakeStatus::kOk);
  // These are iterators into plain.plane, which therefore must not change while they are in use;
  // the decodes go into img.
  const auto [lo, hi] = std::minmax_element(plain.plane.begin(), plain.plane.end());
  // With a flat plane, Level would give 0 everywhere and the check for 255 at the end could not
  // hold.
  ASSERT_LT(*lo, *hi);
  std::vector<uint8_t> want;
  // The 8-bit stretch works on finished gray values, one per pixel, where deep samples are mapped
  // channel by channel before gray.
  for (uint8_t v : plain.plane) want.push_back(static_cast<uint8_t>(Level(v, *lo, *hi)));
  EXPECT_EQ(img.plane, want);
  EXPECT_EQ(img.levels.low, *lo);
  EXPECT_EQ(img.levels.high, *hi);
  EXPECT_EQ(*std::min_element(img.plane.begin(), img.plane.end()), 0);
  EXPECT_EQ(*std::max_element(img.plane.begin(), img.plane.end()), 255);
}

TEST(Levels, DeepNetpbmSamplesAreMappedAsStored) {
  // A 12-bit PGM and PPM (maxval 4095), two bytes per sample, most significant first.
  for (int channels : {1, 3}) {
    SCOPED_TRACE(channels);
    // Samples of 200..4000 stay below the maxval of 4095 written in the header.
    Pixels p = Narrow(21, 13, channels, 13, 200, 3800);
    p.bits = 12;
    // The single newline after the maxval ends the header; the next byte already belongs to the
    // first sample.
    std::string text = std::string(channels == 1 ? "P5" : "P6") + "\n21 13\n4095\n";
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // For example 4000, which is 0x0FA0, is stored as 0F A0.
    for (uint16_t v : p.samples) bytes.insert(bytes.end(), {uint8_t(v >> 8), uint8_t(v & 0xFF)});
    GrayImage img;
    ASSERT_EQ(DecodeImageMemory(bytes.data(), bytes.size(), img,
                                Options(LevelMode::kRange, Band::kGray, 900, 1300)),
              IntakeStatus::kOk);
    EXPECT_EQ(img.plane, Mapped(p, 900, 1300, Band::kGray));
    double lo = 0, hi = 0;
    // For the one-channel file both helpers ignore the blue band, so it is expected to behave like
    // a plain gray stretch.
    Extremes(p, Band::kBlue, lo, hi);
    ASSERT_EQ(DecodeImageMemory(bytes.data(), bytes.size(), img,
                                Options(LevelMode::kStretch, Band::kBlue)),
              IntakeStatus::kOk);
    EXPECT_EQ(img.levels.low, lo);
    EXPECT_EQ(img.levels.high, hi);
    EXPECT_EQ(img.plane, Mapped(p, lo, hi, Band::kBlue));
    ASSERT_EQ(DecodeImageMemory(bytes.data(), bytes.size(), img), IntakeStatus::kOk);
    // The reduction divides by the file's maxval and not by 65535: a sample of 2000 becomes 2000 *
    // 255 / 4095 = 124.5, rounded to 125, instead of 8.
    EXPECT_EQ(img.plane, Mapped(p, 0, 4095, Band::kGray, false, true));
    EXPECT_EQ(img.levels.mode, LevelMode::kHighByte);
    EXPECT_EQ(img.levels.high, 4095);
  }
}

TEST(Levels, AnImageOfOneValueStretchesToBlack) {
  TempDir dir;
  Pixels p{6, 4, 1, 16, std::vector<uint16_t>(24, 4095)};
  const std::string path = dir.Path("flat.tif");
  ASSERT_TRUE(testing::WriteTiff(path, p));
  GrayImage img;
  ASSERT_EQ(ImageIntake(path.c_str(), img, Options(LevelMode::kStretch)), IntakeStatus::kOk);
  // Low and high coincide, so the span is empty and each pixel becomes 0. The bounds are still
  // reported as the value found.
  EXPECT_EQ(img.plane, std::vector<uint8_t>(24, 0));
  EXPECT_EQ(img.levels.low, 4095);
  EXPECT_EQ(img.levels.high, 4095);
}

TEST(Levels, CutOffDeepFilesFailCleanlyUnderEveryMapping) {
  TempDir dir;
  const Pixels p = Narrow(40, 24, 3, 9, 100, 2000);
  for (const FileCase& c : {kFiles[2], kFiles[7], kFiles[5]}) {
    SCOPED_TRACE(c.name);
    // The file is written once and then cut in memory, so each length is tried without touching
    // the disk again.
    const std::vector<uint8_t> bytes = testing::ReadBytes(Write(dir, c, p));
    for (LevelMode mode : {LevelMode::kStretch, LevelMode::kRange, LevelMode::kHighByte}) {
      for (size_t cut = 8; cut < bytes.size(); cut += 97) {
        // A fresh image for each cut keeps the result of an earlier one from hiding what a failure
        // leaves behind.
        GrayImage img;
        const IntakeStatus s =
            DecodeImageMemory(bytes.data(), cut, img, Options(mode, Band::kRed, 0, 4000));
        // Success is allowed, since a cut may miss only bytes that the decoder does not need, but
        // then the plane must have its full size.
        if (s == IntakeStatus::kOk) {
          EXPECT_EQ(img.plane.size(), size_t(p.width) * p.height) << cut;
        } else {
          // A failed decode must leave neither a partly filled plane nor deep samples to the
          // caller.
          EXPECT_TRUE(img.plane.empty() && img.deep.samples.empty()) << cut;
        }
      }
    }
  }
}

// --- arrays through the ts_ API ---

ts_params Params(ts_levels mode, ts_band band = TS_BAND_GRAY, double lo = 0, double hi = 0) {
  ts_params p;
  // The init fills in the fields that are not set here, so it has to come first.
  ts_params_init(&p);
  p.levels = mode;
  p.band = band;
  p.levels_low = lo;
  p.levels_high = hi;
  return p;
}

std::vector<uint8_t> Plane(const ts_image* image) {
  const uint8_t* px = ts_image_pixels(image);
  // The pixels are copied into the vector, so the result outlives ts_image_free. The width is
  // widened before the product to keep it from overflowing.
  return {px, px + size_t(ts_image_width(image)) * ts_image_height(image)};
}

TEST(Levels, Uint16ArraysAreConvertedAsFilesAre) {
  for (int channels = 1; channels <= 4; ++channels) {
    SCOPED_TRACE(channels);
    const Pixels p = Narrow(31, 9, channels, 11, 50, 4000);
    for (ts_levels mode : {TS_LEVELS_HIGH_BYTE, TS_LEVELS_STRETCH, TS_LEVELS_AUTO}) {
      const ts_params params = Params(mode);
      ts_image* image = nullptr;
      ASSERT_EQ(ts_image_from_samples(p.samples.data(), TS_SAMPLES_UINT16, p.width, p.height,
                                      channels, &params, &image),
                TS_OK);
      double lo = 0, hi = 65535;
      // High-byte keeps the full 16-bit scale as its bounds; the other two modes take theirs from
      // the colour samples, leaving alpha out.
      if (mode != TS_LEVELS_HIGH_BYTE) Extremes(p, Band::kGray, lo, hi);
      EXPECT_EQ(Plane(image), Mapped(p, lo, hi, Band::kGray, false, mode == TS_LEVELS_HIGH_BYTE));
      ts_levels_used used{};
      ASSERT_EQ(ts_image_levels(image, &used), TS_OK);
      EXPECT_EQ(used.mode, mode == TS_LEVELS_HIGH_BYTE ? TS_LEVELS_HIGH_BYTE : TS_LEVELS_STRETCH);
      EXPECT_EQ(used.bits, 16);
      EXPECT_EQ(used.low, lo);
      EXPECT_EQ(used.high, hi);
      ts_image_free(image);
    }
  }
  // Channels 0: the mapped samples are the levels, not passed through the gray tables.
  const std::vector<uint16_t> samples = {1000, 1004, 1006, 1255};
  // The span is 255, so a sample's level is simply its distance from 1000. The tables would give 3
  // and 7 in place of 4 and 6.
  const ts_params params = Params(TS_LEVELS_RANGE, TS_BAND_GRAY, 1000, 1255);
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_from_samples(samples.data(), TS_SAMPLES_UINT16, 2, 2, 0, &params, &image),
            TS_OK);
  EXPECT_EQ(Plane(image), (std::vector<uint8_t>{0, 4, 6, 255}));
  ts_image_free(image);
}

TEST(Levels, FloatArraysStretchOverFiniteSamplesAndNanIsBlack) {
  const float nan = std::nanf(""), inf = INFINITY;
  // The finite samples span -1..1. So 0 lies at 127.5 and gives 128, 0.5 gives 191.25 and thus
  // 191, the infinities go to the ends, and NaN gives 0.
  const std::vector<float> gray = {-1.0f, 0.0f, nan, 1.0f, inf, -inf, 0.5f, nan};
  ts_image* image = nullptr;
  ts_params params = Params(TS_LEVELS_AUTO);
  ASSERT_EQ(ts_image_from_samples(gray.data(), TS_SAMPLES_FLOAT32, 4, 2, 0, &params, &image),
            TS_OK);
  EXPECT_EQ(Plane(image), (std::vector<uint8_t>{0, 128, 0, 255, 255, 0, 191, 0}));
  ts_levels_used used{};
  ASSERT_EQ(ts_image_levels(image, &used), TS_OK);
  EXPECT_EQ(used.mode, TS_LEVELS_STRETCH);
  EXPECT_EQ(used.bits, 32);
  EXPECT_EQ(used.low, -1.0);
  EXPECT_EQ(used.high, 1.0);
  // Only NaN is counted; the two infinities are left out of the bounds but do not add to this
  // number.
  EXPECT_EQ(used.nan_samples, 2u);
  ts_image_free(image);

  // Doubles in a range, RGB through the tables or one band.
  const std::vector<double> rgb = {0.0, 10.0, 5.0, 10.0, 0.0, 2.0};
  params = Params(TS_LEVELS_RANGE, TS_BAND_GRAY, 0.0, 10.0);
  ASSERT_EQ(ts_image_from_samples(rgb.data(), TS_SAMPLES_FLOAT64, 2, 1, 3, &params, &image),
            TS_OK);
  // Each channel is mapped first, 5 to 127.5 and so 128, 2 to 51, and the tables then work on the
  // levels.
  EXPECT_EQ(Plane(image), (std::vector<uint8_t>{ReferenceGray(0, 255, 128),
                                                ReferenceGray(255, 0, 51)}));
  ts_image_free(image);
  // The range of 0..10 stays in params, so only the choice of channel differs from the call
  // before.
  params.band = TS_BAND_BLUE;
  ASSERT_EQ(ts_image_from_samples(rgb.data(), TS_SAMPLES_FLOAT64, 2, 1, 3, &params, &image),
            TS_OK);
  EXPECT_EQ(Plane(image), (std::vector<uint8_t>{128, 51}));
  ts_image_free(image);
}

TEST(Levels, FloatsNearTheLargestDoublesMapWithoutOverflow) {
  // The stretch of samples whose difference times 255 exceeds the largest double.
  const std::vector<double> huge = {0, 5e307, 1e308, 2.5e307};
  ts_image* image = nullptr;
  ts_params params = Params(TS_LEVELS_AUTO);
  ASSERT_EQ(ts_image_from_samples(huge.data(), TS_SAMPLES_FLOAT64, 2, 2, 0, &params, &image),
            TS_OK);
  EXPECT_EQ(Plane(image), (std::vector<uint8_t>{0, 128, 255, 64}));
  ts_image_free(image);
  // Ranges whose span itself overflows, and infinities and NaN beside them.
  struct Case {
    double v, lo, hi;
    int level;
  };
  // max - (-max) is already infinite, so the span cannot be formed directly. Zero still has to
  // land in the middle, at 127.5 and so 128, and max / 2 at three quarters, at 191.25 and so 191.
  const double max = std::numeric_limits<double>::max();
  for (const Case& c : std::vector<Case>{{0, -max, max, 128},
                                         {-max, -max, max, 0},
                                         {max, -max, max, 255},
                                         {max / 2, -max, max, 191},
                                         {-1e308, -1e308, 1e308, 0},
                                         {INFINITY, -max, max, 255},
                                         {-INFINITY, -max, max, 0},
                                         {std::nan(""), -max, max, 0},
                                         {1e300, 0, 1e300, 255},
                                         {0.75, 0, 1, 191}}) {
    EXPECT_EQ(MapSample(c.v, c.lo, c.hi), c.level) << c.v << " in " << c.lo << ".." << c.hi;
  }
}

TEST(Levels, InvalidMappingsBandsAndSampleKindsAreRefused) {
  // The arrays hold just the four samples of a 2 x 2 gray image. The cases with two and five
  // channels claim more than that, so they must be refused before a sample is read.
  const float f[4] = {};
  const uint16_t w[4] = {};
  struct Case {
    const char* name;
    ts_params params;
    // Plain integers can carry kinds and channel counts that the API does not define, such as type
    // 4 below.
    int32_t type, channels;
    const void* samples;
  };
  // A range given with equal ends is an error here, although a stretch that finds one value
  // throughout is accepted and gives black.
  const Case cases[] = {
      {"float high-byte", Params(TS_LEVELS_HIGH_BYTE), TS_SAMPLES_FLOAT32, 1, f},
      {"float with alpha", Params(TS_LEVELS_STRETCH), TS_SAMPLES_FLOAT32, 2, f},
      {"empty range", Params(TS_LEVELS_RANGE, TS_BAND_GRAY, 5, 5), TS_SAMPLES_UINT16, 1, w},
      {"reversed range", Params(TS_LEVELS_RANGE, TS_BAND_GRAY, 9, 5), TS_SAMPLES_UINT16, 1, w},
      {"nan bound", Params(TS_LEVELS_RANGE, TS_BAND_GRAY, 0, NAN), TS_SAMPLES_UINT16, 1, w},
      {"unknown mode", Params(static_cast<ts_levels>(4)), TS_SAMPLES_UINT16, 1, w},
      {"unknown band", Params(TS_LEVELS_AUTO, static_cast<ts_band>(4)), TS_SAMPLES_UINT16, 1, w},
      {"unknown type", Params(TS_LEVELS_AUTO), 4, 1, w},
      {"five channels", Params(TS_LEVELS_AUTO), TS_SAMPLES_UINT16, 5, w},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer starts out non-null, so the check for nullptr shows that a refused call clears
    // it. It points to no image and must never be read or freed.
    ts_image* image = reinterpret_cast<ts_image*>(1);
    EXPECT_EQ(ts_image_from_samples(c.samples, c.type, 2, 2, c.channels, &c.params, &image),
              TS_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(image, nullptr);
  }
  // The file loader has to refuse a reversed range with the same status as the array call does.
  const ts_params bad = Params(TS_LEVELS_RANGE, TS_BAND_GRAY, 1, 0);
  ts_image* image = nullptr;
  EXPECT_EQ(ts_image_load_with(TOPOSWEEP_DATA_DIR "/coins.png", &bad, &image),
            TS_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(image, nullptr);
}

}  // namespace
}  // namespace toposweep

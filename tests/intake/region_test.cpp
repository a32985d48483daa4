// Intake by region: regions of tiled and striped TIFF and BigTIFF equal the crops of the whole
// decode; whole-slide pyramid levels read through OpenSlide equal the same pixels in a PNG,
// and analyse to the same result files.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <memory>
#include <string>
#include <vector>

#include "api/child.h"
#include "intake/fixtures.h"
#include "intake/intake.h"
#include "intake/region.h"

namespace toposweep {
namespace {

using testing::Expected;
using testing::Noise;
using testing::Pixels;
using testing::TempDir;
using testing::TiffOptions;

// Copies r out of the plane row by row with no padding, the same layout Read is checked against,
// so the two vectors compare directly. The rectangle must lie inside the image, as nothing here
// checks it.
std::vector<uint8_t> Crop(const GrayImage& img, const PixelRect& r) {
  std::vector<uint8_t> out;
  for (uint32_t y = r.y; y < r.y + r.height; ++y) {
    // The plane holds width bytes per row, so row y starts at y * width; the cast keeps that
    // product out of 32-bit arithmetic. For {15, 15, 2, 2} of a 53-wide image, row 15 starts at
    // 795 and gives bytes 810 and 811, row 16 starts at 848 and gives 863 and 864.
    const uint8_t* row = img.plane.data() + size_t(y) * img.width;
    out.insert(out.end(), row + r.x, row + r.x + r.width);
  }
  return out;
}

// Regions of a 53 x 37 image in 16 x 16 tiles: whole, single pixels at the corners, across
// tile corners, one whole tile, the partial tile at the bottom right, a row, a column.
const PixelRect kRegions[] = {{0, 0, 53, 37},  {0, 0, 1, 1},   {52, 36, 1, 1}, {15, 15, 2, 2},
                              {16, 16, 16, 16}, {48, 32, 5, 5}, {5, 3, 40, 1},  {0, 10, 1, 27},
                              {17, 1, 36, 35}};

// Each case decodes one file twice under the same options, once whole through ImageIntake and once
// region by region, and the whole decode serves as the reference for both pixels and levels.
TEST(RegionIntake, RegionsEqualTheCropsOfTheWholeDecode) {
  struct Case {
    const char* name;
    Pixels pixels;
    TiffOptions o;
    LevelRule rule;
  };
  // kRegions is written for this size: 53 is three tiles of 16 plus 5 and 37 is two plus 5, so
  // {48, 32, 5, 5} is exactly the last partial tile and {52, 36, 1, 1} the last pixel. Change one
  // and the other must follow.
  const int w = 53, h = 37;
  // The strip heights vary the last strip: 37 rows make seven strips of 5 and one of 2, twelve
  // strips of 3 and one of 1, or a single strip of 37. Designated initialisers must name the
  // fields in the order TiffOptions declares them.
  const Case cases[] = {
      {"RGB, BigTIFF tiles", Noise(w, h, 3, 8, 1), {.tile = 16, .compression = COMPRESSION_ADOBE_DEFLATE, .big = true}, {}},
      {"RGB, BigTIFF tiles, range", Noise(w, h, 3, 8, 1), {.tile = 16, .big = true}, {LevelMode::kRange, 30, 220}},
      {"RGB, BigTIFF tiles, stretch", Noise(w, h, 3, 8, 1), {.tile = 16, .big = true}, {LevelMode::kStretch}},
      {"16-bit gray, BigTIFF tiles", Noise(w, h, 1, 16, 2), {.big_endian = true, .tile = 16, .big = true}, {}},
      {"16-bit gray, BigTIFF tiles, auto", Noise(w, h, 1, 16, 2), {.tile = 16, .big = true}, {LevelMode::kAuto}},
      {"16-bit gray, tiles, range", Noise(w, h, 1, 16, 2), {.tile = 16}, {LevelMode::kRange, 9000, 50000}},
      {"16-bit min-is-white, range", Noise(w, h, 1, 16, 3), {.min_is_white = true, .tile = 16}, {LevelMode::kRange, 100, 60000}},
      {"4-bit gray, tiles", Noise(w, h, 1, 4, 4), {.tile = 16, .big = true}, {}},
      {"16-bit RGBA, strips of 5, range", Noise(w, h, 4, 16, 5), {.compression = COMPRESSION_LZW, .rows_per_strip = 5}, {LevelMode::kRange, 0, 30000}},
      {"16-bit RGB, strips of 5, stretch", Noise(w, h, 3, 16, 8), {.rows_per_strip = 5}, {LevelMode::kStretch}},
      {"8-bit gray, one strip", Noise(w, h, 1, 8, 6), {.rows_per_strip = 37}, {LevelMode::kAuto}},
      {"1-bit, BigTIFF strips of 3", Noise(w, h, 1, 1, 7), {.rows_per_strip = 3, .big = true}, {}},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.Path("image.tif");
    ASSERT_TRUE(testing::WriteTiff(path, c.pixels, c.o));
    IntakeOptions opt;
    opt.levels = c.rule;
    GrayImage whole;
    ASSERT_EQ(ImageIntake(path.c_str(), whole, opt), IntakeStatus::kOk);
    // One reader serves the whole list of regions, so a read must not depend on the ones before
    // it. It is destroyed at the end of the iteration, before the next case writes over the same
    // path.
    std::unique_ptr<RegionReader> reader;
    std::string reason;
    ASSERT_EQ(OpenRegionReader(path.c_str(), opt, reader, reason), IntakeStatus::kOk) << reason;
    EXPECT_EQ(reader->width(), w);
    EXPECT_EQ(reader->height(), h);
    for (const PixelRect& r : kRegions) {
      SCOPED_TRACE(::testing::Message() << r.x << "," << r.y << " " << r.width << "x" << r.height);
      // The caller supplies the buffer, one gray byte per pixel, however deep the samples in the
      // file are.
      std::vector<uint8_t> got(size_t(r.width) * r.height);
      LevelsUsed levels;
      ASSERT_EQ(reader->Read(r, got.data(), levels, reason), IntakeStatus::kOk) << reason;
      EXPECT_EQ(got, Crop(whole, r));
      // The levels must be those of the whole image, not of the region: a stretch worked out from
      // a single-pixel region would have equal low and high and map that pixel differently from
      // the full decode.
      EXPECT_EQ(levels.mode, whole.levels.mode);
      EXPECT_EQ(levels.bits, whole.levels.bits);
      EXPECT_EQ(levels.low, whole.levels.low);
      EXPECT_EQ(levels.high, whole.levels.high);
    }
  }
}

// An image read in several bands to find its extremes: a region of the top band is stretched
// over the extremes of the bottom one too.
TEST(RegionIntake, AStretchSpansEveryBand) {
  // The image has to be large enough that the search for extremes takes more than one band; a
  // smaller one could pass without testing that.
  Pixels p = Noise(2048, 1024, 1, 16, 9);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      uint16_t& v = p.at(x, y, 0);
      // The top half holds 1000 to 1999 and the bottom half 500 to 2999, so the top alone gives
      // the wrong extremes at both ends. A noise value of 12345 becomes 1345 in the top half and
      // 2845 in the bottom.
      v = static_cast<uint16_t>(y < 512 ? 1000 + v % 1000 : 500 + v % 2500);
    }
  }
  TempDir dir;
  const std::string path = dir.Path("wide.tif");
  ASSERT_TRUE(testing::WriteTiff(path, p, {.tile = 256, .big = true}));
  IntakeOptions opt;
  opt.levels.mode = LevelMode::kAuto;
  GrayImage whole;
  ASSERT_EQ(ImageIntake(path.c_str(), whole, opt), IntakeStatus::kOk);
  std::unique_ptr<RegionReader> reader;
  std::string reason;
  ASSERT_EQ(OpenRegionReader(path.c_str(), opt, reader, reason), IntakeStatus::kOk) << reason;
  // The first region lies wholly in the top half; the second ends exactly at the far corner, 2000
  // + 48 = 2048 and 1000 + 24 = 1024.
  for (const PixelRect& r : {PixelRect{0, 0, 8, 8}, PixelRect{2000, 1000, 48, 24}}) {
    std::vector<uint8_t> got(size_t(r.width) * r.height);
    LevelsUsed levels;
    ASSERT_EQ(reader->Read(r, got.data(), levels, reason), IntakeStatus::kOk) << reason;
    EXPECT_EQ(got, Crop(whole, r));
    // The options ask for kAuto, but the levels report the mode that was actually applied, which
    // for these 16-bit samples is the stretch.
    EXPECT_EQ(levels.mode, LevelMode::kStretch);
    EXPECT_EQ(levels.low, whole.levels.low);
    EXPECT_EQ(levels.high, whole.levels.high);
  }
}

TEST(RegionIntake, ThePageAskedFor) {
  TempDir dir;
  const std::string path = dir.Path("pages.tif");
  // The pages differ in size, channels and depth, so reading the wrong one shows at once: width 40
  // in place of 35.
  const Pixels first = Noise(40, 30, 3, 8, 1), second = Noise(35, 20, 1, 16, 2);
  ASSERT_TRUE(testing::WriteTiffPages(path, {first, second}, {{.tile = 16}, {.tile = 16}}));
  IntakeOptions opt;
  // Pages count from 1, so 2 is the second and last page of this file.
  opt.page = 2;
  GrayImage whole;
  ASSERT_EQ(ImageIntake(path.c_str(), whole, opt), IntakeStatus::kOk);
  std::unique_ptr<RegionReader> reader;
  std::string reason;
  ASSERT_EQ(OpenRegionReader(path.c_str(), opt, reader, reason), IntakeStatus::kOk) << reason;
  EXPECT_EQ(reader->width(), 35);
  EXPECT_EQ(reader->pages(), 2);
  // Ends at row 20, the bottom edge of the second page, and crosses the tile edges at 16 in both
  // directions.
  const PixelRect r{10, 5, 20, 15};
  std::vector<uint8_t> got(size_t(r.width) * r.height);
  LevelsUsed levels;
  ASSERT_EQ(reader->Read(r, got.data(), levels, reason), IntakeStatus::kOk) << reason;
  EXPECT_EQ(got, Crop(whole, r));
}

TEST(RegionIntake, RefusalsSayWhy) {
  TempDir dir;
  const std::string png = dir.Path("a.png"), deep = dir.Path("deep.tif"), ycbcr = dir.Path("y.tif");
  const std::string floats = dir.Path("float.tif");
  ASSERT_TRUE(testing::WritePng(png, Noise(20, 10, 3, 8, 1)));
  ASSERT_TRUE(testing::WriteTiff(deep, Noise(20, 10, 1, 16, 1), {.tile = 16}));
  {  // 32-bit float samples
    // The deleter closes the file at the end of this block, which is when libtiff writes out the
    // directory; the file must be complete before the cases below open it.
    std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(floats.c_str(), "w"), TIFFClose);
    ASSERT_TRUE(t);
    TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, 4);
    TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(t.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    const float row[4] = {0.5f, 1, 2, 3};
    ASSERT_EQ(TIFFWriteScanline(t.get(), const_cast<float*>(row), 0, 0), 1);
  }
  ASSERT_TRUE(testing::WriteTiff(ycbcr, testing::Smooth(32, 32, 3), {.jpeg_ycbcr = true}));
  struct Case {
    const char* name;
    std::string path;
    LevelMode mode;
    int32_t page;
    IntakeStatus status;
    // A piece of the message to look for, not the whole text, so the wording around it may change.
    const char* said;
  };
  const Case cases[] = {
      {"PNG", png, LevelMode::kHighByte, 0, IntakeStatus::kUnsupported, "PNG files are decoded whole"},
      {"high-byte of floats", floats, LevelMode::kHighByte, 0, IntakeStatus::kUnsupported, "stretch or a range"},
      {"JPEG YCbCr", ycbcr, LevelMode::kHighByte, 0, IntakeStatus::kUnsupported, "decoded whole only"},
      {"a page not there", deep, LevelMode::kHighByte, 2, IntakeStatus::kInvalidArgument, "holds 1 page"},
      {"no file", dir.Path("none.tif"), LevelMode::kHighByte, 0, IntakeStatus::kNotFound, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntakeOptions opt;
    opt.levels.mode = c.mode;
    opt.page = c.page;
    std::unique_ptr<RegionReader> reader;
    std::string reason;
    EXPECT_EQ(OpenRegionReader(c.path.c_str(), opt, reader, reason), c.status);
    // A refused open must leave the caller's pointer null, besides returning the status and the
    // reason.
    EXPECT_EQ(reader, nullptr);
    EXPECT_NE(reason.find(c.said), std::string::npos) << reason;
  }
  // Regions that leave the image.
  std::unique_ptr<RegionReader> reader;
  std::string reason;
  ASSERT_EQ(OpenRegionReader(deep.c_str(), {}, reader, reason), IntakeStatus::kOk);
  uint8_t gray[400];
  LevelsUsed levels;
  // The image is 20 x 10. The first region ends at column 21, the second starts one row past the
  // last, and the third has no width. In the fourth, 4294967295 + 2 wraps round to 1 in 32 bits,
  // so a bounds check on a plain 32-bit sum would let it through.
  for (const PixelRect& r : {PixelRect{19, 0, 2, 1}, PixelRect{0, 10, 1, 1}, PixelRect{0, 0, 0, 1},
                             PixelRect{4294967295u, 0, 2, 1}}) {
    EXPECT_EQ(reader->Read(r, gray, levels, reason), IntakeStatus::kInvalidArgument);
  }
}

// --- whole slides ---

// A pyramidal tiled TIFF as OpenSlide's generic reader takes it: level 0, then level 1 half
// its size, marked as a reduced copy. The pixels of each level are given.
void WriteSlide(const std::string& path, const Pixels& level0, const Pixels& level1) {
  // Both levels share the tiling and compression; only the reduced mark differs, and it is set on
  // the second page alone.
  TiffOptions full{.tile = 32, .compression = COMPRESSION_ADOBE_DEFLATE};
  TiffOptions reduced = full;
  reduced.reduced = true;
  ASSERT_TRUE(testing::WriteTiffPages(path, {level0, level1}, {full, reduced}));
}

TEST(SlideIntake, LevelsAndRegionsThroughOpenSlide) {
  TempDir dir;
  // The levels are separate noise, not one scaled from the other, so pixels taken from the wrong
  // level cannot match.
  const Pixels level0 = Noise(96, 64, 3, 8, 1), level1 = Noise(48, 32, 3, 8, 2);
  const std::string slide = dir.Path("slide.tif");
  WriteSlide(slide, level0, level1);
  for (int32_t level : {0, 1}) {
    SCOPED_TRACE(level);
    const Pixels& p = level == 0 ? level0 : level1;
    IntakeOptions opt;
    opt.slide_level = level;
    GrayImage whole;
    ASSERT_EQ(ImageIntake(slide.c_str(), whole, opt), IntakeStatus::kOk) << whole.reason;
    EXPECT_EQ(whole.width, p.width);
    EXPECT_EQ(whole.plane, Expected(p));
    std::unique_ptr<RegionReader> reader;
    std::string reason;
    ASSERT_EQ(OpenRegionReader(slide.c_str(), opt, reader, reason), IntakeStatus::kOk) << reason;
    // Regions are in the pixels of the chosen level, as Crop uses them on that level's plane,
    // whereas openslide_read_region takes x and y in level 0 pixels. Columns 31 to 33 cross the
    // tile edge at 32; the last region runs to the far corner, 76 x 59 at level 0 and 28 x 27 at
    // level 1.
    for (const PixelRect& r : {PixelRect{0, 0, 1, 1}, PixelRect{31, 30, 3, 2},
                               PixelRect{20, 5, uint32_t(p.width) - 20, uint32_t(p.height) - 5}}) {
      std::vector<uint8_t> got(size_t(r.width) * r.height);
      LevelsUsed levels;
      ASSERT_EQ(reader->Read(r, got.data(), levels, reason), IntakeStatus::kOk) << reason;
      EXPECT_EQ(got, Crop(whole, r));
    }
  }
  const std::string png = dir.Path("a.png");
  ASSERT_TRUE(testing::WritePng(png, level1));
  struct Case {
    std::string path;
    int32_t level;
    uint64_t max_pixels;
    IntakeStatus status;
    const char* said;
  };
  // Levels 0 and 1 exist, so 2 is the first one past the end. The PNG is a valid image, refused
  // because a slide level was asked for. Level 0 has 96 * 64 = 6144 pixels, over the limit of
  // 5000, while 1 << 28 leaves the other cases far below theirs.
  const Case refused[] = {
      {slide, 2, 1u << 28, IntakeStatus::kInvalidArgument, "level 2 asked for; the slide has 2"},
      {png, 0, 1u << 28, IntakeStatus::kUnsupported, "not a whole-slide file"},
      {slide, 0, 5000, IntakeStatus::kTooLarge, "the tiled engine"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.said);
    IntakeOptions opt;
    opt.slide_level = c.level;
    opt.max_pixels = c.max_pixels;
    GrayImage img;
    EXPECT_EQ(ImageIntake(c.path.c_str(), img, opt), c.status);
    EXPECT_NE(img.reason.find(c.said), std::string::npos) << img.reason;
    EXPECT_TRUE(img.plane.empty());
  }
}

// The command line's --slide-level gives the result files of the same pixels in a PNG.
TEST(SlideIntake, CommandLineLevelsAnalyseAsThePlainImage) {
  TempDir dir;
  const Pixels level0 = testing::Smooth(96, 64, 3), level1 = testing::Smooth(48, 32, 3);
  const std::string slide = dir.Path("slide.tif");
  WriteSlide(slide, level0, level1);
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    const std::string png = dir.Path("plain.png");
    ASSERT_TRUE(testing::WritePng(png, level == 0 ? level0 : level1));
    // Indexed by from_slide: entry 0 is the PNG run and entry 1 the slide run, each holding the
    // table and then the contours.
    std::vector<std::string> files[2];
    for (int from_slide : {0, 1}) {
      const std::string table = dir.Path("table" + std::to_string(from_slide));
      const std::string contours = dir.Path("contours" + std::to_string(from_slide));
      std::vector<std::string> args = {TOPOSWEEP_CLI, from_slide ? slide : png, "--min-area", "3",
                                       "--table", table, "--contours", contours};
      // Both runs get the same arguments except the input and this option, so any difference in
      // the results comes from how the pixels were read.
      if (from_slide) {
        args.push_back("--slide-level");
        args.push_back(std::to_string(level));
      }
      const testing::ChildResult run = testing::RunChild(args);
      ASSERT_EQ(run.status, 0) << run.err;
      const std::vector<uint8_t> t = testing::ReadBytes(table), c = testing::ReadBytes(contours);
      files[from_slide] = {std::string(t.begin(), t.end()), std::string(c.begin(), c.end())};
    }
    // Two empty tables would also compare equal, so the PNG run must first be shown to have
    // written something.
    EXPECT_FALSE(files[0][0].empty());
    EXPECT_EQ(files[1], files[0]);
  }
  // A level the slide lacks must end the program with status 3 and a message on stderr that names
  // the valid range.
  const testing::ChildResult beyond =
      testing::RunChild({TOPOSWEEP_CLI, slide, "--slide-level", "5"});
  EXPECT_EQ(beyond.status, 3);
  EXPECT_NE(beyond.err.find("pyramid level 5 asked for; the slide has 2 levels (0 to 1)"),
            std::string::npos)
      << beyond.err;
}

}  // namespace
}  // namespace toposweep

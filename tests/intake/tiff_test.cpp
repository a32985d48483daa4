// TIFF variants decoded to the expected gray planes.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>

#include "intake/fixtures.h"
#include "intake/intake.h"

namespace toposweep {
namespace {

using testing::Expected;
using testing::Noise;
using testing::Pixels;
using testing::TiffOptions;

// Colours no larger than their alpha, as premultiplied data must be.
Pixels Premultiplied(Pixels p) {
  const uint32_t max = (1u << p.bits) - 1;
  for (size_t i = 0; i < p.samples.size(); i += p.channels) {
    const uint32_t a = p.samples[i + p.channels - 1];
    // Samples are at most 16 bits here, so the largest product, 65535 * 65535 = 4294836225, still
    // fits in uint32_t. The division rounds down: at 8 bits, colour 200 with alpha 128 gives 25600
    // / 255 = 100, and no colour ends above its alpha.
    for (int c = 0; c + 1 < p.channels; ++c) p.samples[i + c] = p.samples[i + c] * a / max;
  }
  return p;
}

TEST(TiffIntake, LayoutsDepthsAndByteOrders) {
  struct Case {
    const char* name;
    int channels, bits;
    TiffOptions o;
  };
  const int lzw = COMPRESSION_LZW, deflate = COMPRESSION_ADOBE_DEFLATE;
  const Case cases[] = {
      {"gray1", 1, 1, {}},
      {"gray4", 1, 4, {}},
      {"gray8", 1, 8, {}},
      {"gray16", 1, 16, {}},
      {"gray16_big_endian", 1, 16, {.big_endian = true}},
      {"gray1_min_is_white", 1, 1, {.min_is_white = true}},
      {"gray8_min_is_white", 1, 8, {.min_is_white = true}},
      {"gray16_min_is_white_lzw", 1, 16, {.min_is_white = true, .compression = lzw}},
      {"gray_alpha8", 2, 8, {}},
      {"gray_alpha16_min_is_white", 2, 16, {.min_is_white = true}},
      {"rgb8_deflate", 3, 8, {.compression = deflate}},
      {"rgb16", 3, 16, {}},
      {"rgb16_big_endian_lzw", 3, 16, {.big_endian = true, .compression = lzw}},
      {"rgba8_unassociated", 4, 8, {}},
      {"rgba16_unassociated_big_endian", 4, 16, {.big_endian = true}},
      {"rgba8_associated", 4, 8, {.associated = true}},
      {"rgba16_associated", 4, 16, {.associated = true}},
      {"rgb8_tiled", 3, 8, {.tile = 16}},
      {"rgb16_tiled_big_endian_deflate",
       3,
       16,
       {.big_endian = true, .tile = 16, .compression = deflate}},
      {"gray1_tiled", 1, 1, {.tile = 16}},
      {"rgb8_one_row_strips", 3, 8, {.rows_per_strip = 1}},
      {"rgb8_separate_planes", 3, 8, {.separate_planes = true}},
      {"rgba8_associated_separate_planes", 4, 8, {.associated = true, .separate_planes = true}},
      {"rgba8_unassociated_separate_planes", 4, 8, {.separate_planes = true}},
      {"rgb16_separate_planes", 3, 16, {.separate_planes = true}},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The width of 37 leaves rows and tiles partly filled: a 1-bit row takes 5 bytes with 3 bits
    // unused, a 4-bit row ends in half a byte, and 16-pixel tiles form a 3 by 2 grid that reaches
    // past the right and bottom edges.
    Pixels p = Noise(37, 21, c.channels, c.bits);
    if (c.o.associated) p = Premultiplied(p);
    const std::string path = dir.Path(std::string(c.name) + ".tif");
    ASSERT_TRUE(testing::WriteTiff(path, p, c.o));
    GrayImage img;
    ASSERT_EQ(ImageIntake(path.c_str(), img), IntakeStatus::kOk);
    EXPECT_EQ(img.width, 37);
    EXPECT_EQ(img.height, 21);
    // Of the options only `associated` reaches Expected, because it changes what the samples mean.
    // Byte order, compression, tiling, strips, separate planes and min-is-white must leave the
    // decoded plane unchanged.
    EXPECT_EQ(img.plane, Expected(p, c.o.associated));
  }
}

// YCbCr goes through libtiff's own RGBA conversion; lossy, so compared with the picture.
TEST(TiffIntake, JpegCompressedYCbCr) {
  testing::TempDir dir;
  const Pixels p = testing::Smooth(48, 32, 3);
  const std::string path = dir.Path("ycbcr.tif");
  ASSERT_TRUE(testing::WriteTiff(path, p, {.jpeg_ycbcr = true}));
  GrayImage img;
  ASSERT_EQ(ImageIntake(path.c_str(), img), IntakeStatus::kOk);
  ASSERT_EQ(img.width, 48);
  ASSERT_EQ(img.height, 32);
  const std::vector<uint8_t> expected = Expected(p);
  double difference = 0;
  // Both uint8_t values are promoted to int before the subtraction, so 10 - 12 gives a difference
  // of 2, not a wrapped 254.
  for (size_t i = 0; i < expected.size(); ++i) difference += std::abs(img.plane[i] - expected[i]);
  // The limit is on the mean: over 48 * 32 = 1536 pixels the differences must sum to less than
  // 6144, while a single pixel may be off by more than 4.
  EXPECT_LT(difference / double(expected.size()), 4.0);
}

TEST(TiffIntake, Palettes) {
  testing::TempDir dir;
  for (int bits : {1, 4, 8}) {
    for (bool eight_bit_map : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + (eight_bit_map ? " 8-bit map" : " 16-bit map"));
      const size_t entries = size_t{1} << bits;
      const Pixels indices = Noise(11, 6, 1, bits, 5);
      // The colour map is made as a one-row RGB image with one pixel per entry, so the colour of
      // index i starts at sample 3 * i.
      const Pixels colours = Noise(int(entries), 1, 3, 16, 6);
      // A map whose values all stay below 256 is read as 8-bit values, as writers of such
      // maps mean them.
      std::vector<uint16_t> map(colours.samples.begin(), colours.samples.end());
      if (eight_bit_map) {
        for (uint16_t& v : map) v >>= 8;
      }
      // The expected picture is the palette looked up by hand, with a sample depth that follows
      // the map: 8 bits once the values were shifted down, otherwise 16.
      Pixels rgb{11, 6, 3, eight_bit_map ? 8 : 16, {}};
      for (uint16_t i : indices.samples) {
        rgb.samples.insert(rgb.samples.end(), {map[3 * i], map[3 * i + 1], map[3 * i + 2]});
      }
      const std::string path = dir.Path("palette.tif");
      ASSERT_TRUE(testing::WritePaletteTiff(path, 11, 6, bits,
                                            {indices.samples.begin(), indices.samples.end()}, map));
      GrayImage img;
      ASSERT_EQ(ImageIntake(path.c_str(), img), IntakeStatus::kOk);
      EXPECT_EQ(img.plane, Expected(rgb));
    }
  }
}

TEST(TiffIntake, FirstPageOnly) {
  testing::TempDir dir;
  const std::string first = dir.Path("first.tif"), second = dir.Path("second.tif");
  // The two pages differ in size and channels, so decoding the second one would show at once as a
  // width of 6 instead of 8.
  const Pixels a = Noise(8, 5, 1, 8, 1), b = Noise(6, 9, 3, 8, 2);
  ASSERT_TRUE(testing::WriteTiff(first, a));
  ASSERT_TRUE(testing::WriteTiff(second, b));
  // Append the second file's page to the first through libtiff.
  TIFF* out = TIFFOpen(first.c_str(), "a");
  TIFF* in = TIFFOpen(second.c_str(), "r");
  ASSERT_TRUE(out && in);
  // libtiff passes these three tags as 32-bit values through untyped variable arguments, so v must
  // be exactly uint32_t. A tag of another type cannot simply be added to this list.
  for (uint32_t tag : {TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_ROWSPERSTRIP}) {
    uint32_t v = 0;
    TIFFGetField(in, tag, &v);
    TIFFSetField(out, tag, v);
  }
  TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(out, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  std::vector<uint8_t> row(TIFFScanlineSize(in));
  for (uint32_t y = 0; y < 9; ++y) {
    TIFFReadScanline(in, row.data(), y, 0);
    TIFFWriteScanline(out, row.data(), y, 0);
  }
  TIFFClose(in);
  // Closing writes out the appended page's directory, so it has to happen before the file is
  // opened again for the check and the decode.
  TIFFClose(out);
  TIFF* check = TIFFOpen(first.c_str(), "r");
  ASSERT_TRUE(check);
  // Without this check the test would also pass if the append had failed and the file still held
  // one page.
  EXPECT_EQ(TIFFNumberOfDirectories(check), 2);
  TIFFClose(check);
  GrayImage img;
  ASSERT_EQ(ImageIntake(first.c_str(), img), IntakeStatus::kOk);
  EXPECT_EQ(img.width, 8);
  EXPECT_EQ(img.plane, Expected(a));
}

}  // namespace
}  // namespace toposweep

// ts_image_from_rgba converts pixels exactly as the same pixels stored in a PNG file are read.
#include <gtest/gtest.h>
#include <png.h>

#include <random>

#include "api/support.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

// Writes 8-bit rows that lie tightly packed in `px`, w * channels bytes each, so the file holds
// the very samples that the test hands to ts_image_from_rgba.
void WritePng(const std::string& path, int w, int h, int channels, const std::vector<uint8_t>& px) {
  // Indexed by channels - 1, which limits `channels` to 1 to 4.
  const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                       PNG_COLOR_TYPE_RGB_ALPHA};
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, 8, types[channels - 1], PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int r = 0; r < h; ++r) png_write_row(png, px.data() + static_cast<size_t>(r) * w * channels);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// For each channel count the same random pixels go in twice, through a PNG file and straight from
// memory, and the two gray planes must agree byte for byte. The fixed seed makes a failure
// repeatable.
TEST(FromRgba, EqualsTheDecodedFileForEveryChannelCount) {
  const std::string dir = TempDir("rgba");
  std::mt19937 rng(5);
  for (int channels = 1; channels <= 4; ++channels) {
    const int w = 17, h = 9;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * channels);
    for (auto& p : px) p = static_cast<uint8_t>(rng() % 256);
    // Alpha extremes, where rounding and black compositing show.
    if (channels % 2 == 0) px[channels - 1] = 0, px[2 * channels - 1] = 255;
    const std::string path = dir + "/p" + std::to_string(channels) + ".png";
    WritePng(path, w, h, channels, px);
    ts_image *from_file = nullptr, *from_pixels = nullptr;
    ASSERT_EQ(ts_image_load(path.c_str(), 0, &from_file), TS_OK);
    ASSERT_EQ(ts_image_from_rgba(px.data(), w, h, channels, &from_pixels), TS_OK);
    // Size is checked before the pixels are copied, since the copies below read w * h bytes, 153
    // here, from each image.
    ASSERT_EQ(ts_image_width(from_pixels), w);
    ASSERT_EQ(ts_image_height(from_pixels), h);
    const std::vector<uint8_t> a(ts_image_pixels(from_file), ts_image_pixels(from_file) + w * h);
    const std::vector<uint8_t> b(ts_image_pixels(from_pixels),
                                 ts_image_pixels(from_pixels) + w * h);
    EXPECT_EQ(a, b) << channels << " channels";
    ts_image_free(from_file);
    ts_image_free(from_pixels);
  }
}

TEST(FromRgba, RefusesBadArguments) {
  const uint8_t px[16] = {};
  // A bogus non-null value, never dereferenced: it shows that a refused call resets the output.
  // After the first case the pointer is already null.
  ts_image* image = reinterpret_cast<ts_image*>(1);
  // Each case breaks one rule: channel counts just outside 1 to 4, a negative side, or null pixels
  // for an image that has some.
  struct Case {
    const uint8_t* pixels;
    int32_t w, h, channels;
  } cases[] = {{px, 2, 2, 0}, {px, 2, 2, 5}, {px, -1, 2, 3}, {px, 2, -1, 3}, {nullptr, 1, 1, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(ts_image_from_rgba(c.pixels, c.w, c.h, c.channels, &image), TS_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(image, nullptr);
  }
  EXPECT_EQ(ts_image_from_rgba(px, 1, 1, 3, nullptr), TS_ERR_INVALID_ARGUMENT);
  // With zero width and height there is nothing to read, so null pixels are accepted and the
  // result is an empty image.
  ASSERT_EQ(ts_image_from_rgba(nullptr, 0, 0, 4, &image), TS_OK);
  EXPECT_EQ(ts_image_width(image), 0);
  ts_image_free(image);
}

}  // namespace
}  // namespace toposweep

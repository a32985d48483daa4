// WebP (lossless exactly, lossy against libwebp's own decode) and BMP variants.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include "intake/fixtures.h"
#include "intake/intake.h"

namespace toposweep {
namespace {

using testing::Expected;
using testing::Noise;
using testing::Pixels;

// libwebp's own decode of the file, as 8-bit RGB or RGBA samples.
Pixels DecodeWebpSamples(const std::vector<uint8_t>& bytes, int channels) {
  int w = 0, h = 0;
  uint8_t* rgb = channels == 4 ? WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h)
                               : WebPDecodeRGB(bytes.data(), bytes.size(), &w, &h);
  Pixels p{w, h, channels, 8, {}};
  if (rgb) p.samples.assign(rgb, rgb + size_t(w) * h * channels);
  WebPFree(rgb);
  return p;
}

TEST(WebpIntake, LosslessAndLossyWithAndWithoutAlpha) {
  testing::TempDir dir;
  for (int channels : {3, 4}) {
    for (bool lossless : {true, false}) {
      SCOPED_TRACE(std::to_string(channels) + (lossless ? " lossless" : " lossy"));
      const Pixels p = lossless ? Noise(19, 13, channels, 8) : testing::Smooth(19, 13, channels);
      const std::string path = dir.Path("image.webp");
      ASSERT_TRUE(testing::WriteWebp(path, p, lossless));
      GrayImage img;
      ASSERT_EQ(ImageIntake(path.c_str(), img), IntakeStatus::kOk);
      EXPECT_EQ(img.width, 19);
      EXPECT_EQ(img.height, 13);
      const Pixels decoded = DecodeWebpSamples(testing::ReadBytes(path), channels);
      EXPECT_EQ(img.plane, Expected(decoded));
      if (lossless) {
        EXPECT_EQ(img.plane, Expected(p));
      }
    }
  }
}

TEST(BmpIntake, DepthsAndRowOrders) {
  struct Case {
    const char* name;
    int bits;
    bool top_down;
    bool core = false;
  };
  const Case cases[] = {
      {"24-bit bottom-up", 24, false},     {"24-bit top-down", 24, true},
      {"32-bit with alpha", 32, false},    {"8-bit palette", 8, false},
      {"4-bit palette top-down", 4, true}, {"1-bit palette", 1, false},
      {"8-bit core header", 8, false, true}, {"4-bit core header", 4, false, true},
      {"1-bit core header", 1, false, true},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    for (int width : {1, 5, 13}) {
      SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width));
      // `stored` goes into the file; `shown` is the RGB(A) picture it stands for.
      Pixels stored = Noise(width, 7, c.bits == 32 ? 4 : 3, 8);
      Pixels shown = stored;
      testing::BmpOptions o{c.top_down, c.bits, {}, c.core};
      if (c.bits <= 8) {
        const Pixels colours = Noise(1 << c.bits, 1, 3, 8, 11);
        o.palette.assign(colours.samples.begin(), colours.samples.end());
        stored = Noise(width, 7, 1, c.bits, 12);
        shown = Pixels{width, 7, 3, 8, {}};
        for (uint16_t i : stored.samples) {
          shown.samples.insert(shown.samples.end(),
                               {o.palette[3 * i], o.palette[3 * i + 1], o.palette[3 * i + 2]});
        }
      }
      const std::string path = dir.Path("image.bmp");
      testing::WriteBytes(path, testing::BmpBytes(stored, o));
      GrayImage img;
      ASSERT_EQ(ImageIntake(path.c_str(), img), IntakeStatus::kOk);
      EXPECT_EQ(img.width, width);
      EXPECT_EQ(img.height, 7);
      EXPECT_EQ(img.plane, Expected(shown));
      if (c.bits != 32) {  // one band: the red channel as it is
        std::vector<uint8_t> red;
        for (size_t i = 0; i < shown.samples.size(); i += 3) red.push_back(shown.samples[i]);
        ASSERT_EQ(ImageIntake(path.c_str(), img, {.band = Band::kRed}), IntakeStatus::kOk);
        EXPECT_EQ(img.plane, red);
      }
    }
  }
}

void Put32Le(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The palette lies between the headers and the pixel offset: an offset that leaves no room
// for the headers or a colour, or an index past the colours, makes the file corrupt instead
// of a plane read from unset memory. A short palette that covers every index is fine.
TEST(BmpIntake, PixelOffsetAndPaletteMustHoldEveryIndex) {
  Pixels indices = Noise(5, 3, 1, 2, 4);  // indices 0..3
  const Pixels colours = Noise(4, 1, 3, 8, 5);
  const testing::BmpOptions o{.bits = 8, .palette = {colours.samples.begin(),
                                                     colours.samples.end()}};
  const std::vector<uint8_t> good = testing::BmpBytes(indices, o);
  Pixels shown{5, 3, 3, 8, {}};
  for (uint16_t i : indices.samples) {
    shown.samples.insert(shown.samples.end(),
                         {o.palette[3 * i], o.palette[3 * i + 1], o.palette[3 * i + 2]});
  }
  GrayImage img;
  ASSERT_EQ(DecodeImageMemory(good.data(), good.size(), img), IntakeStatus::kOk);
  EXPECT_EQ(img.plane, Expected(shown));

  std::vector<uint8_t> past_palette = good;
  past_palette[good.size() - 8] = 200;  // the first pixel of the top row: index 200 of 4
  Pixels rgb = Noise(5, 3, 3, 8);
  std::vector<uint8_t> rgb_offset_in_header = testing::BmpBytes(rgb, {});
  Put32Le(rgb_offset_in_header, 10, 30);
  const std::pair<const char*, uint32_t> offsets[] = {
      {"offset inside the file header", 2}, {"offset inside the info header", 30},
      {"offset where the palette would start", 54}, {"offset inside the first colour", 56}};
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"index past the palette", past_palette},
      {"24-bit offset inside the info header", rgb_offset_in_header}};
  for (auto [name, offset] : offsets) {
    cases.push_back({name, good});
    Put32Le(cases.back().second, 10, offset);
  }
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    GrayImage bad{2, 1, {1, 2}};
    EXPECT_EQ(DecodeImageMemory(bytes.data(), bytes.size(), bad), IntakeStatus::kCorrupt);
    EXPECT_TRUE(bad.plane.empty());
  }
}

}  // namespace
}  // namespace toposweep

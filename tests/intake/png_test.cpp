// PNG variants decoded to the expected gray planes.
#include <gtest/gtest.h>

#include "intake/fixtures.h"
#include "intake/intake.h"

namespace toposweep {
namespace {

using testing::Expected;
using testing::Noise;
using testing::Pixels;

void ExpectPlane(const std::string& path, const Pixels& p, bool premultiplied = false) {
  GrayImage img;
  // ASSERT leaves only this helper when decoding fails, so the caller's loop goes on to its next
  // case. No options are passed, which means the default mapping and the gray band.
  ASSERT_EQ(ImageIntake(path.c_str(), img), IntakeStatus::kOk);
  EXPECT_EQ(img.width, p.width);
  EXPECT_EQ(img.height, p.height);
  EXPECT_EQ(img.plane, Expected(p, premultiplied));
}

TEST(PngIntake, ColourTypesAndDepths) {
  struct Case {
    const char* name;
    int channels, bits;
    bool interlaced;
  };
  // Depths below 8 bits appear only with one channel, as PNG allows them for gray and palette
  // images but not for RGB or alpha.
  const Case cases[] = {
      {"gray1", 1, 1, false},          {"gray2", 1, 2, false},
      {"gray4", 1, 4, false},          {"gray8", 1, 8, false},
      {"gray16", 1, 16, false},        {"gray_alpha8", 2, 8, false},
      {"gray_alpha16", 2, 16, false},  {"rgb8", 3, 8, false},
      {"rgb16", 3, 16, false},         {"rgba8", 4, 8, false},
      {"rgba16", 4, 16, false},        {"gray1_interlaced", 1, 1, true},
      {"rgb8_interlaced", 3, 8, true}, {"rgba16_interlaced", 4, 16, true},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An odd width makes packed rows end inside a byte: 13 pixels take 13, 26 or 52 bits at depths
    // 1, 2 and 4, leaving padding that must not be read as pixels.
    const Pixels p = Noise(13, 11, c.channels, c.bits);
    const std::string path = dir.Path(std::string(c.name) + ".png");
    ASSERT_TRUE(testing::WritePng(path, p, {c.interlaced}));
    ExpectPlane(path, p);
  }
}

TEST(PngIntake, PaletteWithTransparency) {
  testing::TempDir dir;
  for (int bits : {2, 4, 8}) {
    SCOPED_TRACE(bits);
    const int entries = 1 << bits;
    // Indices have the same depth as the palette's size, 4, 16 or 256 entries, so none points past
    // its end.
    const Pixels indices = Noise(9, 7, 1, bits, 3);
    const Pixels colours = Noise(entries, 1, 3, 8, 4);
    std::vector<uint8_t> palette(colours.samples.begin(), colours.samples.end());
    const std::vector<uint8_t> alphas = {0, 128, 255, 64};  // later entries are opaque
    Pixels rgba{9, 7, 4, 8, {}};
    for (uint16_t i : indices.samples) {
      // Builds the expected RGBA pixel by looking up the index by hand. At 2 bits the four alphas
      // cover the whole palette; at 4 and 8 bits, indices from 4 up take 255.
      rgba.samples.insert(rgba.samples.end(),
                          {palette[3 * i], palette[3 * i + 1], palette[3 * i + 2],
                           i < 4 ? alphas[i] : uint8_t{255}});
    }
    const std::string path = dir.Path("palette.png");
    ASSERT_TRUE(testing::WritePalettePng(
        path, 9, 7, bits, {indices.samples.begin(), indices.samples.end()}, palette, alphas));
    ExpectPlane(path, rgba);
  }
}

TEST(PngIntake, NarrowAndShortImages) {
  testing::TempDir dir;
  // Sizes at the edge of byte packing: at 1 bit, a row of one pixel uses one bit of its byte, and
  // a row of nine spills a single bit into a second byte.
  for (auto [w, h] : {std::pair{1, 1}, {1, 9}, {9, 1}, {5, 3}}) {
    for (int bits : {1, 8}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " bits " + std::to_string(bits));
      const Pixels p = bits == 1 ? Noise(w, h, 1, 1) : Noise(w, h, 3, 8);
      const std::string path = dir.Path("small.png");
      ASSERT_TRUE(testing::WritePng(path, p));
      ExpectPlane(path, p);
    }
  }
}

}  // namespace
}  // namespace toposweep

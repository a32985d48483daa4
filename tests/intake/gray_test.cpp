// The gray conversion: the fixed tables and the depth reduction.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "intake/decoder.h"
#include "intake/fixtures.h"
#include "intake/intake.h"

namespace toposweep {
namespace {

// Each channel's weighted value is rounded on its own before the three are added, so equal
// channels need not keep their value: 4 gives 1 + 2 + 0 = 3 and 6 gives 2 + 4 + 1 = 7.
TEST(GrayOf, KnownValues) {
  struct Case {
    uint8_t r, g, b, gray;
  };
  const Case cases[] =
      {
          {255, 0, 0, 76},      {0, 255, 0, 150}, {0, 0, 255, 29}, {255, 255, 255, 255},
          {0, 0, 0, 0},         {4, 4, 4, 3},     {6, 6, 6, 7},    {128, 128, 128, 128},
          {250, 250, 250, 250},  // 250 * 0.114 = 28.5 rounds to 28; rounding up would give 251
          {0, 0, 250, 28},
      };
  for (const Case& c : cases) {
    EXPECT_EQ(GrayOf(c.r, c.g, c.b), c.gray) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(GrayOf, EveryChannelValueMatchesTheWeights) {
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<uint8_t>(i);
    // nearbyint rounds a half to even in the default rounding mode. The only half among the
    // products of these three lines is 250 * 0.114 = 28.5, which must give 28.
    EXPECT_EQ(GrayOf(v, 0, 0), std::nearbyint(i * 0.299)) << i;
    EXPECT_EQ(GrayOf(0, v, 0), std::nearbyint(i * 0.587)) << i;
    EXPECT_EQ(GrayOf(0, 0, v), std::nearbyint(i * 0.114)) << i;
  }
  // The fixed seed repeats the same triples on every run. They check sums of mixed channels, which
  // the loop above cannot, as it holds two channels at 0.
  std::mt19937 gen(7);
  for (int n = 0; n < 20000; ++n) {
    const int r = gen() % 256, g = gen() % 256, b = gen() % 256;
    ASSERT_EQ(GrayOf(r, g, b), testing::ReferenceGray(r, g, b)) << r << "," << g << "," << b;
  }
}

TEST(LumaOf, EqualSamplesKeepTheirValueAndColoursAreRoundedOnce) {
  for (int v = 0; v < 256; ++v) {
    const auto u = static_cast<uint8_t>(v);
    ASSERT_EQ(LumaOf(u, u, u), v);
  }
  struct Case {
    uint8_t r, g, b, luma;
  };
  const Case cases[] = {
      {255, 0, 0, 76},    {0, 255, 0, 150}, {0, 0, 255, 29},  // 76.2, 149.7, 29.1
      {1, 1, 0, 1},        // 0.886; the tables give 0 + 1 + 0 = 1 too
      {3, 0, 3, 1},        // 1.239; the tables give 1 + 0 + 0 = 1
      {5, 0, 5, 2},        // 2.065; the tables give 1 + 1 = 2 (1.495 and 0.57)
      {2, 1, 2, 1},        // 1.413; the tables give 1 + 1 + 0 = 2
      {250, 0, 250, 103},  // 103.25; the tables give 75 + 28 = 103
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LumaOf(c.r, c.g, c.b), c.luma) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
  // The tables round 0.598, 0.587 and 0.228 to 1 + 1 + 0 = 2, so this fails if one function is
  // ever made to stand in for the other.
  EXPECT_NE(LumaOf(2, 1, 2), GrayOf(2, 1, 2));
}

TEST(GrayRow, TheLumaBandKeepsGrayAndDrawsColourOverBlackFirst) {
  RowLayout l;
  l.band = Band::kLuma;
  // The gray tables would turn 4 into 3 and 6 into 7.
  const uint8_t gray[] = {4, 6, 250};
  uint8_t out[3];
  l.channels = l.step = 1;
  GrayRow(l, gray, 3, out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{4, 6, 250}));
  const uint8_t gray_alpha[] = {200, 128, 4, 255};
  l.channels = l.step = 2;
  GrayRow(l, gray_alpha, 2, out);
  // 200 * 128 / 255 = 100.4; the second pixel is opaque and keeps its 4.
  EXPECT_EQ(out[0], 100);
  EXPECT_EQ(out[1], 4);
  const uint8_t rgba[] = {200, 100, 50, 128, 7, 7, 7, 255};
  l.channels = l.step = 4;
  GrayRow(l, rgba, 2, out);
  EXPECT_EQ(out[0], LumaOf(100, 50, 25));
  EXPECT_EQ(out[1], 7);
  // 16-bit samples are reduced first: 65535 is 255, 1028 is 4.
  const uint16_t wide[] = {1028, 1028, 1028, 65535, 0, 0};
  l.channels = l.step = 3;
  l.wide = true;
  GrayRow(l, wide, 2, out);
  EXPECT_EQ(out[0], 4);
  EXPECT_EQ(out[1], 76);
}

TEST(Reduce16, RoundsToNearestForEveryValue) {
  // The counter is an int because a uint16_t would wrap to 0 and never end the loop. The exact
  // value is v / 257, which is never a half since 257 is odd, so the way lround breaks ties does
  // not matter.
  for (int v = 0; v <= 65535; ++v) {
    ASSERT_EQ(Reduce16(static_cast<uint16_t>(v)), std::lround(v * 255.0 / 65535)) << v;
  }
}

TEST(GrayRow, DrawsOverBlackBeforeConverting) {
  // RGBA 8-bit: (200, 100, 50) at alpha 128 is (100, 50, 25) over black.
  const uint8_t rgba[] = {200, 100, 50, 128, 255, 255, 255, 0, 10, 20, 30, 255};
  uint8_t gray[3];
  GrayRow({4, 4, false, false}, rgba, 3, gray);
  EXPECT_EQ(gray[0], GrayOf(100, 50, 25));
  EXPECT_EQ(gray[1], 0);
  EXPECT_EQ(gray[2], GrayOf(10, 20, 30));
  // Premultiplied colours are taken as they are.
  GrayRow({4, 4, false, true}, rgba, 3, gray);
  EXPECT_EQ(gray[0], GrayOf(200, 100, 50));
  // The alpha of 0 is not applied here, so white stays white.
  EXPECT_EQ(gray[1], 255);
  // 16-bit gray + alpha with a pixel step wider than the channels.
  const uint16_t ga[] = {65535, 32768, 9, 129, 65535, 7};
  // The step of 3 samples must skip the 9 that follows the first gray and alpha pair, or the
  // second pixel would start there.
  GrayRow({2, 3, true, false}, ga, 2, gray);
  EXPECT_EQ(gray[0], GrayOf(128, 128, 128));  // 255 * 128 / 255
  EXPECT_EQ(gray[1], GrayOf(1, 1, 1));        // 129 * 255 / 65535 = 0.502
}

}  // namespace
}  // namespace toposweep

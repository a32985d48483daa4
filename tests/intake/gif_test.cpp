// GIF: the first frame on its logical screen, transparency and interlacing.
#include <gtest/gtest.h>

#include "intake/fixtures.h"
#include "intake/intake.h"

namespace toposweep {
namespace {

using testing::GifFrame;
using testing::Noise;

struct Screen {
  int width, height;
  std::vector<uint8_t> map;  // 256 RGB triples
};

// What the screen shows after `frame` is drawn on black.
std::vector<uint8_t> ExpectedScreen(const Screen& s, const GifFrame& f) {
  // Pixels that the frame does not reach keep this zero, which is the black background.
  std::vector<uint8_t> gray(size_t(s.width) * s.height, 0);
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      const int sx = f.left + x, sy = f.top + y;
      // Clips at the right and bottom edges: a 12-wide frame at left 15 on a 23-wide screen loses
      // its columns 8 to 11.
      if (sx >= s.width || sy >= s.height) continue;
      const int i = f.indices[size_t(y) * f.width + x];
      // Indices run from 0 to 255, so a transparent value of -1 matches none and the frame is
      // opaque.
      if (i == f.transparent) continue;
      gray[size_t(sy) * s.width + sx] =
          testing::ReferenceGray(s.map[3 * i], s.map[3 * i + 1], s.map[3 * i + 2]);
    }
  }
  return gray;
}

// One-channel noise has no alpha rule, so the indices spread over the whole 0..255 range and the
// map must have 256 entries.
GifFrame MakeFrame(int left, int top, int w, int h, bool interlaced, int transparent,
                   uint32_t seed) {
  const testing::Pixels p = Noise(w, h, 1, 8, seed);
  return {left, top, w, h, interlaced, transparent, {p.samples.begin(), p.samples.end()}};
}

TEST(GifIntake, FirstFrameOverBlack) {
  // A 256x1 RGB picture is 768 samples, exactly the 256 triples of a full colour map.
  const testing::Pixels colours = Noise(256, 1, 3, 8, 9);
  const Screen screen{23, 17, {colours.samples.begin(), colours.samples.end()}};
  struct Case {
    const char* name;
    GifFrame first;
  };
  // The seeds differ, so a decoder that showed the second frame, made with seed 99, would not
  // match any expected plane. The last case reaches past both the right and the bottom edge.
  const Case cases[] = {
      {"full, opaque", MakeFrame(0, 0, 23, 17, false, -1, 1)},
      {"full, transparent index", MakeFrame(0, 0, 23, 17, false, 7, 2)},
      {"full, interlaced", MakeFrame(0, 0, 23, 17, true, -1, 3)},
      {"inner frame, interlaced", MakeFrame(3, 2, 9, 11, true, 200, 4)},
      {"frame past the screen's edge", MakeFrame(15, 10, 12, 12, false, -1, 5)},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second frame covers everything and must not show.
    const GifFrame second = MakeFrame(0, 0, 23, 17, false, -1, 99);
    const std::string path = dir.Path("image.gif");
    ASSERT_TRUE(
        testing::WriteGif(path, screen.width, screen.height, screen.map, {c.first, second}));
    GrayImage img;
    ASSERT_EQ(ImageIntake(path.c_str(), img), IntakeStatus::kOk);
    EXPECT_EQ(img.width, 23);
    EXPECT_EQ(img.height, 17);
    EXPECT_EQ(img.plane, ExpectedScreen(screen, c.first));
  }
}

}  // namespace
}  // namespace toposweep

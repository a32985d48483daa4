// Objects found through the levels and bands, on synthetic images whose objects are known: faint
// blobs of a 12-bit camera and colour channels that hold different objects.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "intake/fixtures.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using testing::Pixels;
using testing::TempDir;

struct Spot {
  int x, y;
  int dim;  // 0 dark, 1 light
};

struct Found {
  double x, y;
  int dim;
};

// The objects of an analysis of `path` as centroids.
std::vector<Found> Objects(const std::string& path, const ts_params& params) {
  ts_result* result = nullptr;
  EXPECT_EQ(ts_analyze_file(path.c_str(), &params, &result), TS_OK) << path;
  if (result == nullptr) return {};
  std::vector<ts_object> objects(ts_result_objects(result, nullptr, 0));
  ts_result_objects(result, objects.data(), objects.size());
  ts_result_free(result);
  std::vector<Found> found;
  for (const ts_object& o : objects) {
    found.push_back({double(o.moment_x) / double(o.area), double(o.moment_y) / double(o.area),
                     o.dim});
  }
  return found;
}

// How many objects of the spot's kind have their centroid within 1.5 pixels of it.
int Near(const std::vector<Found>& found, const Spot& s) {
  int n = 0;
  for (const Found& f : found) {
    n += f.dim == s.dim && std::hypot(f.x - s.x, f.y - s.y) < 1.5 ? 1 : 0;
  }
  return n;
}

int OfDim(const std::vector<Found>& found, int dim) {
  int n = 0;
  for (const Found& f : found) n += f.dim == dim;
  return n;
}

ts_params Filters(ts_levels levels, ts_band band = TS_BAND_GRAY) {
  ts_params p;
  ts_params_init(&p);
  p.min_area = 50;
  p.min_lifetime = 30;
  p.levels = levels;
  p.band = band;
  return p;
}

bool InDisc(int x, int y, const Spot& s, int radius) {
  return (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) <= radius * radius;
}

// A 12-bit exposure in 16-bit samples: background 1000, light discs 150 above it, dark ones 150
// below, and noise of up to 8. Reduced to its high byte, every pixel is 3 or 4.
TEST(LevelsObjects, FaintTwelveBitBlobsSurviveALifetimeFilterWhenStretched) {
  const Spot spots[] = {{20, 18, 1}, {62, 16, 1}, {30, 46, 1}, {78, 47, 1}, {48, 30, 0}, {88, 20, 0}};
  Pixels p{100, 64, 1, 16, {}};
  p.samples.resize(size_t(p.width) * p.height);
  std::mt19937 noise(5);
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      int v = 1000;
      for (const Spot& s : spots) {
        if (InDisc(x, y, s, 7)) v += s.dim == 1 ? 150 : -150;
      }
      p.at(x, y, 0) = static_cast<uint16_t>(v + int(noise() % 9));
    }
  }
  TempDir dir;
  const std::string png = dir.Path("blobs.png"), tiff = dir.Path("blobs.tif");
  ASSERT_TRUE(testing::WritePng(png, p));
  ASSERT_TRUE(testing::WriteTiff(tiff, p, {.tile = 16}));
  for (const std::string& path : {png, tiff}) {
    SCOPED_TRACE(path);
    for (ts_params params : {Filters(TS_LEVELS_STRETCH), Filters(TS_LEVELS_AUTO),
                             Filters(TS_LEVELS_RANGE)}) {
      params.levels_low = 800, params.levels_high = 1200;
      const std::vector<Found> found = Objects(path, params);
      for (const Spot& s : spots) EXPECT_EQ(Near(found, s), 1) << s.x << "," << s.y;
      EXPECT_EQ(OfDim(found, 1), 4);
      // The ground joins the lineage of the elder dark disc: no third dark object.
      EXPECT_EQ(OfDim(found, 0), 2);
    }
    const std::vector<Found> reduced = Objects(path, Filters(TS_LEVELS_HIGH_BYTE));
    for (const Spot& s : spots) EXPECT_EQ(Near(reduced, s), 0) << s.x << "," << s.y;
    EXPECT_EQ(OfDim(reduced, 1), 0);
  }
}

// Red discs and green squares on a dark gray ground, in every format that holds colour without
// loss (a JPEG's chroma leaks one channel into the others).
TEST(LevelsObjects, EachBandSweepsItsOwnChannel) {
  const Spot discs[] = {{16, 15, 1}, {60, 14, 1}, {36, 44, 1}};
  const Spot squares[] = {{38, 16, 1}, {66, 44, 1}};
  const int w = 84, h = 60;
  std::vector<uint8_t> index(size_t(w) * h, 0);  // 0 ground, 1 red, 2 green
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (const Spot& s : discs) {
        if (InDisc(x, y, s, 7)) index[size_t(y) * w + x] = 1;
      }
      for (const Spot& s : squares) {
        if (std::abs(x - s.x) <= 6 && std::abs(y - s.y) <= 6) index[size_t(y) * w + x] = 2;
      }
    }
  }
  const uint8_t colours[3][3] = {{20, 20, 20}, {220, 20, 20}, {20, 220, 20}};
  Pixels rgb{w, h, 3, 8, {}};
  for (uint8_t i : index) rgb.samples.insert(rgb.samples.end(), colours[i], colours[i] + 3);

  TempDir dir;
  std::vector<std::string> files = {dir.Path("rgb.png"), dir.Path("rgb.tif"), dir.Path("rgb.bmp"),
                                    dir.Path("rgb.webp"), dir.Path("pal.gif"), dir.Path("pal.tif")};
  ASSERT_TRUE(testing::WritePng(files[0], rgb));
  ASSERT_TRUE(testing::WriteTiff(files[1], rgb));
  testing::WriteBytes(files[2], testing::BmpBytes(rgb, {}));
  ASSERT_TRUE(testing::WriteWebp(files[3], rgb, true));
  std::vector<uint8_t> map(3 * 4, 0);
  std::vector<uint16_t> map16(3 * 256, 0);
  for (int i = 0; i < 3; ++i) {
    for (int c = 0; c < 3; ++c) map[3 * i + c] = colours[i][c], map16[3 * i + c] = colours[i][c] * 257;
  }
  testing::GifFrame frame{0, 0, w, h, false, -1, index};
  ASSERT_TRUE(testing::WriteGif(files[4], w, h, map, {frame}));
  ASSERT_TRUE(testing::WritePaletteTiff(files[5], w, h, 8, index, map16));

  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::vector<Found> red = Objects(path, Filters(TS_LEVELS_AUTO, TS_BAND_RED));
    const std::vector<Found> green = Objects(path, Filters(TS_LEVELS_AUTO, TS_BAND_GREEN));
    const std::vector<Found> gray = Objects(path, Filters(TS_LEVELS_AUTO));
    EXPECT_EQ(OfDim(red, 1), 3);
    EXPECT_EQ(OfDim(green, 1), 2);
    EXPECT_EQ(OfDim(gray, 1), 5);
    for (const Spot& s : discs) {
      EXPECT_EQ(Near(red, s), 1);
      EXPECT_EQ(Near(green, s), 0);
      EXPECT_EQ(Near(gray, s), 1);
    }
    for (const Spot& s : squares) {
      EXPECT_EQ(Near(red, s), 0);
      EXPECT_EQ(Near(green, s), 1);
      EXPECT_EQ(Near(gray, s), 1);
    }
    // The blue band holds the ground alone.
    EXPECT_EQ(OfDim(Objects(path, Filters(TS_LEVELS_AUTO, TS_BAND_BLUE)), 1), 0);
  }
}

}  // namespace
}  // namespace toposweep

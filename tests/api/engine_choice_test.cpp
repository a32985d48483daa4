// The engine choice through the C API: one analyser serving images of
// several sizes on the tiled engine gives what a fresh serial analysis gives
// (counts, Betti curve, objects, contours), and values out of range are
// refused with nothing analysed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "toposweep/toposweep.h"

// In the namespace of the C types, where the comparisons of std::vector find them.
static bool operator==(const ts_object& a, const ts_object& b) {
  // Bytewise, so a field added to ts_object is compared without a change here; padding bytes, if
  // there are any, count too.
  return std::memcmp(&a, &b, sizeof a) == 0;
}
static bool operator==(const ts_point& a, const ts_point& b) {
  return a.x == b.x && a.y == b.y;
}

namespace {

// Copies of all that is compared, independent of the ts_result they came from. contours[i] belongs
// to objects[i].
struct Outcome {
  int32_t components = 0, holes = 0;
  std::vector<int32_t> betti;
  std::vector<ts_object> objects;
  std::vector<std::vector<ts_point>> contours;
};

bool operator==(const Outcome& a, const Outcome& b) {
  return a.components == b.components && a.holes == b.holes && a.betti == b.betti &&
         a.objects == b.objects && a.contours == b.contours;
}

Outcome Read(ts_result* r) {
  Outcome o;
  o.components = ts_result_components(r);
  o.holes = ts_result_holes(r);
  o.betti.resize(512);
  EXPECT_EQ(ts_result_betti(r, o.betti.data(), o.betti.size()), TS_OK);
  // A call with a null buffer and size 0 asks for the number of items; the second call fills a
  // buffer of that size. The contours below work the same way.
  o.objects.resize(ts_result_objects(r, nullptr, 0));
  ts_result_objects(r, o.objects.data(), o.objects.size());
  for (size_t i = 0; i < o.objects.size(); ++i) {
    std::vector<ts_point> points(ts_result_contour(r, i, nullptr, 0));
    ts_result_contour(r, i, points.data(), points.size());
    o.contours.push_back(points);
  }
  return o;
}

// values must be 1 to 255, as it divides. Five values give steps of 255 / 5 = 51, so the levels 0,
// 51, 102, 153 and 204. At x = 4, y = 5 the ramp is 43 % 23 = 20; with noise 3 that makes 23 % 5 =
// 3, gray 153.
std::vector<uint8_t> Plane(int32_t w, int32_t h, int values, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> p(static_cast<size_t>(w) * h);
  // Blobs over a ramp, quantised to a few levels: nests, merges and holes.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      p[static_cast<size_t>(y) * w + x] =
          static_cast<uint8_t>((((x * 7 + y * 3) % 23) + rng() % 9) % values * (255 / values));
  return p;
}

TEST(EngineChoice, ReusedTiledAnalyserGivesTheSerialResult) {
  // One analyser serves all cases, so their order matters: the last one repeats the first size
  // after a larger image, with another seed, where leftover state would show. Tile 7 does not
  // divide 40 or 120, and the 1-pixel column is narrower than its tile.
  ts_analyzer* analyzer = nullptr;
  ASSERT_EQ(ts_analyzer_new(&analyzer), TS_OK);
  const struct {
    int32_t w, h, values, tile, threads, min_area, rules;
  } cases[] = {
      {96, 64, 5, 16, 2, 1, TS_RULES_HOST},   {40, 120, 3, 7, 1, 0, TS_RULES_HOST},
      {200, 150, 8, 0, 4, 5, TS_RULES_LINEAGE}, {1, 90, 4, 3, 1, 1, TS_RULES_HOST},
      {96, 64, 5, 64, 3, 2, TS_RULES_LINEAGE},
  };
  uint32_t seed = 1;
  for (const auto& c : cases) {
    const std::vector<uint8_t> plane = Plane(c.w, c.h, c.values, seed++);
    ts_image* image = nullptr;
    ASSERT_EQ(ts_image_from_gray(plane.data(), c.w, c.h, &image), TS_OK);
    ts_params p;
    ts_params_init(&p);
    p.min_area = c.min_area;
    p.rules = c.rules;
    ts_result* serial = nullptr;
    // The reference runs before p.engine is set; reusing p afterwards keeps the filters and rules
    // equal for both.
    ASSERT_EQ(ts_analyze_image(image, &p, &serial), TS_OK);
    p.engine = TS_ENGINE_TILES;
    p.tile_size = c.tile;
    p.threads = c.threads;
    ts_result* tiles = nullptr;
    ASSERT_EQ(ts_analyzer_analyze_image(analyzer, image, &p, &tiles), TS_OK);
    EXPECT_TRUE(Read(tiles) == Read(serial)) << c.w << "x" << c.h << " tile " << c.tile;
    ts_result_free(serial);
    ts_result_free(tiles);
    ts_image_free(image);
  }
  ts_analyzer_free(analyzer);
}

TEST(EngineChoice, RefusesValuesOutOfRange) {
  const uint8_t pixel = 7;
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_from_gray(&pixel, 1, 1, &image), TS_OK);
  // Each row has one bad value. A tile size of 0 is not among them: the test above runs with it.
  const struct {
    int32_t engine, tile_size;
  } cases[] = {{-1, 0}, {2, 0}, {TS_ENGINE_TILES, -1}, {TS_ENGINE_TILES, 1025}};
  for (const auto& c : cases) {
    ts_params p;
    ts_params_init(&p);
    p.engine = c.engine;
    p.tile_size = c.tile_size;
    ts_result* r = nullptr;
    EXPECT_EQ(ts_analyze_image(image, &p, &r), TS_ERR_INVALID_ARGUMENT)
        << c.engine << " " << c.tile_size;
    EXPECT_EQ(r, nullptr);
  }
  ts_image_free(image);
}

}  // namespace

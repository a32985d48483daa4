// The tiled engine against the serial one: on every plane, tile size and
// thread count, the Betti curve at every level and, level by level, the
// serial sweep's records (no filters) and the tiled shapes are the same
// multiset of (dim, area, moments, length, corners).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "engine/sweep_driver.h"
#include "engine/tiled/tiled.h"
#include "intake/intake.h"

namespace toposweep {
namespace {

using testing::Plane;
using Shape = std::array<int64_t, 6>;  // dim, area, moment_x, moment_y, length, corners
using ShapesByLevel = std::vector<std::vector<Shape>>;

Plane Random(int32_t w, int32_t h, int values, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(0, values - 1);
  Plane p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  for (auto& px : p.pixels) px = static_cast<uint8_t>(values == 256 ? v(rng) : v(rng) * (255 / (values - 1)));
  return p;
}

Plane Smooth(int32_t w, int32_t h) {
  Plane p{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c)
      p.at(r, c) = static_cast<uint8_t>(127.5 + 60 * std::sin(r * 0.31) * std::cos(c * 0.23) +
                                        60 * std::sin((r + c) * 0.07));
  return p;
}

// A component around a hole of 255 holding an island whose one-pixel hole
// fills while the hole around the island stays as it is, beside a second
// such nest that touches the border.
Plane Nested() {
  Plane p = testing::Uniform(11, 9, 0);
  for (int32_t r = 1; r <= 7; ++r)
    for (int32_t c = 1; c <= 7; ++c) p.at(r, c) = 255;
  for (int32_t r = 2; r <= 6; ++r)
    for (int32_t c = 2; c <= 6; ++c)
      if (r == 2 || r == 6 || c == 2 || c == 6) p.at(r, c) = 50;
  p.at(4, 4) = 100;
  p.at(3, 4) = 100;
  p.at(4, 9) = 180;
  for (int32_t r = 3; r <= 5; ++r) p.at(r, 8) = p.at(r, 10) = 60;
  p.at(3, 9) = p.at(5, 9) = 60;
  return p;
}

// Every other pixel of every other row: a bundled image kept small.
Plane Bundled(const std::string& name, int step) {
  GrayImage img;
  EXPECT_EQ(ImageIntake((std::string(TOPOSWEEP_DATA_DIR) + "/" + name).c_str(), img), Status::kOk);
  Plane p{(img.width + step - 1) / step, (img.height + step - 1) / step, {}};
  for (int32_t r = 0; r < img.height; r += step)
    for (int32_t c = 0; c < img.width; c += step)
      p.pixels.push_back(img.plane[static_cast<size_t>(r) * img.width + c]);
  return p;
}

Plane Named(const std::string& name) {
  if (name == "noise") return Random(37, 29, 256, 1);
  if (name == "few_levels") return Random(41, 33, 4, 2);
  if (name == "binary") return Random(45, 31, 2, 3);
  if (name == "smooth") return Smooth(70, 52);
  if (name == "one_row") return Random(203, 1, 256, 4);
  if (name == "one_column") return Random(1, 197, 5, 5);
  if (name == "one_pixel") return Random(1, 1, 256, 6);
  if (name == "ring") return testing::Ring();
  if (name == "nested") return Nested();
  if (name == "coins") return Bundled("coins.png", 1);
  if (name == "cell") return Bundled("cell.png", 2);
  return Bundled("hubble_deep_field.jpg", 3);
}

struct Reference {
  std::array<int32_t, 512> betti{};
  ShapesByLevel shapes;
};

// The serial sweep: every node at every level end it stands for.
Reference Serial(const Plane& p) {
  Engine e;
  e.trace.verbosity = 0;
  e.trace.out = nullptr;
  Reference ref;
  int32_t comps = 0, holes = 0;
  ThresholdSweep(e, p.pixels.data(), p.width, p.height, 0, 0, &comps, &holes, ref.betti.data());
  ref.shapes.resize(257);
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    if (e.Node(n).info == 0) continue;
    for (int32_t level = std::max(1, FirstLevel(e, n)); level <= LastLevel(e, n); ++level) {
      const NodeView v = ViewLevel(e, {n, level});
      ref.shapes[static_cast<size_t>(level)].push_back(
          {v.dim, v.area, v.moment_x, v.moment_y, v.length, v.corners});
    }
  }
  for (auto& s : ref.shapes) std::sort(s.begin(), s.end());
  return ref;
}

ShapesByLevel TiledShapes(const tiled::TiledEngine& e) {
  ShapesByLevel out(257);
  const tiled::Records* trees[2] = {&e.dark_records, &e.light_records};
  for (int dim = 0; dim < 2; ++dim) {
    const tiled::Records& r = *trees[dim];
    for (size_t i = 0; i < r.Size(); ++i)
      for (int32_t level = r.lo[i]; level <= r.hi[i]; ++level)
        out[static_cast<size_t>(level)].push_back({dim, r.shape[i].area, r.shape[i].moment_x,
                                                   r.shape[i].moment_y, r.shape[i].length,
                                                   r.shape[i].corners});
  }
  for (auto& s : out) std::sort(s.begin(), s.end());
  return out;
}

const Reference& SerialOf(const std::string& name) {
  static std::map<std::string, Reference> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, Serial(Named(name))).first;
  return it->second;
}

using Case = std::tuple<std::string, int32_t, int32_t>;  // plane, tile size, threads

class TiledEqualsSerial : public ::testing::TestWithParam<Case> {};

TEST_P(TiledEqualsSerial, BettiCurveAndShapes) {
  const auto& [name, tile, threads] = GetParam();
  const Plane p = Named(name);
  const Reference& ref = SerialOf(name);
  tiled::TiledEngine e;
  ASSERT_TRUE(tiled::AnalyzeTiled(e, p.pixels.data(), p.width, p.height, tile, threads));
  for (int32_t level = 1; level <= 256; ++level) {
    const size_t i = 2 * static_cast<size_t>(level - 1);
    ASSERT_EQ(e.betti[i], ref.betti[i]) << "b0 at level " << level;
    ASSERT_EQ(e.betti[i + 1], ref.betti[i + 1]) << "b1 at level " << level;
  }
  const ShapesByLevel shapes = TiledShapes(e);
  for (int32_t level = 1; level <= 256; ++level) {
    const auto& want = ref.shapes[static_cast<size_t>(level)];
    const auto& got = shapes[static_cast<size_t>(level)];
    if (want == got) continue;
    std::vector<Shape> missing, extra;
    std::set_difference(want.begin(), want.end(), got.begin(), got.end(), std::back_inserter(missing));
    std::set_difference(got.begin(), got.end(), want.begin(), want.end(), std::back_inserter(extra));
    auto show = [](const std::vector<Shape>& v) {
      std::string s;
      for (size_t k = 0; k < std::min<size_t>(v.size(), 3); ++k) {
        s += " (";
        for (int64_t x : v[k]) s += std::to_string(x) + " ";
        s += ")";
      }
      return s;
    };
    FAIL() << "level " << level << ": " << missing.size() << " serial records missing:"
           << show(missing) << "; " << extra.size() << " extra shapes:" << show(extra);
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::get<0>(info.param) + "_tile" + std::to_string(std::get<1>(info.param)) + "_threads" +
         std::to_string(std::get<2>(info.param));
}

// Small synthetic planes at every tile size (most of them not dividing the
// plane, 1 making every pixel a tile), on 1, 2 and 4 threads.
INSTANTIATE_TEST_SUITE_P(Synthetic, TiledEqualsSerial,
                         ::testing::Combine(::testing::Values("noise", "few_levels", "binary",
                                                              "smooth", "one_row", "one_column",
                                                              "one_pixel", "ring", "nested"),
                                            ::testing::Values(1, 2, 3, 16, 64, 256),
                                            ::testing::Values(1, 2, 4)),
                         CaseName);
// The bundled images (two of them downscaled) on a few tile sizes, 0 the default.
INSTANTIATE_TEST_SUITE_P(Bundled, TiledEqualsSerial,
                         ::testing::Combine(::testing::Values("coins", "cell", "hubble"),
                                            ::testing::Values(7, 64, 0),
                                            ::testing::Values(1, 4)),
                         CaseName);

// An engine keeps its arrays from one analysis to the next: planes of other
// sizes, tile sizes and threads in turn leave each the result of a fresh one.
TEST(TiledEngine, ReusedGivesTheFreshResult) {
  tiled::TiledEngine reused;
  const std::vector<Case> turns = {{"smooth", 16, 4}, {"one_row", 3, 1}, {"noise", 64, 2},
                                   {"nested", 1, 4}, {"coins", 0, 2}, {"binary", 7, 1}};
  for (const auto& [name, tile, threads] : turns) {
    const Plane p = Named(name);
    tiled::TiledEngine fresh;
    ASSERT_TRUE(tiled::AnalyzeTiled(reused, p.pixels.data(), p.width, p.height, tile, threads));
    ASSERT_TRUE(tiled::AnalyzeTiled(fresh, p.pixels.data(), p.width, p.height, tile, threads));
    EXPECT_EQ(reused.betti, fresh.betti) << name;
    EXPECT_EQ(TiledShapes(reused), TiledShapes(fresh)) << name;
  }
}

// Releasing the trees keeps the records, the Betti curve and the parent
// links as they were and frees the tiles and merges; an engine released
// between analyses still gives each plane's fresh result.
TEST(TiledEngine, ReleasedTreesKeepRecordsAndLinks) {
  tiled::TiledEngine e;
  const std::vector<Case> turns = {{"nested", 2, 2}, {"coins", 16, 4}, {"noise", 3, 1}};
  for (const auto& [name, tile, threads] : turns) {
    const Plane p = Named(name);
    ASSERT_TRUE(tiled::AnalyzeTiled(e, p.pixels.data(), p.width, p.height, tile, threads));
    const auto betti = e.betti;
    const ShapesByLevel shapes = TiledShapes(e);
    const tiled::ShapeScratch links = e.scratch;
    const size_t before = tiled::BytesHeld(e).Total();
    tiled::ReleaseTrees(e);
    const tiled::HeldBytes after = tiled::BytesHeld(e);
    EXPECT_TRUE(e.tiles.empty()) << name;
    EXPECT_EQ(after.merges, 0u) << name;
    EXPECT_LT(after.Total(), before) << name;
    EXPECT_EQ(e.betti, betti) << name;
    EXPECT_EQ(TiledShapes(e), shapes) << name;
    for (int tree = 0; tree < 2; ++tree) EXPECT_EQ(e.scratch.up[tree], links.up[tree]) << name;
    EXPECT_EQ(e.scratch.down, links.down) << name;
    EXPECT_EQ(e.scratch.after, links.after) << name;
    EXPECT_EQ(e.scratch.by_lo, links.by_lo) << name;
    EXPECT_EQ(e.scratch.gift_start, links.gift_start) << name;
    EXPECT_EQ(e.scratch.gifts.size(), links.gifts.size()) << name;
    EXPECT_EQ(SerialOf(name).shapes, shapes) << name;
  }
}

// The boundary elements of a plane of 2 * 10^10 pixels cut into tiles of 2,
// nearly every pixel one, are numbered past 32 bits, each apart, the
// outside after them all; pixels beside no seam have none.
TEST(TiledEngine, BoundaryElementsNumberPastThirtyTwoBits) {
  tiled::TileGrid g;
  tiled::CutPlane(g, 200000, 100000, 2);
  EXPECT_GT(g.Element(99998, 199999), uint64_t{UINT32_MAX});
  EXPECT_GT(g.outside, g.Element(99998, 199999));
  const std::vector<std::pair<int64_t, int64_t>> seams = {
      {255, 0},    {256, 0},       {255, 199999},   {99839, 199999}, {99840, 5},
      {0, 255},    {0, 256},       {1, 256},        {99999, 199935}, {99999, 199936},
      {50000, 511}, {50000, 512}, {99841, 512}, {99998, 199999}};
  std::vector<uint64_t> elements;
  for (const auto& [r, c] : seams) {
    const uint64_t x = g.Element(r, c);
    EXPECT_LT(x, g.outside) << r << "," << c;
    elements.push_back(x);
  }
  std::sort(elements.begin(), elements.end());
  EXPECT_EQ(std::adjacent_find(elements.begin(), elements.end()), elements.end());
  for (const auto& [r, c] : {std::pair<int64_t, int64_t>{0, 0}, {99999, 199999}, {0, 199999}})
    EXPECT_EQ(g.Element(r, c), tiled::kNoElement) << r << "," << c;
}

TEST(TiledEngine, RefusesTileSizesOutOfRange) {
  const Plane p = Random(5, 5, 256, 7);
  tiled::TiledEngine e;
  for (int32_t tile : {-1, tiled::kMaxTileSize + 1})
    EXPECT_FALSE(tiled::AnalyzeTiled(e, p.pixels.data(), p.width, p.height, tile, 1)) << tile;
  EXPECT_FALSE(tiled::AnalyzeTiled(e, p.pixels.data(), 0, 5, 16, 1));
  // 2^32 tiles of one pixel: more than a record can name; refused before
  // the plane is read.
  EXPECT_FALSE(tiled::AnalyzeTiled(e, p.pixels.data(), 65536, 65536, 1, 1));
}

}  // namespace
}  // namespace toposweep

// The tiled significance pass against the serial sweep: for every plane,
// tile size, thread count and pair of thresholds, the two counts, and level
// by level the serial nodes and the tiled records as the same multiset of
// (dim, shape, birth level, flag, small-area mark). Records and nodes are
// compared by level, as a node stands for its cycle across levels where the
// set around it changes and the tiled records do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/sweep_driver.h"
#include "engine/tiled/significance.h"
#include "engine/tiled_corpus.h"

namespace toposweep {
namespace {

using testing::Plane;

// dim, area, moment_x, moment_y, length, corners, birth, flag, small area
using Entry = std::array<int64_t, 9>;
using EntriesByLevel = std::vector<std::vector<Entry>>;

struct Thresholds {
  int32_t min_area, min_lifetime;
};

// Each threshold at 0, set, large and negative, alone and together, and the extremes.
// clang-format off
constexpr Thresholds kThresholds[] = {
    {0, 0},  {1, 0},  {2, 0},  {5, 0},  {30, 0},  {-3, 0},  {0, 1},   {0, 3},   {0, 20},  {0, 60},
    {0, -1}, {1, 1},  {2, 3},  {5, 20}, {30, 3},  {-3, -1}, {1, -1},  {30, 20}, {-3, 3},
    {INT32_MAX, INT32_MIN}, {INT32_MIN, INT32_MAX}};
// clang-format on

struct Reference {
  int32_t components = 0, holes = 0;
  EntriesByLevel entries;
};

Reference Serial(const Plane& p, Thresholds t) {
  Engine e;
  e.trace.verbosity = 0;
  e.trace.out = nullptr;
  Reference ref;
  ThresholdSweep(e, p.pixels.data(), p.width, p.height, t.min_area, t.min_lifetime, &ref.components,
                 &ref.holes);
  ref.entries.resize(257);
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    if (e.Node(n).info == 0) continue;
    const bool small = HasMark(e, n, kSmallArea);
    for (int32_t level = std::max(1, FirstLevel(e, n)); level <= LastLevel(e, n); ++level) {
      const NodeView v = ViewLevel(e, {n, level});
      ref.entries[static_cast<size_t>(level)].push_back({v.dim, v.area, v.moment_x, v.moment_y,
                                                         v.length, v.corners, v.birth_level,
                                                         FlagAt(e, {n, level}), small});
    }
  }
  for (auto& s : ref.entries) std::sort(s.begin(), s.end());
  return ref;
}

EntriesByLevel Tiled(const tiled::TiledEngine& e, const tiled::Significance& s) {
  EntriesByLevel out(257);
  const tiled::Records* trees[2] = {&e.dark_records, &e.light_records};
  for (int tree = 0; tree < 2; ++tree) {
    const tiled::Records& r = *trees[tree];
    for (size_t i = 0; i < r.Size(); ++i) {
      const tiled::Measure& m = r.shape[i];
      for (int32_t level = r.lo[i]; level <= r.hi[i]; ++level)
        out[static_cast<size_t>(level)].push_back(
            {tree, m.area, m.moment_x, m.moment_y, m.length, m.corners, s.birth[tree][i],
             tiled::FlagAt(s, tree, i, level), s.small_area[tree][i]});
    }
  }
  for (auto& v : out) std::sort(v.begin(), v.end());
  return out;
}

// Targets side by side: square rings about each centre on a background of
// 200, the dark rings' values drawn from 5..120 and the light ones' from
// 130..250, each ring its own, with a little noise so that rings break and
// join at many levels. Older islands taken into younger rings, holes whose
// islands grow, nests within nests.
Plane Targets(int32_t across, int32_t down, int32_t side, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dark(5, 120), light(130, 250), wobble(0, 4);
  Plane p = testing::Uniform(across * (side + 1) + 1, down * (side + 1) + 1, 200);
  const int32_t mid = side / 2;
  for (int32_t ty = 0; ty < down; ++ty)
    for (int32_t tx = 0; tx < across; ++tx) {
      std::vector<int> ring(static_cast<size_t>(mid) + 1);
      for (int32_t k = 0; k <= mid; ++k)
        ring[static_cast<size_t>(k)] = k % 2 == 0 ? dark(rng) : light(rng);
      for (int32_t r = 0; r < side; ++r)
        for (int32_t c = 0; c < side; ++c) {
          const int32_t k = std::max(std::abs(r - mid), std::abs(c - mid));
          p.at(1 + ty * (side + 1) + r, 1 + tx * (side + 1) + c) =
              static_cast<uint8_t>(ring[static_cast<size_t>(k)] + wobble(rng));
        }
    }
  return p;
}

// 5 x 5: a border of `ring` around eight pixels of `hole` around a centre
// of `centre`.
Plane Nest(uint8_t ring, uint8_t hole, uint8_t centre) {
  Plane p = testing::Uniform(5, 5, ring);
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 3; ++c) p.at(r, c) = r == 2 && c == 2 ? centre : hole;
  return p;
}

// 5 x 5: a border of 0 but for a gap of 20 at the top, around eight pixels
// of 100 around a centre of 0. The border closes at level 21 and the hole
// is born then, between a component and an island both born at level 1.
Plane ClosingRing() {
  Plane p = Nest(0, 100, 0);
  p.at(0, 2) = 20;
  return p;
}

// 5 x 5: a border of 10 with a gap of 50 at the top middle, around eight
// pixels of 200, the one below a centre of 5 at 50. At level 51 the gap
// closes the ring around the centre first, then the pixel below joins the
// centre to it from inside the new hole: the centre's lineage (born at 6,
// counted) ends there, and the ring's (born at 11, never counted: its gap
// fails the shape test) goes on, so the whole is counted anew.
Plane ClosedFirst() {
  Plane p = Nest(10, 200, 5);
  p.at(0, 2) = 50;
  p.at(3, 2) = 50;
  return p;
}

Plane Named(const std::string& name) {
  // An island older than the ring it is taken into keeps no birth of its
  // own: the ring's outer cycle goes on unchanged.
  if (name == "older_island") return Nest(50, 100, 5);
  // A hole whose island appears keeps its cycle, birth and count.
  if (name == "growing_island") return Nest(0, 100, 50);
  if (name == "closing_ring") return ClosingRing();
  if (name == "closed_first") return ClosedFirst();
  if (name == "noise") return testing::Noise(41, 37, 256, 21);
  if (name == "few_levels") return testing::Noise(45, 31, 6, 22);
  if (name == "binary") return testing::Noise(39, 33, 2, 23);
  if (name == "smooth") return testing::Smooth(72, 56, 3, 24);
  if (name == "one_row") return testing::Noise(97, 1, 256, 25);
  if (name == "one_column") return testing::Noise(1, 89, 5, 26);
  if (name == "one_pixel") return testing::Noise(1, 1, 256, 27);
  if (name == "two_rows") return testing::Noise(83, 2, 9, 28);
  if (name == "ring") return testing::Ring();
  if (name == "targets") return Targets(4, 3, 13, 29);
  if (name == "cell" || name == "coins") return testing::Sample(name + ".png");
  return testing::Crop(testing::Sample("hubble_deep_field.jpg"), 300, 420, 150, 110);
}

const Reference& SerialOf(const std::string& name, size_t thresholds) {
  static std::map<std::pair<std::string, size_t>, Reference> cache;
  const auto key = std::make_pair(name, thresholds);
  auto it = cache.find(key);
  if (it == cache.end())
    it = cache.emplace(key, Serial(Named(name), kThresholds[thresholds])).first;
  return it->second;
}

std::string Show(const std::vector<Entry>& v) {
  std::string s;
  for (size_t k = 0; k < std::min<size_t>(v.size(), 4); ++k) {
    s += " (";
    for (int64_t x : v[k]) s += std::to_string(x) + " ";
    s += ")";
  }
  return s;
}

using Case = std::tuple<std::string, int32_t, int32_t>;  // plane, tile size, threads

class TiledSignificance : public ::testing::TestWithParam<Case> {};

TEST_P(TiledSignificance, CountsAndFlagsEqualSerial) {
  const auto& [name, tile, threads] = GetParam();
  const Plane p = Named(name);
  ASSERT_FALSE(p.pixels.empty()) << name;
  tiled::TiledEngine e;
  ASSERT_TRUE(tiled::AnalyzeTiled(e, p.pixels.data(), p.width, p.height, tile, threads));
  tiled::RecordLineage links;
  ASSERT_TRUE(tiled::LinkRecords(e, threads, &links));
  tiled::Significance s;  // reused across thresholds, as an analyser would
  for (size_t k = 0; k < std::size(kThresholds); ++k) {
    const Thresholds t = kThresholds[k];
    SCOPED_TRACE("min_area " + std::to_string(t.min_area) + ", min_lifetime " +
                 std::to_string(t.min_lifetime));
    const Reference& ref = SerialOf(name, k);
    tiled::FindSignificance(e, links, t.min_area, t.min_lifetime, true, threads, s);
    EXPECT_EQ(s.components, ref.components);
    EXPECT_EQ(s.holes, ref.holes);
    const EntriesByLevel got = Tiled(e, s);
    for (int32_t level = 1; level <= 256; ++level) {
      const auto& want = ref.entries[static_cast<size_t>(level)];
      const auto& have = got[static_cast<size_t>(level)];
      if (want == have) continue;
      std::vector<Entry> missing, extra;
      std::set_difference(want.begin(), want.end(), have.begin(), have.end(),
                          std::back_inserter(missing));
      std::set_difference(have.begin(), have.end(), want.begin(), want.end(),
                          std::back_inserter(extra));
      ADD_FAILURE() << "level " << level << ": " << missing.size()
                    << " serial entries missing:" << Show(missing) << "; " << extra.size()
                    << " extra:" << Show(extra);
      break;
    }
    // With the flags unread, the same counts and births and nothing withdrawn.
    const std::vector<int16_t> births[2] = {s.birth[0], s.birth[1]};
    tiled::FindSignificance(e, links, t.min_area, t.min_lifetime, false, threads, s);
    EXPECT_EQ(s.components, ref.components);
    EXPECT_EQ(s.holes, ref.holes);
    EXPECT_TRUE(s.birth[0] == births[0] && s.birth[1] == births[1]);
    EXPECT_TRUE(s.withdrawn.empty());
  }
}

// The nesting scan's rule on the closing ring: what decides is the nearest
// flagged ancestor, not the parent, and only at the levels the scan runs.
// With a lifetime of 3 the hole born at level 21 is flagged from 24 on, so
// at 21 the island's nearest flagged ancestor is the ring and its flag is
// withdrawn; no pixel enters and no lineage is first counted at 22 and 23,
// so there it stays; from 24 on the hole is between them. Without a
// threshold the scan never runs; with every record flagged from its first
// level the hole is flagged at 21 already.
TEST(TiledSignificanceRule, NearestFlaggedAncestorDecides) {
  struct Withdrawn {
    int32_t dim;
    uint64_t top_left;
    int32_t level;
    bool operator==(const Withdrawn&) const = default;
  };
  struct Case {
    Thresholds t;
    std::vector<Withdrawn> withdrawn;
  } cases[] = {{{0, 3}, {{0, 12, 21}}}, {{0, 0}, {}}, {{-3, 0}, {}}, {{0, -1}, {}}};
  const Plane p = ClosingRing();
  for (int32_t tile : {1, 2, 16}) {
    tiled::TiledEngine e;
    ASSERT_TRUE(tiled::AnalyzeTiled(e, p.pixels.data(), p.width, p.height, tile, 1));
    tiled::RecordLineage links;
    ASSERT_TRUE(tiled::LinkRecords(e, 1, &links));
    for (const Case& c : cases) {
      tiled::Significance s;
      tiled::FindSignificance(e, links, c.t.min_area, c.t.min_lifetime, true, 1, s);
      std::vector<Withdrawn> got;
      for (const tiled::Withdrawal& w : s.withdrawn) {
        const tiled::Records& r = (w.record & 1) == 0 ? e.dark_records : e.light_records;
        got.push_back({static_cast<int32_t>(w.record & 1), r.top_left[w.record >> 1], w.level});
      }
      EXPECT_TRUE(got == c.withdrawn)
          << "tile " << tile << ", min_area " << c.t.min_area << ", min_lifetime "
          << c.t.min_lifetime << ": " << got.size() << " withdrawn";
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::get<0>(info.param) + "_tile" + std::to_string(std::get<1>(info.param)) + "_threads" +
         std::to_string(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Synthetic, TiledSignificance,
                         ::testing::Combine(::testing::Values("noise", "few_levels", "binary",
                                                              "smooth", "one_row", "one_column",
                                                              "one_pixel", "two_rows", "ring",
                                                              "older_island", "growing_island",
                                                              "closing_ring", "closed_first",
                                                              "targets"),
                                            ::testing::Values(1, 2, 3, 7, 16, 64, 256),
                                            ::testing::Values(1, 2, 4)),
                         CaseName);
// The bundled images (a window of the largest) on a few tile sizes, 0 the default.
INSTANTIATE_TEST_SUITE_P(Bundled, TiledSignificance,
                         ::testing::Combine(::testing::Values("cell", "coins", "hubble"),
                                            ::testing::Values(7, 64, 0), ::testing::Values(1, 4)),
                         CaseName);

}  // namespace
}  // namespace toposweep

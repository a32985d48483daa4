// The tiled records' lineage links against the serial engine's. The serial
// side is what the selection's searches reach from a node at a level: over
// the predecessor links for a component, the successor links for a hole,
// through nodes without a record, keeping the relatives of the same dim and
// stopping each branch at the first node with one, one count per path. Both
// engines name a set at a level by (dim, level, first pixel): the serial
// side finds it from the pixel beside the node's origin edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/tiled/key.h"
#include "engine/tiled/links.h"
#include "engine/tiled_corpus.h"

namespace toposweep {
namespace {

using testing::Plane;
using Shape = std::array<int64_t, 6>;  // dim, area, moment_x, moment_y, length, corners

// A set at a level end, named as both engines can: dim, level, first pixel.
struct Key {
  int32_t dim, level;
  uint64_t first;
  friend auto operator<=>(const Key&, const Key&) = default;
};

// What the selection reads of a set at a level: its shape, its birth
// (component) or peak (hole), and its relatives at the level before
// (component) or after (hole), by first pixel, with their paths.
struct Facts {
  Shape shape;
  int32_t value;
  std::map<uint64_t, int64_t> relatives;
};
using FactsByKey = std::map<Key, Facts>;

// Per pixel, the first pixel of its set at the end of `level`: the dark set
// (8-connected, values below the level) or the light one (4-connected);
// kNoRecord for a light set that reaches the border and for pixels of the
// other tree.
std::vector<uint64_t> FirstPixels(const Plane& p, int32_t level, bool dark) {
  const size_t n = p.pixels.size();
  std::vector<uint64_t> first(n, tiled::kNoRecord);
  std::vector<uint8_t> seen(n, 0);
  std::vector<size_t> members;
  auto in = [&](size_t i) { return (p.pixels[i] < level) == dark; };
  for (size_t start = 0; start < n; ++start) {
    if (seen[start] || !in(start)) continue;
    members.assign(1, start);
    seen[start] = 1;
    bool border = false;
    for (size_t k = 0; k < members.size(); ++k) {
      const int32_t r = static_cast<int32_t>(members[k] / p.width),
                    c = static_cast<int32_t>(members[k] % p.width);
      border |= r == 0 || c == 0 || r == p.height - 1 || c == p.width - 1;
      for (int32_t dr = -1; dr <= 1; ++dr)
        for (int32_t dc = -1; dc <= 1; ++dc) {
          if ((dr == 0 && dc == 0) || (!dark && dr != 0 && dc != 0)) continue;
          const int32_t rr = r + dr, cc = c + dc;
          if (rr < 0 || cc < 0 || rr >= p.height || cc >= p.width) continue;
          const size_t j = static_cast<size_t>(rr) * p.width + cc;
          if (!seen[j] && in(j)) seen[j] = 1, members.push_back(j);
        }
    }
    if (!dark && border) continue;
    for (size_t m : members) first[m] = start;  // row-major: the first met is the first pixel
  }
  return first;
}

// The pixel beside a node's origin edge in its set at `level`: the dark one
// for a component, the light one for a hole; -1 when the edge does not part
// the two.
int64_t PixelBeside(const Plane& p, GridEdge origin, int32_t level, bool dark) {
  int32_t beside[2][2];
  PixelsBeside(origin, beside);
  int64_t found = -1;
  int sides_in = 0;
  for (const auto& [row, column] : beside) {
    const bool inside = row >= 0 && column >= 0 && row < p.height && column < p.width;
    const int64_t i = inside ? int64_t{row} * p.width + column : -1;
    const bool is_dark = inside && p.pixels[static_cast<size_t>(i)] < level;
    if (is_dark == dark) found = i, ++sides_in;
  }
  return sides_in == 1 ? found : -1;
}

// The relatives of `start` as the selection's search meets them, each at
// the level the link meets it, once per path. A node first seen at level 1
// stands for level 0 too; its relative there, itself at level 0, is left out.
std::map<LevelNode, int64_t> SerialRelatives(const Engine& e, const LevelNode& start, bool back) {
  std::map<LevelNode, int64_t> found;
  const int32_t dim = e.pool[start.node].dim;
  const LevelNode only = back ? PredA(e, start) : SuccB(e, start);
  if (only.node == start.node) {
    if (only.level > 0) found[only] = 1;
    return found;
  }
  std::vector<LevelNode> queue(1, start);
  for (size_t head = 0; head < queue.size(); ++head) {
    const LevelNode p = queue[head];
    if (!(p == start) && e.pool[p.node].info != 0) {
      ++found[p];
      continue;
    }
    const LevelNode links[2] = {back ? PredA(e, p) : SuccA(e, p), back ? PredB(e, p) : SuccB(e, p)};
    for (const LevelNode& r : links)
      if (r.node != 0 && e.pool[r.node].dim == dim) queue.push_back(r);
  }
  return found;
}

// The serial sweep's facts; each recorded node is named by the first pixel
// of its set, the same at both ends of its life.
FactsByKey Serial(const Plane& p) {
  Engine e;
  e.trace.verbosity = 0;
  e.trace.out = nullptr;
  ThresholdSweep(e, p.pixels.data(), p.width, p.height, 0, 0, nullptr, nullptr);
  const NodeId count = e.pool.Count();
  auto kept = [&](NodeId n) { return e.Node(n).info != 0 && IsDeterminedDim(e.Node(n).dim); };
  std::vector<std::vector<NodeId>> ends(257);  // per level, the nodes that begin or end there
  for (NodeId n = 1; n <= count; ++n) {
    if (!kept(n)) continue;
    ends[static_cast<size_t>(std::max(1, FirstLevel(e, n)))].push_back(n);
    if (LastLevel(e, n) > std::max(1, FirstLevel(e, n)))
      ends[static_cast<size_t>(LastLevel(e, n))].push_back(n);
  }
  std::vector<uint64_t> first(count + 1, tiled::kNoRecord);
  for (int32_t level = 1; level <= 256; ++level) {
    if (ends[static_cast<size_t>(level)].empty()) continue;
    const std::vector<uint64_t> firsts[2] = {FirstPixels(p, level, true),
                                             FirstPixels(p, level, false)};
    for (NodeId n : ends[static_cast<size_t>(level)]) {
      const bool dark = e.Node(n).dim == kComponentDim;
      const int64_t at = PixelBeside(p, Origin(e.Info(n)), level, dark);
      EXPECT_GE(at, 0) << "node " << n << ": its origin parts no set at level " << level;
      const uint64_t f = at < 0 ? tiled::kNoRecord : firsts[dark ? 0 : 1][static_cast<size_t>(at)];
      if (first[n] != tiled::kNoRecord) {
        EXPECT_EQ(first[n], f) << "node " << n;
      }
      first[n] = f;
    }
  }
  FactsByKey out;
  for (NodeId n = 1; n <= count; ++n) {
    if (!kept(n)) continue;
    const bool component = e.Node(n).dim == kComponentDim;
    const NodeView v = ViewLevel(e, AtLast(e, n));
    for (int32_t level = std::max(1, FirstLevel(e, n)); level <= LastLevel(e, n); ++level) {
      const LevelNode at{n, level};
      Facts& f = out[{v.dim, level, first[n]}];
      f.shape = {v.dim, v.area, v.moment_x, v.moment_y, v.length, v.corners};
      f.value = component ? v.birth_level : PeakAt(e, at);
      for (const auto& [r, paths] : SerialRelatives(e, at, component)) {
        EXPECT_EQ(r.level, level + (component ? -1 : 1)) << "node " << n << " at " << level;
        f.relatives[first[r.node]] += paths;
      }
    }
  }
  return out;
}

// The tiled facts: a record's relative is itself at the other levels of its
// life, and at its first (component) or last (hole) level the records its
// links name.
FactsByKey Tiled(const tiled::TiledEngine& e, const tiled::RecordLineage& lineage) {
  FactsByKey out;
  const tiled::Records* trees[2] = {&e.dark_records, &e.light_records};
  for (int32_t dim = 0; dim < 2; ++dim) {
    const tiled::Records& r = *trees[dim];
    const tiled::RecordLinks& links = dim == 0 ? lineage.predecessors : lineage.successors;
    for (size_t i = 0; i < r.Size(); ++i) {
      const tiled::Measure& m = r.shape[i];
      for (int32_t level = r.lo[i]; level <= r.hi[i]; ++level) {
        Facts& f = out[{dim, level, r.top_left[i]}];
        f.shape = {dim, m.area, m.moment_x, m.moment_y, m.length, m.corners};
        const bool linked = dim == 0 ? level == r.lo[i] : level == r.hi[i];
        f.value = dim == 0 ? lineage.birth[i] : linked ? lineage.peak[i] : level;
        if (!linked) f.relatives[r.top_left[i]] = 1;
        for (uint64_t k = links.start[i]; linked && k < links.start[i + 1]; ++k)
          f.relatives[r.top_left[links.to[k]]] += links.paths[k];
      }
    }
  }
  return out;
}

// How the tiled facts differ from the serial ones, counted, with the first
// difference of each kind described. Extra links are counted per dim.
struct Comparison {
  int64_t sets = 0, unmatched = 0, shapes = 0, peaks = 0, births = 0, birth_rule = 0;
  int64_t links = 0, missing = 0, paths = 0, extra[2] = {0, 0};
  std::string first_unmatched, first_peak, first_birth, first_missing, first_extra;
};

std::string Describe(const Plane& p, const Key& k) {
  return std::string(k.dim == 0 ? "component" : "hole") + " at level " + std::to_string(k.level) +
         " from (" + std::to_string(k.first / p.width) + "," + std::to_string(k.first % p.width) +
         ")";
}

void Note(int64_t& count, std::string& first, const std::string& what) {
  if (count++ == 0) first = what;
}

Comparison Compare(const Plane& p, const FactsByKey& want, const FactsByKey& got) {
  Comparison c;
  for (const auto& [key, w] : want) {
    ++c.sets;
    const Key before{key.dim, key.level + (key.dim == 0 ? -1 : 1), 0};
    auto relative = [&](uint64_t first) { return Key{before.dim, before.level, first}; };
    // The serial birth is the oldest of the predecessors', or the level itself.
    if (key.dim == 0) {
      int32_t birth = key.level;
      for (const auto& r : w.relatives) birth = std::min(birth, want.at(relative(r.first)).value);
      c.birth_rule += birth != w.value;
    }
    const auto it = got.find(key);
    if (it == got.end()) {
      Note(c.unmatched, c.first_unmatched, Describe(p, key));
      continue;
    }
    const Facts& g = it->second;
    c.shapes += g.shape != w.shape;
    if (g.value != w.value) {
      const std::string what =
          Describe(p, key) + ": " + std::to_string(g.value) + " for " + std::to_string(w.value);
      if (key.dim == 0)
        Note(c.births, c.first_birth, what);
      else
        Note(c.peaks, c.first_peak, what);
    }
    for (const auto& [first, paths] : w.relatives) {
      ++c.links;
      const auto r = g.relatives.find(first);
      if (r == g.relatives.end())
        Note(c.missing, c.first_missing,
             Describe(p, key) + " lacks " + Describe(p, relative(first)));
      else
        c.paths += r->second != paths;
    }
    for (const auto& [first, paths] : g.relatives) {
      if (w.relatives.contains(first)) continue;
      Note(c.extra[key.dim], c.first_extra,
           Describe(p, key) + " links " + Describe(p, relative(first)));
    }
  }
  c.unmatched += static_cast<int64_t>(got.size()) - (c.sets - c.unmatched);
  return c;
}

// An old dot inside a young ring whose gap, at the top, fills before the
// bridge below the dot does, both at one level: the dot lies in a hole of
// the ring when it joins, though it was outside at the level before.
Plane ClosedThenCrossed() {
  Plane p = testing::Uniform(7, 7, 255);
  for (int32_t i = 1; i <= 5; ++i) p.at(1, i) = p.at(5, i) = p.at(i, 1) = p.at(i, 5) = 1;
  p.at(3, 3) = 0;
  p.at(1, 3) = p.at(4, 3) = 2;
  return p;
}

// The same for a hole: an island ring inside a hole closes its gap, at the
// top, before a bridge below joins it to the frame around, both at one
// level: the ring's inside lies in the old hole, and the component around it
// holds the old hole's, but its boundary is the island's own.
Plane HoleClosedThenJoined() {
  Plane p = testing::Uniform(9, 10, 255);
  for (int32_t c = 0; c < 9; ++c) p.at(0, c) = p.at(9, c) = 0;
  for (int32_t r = 0; r < 10; ++r) p.at(r, 0) = p.at(r, 8) = 0;
  for (int32_t i = 2; i <= 6; ++i) p.at(2, i) = p.at(6, i) = p.at(i, 2) = p.at(i, 6) = 0;
  p.at(2, 4) = p.at(7, 4) = p.at(8, 4) = 1;
  return p;
}

// A plane drawn as rows of '#' (0), 'x' (1) and '.' (255), or their mirror
// image, its columns reversed.
Plane Drawn(const std::vector<std::string>& rows, bool mirrored) {
  Plane p = testing::Uniform(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size()), 255);
  for (int32_t r = 0; r < p.height; ++r)
    for (int32_t c = 0; c < p.width; ++c) {
      const char ch = rows[static_cast<size_t>(r)][static_cast<size_t>(mirrored ? p.width - 1 - c : c)];
      p.at(r, c) = ch == '#' ? 0 : ch == 'x' ? 1 : 255;
    }
  return p;
}

// A pixel that joins a ring and a dot and splits its region, the ring's ends
// at its left corners: its first side, the left one, cuts the outside off,
// so the dot lies in the ring's new hole when the bottom side joins it, and
// the dot's lineage ends. Mirrored, the bottom side joins the dot before the
// right side cuts the outside off: both lineages go on.
Plane CutThenJoined(bool mirrored) {
  return Drawn({".###.",
                "#...#",
                ".x#.#",
                "#...#",
                ".###."},
               mirrored);
}

// The same for a hole: in a frame's hole, a pixel touching the frame joins
// it to a ring whose ends touch the pixel's left corners. The left side cuts
// the pocket off the ring's outer boundary first, a new hole; mirrored, the
// ring has joined the frame when the right side cuts the pocket off the
// frame's hole boundary, which the pocket keeps.
Plane HoleCutThenJoined(bool mirrored) {
  return Drawn({"######",
                "#....#",
                "#.##.#",
                "#.#.x#",
                "#.##.#",
                "#....#",
                "######"},
               mirrored);
}

// The same in the unbounded region, the pixel's bottom-left corner touched
// by no dark pixel: its left side joins that corner to the frame, so the
// bottom side splits the frame's outer boundary and cuts the outside off
// before the right side joins the dot, whose lineage ends. Mirrored, the
// left side joins the dot first: both lineages go on.
Plane BareCornerCutThenJoined(bool mirrored) {
  return Drawn({"#####",
                "#...#",
                "#.#.#",
                ".x..#",
                "..###"},
               mirrored);
}

Plane Named(const std::string& name) {
  if (name == "noise") return testing::Noise(37, 29, 256, 1);
  if (name == "few_levels") return testing::Noise(41, 33, 4, 2);
  if (name == "binary") return testing::Noise(45, 31, 2, 3);
  if (name == "smooth") return testing::Smooth(70, 52, 3, 4);
  if (name == "one_row") return testing::Noise(203, 1, 256, 5);
  if (name == "one_column") return testing::Noise(1, 197, 5, 6);
  if (name == "one_pixel") return testing::Noise(1, 1, 256, 7);
  if (name == "ring") return testing::Ring();
  if (name == "closed_then_crossed") return ClosedThenCrossed();
  if (name == "hole_closed_then_joined") return HoleClosedThenJoined();
  if (name == "cut_then_joined" || name == "joined_then_cut") return CutThenJoined(name[0] == 'j');
  if (name == "hole_cut_then_joined" || name == "hole_joined_then_cut")
    return HoleCutThenJoined(name[5] == 'j');
  if (name == "bare_corner_cut_then_joined" || name == "bare_corner_joined_then_cut")
    return BareCornerCutThenJoined(name[12] == 'j');
  const Plane full = testing::Sample(name == "coins"  ? "coins.png"
                                     : name == "cell" ? "cell.png"
                                                      : "hubble_deep_field.jpg");
  if (name == "hubble")
    return testing::Crop(full, 0, 0, std::min(full.width, 160), std::min(full.height, 120));
  return full;
}

const FactsByKey& SerialOf(const std::string& name) {
  static std::map<std::string, FactsByKey> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, Serial(Named(name))).first;
  return it->second;
}

// A relative the whole-plane replays below keep, marked where a pixel on
// its way both joined sets and split its light region: there the order of
// the pixel's own sides decides, which the replays do not follow.
struct Carried {
  uint64_t first;
  bool undecided;
  friend auto operator<=>(const Carried&, const Carried&) = default;
};

using Case = std::tuple<std::string, int32_t, int32_t>;  // plane, tile size, threads

class TiledLinksEqualSerial : public ::testing::TestWithParam<Case> {};

TEST_P(TiledLinksEqualSerial, RelativesBirthsAndPeaks) {
  const auto& [name, tile, threads] = GetParam();
  const Plane p = Named(name);
  ASSERT_GT(p.pixels.size(), 0u);
  tiled::TiledEngine e;
  ASSERT_TRUE(tiled::AnalyzeTiled(e, p.pixels.data(), p.width, p.height, tile, threads));
  tiled::RecordLineage lineage;
  ASSERT_TRUE(tiled::LinkRecords(e, threads, &lineage));
  const Comparison c = Compare(p, SerialOf(name), Tiled(e, lineage));
  // The same sets at every level, with the same shapes and peaks.
  EXPECT_EQ(c.unmatched, 0) << c.first_unmatched;
  EXPECT_EQ(c.shapes, 0);
  EXPECT_EQ(c.peaks, 0) << c.first_peak;
  // Every serial relative is linked, by as many paths, and nothing else;
  // births follow from the links.
  EXPECT_EQ(c.missing, 0) << c.first_missing;
  EXPECT_EQ(c.paths, 0);
  EXPECT_EQ(c.extra[0] + c.extra[1], 0) << c.first_extra;
  EXPECT_EQ(c.birth_rule, 0);
  EXPECT_EQ(c.births, 0) << c.first_birth;
  std::printf(
      "%s: %lld sets, %lld serial links; extra links: %lld of components, %lld of holes%s%s\n",
      name.c_str(), static_cast<long long>(c.sets), static_cast<long long>(c.links),
      static_cast<long long>(c.extra[0]), static_cast<long long>(c.extra[1]),
      c.first_extra.empty() ? "" : ", first: ", c.first_extra.c_str());
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return std::get<0>(info.param) + "_tile" + std::to_string(std::get<1>(info.param)) + "_threads" +
         std::to_string(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(
    Synthetic, TiledLinksEqualSerial,
    ::testing::Combine(::testing::Values("noise", "few_levels", "binary", "smooth", "one_row",
                                         "one_column", "one_pixel", "ring", "closed_then_crossed",
                                         "hole_closed_then_joined", "cut_then_joined",
                                         "joined_then_cut", "hole_cut_then_joined",
                                         "hole_joined_then_cut", "bare_corner_cut_then_joined",
                                         "bare_corner_joined_then_cut"),
                       ::testing::Values(1, 2, 3, 7, 16, 64, 256), ::testing::Values(1, 4)),
    CaseName);
INSTANTIATE_TEST_SUITE_P(Bundled, TiledLinksEqualSerial,
                         ::testing::Combine(::testing::Values("coins", "cell", "hubble"),
                                            ::testing::Values(7, 64, 0), ::testing::Values(1, 2)),
                         CaseName);

// Many small planes drawn as the cell table's are (noise; runs of one level;
// frames around them, so holes nest), in batches of 100, each plane at one
// tile size: where a pixel joins sets and splits its region, its sides meet
// in every order.
class TiledLinksOnSmallPlanes : public ::testing::TestWithParam<int32_t> {};

TEST_P(TiledLinksOnSmallPlanes, EqualSerial) {
  std::mt19937 rng(static_cast<uint32_t>(GetParam()) + 1);
  for (int32_t n = 0; n < 100; ++n) {
    Plane p;
    SyntheticPlane(rng, n % kSyntheticKinds, &p.pixels, &p.width, &p.height);
    const int32_t tile = n % 2 == 0 ? 1 : 5;
    tiled::TiledEngine e;
    ASSERT_TRUE(tiled::AnalyzeTiled(e, p.pixels.data(), p.width, p.height, tile, 1));
    tiled::RecordLineage lineage;
    ASSERT_TRUE(tiled::LinkRecords(e, 1, &lineage));
    const Comparison c = Compare(p, Serial(p), Tiled(e, lineage));
    ASSERT_EQ(c.unmatched + c.shapes + c.peaks, 0) << "plane " << n;
    EXPECT_EQ(c.missing + c.paths, 0) << "plane " << n << ": " << c.first_missing;
    EXPECT_EQ(c.extra[0] + c.extra[1], 0) << "plane " << n << ": " << c.first_extra;
    EXPECT_EQ(c.births, 0) << "plane " << n << ": " << c.first_birth;
  }
}

INSTANTIATE_TEST_SUITE_P(Drawn, TiledLinksOnSmallPlanes, ::testing::Range(0, 30));

// Calls visit(j) for each pixel j of the plane next to pixel i: its 8
// neighbours, or its 4 when `eight` is false.
template <class Visit>
void ForEachNeighbour(const Plane& p, size_t i, bool eight, Visit visit) {
  const int32_t r = static_cast<int32_t>(i / p.width), c = static_cast<int32_t>(i % p.width);
  for (int32_t dr = -1; dr <= 1; ++dr)
    for (int32_t dc = -1; dc <= 1; ++dc) {
      if ((dr == 0 && dc == 0) || (!eight && dr != 0 && dc != 0)) continue;
      const int32_t rr = r + dr, cc = c + dc;
      if (rr >= 0 && cc >= 0 && rr < p.height && cc < p.width)
        visit(static_cast<size_t>(rr) * p.width + cc);
    }
}

// The rule the level ends miss, replayed pixel by pixel in rank order over
// the whole plane: a component's lineage leaves the components' when the
// pixel that joins it to others finds it in a hole of one of them, that is
// when the light region of the pixel, just before it, is bounded and the
// set holding the pixel above that region's first pixel is one of those the
// pixel joins. Per level, each component's predecessors are those of the
// level before, by first pixel, whose lineage stayed, each marked when a
// pixel on its way both joined sets and split its light region: there the
// order of the pixel's own sides decides (a component's boundary can end up
// part on the outer boundary, part on a new hole's), which the rule does not
// tell.
std::map<Key, std::vector<Carried>> ReplayedPredecessors(const Plane& p) {
  const size_t n = p.pixels.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return p.pixels[a] < p.pixels[b]; });
  std::vector<size_t> parent(n + 1);
  auto find = [&](size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  auto neighbours = [&](size_t i, bool eight, auto visit) { ForEachNeighbour(p, i, eight, visit); };
  // The light sets in descending rank (element n the outside): each pixel's
  // region just before it turns dark, its first pixel, bounded or not, and
  // whether the pixel splits it.
  std::vector<uint64_t> first(n + 1, UINT64_MAX), region_first(n);
  std::vector<uint8_t> in(n, 0), bounded(n), splits(n);
  for (size_t i = 0; i <= n; ++i) parent[i] = i;
  for (size_t k = n; k-- > 0;) {
    const size_t x = order[k];
    const int32_t r = static_cast<int32_t>(x / p.width), c = static_cast<int32_t>(x % p.width);
    std::vector<size_t> pieces;
    auto piece = [&](size_t y) {
      if (std::find(pieces.begin(), pieces.end(), find(y)) == pieces.end())
        pieces.push_back(find(y));
    };
    neighbours(x, false, [&](size_t y) {
      if (in[y]) piece(y);
    });
    if (r == 0 || c == 0 || r == p.height - 1 || c == p.width - 1) piece(n);
    splits[x] = pieces.size() >= 2;
    in[x] = 1;
    first[x] = x;
    for (size_t y : pieces) {
      const size_t root = find(x);
      if (root == y) continue;
      parent[root] = y;
      first[y] = std::min(first[root], first[y]);
    }
    bounded[x] = find(x) != find(n);
    region_first[x] = first[find(x)];
  }
  // The dark sets in ascending rank, each with the components of the level
  // before whose lineage it still carries.
  for (size_t i = 0; i <= n; ++i) parent[i] = i;
  std::fill(in.begin(), in.end(), 0);
  std::fill(first.begin(), first.end(), UINT64_MAX);
  std::vector<std::vector<Carried>> carried(n);
  std::map<Key, std::vector<Carried>> out;
  size_t k = 0;
  for (int32_t level = 1; level <= 256; ++level) {
    for (size_t x = 0; x < n; ++x)
      if (in[x] && find(x) == x) carried[x].assign(1, {first[x], false});
    for (; k < n && p.pixels[order[k]] == level - 1; ++k) {
      const size_t x = order[k];
      std::vector<size_t> joined;
      neighbours(x, true, [&](size_t y) {
        if (in[y] && std::find(joined.begin(), joined.end(), find(y)) == joined.end())
          joined.push_back(find(y));
      });
      size_t around = SIZE_MAX;
      if (bounded[x]) {
        const size_t above = region_first[x] - static_cast<size_t>(p.width);
        if (std::find(joined.begin(), joined.end(), find(above)) != joined.end())
          around = find(above);
      }
      const bool undecided = joined.size() >= 2 && splits[x];
      in[x] = 1;
      first[x] = x;
      carried[x].clear();
      for (size_t y : joined) {
        if (around != SIZE_MAX && y != around) carried[y].clear();
        for (Carried d : carried[y]) carried[x].push_back({d.first, d.undecided || undecided});
        carried[y].clear();
        first[x] = std::min(first[x], first[y]);
        parent[y] = x;
      }
    }
    for (size_t x = 0; x < n; ++x)
      if (in[x] && find(x) == x && level > 1) {
        std::vector<Carried> d = carried[x];
        std::sort(d.begin(), d.end());
        out[{0, level, first[x]}] = d;
      }
  }
  return out;
}

// That rule is the serial lineage's: at every level, every component's
// predecessors are the ones the replay keeps, but where a pixel on the way
// left the rule undecided.
TEST(TiledLinks, ALineageLeavesWhereItsComponentJoinsThroughAHole) {
  for (const std::string name :
       {"closed_then_crossed", "binary", "few_levels", "noise", "coins", "cell", "hubble"}) {
    const Plane p = Named(name);
    const FactsByKey& want = SerialOf(name);
    int64_t components = 0, differ = 0, undecided = 0, undecided_differ = 0;
    std::string first;
    for (const auto& [key, kept] : ReplayedPredecessors(p)) {
      const auto it = want.find(key);
      ASSERT_NE(it, want.end()) << name << ": " << Describe(p, key);
      std::vector<uint64_t> serial, all, sure;
      for (const auto& r : it->second.relatives) serial.push_back(r.first);
      for (const Carried& d : kept) {
        all.push_back(d.first);
        if (!d.undecided) sure.push_back(d.first);
      }
      std::sort(all.begin(), all.end());
      ++components;
      undecided += all.size() != sure.size();
      // A serial predecessor the replay lacks, or one it keeps while sure
      // that the serial lineage lacks, is a difference.
      bool differs = false;
      for (uint64_t d : serial) differs |= !std::binary_search(all.begin(), all.end(), d);
      for (uint64_t d : sure) differs |= !std::binary_search(serial.begin(), serial.end(), d);
      undecided_differ += serial != all && !differs;
      if (differs && differ++ == 0) first = Describe(p, key);
    }
    EXPECT_EQ(differ, 0) << name << ": " << first << "; of " << components;
    std::printf("%s: %lld components, %lld met an undecided pixel, %lld of them differ\n",
                name.c_str(), static_cast<long long>(components), static_cast<long long>(undecided),
                static_cast<long long>(undecided_differ));
  }
}

// The same for holes, over the light tree read in serial order: a pixel
// that turns dark ends its region's state and leaves the pieces, the states
// of the tree below it. A hole's boundary goes on into every piece when the
// pixel joins the set around the region (the set holding the pixel above its
// first pixel); else only into the piece that keeps the region's first
// pixel, the others being the new holes of an island. Per level, each hole's
// successors are the holes of the level after that carry its boundary, by
// first pixel, marked undecided where a pixel on the way both joined sets
// and split its region.
std::map<Key, std::vector<Carried>> ReplayedSuccessors(const Plane& p) {
  const size_t n = p.pixels.size();
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return p.pixels[a] < p.pixels[b]; });
  std::vector<size_t> rank_of(n + 1, n);  // the outside's state never ends
  for (size_t k = 0; k < n; ++k) rank_of[order[k]] = k;
  std::vector<size_t> parent(n + 1);
  auto find = [&](size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  };
  auto neighbours = [&](size_t i, bool eight, auto visit) { ForEachNeighbour(p, i, eight, visit); };
  // The light tree: state x (pixel x's insertion, n the outside) with its
  // first pixel, bounded or not, and the states below it.
  std::vector<uint64_t> first(n + 1, UINT64_MAX), state_first(n + 1, UINT64_MAX);
  std::vector<size_t> latest(n + 1), above_state(n + 1, SIZE_MAX);
  std::vector<std::vector<size_t>> below(n + 1);
  std::vector<uint8_t> in(n, 0), bounded(n + 1, 0);
  for (size_t i = 0; i <= n; ++i) parent[i] = latest[i] = i;
  for (size_t k = n; k-- > 0;) {
    const size_t x = order[k];
    const int32_t r = static_cast<int32_t>(x / p.width), c = static_cast<int32_t>(x % p.width);
    std::vector<size_t> pieces;
    auto piece = [&](size_t y) {
      if (std::find(pieces.begin(), pieces.end(), find(y)) == pieces.end())
        pieces.push_back(find(y));
    };
    neighbours(x, false, [&](size_t y) {
      if (in[y]) piece(y);
    });
    if (r == 0 || c == 0 || r == p.height - 1 || c == p.width - 1) piece(n);
    in[x] = 1;
    first[x] = x;
    for (size_t y : pieces) {
      below[x].push_back(latest[y]);
      above_state[latest[y]] = x;
      const size_t root = find(x);
      parent[root] = y;
      first[y] = std::min(first[root], first[y]);
    }
    latest[find(x)] = x;
    bounded[x] = find(x) != find(n);
    state_first[x] = first[find(x)];
  }
  // The dark sets in ascending rank; per state its carried hole boundary,
  // set this level (stamp) or else its own as a hole of the level before.
  for (size_t i = 0; i <= n; ++i) parent[i] = i;
  std::fill(in.begin(), in.end(), 0);
  std::vector<std::vector<Carried>> carried(n + 1);
  std::vector<int32_t> stamp(n + 1, 0);
  auto carried_by = [&](size_t state, int32_t level) {
    if (stamp[state] != level) {
      carried[state].clear();
      if (bounded[state]) carried[state].push_back({state_first[state], false});
      stamp[state] = level;
    }
    return carried[state];
  };
  std::map<Key, std::vector<Carried>> out;
  size_t k = 0;
  for (int32_t level = 1; level <= 256; ++level) {
    for (; k < n && p.pixels[order[k]] == level - 1; ++k) {
      const size_t x = order[k];
      std::vector<size_t> joined;
      neighbours(x, true, [&](size_t y) {
        if (in[y] && std::find(joined.begin(), joined.end(), find(y)) == joined.end())
          joined.push_back(find(y));
      });
      bool around = false;
      if (bounded[x]) {
        const size_t a = find(state_first[x] - static_cast<size_t>(p.width));
        around = std::find(joined.begin(), joined.end(), a) != joined.end();
      }
      const bool undecided = joined.size() >= 2 && below[x].size() >= 2;
      std::vector<Carried> from = carried_by(x, level);
      for (Carried& c : from) c.undecided |= undecided;
      for (size_t y : below[x]) {
        stamp[y] = level;
        carried[y].clear();
        if (around || state_first[y] == state_first[x]) carried[y] = from;
      }
      in[x] = 1;
      for (size_t y : joined) parent[y] = x;
    }
    // The holes at the level's end: the states that began by it and go on past it.
    for (size_t y = 0; y < n && level > 1; ++y) {
      const size_t up = above_state[y];
      if (!bounded[y] || rank_of[y] < k || (up != SIZE_MAX && rank_of[up] >= k)) continue;
      for (const Carried& c : carried_by(y, level))
        out[{1, level - 1, c.first}].push_back({state_first[y], c.undecided});
    }
  }
  for (auto& [key, list] : out) std::sort(list.begin(), list.end());
  return out;
}

// That rule is the serial lineage's: every hole's successors are the holes
// the replay finds carrying its boundary, but where a pixel on the way left
// the rule undecided.
TEST(TiledLinks, AHoleGoesOnIntoThePiecesItsEnclosingSetCloses) {
  for (const std::string name :
       {"hole_closed_then_joined", "binary", "few_levels", "noise", "coins", "cell", "hubble"}) {
    const Plane p = Named(name);
    const FactsByKey& want = SerialOf(name);
    int64_t holes = 0, differ = 0, undecided = 0, undecided_differ = 0;
    std::string first;
    const std::map<Key, std::vector<Carried>> replayed = ReplayedSuccessors(p);
    for (const auto& [key, facts] : want) {
      if (key.dim != 1 || key.level == 256) continue;
      const auto it = replayed.find(key);
      const std::vector<Carried> none;
      const std::vector<Carried>& kept = it == replayed.end() ? none : it->second;
      std::vector<uint64_t> serial, all, sure;
      for (const auto& r : facts.relatives) serial.push_back(r.first);
      for (const Carried& d : kept) {
        all.push_back(d.first);
        if (!d.undecided) sure.push_back(d.first);
      }
      ++holes;
      undecided += all.size() != sure.size();
      bool differs = false;
      for (uint64_t d : serial) differs |= !std::binary_search(all.begin(), all.end(), d);
      for (uint64_t d : sure) differs |= !std::binary_search(serial.begin(), serial.end(), d);
      undecided_differ += serial != all && !differs;
      if (differs && differ++ == 0) {
        first = Describe(p, key) + " serial";
        for (uint64_t d : serial) first += " " + std::to_string(d);
        first += " replay";
        for (uint64_t d : all) first += " " + std::to_string(d);
      }
    }
    EXPECT_EQ(differ, 0) << name << ": " << first << "; of " << holes;
    std::printf("%s: %lld holes, %lld met an undecided pixel, %lld of them differ\n", name.c_str(),
                static_cast<long long>(holes), static_cast<long long>(undecided),
                static_cast<long long>(undecided_differ));
  }
}

// The two orders within a level that the level ends cannot tell: on each
// plane the level ends alone would give one more relative, the one named;
// the links have none, at every tile size.
TEST(TiledLinks, ALevelsOrderDropsWhatItsEndsWouldKeep) {
  const std::vector<std::tuple<std::string, int32_t, std::string>> cases = {
      {"closed_then_crossed", 0, "component at level 3 from (1,1)"},
      {"hole_closed_then_joined", 1, "hole at level 1 from (1,1)"}};
  for (const auto& [name, dim, set] : cases)
    for (const int32_t tile : {1, 2, 3, 7, 0}) {
      const Plane p = Named(name);
      tiled::TiledEngine e;
      ASSERT_TRUE(tiled::AnalyzeTiled(e, p.pixels.data(), p.width, p.height, tile, 1));
      tiled::RecordLineage lineage;
      ASSERT_TRUE(tiled::LinkRecords(e, 1, &lineage));
      const FactsByKey got = Tiled(e, lineage);
      const Comparison c = Compare(p, SerialOf(name), got);
      EXPECT_EQ(c.extra[0] + c.extra[1], 0) << name << " tile " << tile << ": " << c.first_extra;
      EXPECT_EQ(c.missing + c.paths + c.unmatched + c.shapes + c.peaks + c.births, 0) << name;
      // The set named links nothing from (3,3), the dot or the ring's inside.
      const Key key{dim, dim == 0 ? 3 : 1, 1 * static_cast<uint64_t>(p.width) + 1};
      ASSERT_EQ(Describe(p, key), set);
      ASSERT_TRUE(got.contains(key)) << set;
      EXPECT_FALSE(got.at(key).relatives.contains(3 * static_cast<uint64_t>(p.width) + 3))
          << name << " tile " << tile;
    }
}

// Where one pixel both joins sets and splits its region, the order of its
// sides decides, and a plane and its mirror image differ: the dot's lineage
// goes on into the component of level 2 (from (0,1)) only when the bottom
// side joins it before a side cuts the outside off; the pocket (its first
// pixel at (3,3), or (3,2) mirrored) carries the frame's hole of level 1
// (from (1,1)) only when the ring joined the frame before a side cut the
// pocket off; in the unbounded region, the dot at (2,2) goes on into the
// frame's component of level 2 (from (0,0)) only when it is joined before
// the bottom side, its left corner joined to the frame by the left side,
// cuts the outside off. The serial lineage says so, and the links at every
// tile size.
TEST(TiledLinks, ThePixelsSidesOrderDecidesWhereItJoinsAndSplits) {
  struct Pinned {
    std::string plane;
    Key set;
    uint64_t relative;
    bool linked;
  };
  const Pinned cases[] = {{"cut_then_joined", {0, 2, 1}, 2 * 5 + 2, false},
                          {"joined_then_cut", {0, 2, 1}, 2 * 5 + 2, true},
                          {"hole_cut_then_joined", {1, 1, 7}, 3 * 6 + 3, false},
                          {"hole_joined_then_cut", {1, 1, 7}, 3 * 6 + 2, true},
                          {"bare_corner_cut_then_joined", {0, 2, 0}, 2 * 5 + 2, false},
                          {"bare_corner_joined_then_cut", {0, 2, 0}, 2 * 5 + 2, true}};
  for (const Pinned& pin : cases) {
    const Plane p = Named(pin.plane);
    const FactsByKey& want = SerialOf(pin.plane);
    ASSERT_TRUE(want.contains(pin.set)) << pin.plane;
    EXPECT_EQ(want.at(pin.set).relatives.contains(pin.relative), pin.linked) << pin.plane;
    for (const int32_t tile : {1, 2, 3, 7, 0}) {
      tiled::TiledEngine e;
      ASSERT_TRUE(tiled::AnalyzeTiled(e, p.pixels.data(), p.width, p.height, tile, 1));
      tiled::RecordLineage lineage;
      ASSERT_TRUE(tiled::LinkRecords(e, 1, &lineage));
      const FactsByKey got = Tiled(e, lineage);
      ASSERT_TRUE(got.contains(pin.set)) << pin.plane;
      EXPECT_EQ(got.at(pin.set).relatives.contains(pin.relative), pin.linked)
          << pin.plane << " tile " << tile;
    }
  }
}

// A lineage keeps its arrays from one engine to the next: planes of other
// sizes in turn leave it as a fresh one; an engine with no analysis is refused.
TEST(TiledLinks, ReusedGivesTheFreshResultAndNoAnalysisIsRefused) {
  tiled::RecordLineage reused;
  for (const auto& [name, tile] : std::vector<std::pair<std::string, int32_t>>{
           {"coins", 64}, {"one_row", 3}, {"binary", 7}, {"ring", 1}}) {
    const Plane p = Named(name);
    tiled::TiledEngine e;
    ASSERT_TRUE(tiled::AnalyzeTiled(e, p.pixels.data(), p.width, p.height, tile, 2));
    tiled::RecordLineage fresh;
    ASSERT_TRUE(tiled::LinkRecords(e, 2, &reused));
    ASSERT_TRUE(tiled::LinkRecords(e, 1, &fresh));
    EXPECT_EQ(reused.predecessors.start, fresh.predecessors.start) << name;
    EXPECT_EQ(reused.predecessors.to, fresh.predecessors.to) << name;
    EXPECT_EQ(reused.successors.start, fresh.successors.start) << name;
    EXPECT_EQ(reused.successors.to, fresh.successors.to) << name;
    EXPECT_EQ(reused.birth, fresh.birth) << name;
    EXPECT_EQ(reused.peak, fresh.peak) << name;
  }
  tiled::TiledEngine none;
  EXPECT_FALSE(tiled::LinkRecords(none, 1, &reused));
  EXPECT_TRUE(reused.predecessors.to.empty() && reused.birth.empty() && reused.peak.empty());
}

}  // namespace
}  // namespace toposweep

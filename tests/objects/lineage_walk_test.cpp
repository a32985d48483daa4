// The rules of an object's own lineage: where it goes on, where it ends, and
// which of its nodes each place measures, under both selections.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "objects/aggregation.h"
#include "objects/lineage_graph.h"
#include "objects/lineages.h"
#include "objects/outline_node.h"
#include "objects/selection.h"

namespace toposweep {
namespace {

// dim, last level and |area| of a measured node.
using Measured = std::tuple<int32_t, int32_t, int64_t>;

// A 6 x 6 plane of `field` with the given pixels (row, column, value).
struct Pixel {
  int32_t row, column;
  uint8_t value;
};
std::vector<uint8_t> Plane(uint8_t field, const std::vector<Pixel>& pixels) {
  std::vector<uint8_t> plane(36, field);
  for (const Pixel& p : pixels) plane[static_cast<size_t>(p.row) * 6 + p.column] = p.value;
  return plane;
}

Measured Of(const LineageGraph& g, const GraphAt& n) {
  const GraphView v = ViewAt(g, n);
  return {v.dim, v.last_level, std::llabs(v.area)};
}

// The host's selection at min_area 1 (and min_lifetime), each object measured at `at`, and the
// lineage rules' objects (unfiltered) of the given birth level (dark) or
// peak (light), sorted.
struct Walked {
  std::vector<Measured> host, lineage;
};
Walked Walk(const std::vector<uint8_t>& plane, OutlineAt at, int32_t dim, int32_t appears,
            int32_t min_lifetime) {
  Engine e;
  int32_t components = 0, holes = 0;
  ThresholdSweep(e, plane.data(), 6, 6, 1, 0, &components, &holes);
  ExportedGraph g = GraphOf(e);
  AggregateHoles(g);
  Walked w;
  std::vector<GraphAt> selected;
  SelectionContext ctx{.min_area = 1, .min_lifetime = min_lifetime, .objects = &selected};
  SelectObjects(g, ctx);
  for (const GraphAt& n : selected) {
    if (g.dim[n.row] == dim) w.host.push_back(Of(g, OutlineNode(g, n, at)));
  }
  LineageEnds ends(g);
  ends.MarkParentsInRange(g, 1, g.Rows() + 1);
  std::vector<KeyedObject> found;
  SelectLineagesInRange(g, {}, {at, 10}, ends, 1, g.Rows() + 1, &found);
  for (const KeyedObject& o : found) {
    const GraphView v = ViewAt(g, o.at);
    if (v.dim == dim && (dim == 0 ? v.birth_level : v.peak_level) == appears)
      w.lineage.push_back(Of(g, o.at));
  }
  std::sort(w.host.begin(), w.host.end());
  std::sort(w.lineage.begin(), w.lineage.end());
  return w;
}

TEST(LineageWalk, WhereALineageGoesOnAndWhatEachPlaceMeasures) {
  struct Case {
    const char* what;
    std::vector<uint8_t> plane;
    int32_t dim, appears;
    OutlineAt at;
    std::vector<Measured> host, lineage;
    // The host's selection finds a hole only where its run of significant
    // nodes ends on the list: not at its last level, which the filled cell
    // takes off, but min_lifetime levels below its peak.
    int32_t host_lifetime = 0;
  };
  // Under the lineage rules the field, flooded at 256, is one more lineage of
  // the blobs' birth.
  const Measured flood{0, 256, 36};
  // Dark blobs appear at level 10 in a field that floods at 256; half way is
  // (10 + 255) / 2 = 132.
  const auto one_grows_by_one = Plane(255, {{2, 2, 9}, {2, 3, 10}});
  const auto two_grow_by_two = Plane(255, {{2, 2, 9}, {2, 3, 9}, {3, 2, 10}, {3, 3, 10}});
  const auto one_joined_by_three = Plane(255, {{2, 2, 9}, {2, 3, 10}, {3, 2, 10}, {3, 3, 10}});
  // A lone pixel and a pair of one birth, joined at level 21 by a pixel between them.
  const auto two_of_one_birth = Plane(255, {{1, 1, 9}, {1, 3, 9}, {1, 4, 9}, {1, 2, 20}});
  // A light pair in a dark field: it appears at its peak, 250, and grows down
  // to level 1; half way is 125.
  const auto light_pair = Plane(0, {{2, 2, 250}, {2, 3, 249}});
  const Case cases[] = {
      {"what joins equals the parts: it goes on (half)",
       one_grows_by_one,
       0,
       10,
       OutlineAt::kHalf,
       {{0, 132, 2}},
       {{0, 132, 2}, flood}},
      {"what joins equals the parts: it goes on (end)",
       one_grows_by_one,
       0,
       10,
       OutlineAt::kEnd,
       {{0, 255, 2}},
       {{0, 255, 2}, flood}},
      {"start is where the run begins, or where the lineage appears",
       one_grows_by_one,
       0,
       10,
       OutlineAt::kStart,
       {{0, 10, 1}},
       {{0, 10, 1}, flood}},
      {"two joined by two (half)",
       two_grow_by_two,
       0,
       10,
       OutlineAt::kHalf,
       {{0, 132, 4}},
       {{0, 132, 4}, flood}},
      {"two joined by two (end)",
       two_grow_by_two,
       0,
       10,
       OutlineAt::kEnd,
       {{0, 255, 4}},
       {{0, 255, 4}, flood}},
      // More than the parts joins: the lone pixel ends, and what it went
      // into is a lineage of its own under the lineage rules.
      {"one joined by three ends (half)",
       one_joined_by_three,
       0,
       10,
       OutlineAt::kHalf,
       {{0, 10, 1}},
       {{0, 10, 1}, {0, 132, 4}, flood}},
      {"one joined by three ends (end)",
       one_joined_by_three,
       0,
       10,
       OutlineAt::kEnd,
       {{0, 10, 1}},
       {{0, 10, 1}, {0, 255, 4}, flood}},
      // The larger part goes on; the host's walk from the smaller one follows
      // it there, the lineage rules end the smaller one where it joined.
      {"two of one birth (half)",
       two_of_one_birth,
       0,
       10,
       OutlineAt::kHalf,
       {{0, 132, 4}, {0, 132, 4}},
       {{0, 15, 1}, {0, 132, 4}, flood}},
      {"two of one birth (end)",
       two_of_one_birth,
       0,
       10,
       OutlineAt::kEnd,
       {{0, 255, 4}, {0, 255, 4}},
       {{0, 20, 1}, {0, 255, 4}, flood}},
      {"a light pair (half)",
       light_pair,
       1,
       250,
       OutlineAt::kHalf,
       {{1, 125, 2}},
       {{1, 125, 2}},
       5},
      {"a light pair (end)", light_pair, 1, 250, OutlineAt::kEnd, {{1, 1, 2}}, {{1, 1, 2}}, 5},
  };
  for (const Case& c : cases) {
    const Walked w = Walk(c.plane, c.at, c.dim, c.appears, c.host_lifetime);
    EXPECT_EQ(w.host, c.host) << c.what;
    EXPECT_EQ(w.lineage, c.lineage) << c.what;
  }
}

// The lineages partition the nodes: every node at a level with a record lies
// on exactly one, whatever the image.
TEST(LineageWalk, EveryNodeLiesOnOneLineage) {
  uint32_t seed = 12345;
  for (int trial = 0; trial < 20; ++trial) {
    std::vector<uint8_t> plane(24 * 17);
    for (uint8_t& v : plane) v = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
    Engine e;
    int32_t components = 0, holes = 0;
    ThresholdSweep(e, plane.data(), 24, 17, 0, 0, &components, &holes);
    ExportedGraph g = GraphOf(e);
    AggregateHoles(g);
    LineageEnds ends(g);
    ends.MarkParentsInRange(g, 1, g.Rows() + 1);
    LineageWalk walk(g);
    std::vector<int32_t> seen(g.Rows() + 1, 0);
    size_t nodes = 0;
    std::vector<GraphAt> lineage;
    for (GraphRow n = 1; n <= g.Rows(); ++n) {
      if (LeavingLevel(g, n) < 0) continue;
      ++nodes;
      if (ends.GoesOn(n)) continue;
      LineageEndingAt(g, walk, n, &lineage);
      ASSERT_FALSE(lineage.empty());
      for (size_t i = 1; i < lineage.size(); ++i)
        ASSERT_LT(lineage[i - 1].level, lineage[i].level) << "trial " << trial;
      GraphRow last = 0;
      for (const GraphAt& at : lineage) {
        if (at.row != last) ++seen[at.row];
        last = at.row;
      }
    }
    size_t once = 0;
    for (GraphRow n = 1; n <= g.Rows(); ++n) {
      if (LeavingLevel(g, n) < 0) continue;
      EXPECT_EQ(seen[n], 1) << "trial " << trial << ", node " << n;
      once += seen[n] == 1;
    }
    EXPECT_EQ(once, nodes);
  }
}

// PlaceOnLineage over hand-made lineages: one node per level, of the given
// areas from level `first` on.
TEST(PlaceOnLineage, StableIsTheLeastRelativeChangeBetweenHalfAndTheEnd) {
  // A dark speck of 3 pixels from level 10 to 19 (as still as can be, but
  // nearer where it appears than half way), a fast growth to level 29, then a
  // slow one to its end at 40: half way is (10 + 40) / 2 = 25.
  std::vector<int64_t> dark;
  for (int32_t level = 10; level <= 40; ++level)
    dark.push_back(level < 20 ? 3 : level < 30 ? 3 + 10 * (level - 19) : 103 + (level - 29));
  // A light object from its peak 40 down to 10, growing fast from 40 to 31
  // and slowly below: stored from level 10 up.
  std::vector<int64_t> light;
  for (int32_t level = 10; level <= 40; ++level)
    light.push_back(level <= 30 ? -(200 + (30 - level)) : -(200 - 15 * (level - 30)));
  struct Case {
    const char* what;
    int32_t dim;
    const std::vector<int64_t>* areas;
    int32_t appears;
    OutlineAt at;
    int32_t delta, level;
  };
  const Case cases[] = {
      {"dark: the slow growth, at the largest relative stillness", 0, &dark, 10, OutlineAt::kStable,
       3, 37},
      {"dark: no level has delta room either side: half", 0, &dark, 10, OutlineAt::kStable, 16, 25},
      {"dark: a delta below 1 is half", 0, &dark, 10, OutlineAt::kStable, 0, 25},
      {"dark half", 0, &dark, 10, OutlineAt::kHalf, 3, 25},
      {"dark start: where it appears", 0, &dark, 10, OutlineAt::kStart, 3, 10},
      {"dark end", 0, &dark, 10, OutlineAt::kEnd, 3, 40},
      {"light: the slow growth below half, the lowest level on a tie", 1, &light, 40,
       OutlineAt::kStable, 3, 13},
      {"light half", 1, &light, 40, OutlineAt::kHalf, 3, 25},
      {"light start: its peak", 1, &light, 40, OutlineAt::kStart, 3, 40},
      {"light end: its lowest level", 1, &light, 40, OutlineAt::kEnd, 3, 10},
  };
  for (const Case& c : cases) {
    Engine e;
    std::vector<LevelNode> nodes;
    int32_t level = 10;
    for (const int64_t area : *c.areas) {
      const NodeId n = AddNode(e, {.dim = c.dim, .area = area, .last_level = level});
      nodes.push_back({n, level++});
    }
    const ExportedGraph g = GraphOf(e);
    std::vector<GraphAt> lineage;
    for (const LevelNode& n : nodes) lineage.push_back(RowAt(g, n));
    EXPECT_EQ(PlaceOnLineage(g, lineage, c.appears, c.at, c.delta).level, c.level) << c.what;
  }
}

}  // namespace
}  // namespace toposweep

// The engine takes shortcuts only where no trace shows them (lookups that
// start from the live node, splits that walk the shorter cycle, no nodes for
// new vertices or for a cell's own square, one node for a cycle across the
// levels it lives through unchanged, nodes made and superseded within a
// level folded into one). With the full trace on it works literally; both
// ways must leave what the objects stage can see the same: the nodes at the
// levels they lived through, in list order, with their values, their anchors
// and the relatives their lineage reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "objects/lineage_graph.h"
#include "engine/sweep_driver.h"
#include "objects/anchor.h"

namespace toposweep {
namespace {

using testing::Plane;
using testing::RandomPlane;

// Every node at every level it stands for, in current-list order.
std::vector<LevelNode> Levels(const Engine& e) {
  std::vector<std::pair<uint64_t, LevelNode>> keyed;
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    if (e.Node(n).info == 0) continue;
    for (int32_t level = FirstLevel(e, n); level <= LastLevel(e, n); ++level)
      keyed.push_back({ListKey(e, {n, level}), {n, level}});
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LevelNode> out;
  for (const auto& [key, at] : keyed) out.push_back(at);
  return out;
}

using Index = std::map<std::pair<NodeId, int32_t>, int64_t>;

int64_t Position(const Index& index, const LevelNode& at) {
  const auto it = index.find({at.node, at.level});
  return it == index.end() ? 0 : it->second;
}

// The nodes at a level that lineage links of `dim` lead to from `at`,
// through nodes without a record only, sorted, as positions in the list of
// levels: what a lineage search from it or a hole aggregation can meet.
std::vector<int64_t> Relatives(const Engine& e, const Index& index, const LevelNode& at,
                               int32_t dim, bool successors) {
  std::vector<int64_t> found;
  std::vector<LevelNode> queue{at};
  for (size_t head = 0; head < queue.size(); ++head) {
    const LevelNode p = queue[head];
    if (!(p == at) && e.Node(p.node).info != 0) {
      found.push_back(Position(index, p));
      continue;
    }
    const LevelNode links[2] = {successors ? SuccA(e, p) : PredA(e, p),
                                successors ? SuccB(e, p) : PredB(e, p)};
    for (const LevelNode& r : links) {
      if (r.node != 0 && e.Node(r.node).dim == dim) queue.push_back(r);
    }
  }
  std::sort(found.begin(), found.end());
  found.push_back(-1);
  return found;
}

// What the objects stage can see, the flags only where it reads them.
std::vector<int64_t> Snapshot(const Engine& e, bool flags_read) {
  const std::vector<LevelNode> levels = Levels(e);
  Index index;
  for (size_t i = 0; i < levels.size(); ++i) index[{levels[i].node, levels[i].level}] = 1 + i;
  // The list's counts by dim are the trace's, which counts the literal nodes.
  std::vector<int64_t> v = {e.significant_count[0], e.significant_count[1], e.b0, e.b1};
  // Anchors are found on the lineage graph the objects stage receives.
  const ExportedGraph g = GraphOf(e);
  std::vector<GraphRow> row_of(size_t{e.pool.Count()} + 1, 0);
  for (GraphRow r = 1; r <= g.Rows(); ++r) row_of[g.source[r]] = r;
  for (const LevelNode& at : levels) {
    const GraphAt anchor = FindAnchorNode(g, {row_of[at.node], at.level});
    const NodeView i = ViewLevel(e, at);
    v.insert(v.end(), {i.dim, i.birth_level, i.last_level, i.length, i.corners, i.area,
                       i.moment_x, i.moment_y, i.sum_area, i.sum_moment_x, i.sum_moment_y,
                       i.origin.x, i.origin.y, i.origin.dx, i.origin.dy, i.listed, i.live,
                       i.peak_level, Position(index, {g.source[anchor.row], anchor.level})});
    if (flags_read) v.push_back(FlagAt(e, at));
    // Lineage searches and hole aggregation follow links of the start's dim.
    for (bool successors : {false, true}) {
      const std::vector<int64_t> r = Relatives(e, index, at, i.dim, successors);
      v.insert(v.end(), r.begin(), r.end());
    }
  }
  return v;
}

// By default filters above 0 refilter every node the objects stage reads,
// as an analysis does: the sweep's flags go unread, and the engine leaves
// them. Otherwise the flags are compared too, level by level.
std::vector<int64_t> SweepAt(const Plane& p, int32_t verbosity, int32_t area, int32_t life,
                             bool flags_read = false) {
  Engine e;
  e.trace.verbosity = verbosity;
  e.trace.out = nullptr;
  e.trace.pause_in = nullptr;
  e.trace.key_pause = false;
  e.flags_refiltered = !flags_read && (area > 0 || life > 0);
  int32_t comps, holes;
  ThresholdSweep(e, p.pixels.data(), p.width, p.height, area, life, &comps, &holes);
  return Snapshot(e, !e.flags_refiltered);
}

// A ring around a 3 x 3 hole, the hole's pixels entering one at a time, each
// at its own level: every one of them shrinks a hole that lived through level
// ends, from each side in turn.
Plane ShrinkingHole(int order_seed) {
  Plane p = testing::Uniform(7, 7, 255);
  for (int r = 1; r <= 5; ++r)
    for (int c = 1; c <= 5; ++c) p.at(r, c) = r == 1 || r == 5 || c == 1 || c == 5 ? 10 : 0;
  std::vector<int> cells = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  std::shuffle(cells.begin(), cells.end(), std::mt19937(order_seed));
  for (int k = 0; k < 9; ++k)
    p.at(2 + cells[k] / 3, 2 + cells[k] % 3) = static_cast<uint8_t>(50 + 10 * k);
  return p;
}

// Where two snapshots first differ, for the failure message.
size_t FirstDifference(const std::vector<int64_t>& a, const std::vector<int64_t>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

TEST(Equivalence, ShrinkingHolesLeaveTheSameRecords) {
  for (int seed = 0; seed < 24; ++seed) {
    const Plane p = ShrinkingHole(seed);
    const std::vector<int64_t> fast = SweepAt(p, 0, 1, 1), literal = SweepAt(p, 6, 1, 1);
    EXPECT_EQ(fast, literal) << "seed " << seed << ", first difference at "
                             << FirstDifference(fast, literal);
  }
}

TEST(Equivalence, ShortcutsLeaveTheSameRecords) {
  std::mt19937 rng(2024);
  for (int round = 0; round < 120; ++round) {
    // Larger planes make long cycles, where the split shortcut takes effect.
    Plane p = RandomPlane(rng, round < 60 ? 10 : 40, 2 + round % 3);
    // Some with the flags read under thresholds, where the nesting scan
    // withdraws flags level by level.
    const bool flags_read = round % 4 == 3;
    const int32_t area = round % 3 - (round % 8 == 7 ? 2 : 0), life = round % 2;
    const std::vector<int64_t> fast = SweepAt(p, 0, area, life, flags_read),
                               literal = SweepAt(p, 6, area, life, flags_read);
    EXPECT_EQ(fast, literal) << "first difference at " << FirstDifference(fast, literal) << ", "
        << "round " << round << " " << p.width << "x" << p.height;
  }
}

TEST(Equivalence, TheTraceLevelSetMidSweepChangesNoStep) {
  // The mode is fixed when the sweep begins: a trace switched on or off
  // halfway only observes, whichever mode the sweep runs in.
  std::mt19937 rng(77);
  for (int round = 0; round < 24; ++round) {
    const Plane p = RandomPlane(rng, 16, 2 + round % 4);
    for (const auto& [start, later] : {std::pair{0, 6}, std::pair{6, 0}, std::pair{0, 2}}) {
      Engine e;
      e.trace.verbosity = start;
      e.trace.out = nullptr;
      e.trace.pause_in = nullptr;
      e.trace.key_pause = false;
      e.flags_refiltered = true;
      testing::SweepWithHooks(e, p, 1, 1, nullptr, [&](int32_t level) {
        if (level == 120) e.trace.verbosity = later;
      });
      EXPECT_EQ(Snapshot(e, false), SweepAt(p, start, 1, 1))
          << "round " << round << ", verbosity " << start << " then " << later;
    }
  }
}

}  // namespace
}  // namespace toposweep

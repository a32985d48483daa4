// The engine takes shortcuts only where no trace shows them (lookups that
// start from the live node, splits that walk the shorter cycle, no nodes for
// new vertices or for a cell's own square, continuations sharing records,
// nodes made and superseded within a level folded into one). With the full
// trace on it works literally; both ways must leave what the objects stage
// can see the same: the nodes that lived through a level end, in order, with
// their values, their anchors and the relatives their lineage reaches.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/sweep_driver.h"
#include "objects/anchor.h"

namespace toposweep {
namespace {

using testing::Plane;
using testing::RandomPlane;

// The nodes with a record that lineage links of `dim` lead to from n, through
// retired nodes only, sorted, as positions among the nodes with a record:
// what a lineage search from n or a hole aggregation can meet.
std::vector<int64_t> Relatives(Engine& e, const std::vector<int64_t>& index, NodeId n, int32_t dim,
                               bool successors) {
  std::vector<int64_t> found;
  std::vector<NodeId> queue{n};
  for (size_t head = 0; head < queue.size(); ++head) {
    const NodeId p = queue[head];
    if (p != n && e.Node(p).info != 0) {
      found.push_back(index[p]);
      continue;
    }
    const CycleNode& node = e.Node(p);
    const NodeId links[2] = {successors ? node.succ_a : node.pred_a,
                             successors ? node.succ_b : node.pred_b};
    for (NodeId r : links) {
      if (r != 0 && e.Node(r).dim == dim) queue.push_back(r);
    }
  }
  std::sort(found.begin(), found.end());
  found.push_back(-1);
  return found;
}

std::vector<int64_t> Snapshot(Engine& e) {
  std::vector<int64_t> index(e.pool.Count() + 1, 0);
  int64_t next = 0;
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    if (e.Node(n).info != 0) index[n] = ++next;
  }
  std::vector<int64_t> v = {
      e.significant_count[0], e.significant_count[1],   e.b0, e.b1, e.current_count[0],
      e.current_count[1],     index[CurrentListHead(e)]};
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    if (index[n] == 0) continue;
    const NodeView i = ViewNode(e, n);
    v.insert(v.end(), {i.dim,
                       i.birth_level,
                       i.last_level,
                       i.length,
                       i.corners,
                       i.area,
                       i.moment_x,
                       i.moment_y,
                       i.sum_area,
                       i.sum_moment_x,
                       i.sum_moment_y,
                       i.origin.x,
                       i.origin.y,
                       i.origin.dx,
                       i.origin.dy,
                       i.listed,
                       i.live,
                       e.Node(n).significant,
                       i.ever_significant,
                       i.peak_level,
                       index[FindAnchorNode(e, n)]});
    // Lineage searches and hole aggregation follow links of the start's dim.
    for (bool successors : {false, true}) {
      const std::vector<int64_t> r = Relatives(e, index, n, i.dim, successors);
      v.insert(v.end(), r.begin(), r.end());
    }
  }
  return v;
}

std::vector<int64_t> SweepAt(const Plane& p, int32_t verbosity, int32_t area, int32_t life) {
  Engine e;
  e.trace.verbosity = verbosity;
  e.trace.out = nullptr;
  e.trace.pause_in = nullptr;
  e.trace.key_pause = false;
  int32_t comps, holes;
  ThresholdSweep(e, p.pixels.data(), p.width, p.height, area, life, &comps, &holes);
  return Snapshot(e);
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
    const int32_t area = round % 3, life = round % 2;
    EXPECT_EQ(SweepAt(p, 0, area, life), SweepAt(p, 6, area, life))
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
      testing::SweepWithHooks(e, p, 1, 1, nullptr, [&](int32_t level) {
        if (level == 120) e.trace.verbosity = later;
      });
      EXPECT_EQ(Snapshot(e), SweepAt(p, start, 1, 1))
          << "round " << round << ", verbosity " << start << " then " << later;
    }
  }
}

}  // namespace
}  // namespace toposweep

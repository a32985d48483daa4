// The engine takes shortcuts only where no trace shows them (lookups that
// start from the live node, splits that walk the shorter cycle, no nodes for
// new vertices or for a cell's own square, continuations sharing records).
// With the full trace on it works literally; both ways must leave the same
// records, once the nodes that only the literal engine makes are taken out.
#include <gtest/gtest.h>

#include <random>

#include "engine/sweep_driver.h"

namespace toposweep {
namespace {

using testing::Plane;
using testing::RandomPlane;

// The records of an engine after a sweep, ids renumbered; left out, with
// links to them read as none, are split children retired without successors
// (a cell's own square, made only by the literal engine, and filled one-pixel
// holes, made by both) and, with `drop_vertices`, nodes without parents (only
// vertex nodes have none in the literal engine).
std::vector<int64_t> Snapshot(Engine& e, bool drop_vertices) {
  std::vector<int64_t> id(e.pool.Count() + 1, 0);
  int64_t next = 0;
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    const CycleNode& node = e.Node(n);
    const bool vertex = node.pred_a == 0 && node.pred_b == 0;
    const bool retired_child = node.pred_a == 0 && node.pred_b != 0 && node.succ_a == 0 &&
                               node.succ_b == 0 && node.info == 0;
    if (!(drop_vertices && vertex) && !retired_child) id[n] = ++next;
  }
  std::vector<int64_t> v = {
      e.significant_count[0], e.significant_count[1], e.b0, e.b1, e.current_count[0],
      e.current_count[1],     id[CurrentListHead(e)]};
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    if (id[n] == 0) continue;
    const CycleNode& node = e.Node(n);
    v.insert(v.end(), {id[node.succ_a], id[node.succ_b], id[node.pred_a], id[node.pred_b], node.dim,
                       node.info != 0});
    if (!node.info) continue;
    const NodeView i = ViewNode(e, n);
    v.insert(v.end(),
             {i.dim,          i.birth_level, i.last_level,     i.length,           i.corners,
              i.area,         i.moment_x,    i.moment_y,       i.sum_area,         i.sum_moment_x,
              i.sum_moment_y, i.origin.x,    i.origin.y,       i.origin.dx,        i.origin.dy,
              i.listed,       i.live,        node.significant, i.ever_significant, i.peak_level});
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
  return Snapshot(e, verbosity >= 2);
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

}  // namespace
}  // namespace toposweep

// Counts and cycle measures checked against independent references after
// every pixel and at every level end, on random planes.
#include <gtest/gtest.h>

#include <random>

#include "engine/sweep_driver.h"

namespace toposweep {
namespace {

using testing::BruteForceBetti;
using testing::Plane;
using testing::RandomPlane;
using testing::SweepWithHooks;

// Drives random planes through the engine and recomputes its answers in slower, separate ways.
// After each inserted pixel the running b0 and b1 are compared with a brute-force count over a
// mirror of the filled cells. At each level end every live node's cycle is walked again on the
// edge table and its stored measures must match exactly. A second test compares the plain sweep
// with the hooked one.
struct Measures {
  int64_t length = 0, corners = 0, area = 0, moment_x = 0, moment_y = 0;
  bool closed = true;
};

// Walks a cycle from `start` by the turning rule (left, straight, right,
// back) on the edge table and measures it, checking that every edge resolves
// to `node`.
Measures WalkCycle(Engine& e, const GridEdge& start, NodeId node) {
  Measures m;
  GridEdge cur = start;
  for (;;) {
    if (GetCycleNode(e, cur) != node) m.closed = false;
    const int64_t x = cur.x, y = cur.y;
    // Sums -x dy, so the winding gives the sign: the unit pixel walked (0,0), (0,1), (1,1), (1,0)
    // yields +1, and the reverse walk yields -1.
    m.area -= x * cur.dy;
    // The halving truncates at each edge (y = 3 gives 4), so the engine's totals match only if
    // they round the same way.
    m.moment_x += ((y * y) / 2) * cur.dx;
    m.moment_y -= ((x * x) / 2) * cur.dy;
    ++m.length;
    const int32_t hx = cur.x + cur.dx, hy = cur.y + cur.dy;
    const int32_t dirs[4][3] = {
        {-cur.dy, cur.dx, 1}, {cur.dx, cur.dy, 0}, {cur.dy, -cur.dx, 1}, {-cur.dx, -cur.dy, 2}};
    bool found = false;
    for (const auto& d : dirs) {
      GridEdge next{hx, hy, d[0], d[1]};
      if (EdgeSlot(e, next) != 0) {
        m.corners += d[2];
        cur = next;
        found = true;
        break;
      }
    }
    if (!found || m.length > 100000) {
      m.closed = false;
      return m;
    }
    // Tested after the turn is counted, so the corner leading back into the start is included: a
    // lone pixel has length 4 and corners 4.
    if (cur == start) return m;
  }
}

void CheckLiveNodes(Engine& e, int32_t level, int64_t filled) {
  int64_t area_sum = 0;
  for (NodeId n : testing::LiveNodes(e)) {
    ASSERT_NE(e.Node(n).info, 0u);
    const CycleInfo& info = e.Info(n);
    ASSERT_TRUE(info.dim == 0 || info.dim == 1) << "level " << level;
    EXPECT_EQ(LiveLastLevel(e, n), level);
    ASSERT_FALSE(info.origin_dx == 0 && info.origin_dy == 0) << "a vertex node outlived its cell";
    Measures m = WalkCycle(e, Origin(info), n);
    ASSERT_TRUE(m.closed) << "level " << level;
    EXPECT_EQ(info.length, m.length) << "level " << level;
    EXPECT_EQ(info.corners, m.corners) << "level " << level;
    EXPECT_EQ(info.area, m.area) << "level " << level;
    EXPECT_EQ(info.moment_x, m.moment_x) << "level " << level;
    EXPECT_EQ(info.moment_y, m.moment_y) << "level " << level;
    EXPECT_EQ(info.dim == 0, info.area >= 0) << "level " << level;
    area_sum += info.area;
  }
  // Hole cycles contribute negative area: a ring of 8 pixels around one empty cell gives 9 - 1 =
  // 8.
  EXPECT_EQ(area_sum, filled) << "enclosed areas must add up to the filled pixels";
}

TEST(Topology, CountsAndMeasuresMatchReferencesOnRandomPlanes) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 400; ++round) {
    Plane p = RandomPlane(rng, round < 200 ? 6 : 11, 2 + round % 4);
    Engine e;
    // Both data models: literal nodes (flags read under thresholds) and runs.
    e.flags_refiltered = round % 4 < 2;
    // Row-major mirror of the inserted cells; the hook marks the new cell before counting, since
    // the engine's counts already include it.
    std::vector<uint8_t> filled(p.pixels.size(), 0);
    int64_t filled_count = 0;
    SweepWithHooks(
        e, p, round % 3, round % 2,
        [&](int32_t r, int32_t c) {
          filled[static_cast<size_t>(r) * p.width + c] = 1;
          ++filled_count;
          auto [b0, b1] = BruteForceBetti(filled, p.width, p.height);
          ASSERT_EQ(e.b0, b0) << "round " << round << " cell " << r << "," << c;
          ASSERT_EQ(e.b1, b1) << "round " << round << " cell " << r << "," << c;
        },
        [&](int32_t level) { CheckLiveNodes(e, level, filled_count); });
    // A failed ASSERT in a hook returns only from that hook and the sweep runs on, so the test
    // stops here, naming the plane.
    if (::testing::Test::HasFatalFailure() || ::testing::Test::HasFailure()) {
      FAIL() << "round " << round << " plane " << p.width << "x" << p.height;
    }
  }
}

TEST(Topology, DriverAgreesWithThresholdSweep) {
  std::mt19937 rng(99);
  for (int round = 0; round < 100; ++round) {
    Plane p = RandomPlane(rng, 9, 3);
    Engine a, b;
    int32_t ca = -1, ha = -1;
    ThresholdSweep(a, p.pixels.data(), p.width, p.height, 1, 2, &ca, &ha);
    SweepWithHooks(b, p, 1, 2, nullptr, nullptr);
    EXPECT_EQ(ca, b.significant_count[0]);
    EXPECT_EQ(ha, b.significant_count[1]);
    EXPECT_EQ(a.pool.Count(), b.pool.Count());
  }
}

}  // namespace
}  // namespace toposweep

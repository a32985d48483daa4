// The sweep on small images whose counts, measures and flags are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/sweep_driver.h"

namespace toposweep {
namespace {

using testing::Plane;
using testing::Ring;
using testing::SweepWithHooks;
using testing::Uniform;

std::pair<int32_t, int32_t> Counts(const Plane& p, int32_t min_area, int32_t min_lifetime,
                                   Engine* engine = nullptr) {
  Engine local;
  Engine& e = engine ? *engine : local;
  int32_t comps = -1, holes = -1;
  ThresholdSweep(e, p.pixels.data(), p.width, p.height, min_area, min_lifetime, &comps, &holes);
  return {comps, holes};
}

// Live nodes at the end of one level, as (dim, area, length) triples.
std::vector<std::array<int64_t, 3>> LiveAt(const Plane& p, int32_t level, int32_t min_area = 1) {
  Engine e;
  std::vector<std::array<int64_t, 3>> out;
  SweepWithHooks(e, p, min_area, 0, nullptr, [&](int32_t l) {
    if (l != level) return;
    for (NodeId n : testing::LiveNodes(e))
      out.push_back({e.Info(n).dim, e.Info(n).area, e.Info(n).length});
  });
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Sweep, UniformImage) {
  Plane p = Uniform(5, 5, 255);
  EXPECT_EQ(Counts(p, 1, 0), std::make_pair(1, 0));
  EXPECT_EQ(Counts(p, 1, 1), std::make_pair(0, 0)) << "nothing lives beyond level 256";
}

TEST(Sweep, RingIsOneComponentAndOneHole) {
  EXPECT_EQ(Counts(Ring(), 1, 0), std::make_pair(1, 1));
  EXPECT_EQ(Counts(Ring(), 1, 300), std::make_pair(0, 0));
  auto live = LiveAt(Ring(), 11);
  // The ring (area 9, length 12), the centre hole, and the border of the image
  // is not yet a cycle: only ring and centre are live.
  std::vector<std::array<int64_t, 3>> want = {{0, 9, 12}, {1, -1, 4}};
  EXPECT_EQ(live, want);
}

TEST(Sweep, RingWithOneLateSidePixel) {
  const int sides[4][2] = {{2, 3}, {3, 2}, {3, 4}, {4, 3}};
  for (const auto& s : sides) {
    Plane p = Ring();
    p.at(s[0], s[1]) = 20;
    Engine e;
    std::vector<int32_t> holes_counted(257, 0);
    SweepWithHooks(e, p, 1, 0, nullptr,
                   [&](int32_t l) { holes_counted[l] = e.significant_count[1]; });
    EXPECT_EQ(e.significant_count[0], 1);
    EXPECT_EQ(holes_counted[20], 0) << "side " << s[0] << "," << s[1];
    EXPECT_EQ(holes_counted[21], 1) << "side " << s[0] << "," << s[1];
    EXPECT_EQ(Counts(p, 1, 0), std::make_pair(1, 1));
  }
  Plane corner = Ring();
  corner.at(2, 2) = 20;
  auto live = LiveAt(corner, 11);
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[1][0], 1) << "a late corner pixel leaves the centre enclosed at level 11";
}

TEST(Sweep, LineageIsCountedOnce) {
  Plane p = Uniform(5, 5, 255);
  p.at(2, 1) = 10;
  p.at(2, 3) = 10;
  p.at(2, 2) = 20;
  EXPECT_EQ(Counts(p, 1, 0).first, 2) << "the merged node inherits the counted flag";
}

TEST(Sweep, ShapeTestRejectsLongBars) {
  // In an image whose smaller side is 10, a one-pixel bar of n pixels fails
  // the shape test from n = 27 on.
  for (int n : {26, 27}) {
    Plane p = Uniform(40, 10, 255);
    for (int c = 0; c < n; ++c) p.at(5, c + 2) = 10;
    Engine e;
    int32_t counted_at_11 = -1;
    SweepWithHooks(e, p, 1, 0, nullptr, [&](int32_t l) {
      if (l == 11) counted_at_11 = e.significant_count[0];
    });
    EXPECT_EQ(counted_at_11, n < 27 ? 1 : 0) << "bar of " << n;
  }
  Plane thin = Uniform(10, 2, 255);
  thin.at(0, 4) = 10;
  EXPECT_EQ(Counts(thin, 1, 0), std::make_pair(0, 0)) << "images under 3 rows count nothing";
}

// 3 x 25: a 3 x 3 ring at the left end with a 20-pixel tail along row 0.
Plane RingWithTail() {
  Plane p = Uniform(25, 3, 255);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r != 1 || c != 1) p.at(r, c) = 10;
  for (int c = 3; c < 23; ++c) p.at(0, c) = 10;
  return p;
}

TEST(Sweep, NestingScanWithdrawsARedundantHole) {
  for (int32_t min_area : {-1, 0}) {
    Engine e;
    int32_t hole_flag = -1;
    SweepWithHooks(e, RingWithTail(), min_area, 0, nullptr, [&](int32_t l) {
      if (l != 11) return;
      for (NodeId n : testing::LiveNodes(e))
        if (e.Info(n).dim == 1) hole_flag = HasMark(e, n, kSignificant);
    });
    EXPECT_EQ(e.significant_count[0], 0) << "the component fails the shape test";
    EXPECT_EQ(e.significant_count[1], 1);
    EXPECT_EQ(hole_flag, min_area == 0 ? 1 : 0) << "min_area " << min_area;
  }
}

TEST(Sweep, StateAfterTheSweep) {
  Plane p = Ring();
  p.at(0, 0) = 0;
  p.at(6, 6) = 0;
  Engine e;
  Counts(p, 1, 0, &e);
  EXPECT_EQ(e.current_level, 257);
  EXPECT_TRUE(e.edge_table.empty());
  const std::vector<NodeId> list = testing::CurrentList(e);
  int live = 0;
  for (NodeId n : list) {
    ASSERT_NE(e.Node(n).info, 0u);
    if (e.Node(n).succ_a == 0 && e.Node(n).succ_b == 0) ++live;
  }
  EXPECT_EQ(live, 1) << "only the whole image's boundary is left";
  // The tail holds the nodes made during level 1, each continued by a node
  // that lived through level 1.
  int tail = 0;
  for (auto it = list.rbegin(); it != list.rend() && LastLevel(e, *it) == 0; ++it, ++tail) {
    NodeId next = e.Node(*it).succ_b;
    ASSERT_NE(next, 0u);
    EXPECT_EQ(LastLevel(e, next), 1);
    EXPECT_EQ(e.Node(next).pred_a, *it);
  }
  EXPECT_EQ(tail, 2) << "two dark pixels, two level-1 nodes";
}

TEST(Sweep, EveryNodeWithALastLevelCarriesTheAreaVerdict) {
  // The selection trusts the small-area mark on these nodes without reading
  // their records, from the chains continued at level 1 on.
  std::mt19937 rng(11);
  for (int round = 0; round < 30; ++round) {
    Plane p = testing::RandomPlane(rng, 12, 2 + round % 4);
    for (uint8_t& v : p.pixels) v = static_cast<uint8_t>(v - 3);  // some enter at level 1
    for (const int32_t min_area : {1, 3, 6}) {
      // Literal nodes, and the runs of the mode that leaves the flags unread.
      for (const bool refiltered : {false, true}) {
        Engine e;
        e.flags_refiltered = refiltered;
        int32_t c, h;
        ThresholdSweep(e, p.pixels.data(), p.width, p.height, min_area, 0, &c, &h);
        EXPECT_EQ(e.mode.literal, !refiltered);
        for (NodeId n = 1; n <= e.pool.Count(); ++n) {
          if (e.Node(n).info == 0 || LastLevel(e, n) == 0) continue;
          EXPECT_EQ(HasMark(e, n, kSmallArea), std::llabs(e.Info(n).area) < min_area)
              << "round " << round << " min_area " << min_area << " node " << n;
        }
      }
    }
  }
}

TEST(Sweep, EmptyPlane) {
  Engine e;
  int32_t comps = -1, holes = -1;
  ThresholdSweep(e, nullptr, 0, 0, 1, 0, &comps, &holes);
  EXPECT_EQ(comps, 0);
  EXPECT_EQ(holes, 0);
  EXPECT_EQ(CurrentListHead(e), 0u);
}

TEST(Sweep, PoolIsResetBetweenAnalyses) {
  Engine e;
  Counts(Ring(), 1, 0, &e);
  const uint32_t first = e.pool.Count();
  Counts(Ring(), 1, 0, &e);
  EXPECT_EQ(e.pool.Count(), first);
}

TEST(Sweep, UnreadFlagsLeaveTheCounts) {
  // When the objects stage filters every node anew, the sweep spares the
  // work that only sets flags and keeps one node per run of levels; what it
  // counts must stay (what it marks, the equivalence tests compare).
  std::mt19937 rng(505);
  for (int round = 0; round < 80; ++round) {
    const Plane p = testing::RandomPlane(rng, 30, 2 + round % 5);
    const int32_t area = round % 4 == 3 ? -1 : 1 + round % 3, life = round % 2;
    std::vector<int64_t> seen[2];
    for (int refiltered = 0; refiltered < 2; ++refiltered) {
      Engine e;
      e.flags_refiltered = refiltered != 0;
      int32_t comps = -1, holes = -1;
      std::vector<int32_t> betti(512);
      ThresholdSweep(e, p.pixels.data(), p.width, p.height, area, life, &comps, &holes,
                     betti.data());
      std::vector<int64_t>& v = seen[refiltered];
      v = {comps, holes};
      v.insert(v.end(), betti.begin(), betti.end());
    }
    EXPECT_EQ(seen[0], seen[1]) << "round " << round << " " << p.width << "x" << p.height;
  }
}

}  // namespace
}  // namespace toposweep

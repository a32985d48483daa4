// The sweep, hole aggregation, selection, anchor walk, tracing and record
// together, on images whose outcome is known.
#include "objects/extraction.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>
#include <utility>

namespace toposweep {
namespace {

int32_t StepsAlongSuccB(Engine& e, LevelNode from, LevelNode to) {
  int32_t steps = 0;
  for (LevelNode n = from; !(n == to) && n.node != 0 && steps <= kAnchorSteps; n = SuccB(e, n))
    ++steps;
  return steps;
}

// Consecutive points one unit apart, the last one the start vertex.
void ExpectClosedUnitWalk(const std::vector<ContourPoint>& points, const TracerState& start) {
  ASSERT_FALSE(points.empty());
  EXPECT_EQ(points.back(), (ContourPoint{start.column, start.row}));
  ContourPoint prev = points.back();
  for (const ContourPoint& p : points) {
    EXPECT_EQ(std::abs(p.column - prev.column) + std::abs(p.row - prev.row), 1);
    prev = p;
  }
}

TEST(Extraction, RingIsOneComponentAnchoredAtItsLastLevel) {
  Engine e;
  const auto plane = RingPlane(7, 7, 3, 3, 255, 10);
  const auto objects = Extract(e, plane, 7, 7, {.min_area = 1});
  ASSERT_EQ(objects.size(), 1u);
  const ExtractedObject& o = objects[0];
  EXPECT_EQ(e.Info(o.selected.node).dim, 0);
  EXPECT_EQ(o.selected.level, 11);
  EXPECT_EQ(e.Info(o.selected.node).length, 12);
  EXPECT_EQ(StepsAlongSuccB(e, o.selected, o.anchor), 244);
  const LevelNode after = SuccB(e, o.anchor);
  ASSERT_NE(after.node, 0u);
  // The walk stops at a retired node, or at one that took over the retired
  // nodes after it (reached through them).
  EXPECT_TRUE(e.Node(after.node).info == 0 || AbsorbedAt(e, after));
  EXPECT_EQ(o.info.last_level, 255);
  EXPECT_EQ(o.trace_result, TraceResult::kClosed);
  EXPECT_EQ(o.contour.size(), 12u);
  // At t = 254 the outline is the ring's outer border, rows and columns 2..5.
  std::set<std::pair<int32_t, int32_t>> border;
  for (int32_t i = 2; i <= 5; ++i)
    for (int32_t j = 2; j <= 5; ++j)
      if (i == 2 || i == 5 || j == 2 || j == 5) border.insert({i, j});
  std::set<std::pair<int32_t, int32_t>> traced;
  for (const ContourPoint& p : o.contour) traced.insert({p.column, p.row});
  EXPECT_EQ(traced, border);
  ExpectClosedUnitWalk(o.contour, StartState(Origin(e.Info(o.anchor.node))));
}

TEST(Extraction, RingWithLifetimeSelectsTheHoleFirst) {
  Engine e;
  const auto plane = RingPlane(7, 7, 3, 3, 255, 10);
  const auto objects = Extract(e, plane, 7, 7, {.min_area = 1, .min_lifetime = 5});
  ASSERT_EQ(objects.size(), 2u);
  const GraphView& hole = objects[0].selected_info;
  EXPECT_EQ(hole.dim, 1);
  EXPECT_EQ(hole.last_level, 250);
  EXPECT_EQ(hole.sum_area, -6);
  EXPECT_EQ(hole.peak_level, 255);
  EXPECT_EQ(hole.length, 4);
  EXPECT_EQ(objects[0].anchor.node, 0u);
  EXPECT_TRUE(objects[0].contour.empty());
  EXPECT_EQ(objects[0].info.sum_area, -6);
  const GraphView& component = objects[1].selected_info;
  EXPECT_EQ(component.dim, 0);
  EXPECT_EQ(component.last_level, 16);
}

// A side pixel of the ring that enters late splits the ring's lineage later:
// the component's anchor must stay a component node.
TEST(Extraction, LateSidePixelKeepsTheComponentRecord) {
  Engine e;
  auto up = RingPlane(7, 7, 3, 3, 255, 10);
  up[2 * 7 + 3] = 20;
  auto objects = Extract(e, up, 7, 7, {.min_area = 1});
  ASSERT_EQ(objects.size(), 1u);
  const GraphView& v = objects[0].info;
  const std::vector<int64_t> fields = {v.birth_level, v.dim,          v.last_level,
                                       v.area,        v.moment_x,     v.moment_y,
                                       v.length,      v.sum_area,     v.sum_moment_x,
                                       v.sum_moment_y, v.peak_level,  v.corners};
  EXPECT_EQ(fields, (std::vector<int64_t>{11, 0, 20, 7, 22, 24, 16, -70, -220, -240, 20, 8}));
  EXPECT_EQ(objects[0].contour.size(), 16u);

  auto down = RingPlane(7, 7, 3, 3, 255, 10);
  down[4 * 7 + 3] = 20;
  objects = Extract(e, down, 7, 7, {.min_area = 1});
  ASSERT_EQ(objects.size(), 1u);
  const GraphView& w = objects[0].info;
  EXPECT_EQ((std::vector<int64_t>{w.birth_level, w.dim, w.last_level, w.area}),
            (std::vector<int64_t>{11, 0, 255, 9}));

  for (int32_t side : {3 * 7 + 2, 3 * 7 + 4}) {
    auto plane = RingPlane(7, 7, 3, 3, 255, 10);
    plane[side] = 20;
    objects = Extract(e, plane, 7, 7, {.min_area = 1});
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].info.dim, 0) << "late pixel " << side;
  }
}

// The tracer follows the boundary the engine measured: an anchor's contour
// closes and has one point per edge of the anchor's cycle.
TEST(Extraction, AnchorContoursMatchTheMeasuredLength) {
  std::mt19937 rng(20240601);
  int32_t traced = 0;
  for (int round = 0; round < 400; ++round) {
    const int32_t w = 1 + static_cast<int32_t>(rng() % 9), h = 1 + static_cast<int32_t>(rng() % 9);
    const int32_t levels = 2 + static_cast<int32_t>(rng() % 5);
    std::vector<uint8_t> plane(static_cast<size_t>(w) * h);
    for (uint8_t& v : plane) v = static_cast<uint8_t>(rng() % levels * (255 / (levels - 1)));
    const Filters f{.min_area = static_cast<int32_t>(rng() % 3),
                    .min_lifetime = static_cast<int32_t>(rng() % 3)};
    Engine e;
    for (const ExtractedObject& o : Extract(e, plane, w, h, f)) {
      if (o.anchor.node == 0) continue;
      const CycleInfo& info = e.Info(o.anchor.node);
      SCOPED_TRACE(testing::Message() << "round " << round << " " << w << "x" << h);
      ASSERT_EQ(o.trace_result, TraceResult::kClosed);
      EXPECT_EQ(static_cast<int64_t>(o.contour.size()), info.length);
      EXPECT_EQ(info.dim, e.Info(o.selected.node).dim);
      ExpectClosedUnitWalk(o.contour, StartState(Origin(info)));
      ++traced;
    }
  }
  EXPECT_GT(traced, 100);
}

}  // namespace
}  // namespace toposweep

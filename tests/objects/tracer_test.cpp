/*
 * Checks the contour walk along pixel edges, from its single turns and steps up to whole outlines.
 * A walk moves over grid vertices with the dark pixels on its right; vertex (c, r) is the top left
 * corner of pixel (c, r), so a plane of width w has columns 0 to w. StartState turns an origin
 * edge into the first state, ContourThreshold gives the gray limit, and TraceContour collects
 * vertices until the walk is back at its start or is found unable to close.
 */
#include "objects/tracer.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace toposweep {
namespace {

constexpr uint8_t kDark = 0, kLight = 200, kT = 100;

// A width x height plane of light pixels with the given (column, row) dark.
std::vector<uint8_t> Plane(int32_t w, int32_t h, std::vector<ContourPoint> dark) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h, kLight);
  for (const ContourPoint& d : dark) p[d.column + w * d.row] = kDark;
  return p;
}

using Points = std::vector<ContourPoint>;

// A state from a raw direction code, so that codes that are no direction can be tried.
TracerState S(int32_t column, int32_t row, int32_t code) {
  return {column, row, static_cast<Direction>(code)};
}

// `expected` leaves out the start at the front and ends with it, so a closed walk lists its start
// vertex once, as the last point.
struct TraceCase {
  const char* what;
  int32_t w, h;
  std::vector<uint8_t> plane;
  TracerState start;
  uint8_t t;
  Points expected;
};

// Outlines run clockwise on screen and holes the other way, which keeps the dark side on the right
// in both. In the corner-touching case the walk reaches (2, 2) heading down, finds pixel (2, 2)
// dark ahead on the left and turns left, so both pixels share one contour that passes (2, 2)
// twice. Pixels beyond the grid count as light, so an all dark plane is traced along its border. A
// pixel equal to t is dark, as the 255 in the "t 255" case shows.
TEST(TraceContour, ClosedWalks) {
  const auto ring = Plane(5, 5, {{1, 1}, {2, 1}, {3, 1}, {1, 2}, {3, 2}, {1, 3}, {2, 3}, {3, 3}});
  const TraceCase cases[] = {
      {"single pixel",
       3,
       3,
       Plane(3, 3, {{1, 1}}),
       S(1, 1, 1),
       kT,
       {{2, 1}, {2, 2}, {1, 2}, {1, 1}}},
      {"single pixel, other start",
       3,
       3,
       Plane(3, 3, {{1, 1}}),
       S(1, 2, 2),
       kT,
       {{1, 1}, {2, 1}, {2, 2}, {1, 2}}},
      {"ring outline",
       5,
       5,
       ring,
       S(1, 1, 1),
       kT,
       {{2, 1},
        {3, 1},
        {4, 1},
        {4, 2},
        {4, 3},
        {4, 4},
        {3, 4},
        {2, 4},
        {1, 4},
        {1, 3},
        {1, 2},
        {1, 1}}},
      {"ring hole", 5, 5, ring, S(2, 3, 1), kT, {{3, 3}, {3, 2}, {2, 2}, {2, 3}}},
      {"corner-touching pixels",
       4,
       4,
       Plane(4, 4, {{1, 1}, {2, 2}}),
       S(1, 1, 1),
       kT,
       {{2, 1}, {2, 2}, {3, 2}, {3, 3}, {2, 3}, {2, 2}, {1, 2}, {1, 1}}},
      {"all dark",
       2,
       2,
       Plane(2, 2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}),
       S(0, 0, 1),
       kT,
       {{1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}}},
      {"t 255",
       2,
       2,
       {255, 17, 0, 254},
       S(0, 0, 1),
       255,
       {{1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {0, 0}}},
      {"corner pixel",
       3,
       3,
       Plane(3, 3, {{0, 0}}),
       S(0, 0, 1),
       kT,
       {{1, 0}, {1, 1}, {0, 1}, {0, 0}}},
  };
  for (const TraceCase& c : cases) {
    // The extra point shows that a trace replaces what the list held.
    Points list = {{9, 9}};
    EXPECT_EQ(TraceContour(&list, c.plane.data(), c.w, c.h, c.start, c.t), TraceResult::kClosed) << c.what;
    EXPECT_EQ(list, c.expected) << c.what;
  }
}

// Bad arguments are turned down before the list is touched, so its old point survives. This
// differs from an open walk, which empties the list.
TEST(TraceContour, NothingToTrace) {
  const auto plane = Plane(3, 3, {{1, 1}});
  const Points before = {{9, 9}};
  for (int32_t d : {0, 5, -1}) {
    Points list = before;
    EXPECT_EQ(TraceContour(&list, plane.data(), 3, 3, S(1, 1, d), kT), TraceResult::kNothing) << d;
    EXPECT_EQ(list, before) << d;
  }
  EXPECT_EQ(TraceContour(nullptr, plane.data(), 3, 3, S(1, 1, 1), kT), TraceResult::kNothing);
  Points list = before;
  EXPECT_EQ(TraceContour(&list, nullptr, 3, 3, S(1, 1, 1), kT), TraceResult::kNothing);
  EXPECT_EQ(TraceContour(&list, plane.data(), 0, 3, S(0, 0, 1), kT), TraceResult::kNothing);
  EXPECT_EQ(list, before);
}

TEST(TraceContour, WalkThatCannotCloseIsReported) {
  const auto plane = Plane(3, 3, {{1, 1}});
  // By the turns expected elsewhere, the first walk goes to (1, 0) and (1, 1), then circles the
  // dark pixel without coming back to (0, 0). The last start leaves no room for a step to the
  // right, because column + 1 would not fit in 32 bits.
  const TracerState starts[] = {
      S(0, 0, 1),   // dark on its left: the walk falls onto the pixel's outline
      S(-1, 0, 1),  // off the grid
      S(0, 0, 3),   // heading out of the grid
      S(3, 3, 4),   // likewise, from the far corner
      S(INT32_MAX, 0, 1),
  };
  for (const TracerState& s : starts) {
    Points list = {{9, 9}};
    EXPECT_EQ(TraceContour(&list, plane.data(), 3, 3, s, kT), TraceResult::kOpen) << s.column << " " << s.row;
    EXPECT_TRUE(list.empty());
  }
}

TEST(TracerState, TurnsStepsAndNeighbours) {
  struct Case {
    int32_t d, left, right;
    ContourPoint ahead, left_vertex, right_vertex, left_pixel, right_pixel;
  };
  // From vertex (5, 7), codes 1 to 4 head right, up, left and down, so a left turn adds one and
  // wraps from 4 to 1. Codes outside that range neither turn nor move, and their pixels come back
  // as (0, 0).
  const Case cases[] = {
      {1, 2, 4, {6, 7}, {5, 6}, {5, 8}, {5, 6}, {5, 7}},
      {2, 3, 1, {5, 6}, {4, 7}, {6, 7}, {4, 6}, {5, 6}},
      {3, 4, 2, {4, 7}, {5, 8}, {5, 6}, {4, 7}, {4, 6}},
      {4, 1, 3, {5, 8}, {6, 7}, {4, 7}, {5, 7}, {4, 7}},
      {0, 0, 0, {5, 7}, {5, 7}, {5, 7}, {0, 0}, {0, 0}},
      {9, 9, 9, {5, 7}, {5, 7}, {5, 7}, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    const TracerState s = S(5, 7, c.d);
    // The turns and the move change their argument, so each gets a copy and `s` stays as it was
    // for the lookups below.
    TracerState l = s, r = s, m = s;
    TurnLeft(&l);
    TurnRight(&r);
    MoveAhead(&m);
    EXPECT_EQ(static_cast<int32_t>(l.d), c.left) << c.d;
    EXPECT_EQ(static_cast<int32_t>(r.d), c.right) << c.d;
    EXPECT_EQ((ContourPoint{m.column, m.row}), c.ahead) << c.d;
    EXPECT_EQ(AheadVertex(s), c.ahead) << c.d;
    EXPECT_EQ(LeftVertex(s), c.left_vertex) << c.d;
    EXPECT_EQ(RightVertex(s), c.right_vertex) << c.d;
    EXPECT_EQ(AheadLeftPixel(s), c.left_pixel) << c.d;
    EXPECT_EQ(AheadRightPixel(s), c.right_pixel) << c.d;
  }
}

TEST(StepContour, OutsideTheGridItKeepsGoing) {
  const auto plane = Plane(3, 3, {});
  TracerState next{};
  EXPECT_EQ(StepContour(plane.data(), 3, 3, S(-2, 0, 3), kT, &next), Turn::kKeepOutside);
  // A step moves first and then picks the new direction from the two pixels ahead.
  EXPECT_EQ(next, S(-3, 0, 3));
  // One step back into the grid: a light plane turns the walk right.
  EXPECT_EQ(StepContour(plane.data(), 3, 3, S(-1, 1, 1), kT, &next), Turn::kRight);
  EXPECT_EQ(next, S(0, 1, 4));
  // A marker value: with no plane or no valid direction, `next` must be left unwritten.
  next = S(1, 2, 3);
  EXPECT_EQ(StepContour(nullptr, 3, 3, S(0, 0, 1), kT, &next), Turn::kKeep);
  EXPECT_EQ(StepContour(plane.data(), 3, 3, S(0, 0, 0), kT, &next), Turn::kKeep);
  EXPECT_EQ(next, S(1, 2, 3));
}

TEST(StartState, FromAnOriginEdge) {
  struct Case {
    GridEdge edge;
    TracerState expected;
  };
  // The edge names its row first, so {4, 6} becomes column 6, row 4. Likewise dx steps along rows
  // and dy along columns: dy = 1 heads right, dx = 1 heads down. An edge that is not one unit step
  // gets code 0, which TraceContour answers with kNothing.
  const Case cases[] = {
      {{4, 6, 0, 1}, S(6, 4, 1)}, {{4, 6, -1, 0}, S(6, 4, 2)}, {{4, 6, 0, -1}, S(6, 4, 3)},
      {{4, 6, 1, 0}, S(6, 4, 4)}, {{4, 6, 0, 0}, S(6, 4, 0)},  {{4, 6, 1, 1}, S(6, 4, 0)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StartState(c.edge), c.expected) << c.edge.dx << " " << c.edge.dy;
  }
}

TEST(ContourThreshold, LowByteOfLastLevelLessOne) {
  EXPECT_EQ(ContourThreshold(1), 0);
  EXPECT_EQ(ContourThreshold(255), 254);
  EXPECT_EQ(ContourThreshold(256), 255);
  // 0 - 1 wraps to 255 in the low byte, the same threshold as for level 256.
  EXPECT_EQ(ContourThreshold(0), 255);
}

}  // namespace
}  // namespace toposweep

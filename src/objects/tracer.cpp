/*
 * Follows the border between dark and light pixels as a chain of vertices. StartState turns an
 * engine edge into a position and heading, and TraceContour then feeds each state StepContour
 * returns back in until the start state recurs or the step bound is spent. A step moves first and
 * turns afterwards, so the pixels and vertices it tests lie around the vertex just reached. The
 * state is passed by value or pointer and nothing is kept between calls.
 */
#include "objects/tracer.h"

namespace toposweep {
namespace {

int32_t Code(Direction d) {
  return static_cast<int32_t>(d);
}

// Guards the step tables and the rotations, since a Direction may hold a value outside its named
// ones.
bool HasDirection(Direction d) {
  return Code(d) >= 1 && Code(d) <= 4;
}

// v + step with 32-bit wrap-around, so no position is undefined.
int32_t Offset(int32_t v, int32_t step) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(step));
}

ContourPoint Step(const TracerState& s, Direction d) {
  static constexpr int32_t kColumnStep[5] = {0, 1, 0, -1, 0};
  static constexpr int32_t kRowStep[5] = {0, 0, -1, 0, 1};
  if (!HasDirection(d)) return {s.column, s.row};
  return {Offset(s.column, kColumnStep[Code(d)]), Offset(s.row, kRowStep[Code(d)])};
}

// Codes run 1 to 4 in a ring: 1 gives 2, and 4 gives 4 % 4 + 1 = 1. RightOf adds 2 before the
// modulus to go one back: 1 gives 4, and 4 gives 3.
Direction LeftOf(Direction d) {
  return HasDirection(d) ? static_cast<Direction>(Code(d) % 4 + 1) : d;
}
Direction RightOf(Direction d) {
  return HasDirection(d) ? static_cast<Direction>((Code(d) + 2) % 4 + 1) : d;
}

struct Plane {
  const uint8_t* data;
  int32_t width, height;

  bool HasVertex(const ContourPoint& v) const {
    return v.column >= 0 && v.column <= width && v.row >= 0 && v.row <= height;
  }
  // Positions outside read as 255, so they are dark only when t is 255; the vertex tests in
  // ChooseTurn then keep the walk on the grid.
  bool Dark(const ContourPoint& p, uint8_t t) const {
    uint8_t v = 255;
    if (p.column >= 0 && p.column < width && p.row >= 0 && p.row < height) {
      v = data[static_cast<size_t>(p.column) +
               static_cast<size_t>(width) * static_cast<size_t>(p.row)];
    }
    return v <= t;
  }
};

// The decision table, as ordered rules.
Turn ChooseTurn(bool p_dark, bool q_dark, bool vl, bool va, bool vr) {
  // A dark pixel ahead on the left takes the walk left whatever q is, so dark pixels that touch
  // only at a corner are followed as one outline.
  if (p_dark) {
    if (vl) return Turn::kLeft;
    if (va) return vr && !q_dark ? Turn::kRight : Turn::kKeep;
    return vr ? Turn::kRight : Turn::kKeepOutside;
  }
  if (q_dark) {
    if (va) return Turn::kKeep;
    if (vl) return vr ? Turn::kRight : Turn::kLeft;
    return vr ? Turn::kRight : Turn::kKeepOutside;
  }
  // With both pixels ahead light, the dark side has ended and the walk rounds its corner to the
  // right.
  if (vr) return Turn::kRight;
  if (vl) return va ? Turn::kKeep : Turn::kLeft;
  return va ? Turn::kKeep : Turn::kKeepOutside;
}

// Upper bound on the length of a closed walk: one step per directed unit
// edge of the vertex grid, plus the four steps a walk always takes.
uint64_t StepBound(int32_t width, int32_t height) {
  // A 1 x 1 plane gives 2 * (2 + 2) + 4 = 12. In 64 bits even the largest 32-bit sizes do not
  // overflow.
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  return 2 * (h * (w + 1) + w * (h + 1)) + 4;
}

}  // namespace

void TurnLeft(TracerState* s) {
  s->d = LeftOf(s->d);
}
void TurnRight(TracerState* s) {
  s->d = RightOf(s->d);
}

void MoveAhead(TracerState* s) {
  const ContourPoint v = Step(*s, s->d);
  s->column = v.column;
  s->row = v.row;
}

ContourPoint AheadVertex(const TracerState& s) {
  return Step(s, s.d);
}
ContourPoint LeftVertex(const TracerState& s) {
  return Step(s, LeftOf(s.d));
}
ContourPoint RightVertex(const TracerState& s) {
  return Step(s, RightOf(s.d));
}

// Pixel (c, r) has vertex (c, r) as its upper left corner, so from vertex (3, 2) heading right the
// pixel ahead on the left is (3, 1) and on the right (3, 2).
ContourPoint AheadLeftPixel(const TracerState& s) {
  switch (s.d) {
    case Direction::kRight:
      return {s.column, Offset(s.row, -1)};
    case Direction::kUp:
      return {Offset(s.column, -1), Offset(s.row, -1)};
    case Direction::kLeft:
      return {Offset(s.column, -1), s.row};
    case Direction::kDown:
      return {s.column, s.row};
    case Direction::kNone:
      break;
  }
  return {0, 0};
}

ContourPoint AheadRightPixel(const TracerState& s) {
  switch (s.d) {
    case Direction::kRight:
      return {s.column, s.row};
    case Direction::kUp:
      return {s.column, Offset(s.row, -1)};
    case Direction::kLeft:
      return {Offset(s.column, -1), Offset(s.row, -1)};
    case Direction::kDown:
      return {Offset(s.column, -1), s.row};
    case Direction::kNone:
      break;
  }
  return {0, 0};
}

Turn StepContour(const uint8_t* plane, int32_t width, int32_t height, const TracerState& current,
                 uint8_t t, TracerState* next) {
  if (plane == nullptr || width <= 0 || height <= 0 || !HasDirection(current.d) || !next) {
    return Turn::kKeep;
  }
  const Plane grid{plane, width, height};
  // Working on a copy and storing it last lets next point at the same state as current.
  TracerState s = current;
  MoveAhead(&s);
  const Turn turn = ChooseTurn(grid.Dark(AheadLeftPixel(s), t), grid.Dark(AheadRightPixel(s), t),
                                  grid.HasVertex(LeftVertex(s)), grid.HasVertex(AheadVertex(s)),
                                  grid.HasVertex(RightVertex(s)));
  if (turn == Turn::kLeft) TurnLeft(&s);
  if (turn == Turn::kRight) TurnRight(&s);
  *next = s;
  return turn;
}

TraceResult TraceContour(std::vector<ContourPoint>* list, const uint8_t* plane, int32_t width,
                         int32_t height, TracerState start, uint8_t t, uint64_t max_steps) {
  if (list == nullptr || !HasDirection(start.d)) return TraceResult::kNothing;
  if (plane == nullptr || width <= 0 || height <= 0) return TraceResult::kNothing;
  list->clear();
  const Plane grid{plane, width, height};
  // Once its next vertex is inside the grid a walk never leaves it, and one
  // heading out runs straight away; so a start off the grid, or heading out
  // of it, never comes back.
  if (!grid.HasVertex({start.column, start.row}) || !grid.HasVertex(AheadVertex(start))) {
    return TraceResult::kOpen;
  }
  uint64_t bound = StepBound(width, height);
  // A caller's limit can only lower the bound, never raise it.
  if (max_steps != 0 && max_steps < bound) bound = max_steps;
  TracerState current = start;
  for (uint64_t steps = 1; steps <= bound; ++steps) {
    TracerState next;
    StepContour(plane, width, height, current, t, &next);
    list->push_back({next.column, next.row});
    // The heading must match as well as the vertex: an outline may pass through its start vertex
    // in another direction before it is complete.
    if (steps >= 4 && next == start) return TraceResult::kClosed;
    current = next;
  }
  list->clear();
  return TraceResult::kOpen;
}

Direction DirectionOf(int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 1) return Direction::kRight;
  if (dx == -1 && dy == 0) return Direction::kUp;
  if (dx == 0 && dy == -1) return Direction::kLeft;
  if (dx == 1 && dy == 0) return Direction::kDown;
  return Direction::kNone;
}

// An edge with x 5, y 2, dx 0, dy 1 starts at column 2, row 5, heading right. An edge that is no
// unit step gets kNone, for which TraceContour returns kNothing.
TracerState StartState(const GridEdge& origin) {
  TracerState s;
  s.column = origin.y;  // the engine's x is the row, its y the column
  s.row = origin.x;
  s.d = DirectionOf(origin.dx, origin.dy);
  return s;
}

uint8_t ContourThreshold(int32_t last_level) {
  // The unsigned subtraction wraps: level 1 gives 0, level 256 gives 255, and level 0 also gives
  // 255, at which every pixel is dark.
  return static_cast<uint8_t>(static_cast<uint32_t>(last_level) - 1u);
}

}  // namespace toposweep

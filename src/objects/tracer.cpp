#include "objects/tracer.h"

namespace toposweep {
namespace {

bool HasDirection(int32_t d) {
  return d >= 1 && d <= 4;
}

// v + step with 32-bit wrap-around, so no position is undefined.
int32_t Offset(int32_t v, int32_t step) {
  return static_cast<int32_t>(static_cast<uint32_t>(v) + static_cast<uint32_t>(step));
}

ContourPoint Step(const TracerState& s, int32_t d) {
  static constexpr int32_t kDx[5] = {0, 1, 0, -1, 0};
  static constexpr int32_t kDy[5] = {0, 0, -1, 0, 1};
  if (!HasDirection(d)) return {s.x, s.y};
  return {Offset(s.x, kDx[d]), Offset(s.y, kDy[d])};
}

int32_t LeftOf(int32_t d) {
  return HasDirection(d) ? d % 4 + 1 : d;
}
int32_t RightOf(int32_t d) {
  return HasDirection(d) ? (d + 2) % 4 + 1 : d;
}

struct Plane {
  const uint8_t* data;
  int32_t width, height;

  bool HasVertex(const ContourPoint& v) const {
    return v.x >= 0 && v.x <= width && v.y >= 0 && v.y <= height;
  }
  bool Dark(const ContourPoint& p, uint8_t t) const {
    uint8_t v = 255;
    if (p.x >= 0 && p.x < width && p.y >= 0 && p.y < height) {
      v = data[static_cast<size_t>(p.x) + static_cast<size_t>(width) * static_cast<size_t>(p.y)];
    }
    return v <= t;
  }
};

// The decision table, as ordered rules.
int32_t ChooseTurn(bool p_dark, bool q_dark, bool vl, bool va, bool vr) {
  if (p_dark) {
    if (vl) return kTurnLeft;
    if (va) return vr && !q_dark ? kTurnRight : kKeep;
    return vr ? kTurnRight : kKeepOutside;
  }
  if (q_dark) {
    if (va) return kKeep;
    if (vl) return vr ? kTurnRight : kTurnLeft;
    return vr ? kTurnRight : kKeepOutside;
  }
  if (vr) return kTurnRight;
  if (vl) return va ? kKeep : kTurnLeft;
  return va ? kKeep : kKeepOutside;
}

// Upper bound on the length of a closed walk: one step per directed unit
// edge of the vertex grid, plus the four steps a walk always takes.
uint64_t StepBound(int32_t width, int32_t height) {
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
  s->x = v.x;
  s->y = v.y;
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

ContourPoint AheadLeftPixel(const TracerState& s) {
  switch (s.d) {
    case 1:
      return {s.x, Offset(s.y, -1)};
    case 2:
      return {Offset(s.x, -1), Offset(s.y, -1)};
    case 3:
      return {Offset(s.x, -1), s.y};
    case 4:
      return {s.x, s.y};
    default:
      return {0, 0};
  }
}

ContourPoint AheadRightPixel(const TracerState& s) {
  switch (s.d) {
    case 1:
      return {s.x, s.y};
    case 2:
      return {s.x, Offset(s.y, -1)};
    case 3:
      return {Offset(s.x, -1), Offset(s.y, -1)};
    case 4:
      return {Offset(s.x, -1), s.y};
    default:
      return {0, 0};
  }
}

int32_t StepContour(const uint8_t* plane, int32_t width, int32_t height, const TracerState& current,
                    uint8_t t, TracerState* next) {
  if (plane == nullptr || width <= 0 || height <= 0 || !HasDirection(current.d) || !next) {
    return kKeep;
  }
  const Plane grid{plane, width, height};
  TracerState s = current;
  MoveAhead(&s);
  const int32_t turn = ChooseTurn(grid.Dark(AheadLeftPixel(s), t), grid.Dark(AheadRightPixel(s), t),
                                  grid.HasVertex(LeftVertex(s)), grid.HasVertex(AheadVertex(s)),
                                  grid.HasVertex(RightVertex(s)));
  if (turn == kTurnLeft) TurnLeft(&s);
  if (turn == kTurnRight) TurnRight(&s);
  *next = s;
  return turn;
}

int32_t TraceContour(std::vector<ContourPoint>* list, const uint8_t* plane, int32_t width,
                     int32_t height, TracerState start, uint8_t t) {
  if (list == nullptr || !HasDirection(start.d)) return kTraceNothing;
  if (plane == nullptr || width <= 0 || height <= 0) return kTraceNothing;
  list->clear();
  const Plane grid{plane, width, height};
  // Once its next vertex is inside the grid a walk never leaves it, and one
  // heading out runs straight away; so a start off the grid, or heading out
  // of it, never comes back.
  if (!grid.HasVertex({start.x, start.y}) || !grid.HasVertex(AheadVertex(start))) {
    return kTraceOpen;
  }
  const uint64_t bound = StepBound(width, height);
  TracerState current = start;
  for (uint64_t steps = 1; steps <= bound; ++steps) {
    TracerState next;
    StepContour(plane, width, height, current, t, &next);
    list->push_back({next.x, next.y});
    if (steps >= 4 && next == start) return kTraceClosed;
    current = next;
  }
  list->clear();
  return kTraceOpen;
}

int32_t DirectionCode(int32_t dx, int32_t dy) {
  if (dx == 0 && dy == 1) return 1;
  if (dx == -1 && dy == 0) return 2;
  if (dx == 0 && dy == -1) return 3;
  if (dx == 1 && dy == 0) return 4;
  return 0;
}

TracerState StartState(const GridEdge& origin) {
  return {origin.y, origin.x, DirectionCode(origin.dx, origin.dy)};
}

uint8_t ContourThreshold(int32_t last_level) {
  return static_cast<uint8_t>(static_cast<uint32_t>(last_level) - 1u);
}

}  // namespace toposweep

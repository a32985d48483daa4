// Following a boundary cycle by the turning rule, measuring it, and the
// corner correction that spares the merge and split arithmetic a walk.
#include <cstdlib>
#include <vector>

#include "engine/engine.h"

namespace toposweep {

namespace {

// Running sums of one cycle walk.
struct WalkSums {
  int32_t turns = 0, corners = 0;
  int64_t area = 0, column_moment = 0, row_moment = 0;

  void Add(GridEdge c, int32_t t) {
    if (t == kStepLeft || t == kStepRight) turns += t;
    if (t != kNoNextEdge) corners += std::abs(t);
    const int64_t x = c.x, y = c.y;
    area += c.dy * x;
    column_moment += -((y * y) / 2) * c.dx;
    row_moment += ((x * x) / 2) * c.dy;
  }
  // Writes the walked cycle's measures into `info` and returns its dim.
  int32_t Measure(CycleInfo& info, int64_t length) const {
    info.length = static_cast<int32_t>(length);
    info.area = -area;
    info.moment_x = -column_moment;
    info.moment_y = -row_moment;
    info.corners = corners;
    return turns > 0 ? 1 : 0;
  }
};

void Give(Engine& e, GridEdge edge, NodeId node) {
  GiveCycleNode(e, edge, node);
}

}  // namespace

bool AssignCyclesToEdges(Engine& e, GridEdge start, NodeId node) {
  Trace& t = e.trace;
  TS_TRACE(t, 2, "\n AssignCyclesToEdges:::");
  TS_TRACE(t, 2, "...for:%3d %3d %2d%2d", start.x, start.y, start.dx, start.dy);
  TS_TRACE(t, 2, " pointer:%d ", static_cast<int32_t>(node));
  int64_t count = 1;
  const int64_t limit = WalkLimit(e);
  WalkSums sums;
  Give(e, start, node);
  TS_TRACE(t, 2, "~ ");
  int32_t turn = 0;
  GridEdge cur = StepForward(e, start, &turn);
  Give(e, cur, node);
  sums.Add(cur, turn);
  while (!(cur == start)) {
    cur = StepForward(e, cur, &turn);
    Give(e, cur, node);
    sums.Add(cur, turn);
    if (++count > limit) {
      RecordFault(t);
      TraceWrite(t, "AssignCyclesToEdges cycles!!");
      ReadPause(t, 1);
      return false;
    }
  }
  Give(e, StepForward(e, cur), node);
  SetDim(e, node, sums.Measure(e.Info(node), count));
  return true;
}

namespace {

GridEdge LeftOf(GridEdge edge) {
  return {edge.x + edge.dx, edge.y + edge.dy, -edge.dy, edge.dx};
}

}  // namespace

bool LeftSquareComplete(Engine& e, GridEdge edge) {
  GridEdge side = edge;
  for (int i = 0; i < 3; ++i) {
    side = LeftOf(side);
    if (EdgeSlot(e, side) == 0) return false;
  }
  return true;
}

void MeasureLeftSquare(GridEdge edge, CycleInfo* info) {
  // The walk that AssignCyclesToEdges takes: four left turns, each side
  // added as it is reached, `edge` last.
  WalkSums sums;
  GridEdge side = edge;
  for (int i = 0; i < 4; ++i) {
    side = LeftOf(side);
    sums.Add(side, kStepLeft);
  }
  info->dim = static_cast<int8_t>(sums.Measure(*info, 4));
}

namespace {

// One side of a split's walk: the cycle from `start`, measured as it goes.
struct SplitWalker {
  GridEdge start, cur;
  int64_t steps = 0;
  WalkSums sums;
  // Steps once; `slot` receives the entry of the edge reached. True when the
  // cycle has closed.
  bool Step(Engine& e, NodeId** slot) {
    int32_t turn = 0;
    cur = StepForward(e, cur, &turn);
    sums.Add(cur, turn);
    ++steps;
    *slot = &EdgeSlot(e, cur);
    return cur == start;
  }
  void Measure(Engine& e, NodeId node) const { SetDim(e, node, sums.Measure(e.Info(node), steps)); }
};

}  // namespace

int32_t WalkShorterCycle(Engine& e, GridEdge edge, GridEdge rev, NodeId parent, NodeId n1,
                         NodeId n2) {
  const int64_t limit = WalkLimit(e);
  SplitWalker first{edge, edge, 0, {}}, second{rev, rev, 0, {}};
  std::vector<NodeId*>& seen = e.walk_slots;
  seen.clear();
  NodeId* slot = nullptr;
  // Most splits close a small cycle through the new edge: that walk alone
  // first, giving n1 to each edge it reaches (they are the first cycle's
  // whichever cycle ends up walked).
  while (first.steps < 64) {
    const bool closed = first.Step(e, &slot);
    *slot = n1;
    if (closed) {
      first.Measure(e, n1);
      return 1;
    }
  }
  bool second_open = true;
  while (first.steps <= limit) {
    const bool closed = first.Step(e, &slot);
    *slot = n1;
    if (closed) {
      first.Measure(e, n1);
      return 1;
    }
    if (!second_open) continue;
    const bool second_closed = second.Step(e, &slot);
    seen.push_back(slot);
    if (second_closed) {
      // The first cycle's length follows from the parent's; an overlong one
      // is left to the guarded walk.
      if (static_cast<int64_t>(e.Info(parent).length) - second.steps + 2 > limit) {
        second_open = false;
        continue;
      }
      for (NodeId* s : seen) *s = n2;
      second.Measure(e, n2);
      return 2;
    }
  }
  return 0;
}

bool TestEdge(Engine& e, GridEdge edge) {
  Trace& t = e.trace;
  TS_TRACE(t, 5, "   TestEdge...");
  if (e.b0 < 0 || e.b1 < 0) {
    RecordFault(t);
    TraceWrite(t, "\nTestEdge <<< b<0! >>>");
    TraceWrite(t, " edge::b0=%3d   b1=%3d^^^\n", e.b0, e.b1);
    ReadPause(t, 2);
  }
  if (edge.x >= 0 && edge.x <= e.grid_height && edge.y >= 0 && edge.y <= e.grid_width &&
      edge.dx >= -1 && edge.dx <= 1 && edge.dy >= -1 && edge.dy <= 1) {
    TS_TRACE(t, 5, "TestEdge...passed");
    return true;
  }
  if (t.verbosity >= 2) {
    TraceWrite(t, "\nTestEdge: Edge outside the window!!!!  %3d %3d %3d%3d^^^\n", edge.x, edge.y,
               edge.dx, edge.dy);
    ReadPause(t, 2);
  }
  return false;
}

int32_t CornerCorrection(Engine& e, GridEdge edge) {
  int32_t t1 = 0;
  const GridEdge next = StepForward(e, edge, &t1);
  return CornerCorrectionFrom(e, next, t1);
}

int32_t CornerCorrectionFrom(Engine& e, GridEdge next, int32_t t1) {
  GridEdge b = next;
  if (t1 == kNoNextEdge) return 2;
  if (t1 == kStepStraight || t1 == kStepRight) return 0;
  GridEdge a{b.x + b.dx, b.y + b.dy, -b.dx, -b.dy};
  int32_t t2 = 0;
  b = StepForward(e, a, &t2);
  if (t2 == kStepLeft || t2 == kStepStraight) return 2;
  a = {b.x - b.dx, b.y - b.dy, b.dx, b.dy};
  return TestEdge(e, a) && HasCycleNode(e, a) ? 2 : 0;
}

}  // namespace toposweep

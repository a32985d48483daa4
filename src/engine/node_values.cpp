// What a node is at each of its levels: sums, peak, links and place in the
// current list, from its record and the level.
#include <algorithm>

#include "engine/engine.h"

namespace toposweep {
namespace {

// base + steps * step in wrapping 64-bit arithmetic, as repeated addition gives.
int64_t Stepped(int64_t base, int64_t steps, int64_t step) {
  return static_cast<int64_t>(static_cast<uint64_t>(base) +
                              static_cast<uint64_t>(steps) * static_cast<uint64_t>(step));
}

// Level ends the sums of node n at `level` have been stepped through since
// its record's sums: one per level end from the level it was made at on.
int64_t StepsAt(const Engine& e, NodeId n, int32_t level) {
  if (level == 0) return 0;
  const int64_t steps = int64_t{level} - MadeLevel(e, n) + 1;
  return e.infos[e.pool[n].info].dim == 0 ? -steps : steps;
}

}  // namespace

NodeSums SumsAt(const Engine& e, const LevelNode& at) {
  const CycleInfo& r = e.infos[e.pool[at.node].info];
  const int64_t steps = StepsAt(e, at.node, at.level);
  return {Stepped(r.sum_area, steps, r.area), Stepped(r.sum_moment_x, steps, r.moment_x),
          Stepped(r.sum_moment_y, steps, r.moment_y)};
}

int32_t PeakAt(const Engine& e, const LevelNode& at) {
  // A node's peak is the level it was made at; the literal engine makes the
  // node of each later level of a run at that level.
  return at.level > FirstLevel(e, at.node) ? at.level : MadeLevel(e, at.node);
}

void SetSums(Engine& e, NodeId n, const NodeSums& sums) {
  CycleInfo& r = e.infos[e.pool[n].info];
  const int64_t back = -StepsAt(e, n, LastLevel(e, n));
  r.sum_area = Stepped(sums.area, back, r.area);
  r.sum_moment_x = Stepped(sums.moment_x, back, r.moment_x);
  r.sum_moment_y = Stepped(sums.moment_y, back, r.moment_y);
}

NodeView ViewLevel(const Engine& e, const LevelNode& at) {
  const CycleNode& node = e.pool[at.node];
  const CycleInfo& r = e.infos[node.info];
  const NodeSums sums = SumsAt(e, at);
  return {r.dim,
          r.birth_level,
          at.level,
          r.length,
          r.corners,
          PeakAt(e, at),
          r.area,
          r.moment_x,
          r.moment_y,
          sums.area,
          sums.moment_x,
          sums.moment_y,
          Origin(r),
          ListedAt(e, at),
          (node.state & kLive) != 0 && at.level == LastLevel(e, at.node)};
}

namespace {

// The node a link names, at the level the link meets: a predecessor at its
// last level, a successor at its first.
LevelNode Linked(const Engine& e, NodeId n, bool successor) {
  if (n == 0) return {};
  return successor ? AtFirst(e, n) : AtLast(e, n);
}

// True when a node at a level has a level of its run before (or after) it.
bool WithinRun(const Engine& e, const LevelNode& at, bool after) {
  if (e.pool[at.node].info == 0) return false;
  return after ? at.level < LastLevel(e, at.node) : at.level > FirstLevel(e, at.node);
}

}  // namespace

LevelNode PredA(const Engine& e, const LevelNode& at) {
  if (WithinRun(e, at, false)) return {at.node, at.level - 1};
  return Linked(e, e.pool[at.node].pred_a, false);
}

LevelNode PredB(const Engine& e, const LevelNode& at) {
  if (WithinRun(e, at, false)) return {};
  return Linked(e, e.pool[at.node].pred_b, false);
}

LevelNode SuccA(const Engine& e, const LevelNode& at) {
  if (WithinRun(e, at, true)) return {};
  return Linked(e, e.pool[at.node].succ_a, true);
}

LevelNode SuccB(const Engine& e, const LevelNode& at) {
  if (WithinRun(e, at, true)) return {at.node, at.level + 1};
  return Linked(e, e.pool[at.node].succ_b, true);
}

bool FlagAt(const Engine& e, const LevelNode& at) {
  if (at.level == 0 || e.pool[at.node].info == 0) return false;
  if (e.mode.literal) return HasMark(e, at.node, kSignificant);
  if (at.level < e.infos[e.pool[at.node].info].flagged_from) return false;
  return !std::binary_search(e.withdrawn.begin(), e.withdrawn.end(), at);
}

ListSlot ListSlotAt(int32_t level, int32_t first) {
  // Ordered by level; within a level, the nodes made by its cells (by id),
  // then the runs the level pass continued. Where a run's first level is L,
  // it is continued from the pass of L + 1 on (a run made at level 1 from
  // that of level 1); at its a-th continuation the pass has reversed the
  // order of the runs a times since it joined them, behind the runs that
  // were continued already. So odd a come first, by a and then by id, and
  // even a after them, by a and by id both descending.
  if (level == first) return {level, 0, 0};
  const int32_t a = level - 1 - first;
  if (a % 2 == 1) return {level, 1, a};
  return {level, 2, 255 - a};
}

uint64_t ListKey(const Engine& e, const LevelNode& at) {
  if (e.mode.literal) return at.node;
  const ListSlot slot = ListSlotAt(at.level, FirstLevel(e, at.node));
  const uint64_t level = static_cast<uint64_t>(slot.level) << 54;
  const uint64_t id = at.node;
  if (slot.group == 0) return level | id;
  const uint64_t turn = static_cast<uint64_t>(slot.turn) << 32;
  if (slot.group == 1) return level | uint64_t{1} << 53 | turn | id;
  return level | uint64_t{1} << 53 | uint64_t{1} << 52 | turn | (UINT32_MAX - id);
}

}  // namespace toposweep

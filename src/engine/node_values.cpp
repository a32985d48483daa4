// What a node's level, sums and peak are, from its record and its last level.
#include "engine/engine.h"

namespace toposweep {
namespace {

// base + steps * step in wrapping 64-bit arithmetic, as repeated addition gives.
int64_t Stepped(int64_t base, int64_t steps, int64_t step) {
  return static_cast<int64_t>(static_cast<uint64_t>(base) +
                              static_cast<uint64_t>(steps) * static_cast<uint64_t>(step));
}

bool AggregatedHole(const CycleNode& node, const CycleInfo& r) {
  return (node.state & kAggregated) != 0 && r.dim == 1 && r.aggregate != 0;
}

// Level ends a node's sums have been stepped through since its record's sums:
// one per level from the record's first node's first level end on. A
// continuation not yet through its first level end has the sums of the node
// it continues, which lived through the level before.
int64_t StepsOf(const Engine& e, const CycleNode& node, const CycleInfo& r) {
  int32_t last = node.state & kLevelMask;
  if (last == 0 && (node.state & kContinues) != 0) last = e.current_level - 1;
  if (last == 0) return 0;
  const int64_t steps = int64_t{last} - r.made_level + 1;
  return r.dim == 0 ? -steps : steps;
}

}  // namespace

NodeSums SumsOf(const Engine& e, NodeId n) {
  const CycleNode& node = e.pool[n];
  const CycleInfo& r = e.infos[node.info];
  if (AggregatedHole(node, r)) {
    // Each older node of a chain of continuations adds its own area to the
    // next one's aggregate.
    const HoleAggregate& a = e.aggregates[r.aggregate - 1];
    const int64_t steps = int64_t{a.last_level} - (node.state & kLevelMask);
    return {Stepped(a.area, steps, r.area), Stepped(a.moment_x, steps, r.moment_x),
            Stepped(a.moment_y, steps, r.moment_y)};
  }
  const int64_t steps = StepsOf(e, node, r);
  return {Stepped(r.sum_area, steps, r.area), Stepped(r.sum_moment_x, steps, r.moment_x),
          Stepped(r.sum_moment_y, steps, r.moment_y)};
}

int32_t PeakLevel(const Engine& e, NodeId n) {
  const CycleNode& node = e.pool[n];
  const CycleInfo& r = e.infos[node.info];
  if (AggregatedHole(node, r)) return e.aggregates[r.aggregate - 1].peak_level;
  // A continuation's peak is the level it was made at, its last level.
  if ((node.state & kContinues) == 0) return r.made_level;
  const int32_t last = node.state & kLevelMask;
  return last != 0 ? last : e.current_level;
}

void SetSums(Engine& e, NodeId n, const NodeSums& sums) {
  const CycleNode& node = e.pool[n];
  CycleInfo& r = e.infos[node.info];
  const int64_t back = -StepsOf(e, node, r);
  r.sum_area = Stepped(sums.area, back, r.area);
  r.sum_moment_x = Stepped(sums.moment_x, back, r.moment_x);
  r.sum_moment_y = Stepped(sums.moment_y, back, r.moment_y);
}

NodeView ViewNode(const Engine& e, NodeId n) {
  const CycleNode& node = e.pool[n];
  const CycleInfo& r = e.infos[node.info];
  const NodeSums sums = SumsOf(e, n);
  return {r.dim,
          r.birth_level,
          node.state & kLevelMask,
          r.length,
          r.corners,
          PeakLevel(e, n),
          r.area,
          r.moment_x,
          r.moment_y,
          sums.area,
          sums.moment_x,
          sums.moment_y,
          Origin(r),
          (node.state & kListed) != 0,
          (node.state & kLive) != 0,
          (node.state & kEverSignificant) != 0,
          (node.state & kAggregated) != 0};
}

}  // namespace toposweep

#include "objects/aggregation.h"

#include <algorithm>
#include <vector>

namespace toposweep {
namespace {

// A first-in first-out queue on a vector that is reused from call to call.
struct NodeQueue {
  std::vector<NodeId> items;
  size_t head = 0;
  void Reset() {
    items.clear();
    head = 0;
  }
  bool Empty() const { return head == items.size(); }
  NodeId Pop() { return items[head++]; }
  void Push(NodeId n) { items.push_back(n); }
};

// The hole successors of node q at its last level, the only level that has
// successors other than its own next level.
void QueueHoleSuccessors(Engine& e, NodeId q, NodeQueue* queue) {
  const CycleNode& node = e.Node(q);
  for (NodeId s : {node.succ_a, node.succ_b}) {
    if (s != 0 && e.Node(s).dim == 1) queue->Push(s);
  }
}

// For the scan down the nodes from n: what the node a few further on will
// need, if it is a hole: its record and its first successor.
void FetchHoleAhead(const Engine& e, NodeId n) {
  if (n <= kFetchAhead) return;
  const CycleNode& ahead = e.pool[n - kFetchAhead];
  if (ahead.dim != 1 || ahead.info == 0) return;
  if (ahead.succ_b != 0) __builtin_prefetch(&e.pool[ahead.succ_b]);
  FetchRecord(e, n - kFetchAhead);
}

// Aggregates hole node n at its last level, listed or not; its earlier
// levels each add their own area (see SumsAt).
void AggregateHole(Engine& e, NodeId n, NodeQueue* queue) {
  const LevelNode last = AtLast(e, n);
  const CycleInfo& info = e.Info(n);
  NodeSums sums{info.area, info.moment_x, info.moment_y};
  int32_t peak = PeakAt(e, last);
  queue->Reset();
  QueueHoleSuccessors(e, n, queue);
  // Successor links always lead to newer nodes, so the walk ends.
  while (!queue->Empty()) {
    const NodeId q = queue->Pop();
    if (e.Node(q).info == 0) {
      QueueHoleSuccessors(e, q, queue);
      continue;
    }
    // An aggregated hole's sums are its aggregates: it is taken whole at its
    // first level. Otherwise each of its levels adds its area, once per path.
    const LevelNode first = AtFirst(e, q);
    const bool whole = HasMark(e, q, kAggregated);
    const CycleInfo& qi = e.Info(q);
    const int64_t levels = whole ? 1 : int64_t{LastLevel(e, q)} - first.level + 1;
    const NodeSums add =
        whole ? SumsAt(e, first) : NodeSums{qi.area * levels, qi.moment_x * levels,
                                            qi.moment_y * levels};
    sums.area += add.area;
    sums.moment_x += add.moment_x;
    sums.moment_y += add.moment_y;
    peak = std::max(peak, whole ? PeakAt(e, first) : PeakAt(e, AtLast(e, q)));
    if (!whole) QueueHoleSuccessors(e, q, queue);
  }
  CycleInfo& r = e.Info(n);
  if (r.aggregate == 0) {
    e.aggregates.emplace_back();
    r.aggregate = static_cast<uint32_t>(e.aggregates.size());
  }
  e.aggregates[r.aggregate - 1] = {sums.area, sums.moment_x, sums.moment_y, peak, last.level};
}

}  // namespace

void AggregateHoles(Engine& e) {
  NodeQueue queue;
  // Newest first: a node's successors are newer, so they are whole already.
  for (NodeId n = e.pool.Count(); n != 0; --n) {
    FetchHoleAhead(e, n);
    if (LastListedLevel(e, n) < 0) continue;
    if (e.Node(n).dim == 1) AggregateHole(e, n, &queue);
    SetMark(e, n, kAggregated, true);
  }
}

}  // namespace toposweep

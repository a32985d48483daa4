#include "objects/aggregation.h"

#include <algorithm>
#include <vector>

namespace toposweep {
namespace {

// A first-in first-out queue on a vector that is reused from call to call.
struct NodeQueue {
  std::vector<NodeId> items;
  size_t head = 0;
  void Reset(NodeId first) {
    items.assign(1, first);
    head = 0;
  }
  bool Empty() const { return head == items.size(); }
  NodeId Pop() { return items[head++]; }
  void Push(NodeId n) { items.push_back(n); }
};

void QueueHoleSuccessors(Engine& e, NodeId q, NodeQueue* queue) {
  const CycleNode& node = e.Node(q);
  for (NodeId s : {node.succ_a, node.succ_b}) {
    if (s != 0 && e.Node(s).dim == 1) queue->Push(s);
  }
}

// True when the hole node's only successor continues it, sharing its record,
// and is aggregated: the record's aggregate then gives this node's results
// too, stepped back by one area (see SumsOf), and the walk would find just
// that, and a peak no higher.
bool ContinuedByAggregated(const Engine& e, NodeId node) {
  const CycleNode& n = e.pool[node];
  if (n.succ_a != 0 || n.succ_b == 0) return false;
  const CycleNode& next = e.pool[n.succ_b];
  return next.info == n.info && (next.state & kAggregated) != 0;
}

// For the scan down the current list from n: what the node a few further on
// will need, if it is a hole: its successor, and its record unless that
// successor may be a continuation.
void FetchHoleAhead(const Engine& e, NodeId n) {
  if (n <= kFetchAhead) return;
  const CycleNode& ahead = e.pool[n - kFetchAhead];
  if (ahead.dim != 1 || ahead.info == 0) return;
  if (ahead.succ_b != 0) __builtin_prefetch(&e.pool[ahead.succ_b]);
  if (ahead.succ_a != 0 || ahead.succ_b == 0) FetchRecord(e, n - kFetchAhead);
}

void AggregateHoleWith(Engine& e, NodeId node, NodeQueue* queue) {
  if (node == 0 || e.Node(node).info == 0) return;
  if (e.Node(node).dim == 1 && !ContinuedByAggregated(e, node)) {
    NodeSums sums{0, 0, 0};
    int32_t peak = PeakLevel(e, node);
    // Successor links always lead to newer nodes, so the walk ends.
    queue->Reset(node);
    while (!queue->Empty()) {
      const NodeId q = queue->Pop();
      if (e.Node(q).info == 0) {
        QueueHoleSuccessors(e, q, queue);
        continue;
      }
      // An aggregated hole's sums are its aggregates: it is taken whole. The
      // node itself is always walked, so a repeated call gives the same sums.
      const bool whole = HasMark(e, q, kAggregated) && q != node;
      const CycleInfo& qi = e.Info(q);
      const NodeSums add = whole ? SumsOf(e, q) : NodeSums{qi.area, qi.moment_x, qi.moment_y};
      sums.area += add.area;
      sums.moment_x += add.moment_x;
      sums.moment_y += add.moment_y;
      peak = std::max(peak, PeakLevel(e, q));
      if (!whole) QueueHoleSuccessors(e, q, queue);
    }
    // The record keeps one aggregated node's results; the other nodes that
    // share it differ from them by their own areas (see SumsOf).
    CycleInfo& info = e.Info(node);
    if (info.aggregate == 0) {
      e.aggregates.emplace_back();
      info.aggregate = static_cast<uint32_t>(e.aggregates.size());
    }
    e.aggregates[info.aggregate - 1] = {sums.area, sums.moment_x, sums.moment_y, peak,
                                        LastLevel(e, node)};
  }
  SetMark(e, node, kAggregated, true);
}

}  // namespace

void AggregateHoles(Engine& e) {
  NodeQueue queue;
  for (NodeId n = CurrentListHead(e); n != 0; n = NextOnCurrentList(e, n)) {
    FetchHoleAhead(e, n);
    AggregateHoleWith(e, n, &queue);
  }
}

}  // namespace toposweep

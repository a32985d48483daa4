#include "objects/aggregation.h"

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

void AggregateHoleWith(Engine& e, NodeId node, NodeQueue* queue) {
  if (node == 0 || e.Node(node).info == 0) return;
  CycleInfo& info = e.Info(node);
  if (info.dim == 1) {
    int64_t area = 0, moment_x = 0, moment_y = 0;
    // Successor links always lead to newer nodes, so the walk ends.
    queue->Reset(node);
    while (!queue->Empty()) {
      const NodeId q = queue->Pop();
      if (e.Node(q).info == 0) {
        QueueHoleSuccessors(e, q, queue);
        continue;
      }
      const CycleInfo& qi = e.Info(q);
      // An aggregated hole's sums are its aggregates: it is taken whole. The
      // node itself is always walked, so a repeated call gives the same sums.
      const bool whole = qi.aggregated && q != node;
      area += whole ? qi.sum_area : qi.area;
      moment_x += whole ? qi.sum_moment_x : qi.moment_x;
      moment_y += whole ? qi.sum_moment_y : qi.moment_y;
      if (qi.peak_level > info.peak_level) info.peak_level = qi.peak_level;
      if (!whole) QueueHoleSuccessors(e, q, queue);
    }
    info.sum_area = area;
    info.sum_moment_x = moment_x;
    info.sum_moment_y = moment_y;
  }
  info.aggregated = 1;
}

}  // namespace

void AggregateHole(Engine& e, NodeId node) {
  NodeQueue queue;
  AggregateHoleWith(e, node, &queue);
}

void AggregateHoles(Engine& e) {
  NodeQueue queue;
  for (NodeId n = CurrentListHead(e); n != 0; n = NextOnCurrentList(e, n)) {
    AggregateHoleWith(e, n, &queue);
  }
}

}  // namespace toposweep

#include "objects/aggregation.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace toposweep {
namespace {

// Sums and the highest peak over a hole node and its hole successors, in
// the wrapping arithmetic of the running sums. A peak of INT32_MIN: none yet.
struct Totals {
  uint64_t area = 0, moment_x = 0, moment_y = 0;
  int32_t peak = INT32_MIN;
  void Add(int64_t a, int64_t mx, int64_t my) {
    area += static_cast<uint64_t>(a);
    moment_x += static_cast<uint64_t>(mx);
    moment_y += static_cast<uint64_t>(my);
  }
  void Add(const Totals& t) {
    area += t.area;
    moment_x += t.moment_x;
    moment_y += t.moment_y;
    peak = std::max(peak, t.peak);
  }
};

// One node of the walk over successors: its totals so far and the next of
// its two successor links to follow.
struct Frame {
  NodeId node;
  Totals totals;
  int next_link;
};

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

// A node's own part: with a record its area, moments and peak; a retired
// node (no record) adds nothing of its own.
Totals OwnPart(const Engine& e, NodeId n) {
  Totals t;
  if (e.pool[n].info != 0) {
    const CycleInfo& i = e.infos[e.pool[n].info];
    t.Add(i.area, i.moment_x, i.moment_y);
    t.peak = PeakLevel(e, n);
  }
  return t;
}

// What a successor adds without being walked, if it is known: an aggregated
// hole is taken whole, and a retired node whose part has been found before
// (marked aggregated, `forward` naming its entry in the aggregates, as no
// lookup follows links once the sweep has ended) adds that part.
bool KnownPart(const Engine& e, NodeId n, Totals* t) {
  const CycleNode& node = e.pool[n];
  if ((node.state & kAggregated) == 0) return false;
  if (node.info != 0) {
    const NodeSums s = SumsOf(e, n);
    t->Add(s.area, s.moment_x, s.moment_y);
    t->peak = PeakLevel(e, n);
  } else {
    const HoleAggregate& a = e.aggregates[node.forward - 1];
    t->Add(a.area, a.moment_x, a.moment_y);
    t->peak = a.peak_level;
  }
  return true;
}

// Sums over `start` and, along every path of hole successor links, each
// node reached: a node reached along two paths counts twice. Successor
// links always lead to newer nodes, so the walk ends; each retired node's
// part is kept, so that it is walked once however many paths reach it.
Totals WalkSuccessors(Engine& e, NodeId start, std::vector<Frame>* stack) {
  stack->assign(1, Frame{start, OwnPart(e, start), 0});
  for (;;) {
    Frame& f = stack->back();
    if (f.next_link < 2) {
      const CycleNode& node = e.pool[f.node];
      const NodeId s = f.next_link++ == 0 ? node.succ_a : node.succ_b;
      if (s == 0 || e.pool[s].dim != 1) continue;
      Totals known;
      if (KnownPart(e, s, &known)) {
        f.totals.Add(known);
      } else {
        stack->push_back(Frame{s, OwnPart(e, s), 0});
      }
      continue;
    }
    const Frame done = f;
    stack->pop_back();
    if (stack->empty()) return done.totals;
    CycleNode& node = e.pool[done.node];
    if (node.info == 0) {
      const Totals& t = done.totals;
      e.aggregates.push_back({static_cast<int64_t>(t.area), static_cast<int64_t>(t.moment_x),
                              static_cast<int64_t>(t.moment_y), t.peak, 0});
      node.forward = static_cast<NodeId>(e.aggregates.size());
      node.state |= kAggregated;
    }
    stack->back().totals.Add(done.totals);
  }
}

void AggregateHoleWith(Engine& e, NodeId node, std::vector<Frame>* stack) {
  if (node == 0 || e.Node(node).info == 0) return;
  if (e.Node(node).dim == 1 && !ContinuedByAggregated(e, node)) {
    const Totals t = WalkSuccessors(e, node, stack);
    // The record keeps one aggregated node's results; the other nodes that
    // share it differ from them by their own areas (see SumsOf).
    CycleInfo& info = e.Info(node);
    if (info.aggregate == 0) {
      e.aggregates.emplace_back();
      info.aggregate = static_cast<uint32_t>(e.aggregates.size());
    }
    e.aggregates[info.aggregate - 1] = {
        static_cast<int64_t>(t.area), static_cast<int64_t>(t.moment_x),
        static_cast<int64_t>(t.moment_y), t.peak, LastLevel(e, node)};
  }
  SetMark(e, node, kAggregated, true);
}

}  // namespace

void AggregateHoles(Engine& e) {
  std::vector<Frame> stack;
  for (NodeId n = CurrentListHead(e); n != 0; n = NextOnCurrentList(e, n)) {
    FetchHoleAhead(e, n);
    AggregateHoleWith(e, n, &stack);
  }
}

}  // namespace toposweep

#include "objects/aggregation.h"

#include <algorithm>
#include <vector>

namespace toposweep {
namespace {

// A first-in first-out queue on a vector that is reused from call to call.
struct RowQueue {
  std::vector<GraphRow> items;
  size_t head = 0;
  void Reset() {
    items.clear();
    head = 0;
  }
  bool Empty() const { return head == items.size(); }
  GraphRow Pop() { return items[head++]; }
  // The hole successors of row q at its last level, the only level that has
  // successors other than its own next level.
  void PushSuccessors(const LineageGraph& g, GraphRow q) {
    items.insert(items.end(), g.succs.begin() + static_cast<std::ptrdiff_t>(g.succ_begin[q]),
                 g.succs.begin() + static_cast<std::ptrdiff_t>(g.succ_begin[q + 1]));
  }
};

// Aggregates hole row n at its last level, listed or not; its earlier
// levels each add their own area (see SumsAt).
void AggregateHole(LineageGraph& g, GraphRow n, RowQueue* queue) {
  const GraphAt last = AtLast(g, n);
  GraphSums sums{g.area[n], g.moment_x[n], g.moment_y[n]};
  int32_t peak = PeakAt(g, last);
  queue->Reset();
  queue->PushSuccessors(g, n);
  // Successor links always lead to newer rows, so the walk ends.
  while (!queue->Empty()) {
    const GraphRow q = queue->Pop();
    // An aggregated hole's sums are its aggregates: it is taken whole at its
    // first level. Otherwise each of its levels adds its area, once per path.
    const GraphAt first = AtFirst(g, q);
    const bool whole = g.Has(q, kRowAggregated);
    const int64_t levels = whole ? 1 : int64_t{LastLevel(g, q)} - first.level + 1;
    const GraphSums add = whole ? SumsAt(g, first)
                                : GraphSums{g.area[q] * levels, g.moment_x[q] * levels,
                                            g.moment_y[q] * levels};
    sums.area += add.area;
    sums.moment_x += add.moment_x;
    sums.moment_y += add.moment_y;
    peak = std::max(peak, whole ? PeakAt(g, first) : PeakAt(g, AtLast(g, q)));
    if (!whole) queue->PushSuccessors(g, q);
  }
  if (g.aggregate[n] == 0) {
    g.totals.emplace_back();
    g.aggregate[n] = static_cast<uint32_t>(g.totals.size());
  }
  g.totals[g.aggregate[n] - 1] = {sums.area, sums.moment_x, sums.moment_y, peak, last.level};
}

}  // namespace

void AggregateHoles(LineageGraph& g) {
  RowQueue queue;
  // The totals take their room once: growing them would hold two copies.
  size_t added = 0;
  for (GraphRow n = 1; n <= g.Rows(); ++n) {
    added += g.dim[n] == kHoleDim && g.aggregate[n] == 0 && LastListedLevel(g, n) >= 0;
  }
  g.totals.reserve(g.totals.size() + added);
  // Newest first: a row's successors are newer, so they are whole already.
  for (GraphRow n = g.Rows(); n != 0; --n) {
    if (LastListedLevel(g, n) < 0) continue;
    if (g.dim[n] == kHoleDim) AggregateHole(g, n, &queue);
    g.marks[n] |= kRowAggregated;
  }
}

}  // namespace toposweep

// Object selection by lineage: every lineage of the nodes is one candidate
// object, measured at a place that no filter moves, and the filters only
// keep or drop it.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "engine/graph.h"
#include "objects/outline_node.h"
#include "objects/selection.h"

namespace toposweep {

// Where each lineage is measured.
struct LineagePlace {
  OutlineAt at = OutlineAt::kHalf;
  int32_t stability_delta = 10;
};

// A lineage is a path of nodes of dim 0 or 1 at levels 1 to 256 along
// LineageWalk's steps. A node stands for a run of levels, along which its
// lineage goes on; a dark lineage leaves a node at its last level, a light
// one at its first (level 0 aside). Of the nodes that a node grows into, at
// most one is its lineage's next: the one whose step back (towards where it
// appears) returns it, its parent. So every node lies on one lineage, which
// ends at the node that is no node's parent.

// The level at which n's lineage leaves it: a dark node's last level, a
// light one's first (at least 1); -1 for a node that is on no lineage (no
// record, an undetermined dim, or only level 0).
int32_t LeavingLevel(const LineageGraph& g, GraphRow n);

// The node n's lineage comes from: the step back from where it comes into
// n, or 0 where the lineage begins at n. `walk` is scratch.
GraphRow LineageParent(const LineageGraph& g, LineageWalk& walk, GraphRow n);

// Which rows are some row's parent, one bit per row, so that the
// lineages' ends are known without a table of parents.
class LineageEnds {
 public:
  explicit LineageEnds(const LineageGraph& g);
  // Marks the parents of the rows [first, last). Reads the graph only, and
  // marks atomically, so ranges may be marked side by side.
  void MarkParentsInRange(const LineageGraph& g, GraphRow first, GraphRow last);
  // True when n's lineage goes on beyond n (n is some node's parent).
  bool GoesOn(GraphRow n) const {
    return (bits_[n / 64].load(std::memory_order_relaxed) >> (n % 64) & 1) != 0;
  }

 private:
  std::vector<std::atomic<uint64_t>> bits_;
};

// The lineage that ends at node `end` (one that does not go on), in
// ascending level order, into *lineage. `walk` is scratch.
void LineageEndingAt(const LineageGraph& g, LineageWalk& walk, GraphRow end,
                     std::vector<GraphAt>* lineage);

// Appends to *out, keyed by their place in the current list (ListPlaceOf
// the measured row), the lineages that end at a row in [first, last), each as its measured node (PlaceOnLineage). The filters test the
// measured node for area and roundness and the node where the lineage ends
// for lifetime and volume (FilterVerdict), so a stricter filter only drops
// lineages. Reads the graph (holes aggregated) and `ends` only.
void SelectLineagesInRange(const LineageGraph& g, const SelectionContext& ctx,
                           const LineagePlace& place, const LineageEnds& ends, GraphRow first,
                           GraphRow last,
                           std::vector<KeyedObject>* out);

// The selection stage under the lineage rules: the lineages' ends marked,
// then SelectLineagesInRange, both side by side on `threads` threads over
// ranges of rows; fills ctx.objects in current-list order, the same on
// any number of threads. Does nothing when ctx.objects is null.
void SelectLineages(const LineageGraph& g, SelectionContext& ctx, const LineagePlace& place,
                    unsigned threads = 1);

}  // namespace toposweep

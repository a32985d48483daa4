// Object selection by lineage: every lineage of the nodes is one candidate
// object, measured at a place that no filter moves, and the filters only
// keep or drop it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "objects/outline_node.h"
#include "objects/selection.h"

namespace toposweep {

// Where each lineage is measured.
struct LineagePlace {
  OutlineAt at = OutlineAt::kHalf;
  int32_t stability_delta = 5;
};

// Appends to *out, keyed by their place in the current list (ListKey of the
// measured node), the lineages that end at a node with an id in [first,
// last), each as its measured node. A lineage is a path of nodes of dim 0 or
// 1 at levels 1 to 256 from one LineageWalk step to the next; of the nodes
// that step into one node, only the one that the step back from it returns
// goes on, so every node at a level lies on one lineage. Where a lineage ends
// (a dark one at its highest level, a light one at its lowest) the whole
// lineage is walked and measured (PlaceOnLineage). The filters then test the
// measured node for area and roundness and the end node for lifetime and
// volume (FilterVerdict), so a stricter filter only drops lineages. Reads
// the engine only (holes aggregated), so ranges may be searched side by side.
void SelectLineagesInRange(const Engine& e, const SelectionContext& ctx, const LineagePlace& place,
                           NodeId first, NodeId last, std::vector<KeyedObject>* out);

// The lineage that ends at `end` (see SelectLineagesInRange), in ascending
// level order, into *lineage; empty when `end` is not where a lineage ends.
// `walk` is reset to the lineage.
void LineageEndingAt(const LevelNode& end, LineageWalk& walk, std::vector<LevelNode>* lineage);

}  // namespace toposweep

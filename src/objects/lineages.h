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
  int32_t stability_delta = 10;
};

// A lineage is a path of nodes of dim 0 or 1 at levels 1 to 256 along
// LineageWalk's steps. A node stands for a run of levels, along which its
// lineage goes on; a dark lineage leaves a node at its last level, a light
// one at its first (level 0 aside). Of the nodes that a node grows into, at
// most one is its lineage's next: the one whose step back (towards where it
// appears) returns it. So every node lies on one lineage, which ends at the
// node that none steps back to. Both arrays are indexed by node id.
struct LineageLinks {
  std::vector<NodeId> parent;    // the node the step back from n's lineage start reaches, or 0
  std::vector<uint8_t> goes_on;  // 1 when some node's parent is n
};

// The level at which n's lineage leaves it: a dark node's last level, a
// light one's first (at least 1); -1 for a node that is on no lineage (no
// record, an undetermined dim, or only level 0).
int32_t LeavingLevel(const Engine& e, NodeId n);

// Sizes links for the engine's nodes (zeroed).
void ResizeLinks(const Engine& e, LineageLinks& links);
// Fills links.parent for the nodes with ids in [first, last); reads the
// engine only, so ranges may be filled side by side.
void LineageParentsInRange(const Engine& e, NodeId first, NodeId last, LineageLinks& links);
// Sets links.goes_on from every parent.
void MarkParents(LineageLinks& links);

// The lineage that ends at node `end` (one that does not go on), in
// ascending level order, into *lineage.
void LineageEndingAt(const Engine& e, const LineageLinks& links, NodeId end,
                     std::vector<LevelNode>* lineage);

// Appends to *out, keyed by their place in the current list (ListKey of the
// measured node), the lineages that end at a node with an id in [first,
// last), each as its measured node (PlaceOnLineage). The filters test the
// measured node for area and roundness and the node where the lineage ends
// for lifetime and volume (FilterVerdict), so a stricter filter only drops
// lineages. Reads the engine (holes aggregated) and links only.
void SelectLineagesInRange(const Engine& e, const SelectionContext& ctx, const LineagePlace& place,
                           const LineageLinks& links, NodeId first, NodeId last,
                           std::vector<KeyedObject>* out);

}  // namespace toposweep

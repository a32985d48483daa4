// The anchor of a selected object: the node further along its lineage whose
// record and origin edge describe the object.
#pragma once

#include "engine/engine.h"

namespace toposweep {

// Most steps the anchor walk takes.
inline constexpr int32_t kAnchorSteps = 299;

// Reads the engine only. From a dim-0 node, steps along succ_b while the next node has a CycleInfo
// and is itself a component boundary (a split or a merge with a hole can put
// a hole node there); from a dim-1 node, steps along pred_a while the next
// node has a CycleInfo and no pred_b. Any other node, or a node without a
// CycleInfo, is its own anchor.
NodeId FindAnchorNode(const Engine& e, NodeId node);

}  // namespace toposweep

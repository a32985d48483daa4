// The anchor of a selected object: the node at a level further along its
// lineage whose record and origin edge describe the object.
#pragma once

#include "engine/engine.h"

namespace toposweep {

// Most steps the anchor walk takes.
inline constexpr int32_t kAnchorSteps = 299;

// Reads the engine only. From a component, steps along succ_b while the
// next node has a record and is itself a component boundary (a split or a
// merge with a hole can put a hole node there); from a hole, steps along
// pred_a while the next node has a record and no pred_b. A node that took
// over the operations after it (kAbsorbed) ends the walk. Any other node, or
// one without a record, is its own anchor.
LevelNode FindAnchorNode(const Engine& e, const LevelNode& at);

}  // namespace toposweep

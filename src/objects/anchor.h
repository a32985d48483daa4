// The anchor of a selected object: the row at a level further along its
// lineage whose record and origin edge describe the object.
#pragma once

#include "engine/graph.h"

namespace toposweep {

// Most steps the anchor walk takes.
inline constexpr int32_t kAnchorSteps = 299;

// Reads the graph only. From a component, steps to its run's next level or
// its continuation while that is a component row (a split or a merge with a
// hole can put a hole there); from a hole, steps to its run's level before
// or its first parent while that is a row with no second parent. A row that
// took over the operations after it (kRowAbsorbed) ends the walk. A row of
// undetermined dim, or none, is its own anchor.
GraphAt FindAnchorNode(const LineageGraph& g, const GraphAt& at);

}  // namespace toposweep

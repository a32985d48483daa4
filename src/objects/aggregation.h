// Hole aggregation: every hole node gets the area and moment sums over itself
// and all its dim-1 successors, and the highest peak level among them.
#pragma once

#include "engine/engine.h"

namespace toposweep {

// Aggregates one node and marks it aggregated. For a hole (dim 1) its sums
// (SumsOf) become the sums over itself and its hole successors, and its peak
// level (PeakLevel) the highest among them, kept in the engine's table of
// aggregates; any other node is only marked. A node without a CycleInfo is
// left alone. Successors already aggregated are taken whole from their sums
// instead of being walked again.
void AggregateHole(Engine& e, NodeId node);

// Calls AggregateHole on every node of the current list, head first.
void AggregateHoles(Engine& e);

}  // namespace toposweep

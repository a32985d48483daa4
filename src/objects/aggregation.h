// Hole aggregation: every hole node gets the area and moment sums over itself
// and all its dim-1 successors, and the highest peak level among them.
#pragma once

#include "engine/engine.h"

namespace toposweep {

// Aggregates one node and marks it aggregated. For a hole (dim 1) the sums
// over itself and its hole successors replace the record's sum_area,
// sum_moment_x and sum_moment_y, and peak_level is raised; any other node is
// only marked. A node without a CycleInfo is left alone. Successors already
// aggregated are taken whole from their sums instead of being walked again.
void AggregateHole(Engine& e, NodeId node);

// Calls AggregateHole on every node of the current list, head first.
void AggregateHoles(Engine& e);

}  // namespace toposweep

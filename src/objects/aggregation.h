// Hole aggregation: every hole row gets the area and moment sums over itself
// and all its dim-1 successors, and the highest peak level among them.
#pragma once

#include "engine/graph.h"

namespace toposweep {

// For every row of the current list, head first: a hole (dim 1) gets as its
// sums at its last level (SumsAt) the area and moment sums over itself and
// every row its successor links reach, one count per path, and as its peak
// level (PeakAt) the highest among them, kept in g.totals; successors
// already aggregated are taken whole. Every row of the list is marked
// kRowAggregated.
void AggregateHoles(LineageGraph& g);

}  // namespace toposweep

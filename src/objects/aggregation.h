// Hole aggregation: every hole node gets the area and moment sums over itself
// and all its dim-1 successors, and the highest peak level among them.
#pragma once

#include "engine/engine.h"

namespace toposweep {

// For every node of the current list, head first: a hole (dim 1) gets as its
// sums (SumsOf) the area and moment sums over itself and every node that its
// hole successor links reach, one count per path, and as its peak level
// (PeakLevel) the highest among them, kept in the engine's table of
// aggregates; successors already aggregated are taken whole. Every node of
// the list is marked aggregated.
void AggregateHoles(Engine& e);

}  // namespace toposweep

// Which node at a level of a selected object's own lineage is measured and
// outlined.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace toposweep {

// Where along its lineage an object is measured: where its significant run
// begins (the selection's node), half way between where it appears and where
// it ends, or at its largest extent just before it ends.
enum class OutlineAt : int32_t { kStart = 0, kHalf = 1, kEnd = 2 };

// The object's own lineage runs through nodes that carry a record at the
// levels they lived through, one per level end. A dark object (dim 0) appears at its record's
// birth level and grows with the levels; a light object (dim 1) appears at
// its peak level and grows going down the levels. From one level's node to
// the next in that order, the lineage keeps the birth level (dark) or the
// peak level (light): where other objects join it, the older one (higher
// peak) goes on. It ends where more joins it within one level than the
// nodes it came out of hold together (it has merged into something larger,
// such as a background that floods), at the end of the sweep, or, for a
// light object, where it came out of a component.
//
// Returns `selected` for kStart, for a node without a record and for a
// node of undetermined dim. For kHalf, the lineage node whose level is
// nearest to (appears + ends) / 2, rounded down; the older one on a tie. For
// kEnd, the newest node of a dark object's lineage, the oldest of a light
// one's. Needs aggregated holes (AggregateHoles) for light objects.
LevelNode OutlineNode(const Engine& e, const LevelNode& selected, OutlineAt at);

}  // namespace toposweep

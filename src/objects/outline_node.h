// Which node at a level of a selected object's own lineage is measured and
// outlined.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/graph.h"

namespace toposweep {

// Where along its lineage an object is measured: where its significant run
// begins (the selection's node; under the lineage rules, where it appears),
// half way between where it appears and where it ends, at its largest extent
// just before it ends, or where its area changes least (kStable).
enum class OutlineAt : int32_t { kStart = 0, kHalf = 1, kEnd = 2, kStable = 3 };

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
// Returns `selected` for kStart, for no row and for a row of undetermined
// dim. For kHalf, the lineage node whose level is
// nearest to (appears + ends) / 2, rounded down; the older one on a tie. For
// kEnd, the newest node of a dark object's lineage, the oldest of a light
// one's. Needs aggregated holes (AggregateHoles) for light objects.
// kStable as PlaceOnLineage, over stability_delta levels.
GraphAt OutlineNode(const LineageGraph& g, const GraphAt& selected, OutlineAt at,
                      int32_t stability_delta = 0);

// Steps along one lineage (see OutlineNode), with scratch reused from one
// lineage to the next. Reads the graph only.
class LineageWalk {
 public:
  explicit LineageWalk(const LineageGraph& g) : g_(g) {}

  // Makes `member`'s lineage the one walked: its dim, birth and peak level.
  void Reset(const GraphAt& member);
  int32_t dim() const { return dim_; }
  // Where the lineage appears: the birth level of a dark one, the peak of a light one.
  int32_t appears() const { return dim_ == 0 ? birth_ : peak_; }

  // The next node of the lineage from n, forward or back in the levels;
  // {0, 0} where it ends. Where two of the object's own nodes qualify (parts
  // that joined, of the same birth or peak), the larger goes on, and of
  // equal ones the older: not the order the links meet them in, which the
  // engine's shortcuts change.
  GraphAt Step(const GraphAt& n, bool forward);

 private:
  bool Own(const GraphAt& r) const;
  bool Continues(const GraphAt& grown);

  const LineageGraph& g_;
  int32_t dim_ = 0, birth_ = 0, peak_ = 0;
  std::vector<GraphAt> queue_, next_, parts_;
};

// The node of a lineage (its nodes in ascending level order, of dim 0 or 1,
// appearing at `appears`) measured for `at`: kStart, where it appears (a
// dark lineage's lowest level, a light one's highest); kEnd, where it ends
// (the other end); kHalf, the node whose level is nearest to (appears +
// ends) / 2, rounded down, the lower level on a tie; kStable, the level L
// of least |area(L + delta) - area(L - delta)| / |area(L)| among the levels
// from kHalf's to where the lineage ends whose L - delta and L + delta lie
// on the lineage, the lower level on a tie, and kHalf's node when there is
// none (a short lineage, or delta below 1). A level missing from the lineage takes the
// area of the nearest node below it.
GraphAt PlaceOnLineage(const LineageGraph& g, const std::vector<GraphAt>& lineage, int32_t appears,
                       OutlineAt at, int32_t stability_delta);

}  // namespace toposweep

#include "objects/anchor.h"

namespace toposweep {
namespace {

// The next level of a component's run, else its continuation at its first level.
GraphAt ComponentNext(const LineageGraph& g, const GraphAt& at) {
  if (at.level < LastLevel(g, at.row)) return {at.row, at.level + 1};
  const GraphRow next = g.continuation[at.row];
  return next != 0 ? AtFirst(g, next) : GraphAt{};
}

// The level before of a hole's run, else its first parent at its last level.
GraphAt HoleNext(const LineageGraph& g, const GraphAt& at) {
  if (at.level > FirstLevel(g, at.row)) return {at.row, at.level - 1};
  const GraphRow next = g.first_parent[at.row];
  return next != 0 ? AtLast(g, next) : GraphAt{};
}

// A row that absorbed the nodes after it within its level is reached from
// its parents through those nodes, which are retired, and it stands for a
// split child, which has a second parent and no first one.
bool ComponentStep(const LineageGraph& g, const GraphAt& next) {
  return next.row != 0 && g.dim[next.row] == kComponentDim && !AbsorbedAt(g, next);
}

// Within a run a level has no second parent; at the run's first level, the
// row's own.
bool HoleStep(const LineageGraph& g, const GraphAt& next) {
  if (next.row == 0 || AbsorbedAt(g, next)) return false;
  return next.level > FirstLevel(g, next.row) || !g.Has(next.row, kRowSecondParent);
}

}  // namespace

GraphAt FindAnchorNode(const LineageGraph& g, const GraphAt& at) {
  if (at.row == 0) return at;
  const int32_t dim = g.dim[at.row];
  if (!IsDeterminedDim(dim)) return at;
  if (dim == kHoleDim && AbsorbedAt(g, at)) return at;
  GraphAt anchor = at;
  for (int32_t step = 0; step < kAnchorSteps; ++step) {
    const GraphAt next = dim == kComponentDim ? ComponentNext(g, anchor) : HoleNext(g, anchor);
    if (!(dim == kComponentDim ? ComponentStep(g, next) : HoleStep(g, next))) break;
    anchor = next;
  }
  return anchor;
}

}  // namespace toposweep

#include "objects/anchor.h"

namespace toposweep {
namespace {

// A node that absorbed the nodes after it within its level (kAbsorbed) is
// reached from its parents through those nodes, which are retired, and it
// stands for a split child, which has a pred_b and no pred_a.
bool ComponentStep(const Engine& e, const LevelNode& next) {
  return next.node != 0 && e.Node(next.node).info != 0 && e.Node(next.node).dim == 0 &&
         !AbsorbedAt(e, next);
}

bool HoleStep(const Engine& e, const LevelNode& next) {
  return next.node != 0 && e.Node(next.node).info != 0 && PredB(e, next).node == 0 &&
         !AbsorbedAt(e, next);
}

}  // namespace

LevelNode FindAnchorNode(const Engine& e, const LevelNode& at) {
  if (at.node == 0 || e.Node(at.node).info == 0) return at;
  const int32_t dim = e.Info(at.node).dim;
  if (!IsDeterminedDim(dim)) return at;
  if (dim == 1 && AbsorbedAt(e, at)) return at;
  LevelNode anchor = at;
  for (int32_t step = 0; step < kAnchorSteps; ++step) {
    const LevelNode next = dim == 0 ? SuccB(e, anchor) : PredA(e, anchor);
    if (!(dim == 0 ? ComponentStep(e, next) : HoleStep(e, next))) break;
    anchor = next;
  }
  return anchor;
}

}  // namespace toposweep

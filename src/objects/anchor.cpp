#include "objects/anchor.h"

namespace toposweep {
namespace {

// A node that absorbed the nodes after it within its level (kAbsorbed) is
// reached from its parents through those nodes, which are retired, and it
// stands for a split child, which has a pred_b and no pred_a.
bool ComponentStep(const Engine& e, NodeId next) {
  return next != 0 && e.Node(next).info != 0 && e.Node(next).dim == 0 &&
         !HasMark(e, next, kAbsorbed);
}

bool HoleStep(const Engine& e, NodeId next) {
  return next != 0 && e.Node(next).info != 0 && e.Node(next).pred_b == 0 &&
         !HasMark(e, next, kAbsorbed);
}

}  // namespace

NodeId FindAnchorNode(const Engine& e, NodeId node) {
  if (node == 0 || e.Node(node).info == 0) return node;
  const int32_t dim = e.Info(node).dim;
  if (dim != 0 && dim != 1) return node;
  NodeId anchor = node;
  if (dim == 1 && HasMark(e, node, kAbsorbed)) return node;
  for (int32_t step = 0; step < kAnchorSteps; ++step) {
    const NodeId next = dim == 0 ? e.Node(anchor).succ_b : e.Node(anchor).pred_a;
    if (!(dim == 0 ? ComponentStep(e, next) : HoleStep(e, next))) break;
    anchor = next;
  }
  return anchor;
}

}  // namespace toposweep

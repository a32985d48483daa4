#include "objects/anchor.h"

#include <gtest/gtest.h>

#include <vector>

#include "objects/lineage_graph.h"

namespace toposweep {
namespace {

// n nodes of the given dims linked n[i].succ_b = n[i+1], n[i+1].pred_a = n[i].
std::vector<NodeId> Chain(Engine& e, const std::vector<NodeFields>& shapes) {
  std::vector<NodeId> nodes;
  for (const NodeFields& s : shapes) {
    nodes.push_back(AddNode(e, s));
    if (nodes.size() > 1) {
      e.Node(nodes[nodes.size() - 2]).succ_b = nodes.back();
      e.Node(nodes.back()).pred_a = nodes[nodes.size() - 2];
    }
  }
  return nodes;
}

// The anchor of a hand-made node at a level, found on its graph.
LevelNode Anchored(const Engine& e, const LevelNode& at) {
  const ExportedGraph g = GraphOf(e);
  return NodeAt(g, FindAnchorNode(g, RowAt(g, at)));
}

// The anchor of a hand-made node at its one level.
NodeId Anchor(const Engine& e, NodeId n) {
  return Anchored(e, AtLast(e, n)).node;
}

TEST(FindAnchorNode, ComponentStopsBeforeANodeWithoutInfo) {
  Engine e;
  const auto n = Chain(e, {{.dim = 0}, {.dim = 0}, {.dim = 0, .info = false}});
  EXPECT_EQ(Anchor(e, n[0]), n[1]);
}

TEST(FindAnchorNode, ComponentStopsBeforeAHoleNode) {
  Engine e;
  const auto n = Chain(e, {{.dim = 0}, {.dim = 0}, {.dim = 1}, {.dim = 0}});
  EXPECT_EQ(Anchor(e, n[0]), n[1]);
  EXPECT_EQ(Anchor(e, n[1]), n[1]);
}

TEST(FindAnchorNode, WalkIsBoundedAt299Steps) {
  for (int32_t dim : {0, 1}) {
    Engine e;
    const auto n = Chain(e, std::vector<NodeFields>(400, {.dim = dim}));
    const NodeId anchor = Anchor(e, dim == 0 ? n.front() : n.back());
    EXPECT_EQ(anchor, dim == 0 ? n[299] : n[400 - 1 - 299]) << "dim " << dim;
  }
}

TEST(FindAnchorNode, HoleStepsBackWhileThePredecessorHasNoSecondParent) {
  Engine e;
  const auto n = Chain(e, {{.dim = 1}, {.dim = 1}, {.dim = 1}, {.dim = 1}});
  e.Node(n[1]).pred_b = AddNode(e, {.dim = 1});
  EXPECT_EQ(Anchor(e, n[3]), n[2]);
  EXPECT_EQ(Anchor(e, n[2]), n[2]);

  const auto m = Chain(e, {{.dim = 1, .info = false}, {.dim = 1}, {.dim = 1}});
  EXPECT_EQ(Anchor(e, m[2]), m[1]);
}

TEST(FindAnchorNode, UndeterminedNodeIsItsOwnAnchor) {
  Engine e;
  const auto n = Chain(e, {{.dim = kUndeterminedDim}, {.dim = kUndeterminedDim}});
  EXPECT_EQ(Anchor(e, n[0]), n[0]);
  EXPECT_EQ(Anchor(e, n[1]), n[1]);
}

TEST(FindAnchorNode, TheLevelsOfARunAreStepsOfTheWalk) {
  // Outside the literal mode one node stands for each level from the one it
  // was made at to its last: a component walks on through its levels and its
  // successor's, a hole back through its own and its predecessor's.
  for (int32_t dim : {0, 1}) {
    Engine e;
    const auto n = Chain(e, {{.dim = dim}, {.dim = dim}, {.dim = dim}});
    e.mode.literal = false;
    for (NodeId id : n) SetMadeLevel(e, id, 5);
    SetLastLevel(e, n[0], 5);
    SetLastLevel(e, n[1], 9);
    SetLastLevel(e, n[2], 12);
    const LevelNode start = dim == 0 ? LevelNode{n[1], 5} : LevelNode{n[1], 9};
    EXPECT_EQ(Anchored(e, start), (dim == 0 ? LevelNode{n[2], 12} : LevelNode{n[0], 5}));
    // A successor that absorbed the nodes after it ends the walk at its first
    // level; a predecessor made earlier is walked back to that level.
    SetMadeLevel(e, n[2], 10);
    SetMark(e, n[2], kAbsorbed, true);
    SetMadeLevel(e, n[0], 2);
    EXPECT_EQ(Anchored(e, start), (dim == 0 ? LevelNode{n[1], 9} : LevelNode{n[0], 2}));
  }
}

}  // namespace
}  // namespace toposweep

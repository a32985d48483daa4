// Hand-built lineage graphs for the selection, aggregation and anchor tests.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "engine/engine.h"
#include "engine/graph.h"

namespace toposweep {

struct NodeFields {
  int32_t dim = 0;
  bool info = true;
  int64_t area = 0;
  int32_t last_level = 0;
};

// Makes a node (with a CycleInfo unless fields.info is false) of the given
// dim; nodes are made in call order, so ids grow like the engine's. Graphs
// are built as the literal engine makes them: a node stands for one level.
inline NodeId AddNode(Engine& e, NodeFields fields = {}) {
  e.mode.literal = true;
  const NodeId n = e.pool.New();
  e.Node(n).dim = fields.dim;
  if (fields.info) {
    e.Node(n).info = e.infos.New();
    CycleInfo& info = e.Info(n);
    info.dim = fields.dim;
    info.area = fields.area;
    SetLastLevel(e, n, fields.last_level);
  }
  return n;
}

// Gives a hand-made node (with a record of its own) the values of `v`.
inline void SetNode(Engine& e, NodeId n, const NodeView& v) {
  CycleInfo& info = e.Info(n);
  info.dim = v.dim;
  info.birth_level = v.birth_level;
  info.length = v.length;
  info.corners = v.corners;
  info.area = v.area;
  info.moment_x = v.moment_x;
  info.moment_y = v.moment_y;
  SetOrigin(info, v.origin);
  e.Node(n).dim = static_cast<int8_t>(v.dim);
  SetLastLevel(e, n, v.last_level);
  // A first node's peak is the level it was made at, from 1 on: 0 stands for 1.
  SetMadeLevel(e, n, std::max(v.peak_level, 1));
  SetSums(e, n, {v.sum_area, v.sum_moment_x, v.sum_moment_y});
}

// Puts the given nodes, and no others, on the current list. The list runs
// newest first, so the nodes must be given in descending id order.
inline void SetCurrentList(Engine& e, std::initializer_list<NodeId> nodes) {
  for (NodeId n = 1; n <= e.pool.Count(); ++n) SetMark(e, n, kListed, false);
  NodeId prev = 0;
  for (NodeId n : nodes) {
    if (prev != 0 && n >= prev) std::abort();
    SetMark(e, n, kListed, true);
    prev = n;
  }
}

// The lineage graph of an engine as the objects stage receives it, with the
// node each row came from: rows are the nodes with a record, in id order.
struct ExportedGraph : LineageGraph {
  std::vector<NodeId> source{0};
};
inline ExportedGraph GraphOf(const Engine& e) {
  ExportedGraph g;
  ExportGraph(e, &g);
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    if (e.Node(n).info != 0) g.source.push_back(n);
  }
  return g;
}

// The row of node n, 0 for a node without one.
inline GraphRow RowOf(const ExportedGraph& g, NodeId n) {
  for (GraphRow r = 1; r <= g.Rows(); ++r) {
    if (g.source[r] == n) return r;
  }
  return 0;
}
inline GraphAt RowAt(const ExportedGraph& g, const LevelNode& at) {
  return {RowOf(g, at.node), at.level};
}
// The node a row at a level came from ({0, 0} for none).
inline LevelNode NodeAt(const ExportedGraph& g, const GraphAt& at) {
  return at.row == 0 ? LevelNode{} : LevelNode{g.source[at.row], at.level};
}
inline std::vector<LevelNode> NodesAt(const ExportedGraph& g, const std::vector<GraphAt>& at) {
  std::vector<LevelNode> out;
  for (const GraphAt& a : at) out.push_back(NodeAt(g, a));
  return out;
}

}  // namespace toposweep

// Hand-built lineage graphs for the selection, aggregation and anchor tests.
#pragma once

#include <cstdlib>
#include <initializer_list>

#include "engine/engine.h"

namespace toposweep {

struct NodeFields {
  int32_t dim = 0;
  bool info = true;
  int64_t area = 0;
  int32_t last_level = 0;
};

// Makes a node (with a CycleInfo unless fields.info is false) of the given
// dim; nodes are made in call order, so ids grow like the engine's.
inline NodeId AddNode(Engine& e, NodeFields fields = {}) {
  const NodeId n = e.pool.New();
  e.Node(n).dim = fields.dim;
  if (fields.info) {
    e.Node(n).info = e.infos.New();
    CycleInfo& info = e.Info(n);
    info.dim = fields.dim;
    info.area = fields.area;
    info.last_level = fields.last_level;
  }
  return n;
}

// Puts the given nodes, and no others, on the current list. The list runs
// newest first, so the nodes must be given in descending id order.
inline void SetCurrentList(Engine& e, std::initializer_list<NodeId> nodes) {
  for (NodeId n = 1; n <= e.pool.Count(); ++n)
    if (e.Node(n).info) e.Info(n).listed = 0;
  NodeId prev = 0;
  for (NodeId n : nodes) {
    if (prev != 0 && n >= prev) std::abort();
    e.Info(n).listed = 1;
    prev = n;
  }
}

}  // namespace toposweep

// The recorded nodes of a sweep as rows to compare, from the serial engine
// and from the tiled records with their nodes (FindOrigins), for the tests
// and the fuzz target of the tiled engine.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "engine/tiled/origins.h"

namespace toposweep::testing {

// A recorded node: key, origin, dim, first and last level (level 0 left
// out), area, moments, length and corners.
using NodeRow = std::tuple<NodeKey, std::array<int32_t, 4>, int32_t, int32_t, int32_t,
                           std::array<int64_t, 5>>;

inline std::array<int32_t, 4> EdgeOf(GridEdge g) { return {g.x, g.y, g.dx, g.dy}; }

inline std::string ShowRow(const NodeRow& row) {
  const auto& [key, origin, dim, lo, hi, shape] = row;
  std::string s = "key (" + std::to_string(key.made_level) + " " + std::to_string(key.cell.index) +
                  " " + std::to_string(key.side) + (key.reverse ? "r" : "") + ") origin";
  for (int32_t x : origin) s += " " + std::to_string(x);
  s += " dim " + std::to_string(dim) + " levels " + std::to_string(lo) + ".." + std::to_string(hi) +
       " shape";
  for (int64_t x : shape) s += " " + std::to_string(x);
  return s;
}

// The recorded nodes of an engine that swept `plane`, sorted; a node
// without a key gets a default one (and so differs from every tiled row).
inline std::vector<NodeRow> SerialNodeRows(const Engine& e, const PlaneView& plane) {
  std::vector<NodeRow> rows;
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    if (e.Node(n).info == 0) continue;
    NodeKey key;
    RecordedNodeKey(e, plane, n, &key);
    const NodeView v = ViewLevel(e, AtLast(e, n));
    rows.emplace_back(key, EdgeOf(v.origin), v.dim, std::max(1, FirstLevel(e, n)), LastLevel(e, n),
                      std::array<int64_t, 5>{v.area, v.moment_x, v.moment_y, v.length, v.corners});
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The tiled records (dark, then light) with their nodes, the records of
// one node joined into one row, sorted. The records of a node must follow
// each other in levels with one origin and shape; *fault says where they
// do not (and stays empty otherwise).
inline std::vector<NodeRow> TiledNodeRows(const tiled::Records* const records[2],
                                          const tiled::RecordNodes* const nodes[2],
                                          std::string* fault) {
  std::vector<NodeRow> rows;
  for (int tree = 0; tree < 2; ++tree) {
    const tiled::Records& r = *records[tree];
    const tiled::RecordNodes& n = *nodes[tree];
    if (n.Size() != r.Size()) {
      *fault = "nodes for " + std::to_string(n.Size()) + " of " + std::to_string(r.Size()) + " records";
      return {};
    }
    for (size_t i = 0; i < r.Size(); ++i) {
      const tiled::Measure& m = r.shape[i];
      rows.emplace_back(n.Key(i), EdgeOf(n.Origin(i)), tree, r.lo[i], r.hi[i],
                        std::array<int64_t, 5>{m.area, m.moment_x, m.moment_y, m.length, m.corners});
    }
  }
  std::sort(rows.begin(), rows.end());
  std::vector<NodeRow> joined;
  for (const NodeRow& row : rows) {
    if (joined.empty() || std::get<0>(joined.back()) != std::get<0>(row)) {
      joined.push_back(row);
      continue;
    }
    NodeRow& run = joined.back();
    if (std::get<4>(run) + 1 != std::get<3>(row) || std::get<1>(run) != std::get<1>(row) ||
        std::get<2>(run) != std::get<2>(row) || std::get<5>(run) != std::get<5>(row)) {
      if (fault->empty()) *fault = "records of one node that differ: " + ShowRow(run) + " / " + ShowRow(row);
      continue;
    }
    std::get<4>(run) = std::get<4>(row);
  }
  return joined;
}

}  // namespace toposweep::testing

// Canonical keys of cycle nodes: the order in which the sweep makes the nodes
// that keep a record, told by the image alone. A node is made by an
// operation on one side of one cell; the cells enter in rank order (value,
// then row-major index) and AddCell adds their sides in a fixed order, so
// (made level, the cell's rank, the side, edge before its reverse) sorts the
// nodes as their ids do, without numbering them.
#pragma once

#include <compare>
#include <cstdint>

#include "engine/engine.h"

namespace toposweep {

// A pixel's place in the sweep's total order: by value, then row-major index.
struct CellRank {
  int32_t value = 0;   // 0 to 255: the pixel enters at level value + 1
  uint64_t index = 0;  // row * width + column
  friend auto operator<=>(const CellRank&, const CellRank&) = default;
};

// Where a node was made: the level, the cell whose side is its origin edge,
// that side's place in AddCell's order (see CellSide) and whether the origin
// runs against the side.
struct NodeKey {
  int32_t made_level = 0;  // 1 to 256
  CellRank cell;
  int32_t side = 0;  // 0 to 3
  bool reverse = false;
  friend auto operator<=>(const NodeKey&, const NodeKey&) = default;
};

// A gray plane, row-major, width * height bytes.
struct PlaneView {
  const uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0;
};

// The two pixels beside a unit grid edge (not a vertex), (row, column) each:
// the pixels on either side of it, which may lie off the plane.
void PixelsBeside(GridEdge edge, int32_t beside[2][2]);

// The key of a node made at `made_level` for the grid edge `origin`. Its
// cell is the pixel beside the edge that entered at that level, the earlier
// of the two when both did (the later one finds the side there already).
// Returns false, leaving *key alone, when no pixel beside the edge entered at
// that level (a vertex, an edge on no pixel, or a level no neighbour has).
bool KeyOf(const PlaneView& plane, int32_t made_level, GridEdge origin, NodeKey* key);

// The key of node n of an engine that swept `plane` outside the literal
// mode. Returns false when n keeps no record or its origin names no cell of
// its made level (see KeyOf).
bool RecordedNodeKey(const Engine& e, const PlaneView& plane, NodeId n, NodeKey* key);

}  // namespace toposweep

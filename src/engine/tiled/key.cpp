// Canonical keys from a node's made level and origin edge.
#include "engine/tiled/key.h"

namespace toposweep {

void PixelsBeside(GridEdge edge, int32_t beside[2][2]) {
  if (edge.dx != 0) {
    // x counts rows, and a negative dx spans the row above its start: from (3, 5) with dx -1 the
    // edge covers row 2, so the pixels are (2, 4) and (2, 5).
    const int32_t row = edge.dx > 0 ? edge.x : edge.x - 1;
    beside[0][0] = beside[1][0] = row;
    beside[0][1] = edge.y - 1;
    beside[1][1] = edge.y;
  } else {
    const int32_t column = edge.dy > 0 ? edge.y : edge.y - 1;
    beside[0][1] = beside[1][1] = column;
    beside[0][0] = edge.x - 1;
    beside[1][0] = edge.x;
  }
}

bool KeyOf(const PlaneView& plane, int32_t made_level, GridEdge origin, NodeKey* key) {
  // PixelsBeside tests dx first and would take a diagonal for an edge along x, so diagonals are
  // turned away here.
  if (IsVertex(origin) || (origin.dx != 0 && origin.dy != 0)) return false;
  int32_t beside[2][2];
  PixelsBeside(origin, beside);
  bool found = false;
  NodeKey best;
  for (const auto& [row, column] : beside) {
    if (row < 0 || column < 0 || row >= plane.height || column >= plane.width) continue;
    const uint64_t index = static_cast<uint64_t>(row) * static_cast<uint64_t>(plane.width) +
                           static_cast<uint64_t>(column);
    // The sum is an int, so value 255 gives level 256 instead of wrapping to 0.
    if (plane.pixels[index] + 1 != made_level) continue;
    // Pixels of one value enter in row-major order: the first one owns the side.
    if (found && best.cell.index < index) continue;
    for (int32_t i = 0; i < 4; ++i) {
      const GridEdge side = CellSide(row, column, i);
      if (side == origin || Reverse(side) == origin) {
        best = {made_level, {made_level - 1, index}, i, !(side == origin)};
        found = true;
      }
    }
  }
  if (found) *key = best;
  return found;
}

bool RecordedNodeKey(const Engine& e, const PlaneView& plane, NodeId n, NodeKey* key) {
  // The order of the tests matters: n is range-checked before Node(n) reads it, and an info of 0
  // returns before Info(n) is asked for an origin.
  if (n == 0 || n > e.pool.Count() || e.Node(n).info == 0) return false;
  return KeyOf(plane, MadeLevel(e, n), Origin(e.Info(n)), key);
}

}  // namespace toposweep

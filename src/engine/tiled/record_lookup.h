// The record a pixel or a tile's node stands in at a level end, read from
// the trees, the merges and the shape stage's node-to-record tables.
#pragma once

#include <cstdint>

#include "engine/tiled/tiled.h"

namespace toposweep::tiled {

constexpr uint64_t kNone = UINT64_MAX;  // no record: the unbounded region

// Lookups of the records of an engine whose trees are kept.
class RecordLookup {
 public:
  explicit RecordLookup(const TiledEngine& e) : e_(e) {}

  const Records& Of(int tree) const { return tree == 0 ? e_.dark_records : e_.light_records; }

  // The record of node `node` of tile ti's tree at `level`, at which the
  // node stands for its set (kNoNode: the outside's set), or kNone.
  uint64_t OfNode(int tree, size_t ti, uint32_t node, int32_t level) const {
    if (node == kNoNode) return kNone;
    const Tile& t = e_.tiles[ti];
    const TileTree& x = tree == 0 ? t.dark : t.light;
    const ShapeScratch& s = e_.scratch;
    if (x.rep[node] == kNoNode) return s.base[tree][ti] + s.record_of[tree][ti][node];
    const Merged& m = tree == 0 ? e_.dark : e_.light;
    const uint64_t root = RootAt(m, RepElement(t, e_.grid, x.rep[node]), level);
    if (root == e_.grid.outside) return kNone;
    return s.base[tree][e_.tiles.size()] + StateAt(m, root, level);
  }

  // The record of the tree's set holding pixel (row, column) at `level`
  // (the pixel must be in the tree's set then), or kNone.
  uint64_t OfPixel(int tree, int64_t row, int64_t column, int32_t level) const {
    const size_t ti = TileOf(row, column);
    const Tile& t = e_.tiles[ti];
    const uint32_t local = static_cast<uint32_t>((row - t.row) * t.width + (column - t.column));
    const TileTree& x = tree == 0 ? t.dark : t.light;
    return OfNode(tree, ti, NodeAtLevel(t, x, tree == 0, local, level), level);
  }

  uint8_t Value(int64_t row, int64_t column) const {
    const Tile& t = e_.tiles[TileOf(row, column)];
    return t.value[static_cast<size_t>((row - t.row) * t.width + (column - t.column))];
  }

 private:
  size_t TileOf(int64_t row, int64_t column) const {
    const TileGrid& g = e_.grid;
    return static_cast<size_t>((row / g.tile) * g.across + column / g.tile);
  }

  const TiledEngine& e_;
};

}  // namespace toposweep::tiled

// The tile pass: one tile's dark and light trees over ranks, with their sums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toposweep::tiled {

// Tiles are at most this many pixels a side, so that a tile's local ids,
// counts and moments fit in 32 bits.
constexpr int32_t kMaxTileSize = 1024;
constexpr uint32_t kNoNode = UINT32_MAX;
constexpr uint64_t kNoElement = UINT64_MAX;

// How the plane is cut, and the numbering of the boundary elements: the
// pixels of the boundary rows (a neighbour in the tile above or below), row
// by row, then the other pixels of the boundary columns, then the outside.
struct TileGrid {
  int64_t width = 0, height = 0;
  int32_t tile = 0;                 // side of a tile
  int64_t across = 0, down = 0;     // tiles per row of tiles, rows of tiles
  std::vector<int64_t> row_slot;    // per row: its place among the boundary rows, or -1
  std::vector<int64_t> inner_slot;  // per row: its place among the other rows, or -1
  std::vector<int64_t> col_slot;    // per column: its place among the boundary columns, or -1
  int64_t boundary_rows = 0, boundary_cols = 0;
  uint64_t outside = 0;             // the outside's element; one past every pixel's

  // Element of the pixel (row, column), or kNoElement when it is no boundary element.
  uint64_t Element(int64_t row, int64_t column) const {
    if (row_slot[static_cast<size_t>(row)] >= 0)
      return static_cast<uint64_t>(row_slot[static_cast<size_t>(row)] * width + column);
    const int64_t c = col_slot[static_cast<size_t>(column)];
    if (c < 0) return kNoElement;
    return static_cast<uint64_t>(boundary_rows * width +
                                 inner_slot[static_cast<size_t>(row)] * boundary_cols + c);
  }
};

// Sets up the grid for a width x height plane and tiles of `tile` a side.
void CutPlane(TileGrid& g, int64_t width, int64_t height, int32_t tile);

// A union within a tile between two sets that both hold boundary elements,
// each named by its representative element: `lost`'s set joins `kept`'s,
// which names the union from now on. `rank` is the entering pixel's.
struct TileUnion {
  uint64_t rank;
  uint64_t kept, lost;
  int32_t level;
};

// The sums of a set, per node while a tree is built (TreeSums) and, once it
// is, only per listed node (see TileTree::slot). Moments, cracks and
// corners count the whole plane's neighbours, so that the sums of the parts
// of a set that spans tiles add up to the set's.
struct TreeSums {
  std::vector<int32_t> count;            // pixels
  // The moment weights g(k + 1) - g(k) = k + k % 2 (g(k) = k^2 / 2) of the
  // columns and rows, summed less the tile's first column or row for
  // each pixel (NodeSums adds it back).
  std::vector<int32_t> moment_x, moment_y;
  std::vector<int32_t> cracks;           // pixel sides facing no pixel of the set
  std::vector<int32_t> corners;          // the corner table summed over the set's vertices
  std::vector<uint32_t> top_left;        // the set's first pixel in row-major order
  std::vector<uint16_t> row_min, row_max, col_min, col_max;  // bounding box, in the tile
  std::vector<uint8_t> min_value;
};

// One tile's tree. Node k < pixels is the insertion of the tile's pixel k
// (row-major within the tile); in the light tree node `pixels` is the
// outside. Each attribute is a sum over the node's set; they are kept only
// for the nodes that live through a level end (boundary_nodes and
// local_nodes), by their slot.
struct TileTree : TreeSums {
  std::vector<uint32_t> parent;          // kNoNode for a root
  // The set's representative: a boundary pixel of it, `pixels` for the
  // outside, or kNoNode when the set holds no boundary element (RepElement).
  std::vector<uint32_t> rep;
  std::vector<uint32_t> canon;           // the last node of the same value up the tree
  // Over the nodes that are their own canon, linked to the canon of their
  // parent: a jump pointer further up (the skew-binary scheme, so that a
  // climb to any level takes logarithmic steps).
  std::vector<uint32_t> jump;
  std::vector<TileUnion> unions;
  // The nodes that live through a level end, in the order they were made:
  // those whose set holds boundary elements (the merge takes them over) and
  // the others, which are records as they are.
  std::vector<uint32_t> boundary_nodes, local_nodes;
  // Per node, its place in the sums: local_nodes[k]'s is k, boundary_nodes[k]'s
  // local_nodes.size() + k; kNoNode for a node in neither list.
  std::vector<uint32_t> slot;
  int32_t sets[257] = {};                // sets at each level end (light: but the outside's)
};

struct Tile {
  int64_t row = 0, column = 0;  // the first pixel's place in the plane
  int32_t height = 0, width = 0;
  std::vector<uint8_t> value;   // the tile's pixels, row-major
  std::vector<uint32_t> order;  // the tile's pixels by rank
  uint32_t start[257] = {};     // order[start[v]..start[v + 1]) have value v
  TileTree dark, light;

  uint32_t Pixels() const { return static_cast<uint32_t>(height) * static_cast<uint32_t>(width); }
};

// The plane-wide row-major index of a tile's pixel.
inline uint64_t GlobalIndex(const Tile& t, const TileGrid& g, uint32_t local) {
  const uint32_t w = static_cast<uint32_t>(t.width);
  return static_cast<uint64_t>(t.row + local / w) * static_cast<uint64_t>(g.width) +
         static_cast<uint64_t>(t.column + local % w);
}

// The element a representative of tile t's tree names.
inline uint64_t RepElement(const Tile& t, const TileGrid& g, uint32_t rep) {
  if (rep == t.Pixels()) return g.outside;
  const uint32_t w = static_cast<uint32_t>(t.width);
  return g.Element(t.row + rep / w, t.column + rep % w);
}

// Builds tile `index` of the grid: its pixels, their order, and both trees.
void RunTilePass(const uint8_t* plane, const TileGrid& g, size_t index, Tile& t);

// The node of `tree` standing for the set of the tile's pixel `local` at
// the end of `level` (the pixel must be in the tree's set then), or
// kNoNode when, in the light tree, that set holds the outside.
uint32_t NodeAtLevel(const Tile& t, const TileTree& tree, bool dark, uint32_t local,
                     int32_t level);

// The levels a node lives through unchanged, [lo, hi]; empty (lo > hi)
// for a node superseded within its level or one in the outside's set.
struct Span {
  int32_t lo, hi;
};
Span NodeSpan(const Tile& t, const TileTree& tree, bool dark, uint32_t node);

}  // namespace toposweep::tiled

// Shapes: every record's filled set measured from the trees' own sums. The
// parent of a component at a level is the hole (or the unbounded region)
// holding the pixel above its first pixel, the parent of a hole the
// component holding that pixel; a shape is its set's own sums plus its
// children's shapes for area and moments, less them for length and corners.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/tiled/merge.h"
#include "engine/tiled/tile_pass.h"

namespace toposweep::tiled {

constexpr uint64_t kNoRecord = UINT64_MAX;

// What the serial engine measures of a cycle.
struct Measure {
  int64_t area = 0, moment_x = 0, moment_y = 0, length = 0, corners = 0;
  // Adds the measures of a part (a hole's into its component's, say).
  Measure& operator+=(const Measure& m) {
    area += m.area, moment_x += m.moment_x, moment_y += m.moment_y;
    length += m.length, corners += m.corners;
    return *this;
  }
};

// One tree's records: the sets (dark: components; light: holes) at the
// levels [lo, hi] they live through unchanged, each with its first pixel
// and its shape's measures, as the serial engine records them (a hole's
// area and moments negative). Its own sums are its node's or state's (OwnSums).
struct Records {
  std::vector<int16_t> lo, hi;
  std::vector<uint64_t> top_left;  // row-major index of the set's first pixel
  std::vector<Measure> shape;
  std::vector<int32_t> tile;   // the tile of a set within one tile, or -1 for a merged state
  std::vector<uint64_t> node;  // its node in that tile's tree, or its state in the merge
  size_t Size() const { return lo.size(); }
};

// A component that goes on into a new parent hole at `level`: records of
// the light and the dark tree (see ShapeScratch).
struct Gift {
  int32_t level;
  uint64_t parent, child;
};

// The shape stage's work arrays and the parent links it leaves. A
// record of either tree is named by its index times two, plus 1 for the
// light tree.
struct ShapeScratch {
  std::vector<uint64_t> base[2];          // per tree and tile, its first local record
  // Per tree and tile, node -> local record: the tile tree's slot array,
  // pointed to while the tiles are kept (a copy of the engine points into
  // the original's tiles).
  std::vector<const uint32_t*> record_of[2];
  // Both trees' records by first and (while the shapes are measured) by last level.
  std::vector<uint64_t> by_lo, by_hi;
  std::vector<uint64_t> up[2];  // per tree and record, its parent at its first level
  std::vector<uint64_t> down;   // per hole, its parent at its last level
  std::vector<uint64_t> after;  // per component, the component its set goes on in
  std::vector<std::vector<Gift>> chunk_gifts;
  std::vector<Gift> gifts;      // by level: level L's are gifts[gift_start[L]..gift_start[L + 1])
  std::vector<uint64_t> gift_start;
  // Per component, the running sum of its holes' shapes (while the shapes are measured).
  std::vector<Measure> holes;
};

// The sums of record i of `records`, a tree's, whose merge is `merged`.
Sums OwnSums(const TileGrid& g, const std::vector<Tile>& tiles, const Merged& merged,
             const Records& records, size_t i);

// Fills both trees' records and measures their shapes; `threads` as ParallelFor's.
void MeasureShapes(const TileGrid& g, const std::vector<Tile>& tiles, const Merged& dark,
                   const Merged& light, unsigned threads, Records& dark_records,
                   Records& light_records, ShapeScratch& scratch);

}  // namespace toposweep::tiled

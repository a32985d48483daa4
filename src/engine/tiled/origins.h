// Origins: the serial engine's recorded node behind every record, with its
// canonical key and origin edge, from the trees and the records alone.
//
// A cycle's node lasts until a cell changes the cycle; a record, until a
// pixel joins or leaves its set. So a component whose holes alone change,
// or a hole whose islands alone do, is one node over several records.
//
// At a node's made level L the last cell to change its cycle is the
// highest-rank pixel of value L - 1 with a side on the cycle (a cell that
// touches a cycle leaves a side of its own on it), and the node is made for
// the reverse of that cell's last side on it in AddCell's order: AddCell
// ends with the split that closes the cell's square, which leaves the rest
// of the cycle running through the reverse of the last side, as a split's
// second cycle runs through the reverse of its side.
// Every pixel side between a pixel p of value v and a light pixel (or the
// border) at level v + 1 is thus a candidate for one record first seen at
// that level: p's component when the light side is its outer region, else
// the hole the light side is in. A record with no candidate goes on as the
// node of the record before it that holds its first pixel.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "engine/tiled/key.h"
#include "engine/tiled/tiled.h"

namespace toposweep::tiled {

// A record's place in the current list at one of its levels: ListKey's
// order with the node's key in place of its id.
struct ListPlace {
  ListSlot slot;
  NodeKey key;
  friend bool operator<(const ListPlace& a, const ListPlace& b) {
    if (a.slot != b.slot) return a.slot < b.slot;
    return a.slot.group == 2 ? b.key < a.key : a.key < b.key;
  }
};

// One tree's records' nodes, record by record (the records' own indices):
// records of one node share its values.
struct RecordNodes {
  int64_t width = 0;           // the plane's, to place the cells
  std::vector<int16_t> made;   // the level the node was made at, 1 to 256
  std::vector<uint64_t> cell;  // the row-major index of the pixel whose side is its origin
  std::vector<uint8_t> side;   // that side, in AddCell's order (CellSide)
  size_t Size() const { return made.size(); }

  // The node's canonical key: its cell's value is made - 1, and its origin
  // runs against the side.
  NodeKey Key(size_t i) const { return {made[i], {made[i] - 1, cell[i]}, side[i], true}; }
  // The node's origin edge, as the serial engine's Origin gives it.
  GridEdge Origin(size_t i) const {
    const uint64_t w = static_cast<uint64_t>(width);
    return Reverse(CellSide(static_cast<int32_t>(cell[i] / w), static_cast<int32_t>(cell[i] % w),
                            side[i]));
  }
  // The first level the node stands for: its made level, or 0 for a node
  // made at level 1 (see FirstLevel).
  int32_t First(size_t i) const { return made[i] == 1 ? 0 : made[i]; }
  // The record's place in the current list at `level`, one of First(i) and
  // the record's own levels.
  ListPlace PlaceAt(size_t i, int32_t level) const { return {ListSlotAt(level, First(i)), Key(i)}; }
};

// The pass's work arrays, kept from one analysis to the next.
struct OriginScratch {
  std::vector<uint64_t> outer;  // per component, its outer region's light record
  // The records no cell touched at their first level, both trees, by that
  // level (index * 2 + tree).
  std::vector<uint64_t> by_lo;
};

// Finds the node of every record of an engine that AnalyzeTiled has filled,
// on up to `threads` threads (0: one per core): dark and light get one
// entry per record of e.dark_records and e.light_records. Throws
// std::bad_alloc when memory runs out; an engine whose records no cell
// explains is an internal fault (asserted).
void FindOrigins(const TiledEngine& e, int32_t threads, RecordNodes& dark, RecordNodes& light,
                 OriginScratch& scratch);

}  // namespace toposweep::tiled

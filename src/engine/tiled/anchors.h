// The fields the anchor walk reads: per row, whether it absorbed the
// operations after it (kRowAbsorbed), whether its node had a second parent
// (kRowSecondParent), its first parent and its continuation.
//
// The serial engine adds a cell's sides in order (left, bottom, right, top),
// each side that faces no dark pixel. A side between two vertices of the
// same connected boundary splits their cycle, any other merges the cycles
// at its ends (a vertex with no edge is a lone vertex); the last side closes
// the cell's square, a split that keeps the outer cycle's dim. A merge's
// node has the cycle at the side's end as its first parent and the one at
// its start as its second; a split's children have the split cycle as their
// second parent, and a walked split's second child (beyond the side) is the
// node its parent continues in. An operation on a cycle whose node is the
// newest node, made within this level, changes that node in place instead:
// the merge of a lone vertex, or the closing split (kRowAbsorbed).
//
// So a row whose origin side is not its cell's last side is a walked
// split's second child: second parent, no first parent, nothing absorbed.
// A row ended by its cell's closing side absorbed it when the closing cycle
// was the newest: after a merge of the cell, or, at a cell whose first
// operation changed the newest in place, when the previous cell of the
// level with sides to add (row-major order) left the newest node on the
// cycle through the reverse of its own last side, the same cycle, named by
// its dark and light sets, as this cell's. The node itself is made by the
// last operation of the cell that made one, or, for a cell that made none,
// by that previous cell. A parent of that operation is a row exactly when
// its cycle lived through the level end before and no earlier pixel of the
// level touched it (a pixel touches the cycles between its dark neighbours
// and its own light set); it is the row of that dark set (an outer cycle)
// or light set (a hole), and the row made is its continuation.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/graph.h"
#include "engine/tiled/origins.h"
#include "engine/tiled/tiled.h"

namespace toposweep::tiled {

// The pass's work arrays, kept from one analysis to the next.
struct AnchorScratch {
  std::vector<uint64_t> by_level;     // the pixels by value, row-major within one
  std::vector<uint64_t> level_start;  // by_level[level_start[v]..level_start[v + 1]) have value v
  std::vector<uint64_t> outer;        // per component, its outer region at its last level
  std::vector<uint64_t> touched[2];   // per record: the rank of the first pixel of the
                                      // level after its last to touch its cycle (dark:
                                      // its outer cycle; light: its hole cycle)
};

// Sets kRowAbsorbed and kRowSecondParent in g->marks and fills
// g->first_parent and g->continuation for rows 1..g->Rows() of an engine
// that AnalyzeTiled has filled from `plane` (its trees kept), whose records'
// nodes are `nodes` and rows `row_of` (per tree and record); the row r's
// node is record first_record[r] (index * 2 + tree). `threads` as
// ParallelFor's. Throws std::bad_alloc when memory runs out.
void FindAnchorFields(const TiledEngine& e, const uint8_t* plane, const RecordNodes nodes[2],
                      const std::vector<GraphRow> row_of[2],
                      const std::vector<uint64_t>& first_record, unsigned threads,
                      AnchorScratch& scratch, LineageGraph* g);

}  // namespace toposweep::tiled

// Lineage by replay: the nodes the serial engine makes, with their made
// levels, origins, dims and links, found from the rank trees and the cell
// table alone, one cell at a time in rank order, with no edge table and no
// cycle walks. Each cycle's current node is kept by what the cycle is a
// boundary of: a component's outer cycle under the component's root, a
// hole's cycle under the hole's region id.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/tiled/cell_table.h"

namespace toposweep {

// A node of the lineage, numbered as the serial engine numbers its node (0
// is "none", as for the engine's links).
struct LineageNode {
  uint64_t pred_a = 0, pred_b = 0, succ_a = 0, succ_b = 0;
  int32_t made_level = 0;
  int8_t dim = kUndeterminedDim;
  bool kept = true;    // keeps its record: not superseded or ended within the level it was made at
  bool listed = true;  // on the current list: not ended (a node whose hole filled)
  bool absorbed = false;  // kAbsorbed: took over operations after it
  GridEdge origin;        // while kept, the edge it was made (or last changed) for
};

struct ReplayStats {
  int64_t cells = 0;
  // Cells whose signature the table lacks, and cells whose picture named a
  // cycle the replay keeps no node for (or named one twice).
  int64_t unknown = 0, broken = 0;
  // Signatures learned on the way (see ReplayLineage), the windows swept for
  // them and the cells of those windows.
  int64_t learned = 0, windows = 0, window_cells = 0;
  std::string first_problem;
};

// Replays the sweep of `plane` by the table into *nodes (index 0 unused).
// Returns false, with stats saying where, when a cell could not be replayed;
// the nodes made before it stay.
bool ReplayLineage(const PlaneView& plane, const CellTable& table, std::vector<LineageNode>* nodes,
                   ReplayStats* stats);

// The same, learning what the table lacks as it goes: a cell whose
// signature is missing is learned from a window of the plane around it,
// swept by the serial engine as three levels (the pixels of lower rank
// dark, the cell and those of its level before it next, the rest last),
// which leave the cell the same picture and its cycles' nodes the same
// states; the window doubles until the cell's signature is met, at worst
// the whole plane. Every cell of the windows is learned. Returns false as
// ReplayLineage does, or when a window's cell contradicts the table.
bool ReplayLearning(const PlaneView& plane, CellTable* table, std::vector<LineageNode>* nodes,
                    ReplayStats* stats);

}  // namespace toposweep

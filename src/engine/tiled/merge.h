// The exact boundary merge of one tree: the tiles' unions between sets
// holding boundary elements and the seam edges between tiles, replayed in
// rank order (a dark seam edge joins at the later pixel's rank, a light one
// at the earlier's) over one union-find of the boundary elements.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/tiled/tile_pass.h"

namespace toposweep::tiled {

constexpr uint64_t kNoState = UINT64_MAX;

// The sums of a set: the tile trees' attributes in plane coordinates.
struct Sums {
  int64_t count = 0, moment_x = 0, moment_y = 0, cracks = 0, corners = 0;
  uint64_t top_left = UINT64_MAX;
  int64_t row_min = INT64_MAX, row_max = -1, col_min = INT64_MAX, col_max = -1;
  int32_t min_value = 256;
};

// Adds b's pixels to a: counts add up, the first pixel and the box widen.
void AddSums(Sums& a, const Sums& b);
// The sums of node n of a tile's tree, one that lives through a level end
// (in its boundary_nodes or local_nodes).
Sums NodeSums(const Tile& t, const TileGrid& g, const TileTree& tree, uint32_t n);

// A union to replay: a tile's (kept, lost) or a seam edge's two pixels.
struct MergeEvent {
  uint64_t rank;
  uint64_t a, b;
  int32_t level;
  bool seam;
};

// A tile's set holding boundary elements, at the end of a level.
struct SetRecord {
  int32_t level;
  uint64_t rep;
  Sums sums;
};

// A set that spans tiles at the end of one level: the merged union-find's
// root then, and its sums.
struct State {
  int32_t level;
  uint64_t root;
  uint64_t previous;  // the root's state before, or kNoState
  uint64_t next;      // the root's state after, or kNoState
  Sums sums;
};

// One tree merged. The union-find over the boundary elements keeps, per
// element, the level at which it went under its parent (no path
// compression, union by rank), so that the root of any element at any
// level can be found afterwards.
struct Merged {
  bool dark = true;
  // Per level, what the merge changes in the tiles' summed count: +1 for a
  // tile's union that was made already across tiles, -1 for a seam edge
  // that joins two sets.
  int64_t correction[257] = {};
  std::vector<uint64_t> parent;
  std::vector<int16_t> linked_at;  // level of the link to the parent
  std::vector<uint64_t> linked_rank;  // rank of the event that made that link
  std::vector<uint8_t> rank;
  std::vector<uint64_t> newest;    // per root: its last state, or kNoState
  std::vector<State> states;       // in the order of the levels merged
  // The states by root, each root's in the order of the levels merged:
  // root x's are by_root[root_begin[x]..root_begin[x + 1]).
  std::vector<uint64_t> by_root, root_begin;
  // Scratch: per root its set's sums, per representative element the sums
  // its tile's set had last.
  std::vector<Sums> sums_of_root, last_sums;
  std::vector<int16_t> stamp;
  std::vector<uint64_t> touched;
  // What the merge replays, per tile and then by level: level L's are
  // events[event_start[L]..event_start[L + 1]) (records likewise).
  std::vector<std::vector<MergeEvent>> tile_events;
  std::vector<std::vector<SetRecord>> tile_records;
  std::vector<MergeEvent> events;
  std::vector<SetRecord> records;
  std::vector<uint64_t> event_start, record_start;
};

// Merges the tiles' tree (dark or light) over the grid, gathering on up to
// `threads` threads. Throws std::bad_alloc when memory runs out.
void MergeTiles(const uint8_t* plane, const TileGrid& g, const std::vector<Tile>& tiles, bool dark,
                unsigned threads, Merged& out);

// The root of element x's set at the end of `level`.
uint64_t RootAt(const Merged& m, uint64_t x, int32_t level);
// The root of element x's set just after the events of rank `rank` (dark:
// those of rank <= `rank`; light: >= `rank`).
uint64_t RootAtRank(const Merged& m, uint64_t x, uint64_t rank);
// The state of root `root` at the end of `level`; the root must have one.
uint64_t StateAt(const Merged& m, uint64_t root, int32_t level);
// The levels [lo, hi] through which state s lasts unchanged.
Span StateSpan(const Merged& m, uint64_t s);

}  // namespace toposweep::tiled

// The tiled engine: the plane cut into square tiles, each analysed on its
// own, then put together exactly, with the serial engine as the reference.
//
// Glossary
//   rank      value * pixels + row-major index: the order in which pixels
//             enter (the serial engine's insertion order).
//   level     L = 1..256; at its end the dark set is the pixels of value < L
//             and the light set those of value >= L.
//   dark tree the 8-connected union-find tree of the dark set, pixels in
//             ascending rank.
//   light tree the 4-connected tree of the light set, pixels in descending
//             rank, with one outside element for everything beyond the
//             image border.
//   node      one pixel's insertion: the state of its set just after it. A
//             tree is a parent array over nodes plus attribute arrays, each
//             attribute a sum over the node's set (uncanonised: every state
//             within a level is kept).
//   record    a set's state at level ends: the levels [lo, hi] it lives
//             through unchanged. A dark record is a component, a light one
//             a hole (a light set without the outside).
//   boundary element  a pixel with a neighbour in another tile, or the outside.
//   shape     a record's set filled: a component with its holes, a hole
//             with its islands; what the serial engine measures.
//
// Stages (each its own file)
//   tile pass (tile_pass.*)  per tile, both trees with their sums, the
//             unions between sets that hold boundary elements, the sets
//             counted at every level end.
//   merge     (merge.*)      the tiles' unions and the seam edges replayed by
//             rank over the boundary elements: b0 and b1 at every level and
//             the merged states of the sets that span tiles.
//   shapes    (shapes.*)     every record's shape from its own sums and its
//             parent links: a component's holes kept as a running sum, a
//             hole's islands added as it appears.
// After AnalyzeTiled, each its own call:
//   origins   (origins.*)    every record's serial node: its key, origin edge
//             and list place.
//   links     (links.*, rank_sets.*)  same-dim predecessors and successors,
//             births and peaks, with the order within a level where it decides.
//   significance (significance.*)  the two counts, flags and withdrawals,
//             the components' lineages taken from the links.
//   graph     (to_graph.*)   the rows of the lineage graph the objects stage
//             reads (src/engine/graph.h), not yet exact in every field.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/tiled/merge.h"
#include "engine/tiled/shapes.h"
#include "engine/tiled/tile_pass.h"

namespace toposweep::tiled {

// The tile side taken for tile_size 0.
constexpr int32_t kDefaultTileSize = 256;

// Seconds each stage took in the last analysis.
struct StageSeconds {
  double tile_pass = 0, merge = 0, shapes = 0;
};

// Everything one tiled analysis keeps; its arrays keep their memory from one
// analysis to the next.
struct TiledEngine {
  TileGrid grid;
  std::vector<Tile> tiles;
  Merged dark, light;          // the merge of each tree
  Records dark_records, light_records;  // components and holes, with their shapes
  ShapeScratch scratch;
  // b0 and b1 at the end of every level, as the serial engine's b0_b1.
  std::array<int64_t, 512> betti{};
  StageSeconds seconds;
};

// Analyses `plane` (width x height bytes, row-major) on tiles of tile_size
// pixels a side (0 for kDefaultTileSize; at most kMaxTileSize) with up to
// `threads` threads (0: one per core): the Betti curve into e.betti and
// every record with its shape into e.dark_records and e.light_records. The
// results do not depend on the tile size or the threads. The tiles and the
// merges stay for the stages that relate records (see ReleaseTrees).
// Returns false, with nothing analysed, for a tile size out of range, more
// than 2^31 - 1 tiles or an empty plane; throws std::bad_alloc when memory
// runs out.
bool AnalyzeTiled(TiledEngine& e, const uint8_t* plane, int64_t width, int64_t height,
                  int32_t tile_size, int32_t threads);

// Frees the tiles, the merges and the record lookups into them, keeping the
// records, the Betti curve and the parent links of e.scratch (up, down,
// after, by_lo, gifts): for a caller done with everything that reads the
// trees. Afterwards e.tiles is empty; records' tile and node name what is
// gone. The next AnalyzeTiled builds everything anew.
void ReleaseTrees(TiledEngine& e);

// The bytes the engine's arrays hold (their capacities), by part: tiles and
// merges are 0 but for the grid once the trees are released.
struct HeldBytes {
  size_t tiles = 0, merges = 0, records = 0, scratch = 0;
  size_t Total() const { return tiles + merges + records + scratch; }
};
HeldBytes BytesHeld(const TiledEngine& e);

}  // namespace toposweep::tiled

/*
 * Runs the tiled analysis of one plane in three timed stages and accounts for the memory it leaves
 * behind. The plane is cut into tiles that are analysed side by side, the tiles' results are
 * merged into one dark and one light tree, and the shapes are then measured from both merges. The
 * order is fixed, since each stage reads what the one before left in the engine. The Betti curve
 * is summed between the merge and the shapes, as it needs the tiles' counts and both trees'
 * corrections.
 */
#include "engine/tiled/tiled.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include "api/parallel.h"

namespace toposweep::tiled {

namespace {

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// b0 and b1 at every level end: the tiles' counts and the merge's
// corrections, summed up to the level in each tree's order.
void SumBetti(TiledEngine& e) {
  int64_t dark = 0, light = 0;
  // Corrections are changes per level, so they are carried as running totals: upwards for the dark
  // tree, downwards from 256 for the light one. These two loops assign, which clears the last
  // analysis's curve, so they must run before the tiles' counts are added. Level L fills entries
  // 2(L - 1) and 2(L - 1) + 1.
  for (int32_t level = 1; level <= 256; ++level) {
    dark += e.dark.correction[level];
    e.betti[2 * (level - 1)] = dark;
  }
  for (int32_t level = 256; level >= 1; --level) {
    light += e.light.correction[level];
    e.betti[2 * (level - 1) + 1] = light;
  }
  for (const Tile& t : e.tiles)
    for (int32_t level = 1; level <= 256; ++level) {
      e.betti[2 * (level - 1)] += t.dark.sets[level];
      e.betti[2 * (level - 1) + 1] += t.light.sets[level];
    }
}

template <class T>
size_t Bytes(const std::vector<T>& v) {
  // Counts capacity, since arrays keep their memory between analyses. For a vector of vectors this
  // covers only the inner headers, so callers add the inner arrays themselves.
  return v.capacity() * sizeof(T);
}
// A single vector picks the more specialised overload above, which ends the fold.
template <class... V>
size_t Bytes(const V&... v) {
  return (Bytes(v) + ...);
}

size_t TreeBytes(const TileTree& x) {
  return Bytes(x.count, x.moment_x, x.moment_y, x.cracks, x.corners, x.top_left, x.row_min,
               x.row_max, x.col_min, x.col_max, x.min_value) +
         Bytes(x.parent, x.rep, x.canon, x.jump, x.unions, x.boundary_nodes,
               x.local_nodes, x.slot);
}

size_t MergeBytes(const Merged& m) {
  size_t n = Bytes(m.parent, m.linked_at, m.rank, m.newest, m.states, m.by_root, m.root_begin,
                   m.sums_of_root, m.last_sums, m.stamp, m.touched) +
             Bytes(m.tile_events, m.tile_records, m.events, m.records, m.event_start,
                   m.record_start);
  for (const auto& v : m.tile_events) n += Bytes(v);
  for (const auto& v : m.tile_records) n += Bytes(v);
  return n;
}

size_t RecordBytes(const Records& r) {
  return Bytes(r.lo, r.hi, r.top_left, r.shape, r.tile, r.node);
}

}  // namespace

HeldBytes BytesHeld(const TiledEngine& e) {
  HeldBytes h;
  h.tiles = Bytes(e.tiles) + Bytes(e.grid.row_slot, e.grid.inner_slot, e.grid.col_slot);
  for (const Tile& t : e.tiles)
    h.tiles += Bytes(t.value, t.order) + TreeBytes(t.dark) + TreeBytes(t.light);
  h.merges = MergeBytes(e.dark) + MergeBytes(e.light);
  h.records = RecordBytes(e.dark_records) + RecordBytes(e.light_records);
  const ShapeScratch& s = e.scratch;
  h.scratch = Bytes(s.by_lo, s.by_hi, s.down, s.after, s.gifts, s.gift_start, s.holes,
                    s.chunk_gifts);
  for (int tree = 0; tree < 2; ++tree)
    h.scratch += Bytes(s.base[tree], s.record_of[tree], s.up[tree]);
  for (const auto& v : s.chunk_gifts) h.scratch += Bytes(v);
  return h;
}

bool AnalyzeTiled(TiledEngine& e, const uint8_t* plane, int64_t width, int64_t height,
                  int32_t tile_size, int32_t threads) {
  if (tile_size == 0) tile_size = kDefaultTileSize;
  if (tile_size < 1 || tile_size > kMaxTileSize || width <= 0 || height <= 0) return false;
  // Rounds up so a partial tile covers the remainder: 600 pixels at 256 give 855 / 256 = 3 tiles.
  const int64_t across = (width + tile_size - 1) / tile_size,
                down = (height + tile_size - 1) / tile_size;
  // Dividing keeps the test itself from overflowing on across * down. It comes before the first
  // write to e, so a refused call leaves the last results in place.
  if (across > INT32_MAX / down) return false;  // a record names its tile in 32 bits
  const unsigned workers = ThreadCount(threads);
  auto start = std::chrono::steady_clock::now();
  CutPlane(e.grid, width, height, tile_size);
  e.tiles.resize(static_cast<size_t>(e.grid.across * e.grid.down));
  ParallelFor(e.tiles.size(), workers, [&](size_t i) { RunTilePass(plane, e.grid, i, e.tiles[i]); });
  e.seconds.tile_pass = Since(start);
  start = std::chrono::steady_clock::now();
  // The two trees merge side by side, each gathering on half the threads.
  ParallelFor(2, workers, [&](size_t tree) {
    // Each task writes only its own tree's merge. With one worker the half would be 0, hence the
    // floor of 1.
    MergeTiles(plane, e.grid, e.tiles, tree == 0, std::max(1u, workers / 2),
               tree == 0 ? e.dark : e.light);
  });
  SumBetti(e);
  e.seconds.merge = Since(start);
  start = std::chrono::steady_clock::now();
  MeasureShapes(e.grid, e.tiles, e.dark, e.light, workers, e.dark_records, e.light_records,
                e.scratch);
  e.seconds.shapes = Since(start);
  return true;
}

void ReleaseTrees(TiledEngine& e) {
  // Swapping with an empty vector gives the memory back, where clear() would keep the capacity.
  std::vector<Tile>().swap(e.tiles);
  e.dark = Merged{};
  e.light = Merged{};
  // These tables hold pointers, so they go together with the trees they look into.
  for (int tree = 0; tree < 2; ++tree) std::vector<const uint32_t*>().swap(e.scratch.record_of[tree]);
}

}  // namespace toposweep::tiled

#include "engine/tiled/tiled.h"

#include <algorithm>
#include <chrono>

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

}  // namespace

bool AnalyzeTiled(TiledEngine& e, const uint8_t* plane, int64_t width, int64_t height,
                  int32_t tile_size, int32_t threads) {
  if (tile_size == 0) tile_size = kDefaultTileSize;
  if (tile_size < 1 || tile_size > kMaxTileSize || width <= 0 || height <= 0) return false;
  const unsigned workers = ThreadCount(threads);
  auto start = std::chrono::steady_clock::now();
  CutPlane(e.grid, width, height, tile_size);
  e.tiles.resize(static_cast<size_t>(e.grid.across * e.grid.down));
  ParallelFor(e.tiles.size(), workers, [&](size_t i) { RunTilePass(plane, e.grid, i, e.tiles[i]); });
  e.seconds.tile_pass = Since(start);
  start = std::chrono::steady_clock::now();
  // The two trees merge side by side, each gathering on half the threads.
  ParallelFor(2, workers, [&](size_t tree) {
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

}  // namespace toposweep::tiled

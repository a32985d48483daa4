#include "engine/tiled/rank_sets.h"

#include <algorithm>
#include <cassert>

#include "api/parallel.h"

namespace toposweep::tiled {

namespace {

constexpr uint64_t kNodeMask = (uint64_t{1} << kNodeBits) - 1;
constexpr size_t kChunk = 4096;  // records or states per task on the threads
// Holes of the level after tried before a merged set's elements are walked.
constexpr int kKidTries = 64;

}  // namespace

RankSets::RankSets(const TiledEngine& e, unsigned threads)
    : e_(e),
      width_(static_cast<uint64_t>(e.grid.width)),
      pixels_(static_cast<uint64_t>(e.grid.width * e.grid.height)) {
  const TileGrid& g = e.grid;
  for (int64_t r = 0; r < g.height; ++r)
    (g.row_slot[static_cast<size_t>(r)] >= 0 ? boundary_row_ : inner_row_).push_back(r);
  for (int64_t c = 0; c < g.width; ++c)
    if (g.col_slot[static_cast<size_t>(c)] >= 0) boundary_col_.push_back(c);
  const std::vector<uint64_t>& parent = e.light.parent;
  child_start_.assign(parent.size() + 1, 0);
  for (uint64_t x = 0; x < parent.size(); ++x)
    if (parent[x] != x) ++child_start_[parent[x] + 1];
  for (size_t x = 1; x < child_start_.size(); ++x) child_start_[x] += child_start_[x - 1];
  children_.resize(child_start_.back());
  std::vector<uint64_t> fill(child_start_.begin(), child_start_.end() - 1);
  for (uint64_t x = 0; x < parent.size(); ++x)
    if (parent[x] != x) children_[fill[parent[x]]++] = x;
  first_.assign(e.tiles.size() + 1, 0);
  for (size_t ti = 0; ti < e.tiles.size(); ++ti) first_[ti + 1] = first_[ti] + e.tiles[ti].Pixels() + 1;
  // Allocated here, each tile's part written (first touched) on the threads.
  for (int tree = 0; tree < 2; ++tree) {
    jump_[tree].reset(new uint32_t[first_.back()]);
    kids_[tree].reset(new uint8_t[first_.back()]);
  }
  light_first_.reset(new uint32_t[first_.back()]);
  value_.reset(new uint8_t[pixels_]);
  ParallelFor(e.tiles.size(), threads, [&](size_t ti) {
    const Tile& t = e.tiles[ti];
    const uint32_t m = t.Pixels();
    for (int32_t r = 0; r < t.height; ++r)
      std::copy_n(t.value.data() + static_cast<size_t>(r) * static_cast<size_t>(t.width), t.width,
                  value_.get() + static_cast<uint64_t>(t.row + r) * width_ + static_cast<uint64_t>(t.column));
    for (int tree = 0; tree < 2; ++tree) {
      const TileTree& x = tree == 0 ? t.dark : t.light;
      uint32_t* jump = jump_[tree].get() + first_[ti];
      // The depths only serve to place the jumps: one tile's at a time.
      thread_local std::vector<uint32_t> depths;
      depths.resize(m + 1);
      uint32_t* depth = depths.data();
      uint8_t* kids = kids_[tree].get() + first_[ti];
      std::fill_n(kids, m + 1, 0);
      jump[m] = m;
      depth[m] = 0;
      // Parents before children: the dark tree's in descending rank, the
      // light tree's (value 0 has no node there) in ascending rank.
      auto place = [&](uint32_t n) {
        const uint32_t p = x.parent[n];
        if (p == kNoNode || p == m) {
          jump[n] = n;
          depth[n] = 0;
          return;
        }
        ++kids[p];
        const uint32_t j = jump[p], jj = jump[j];
        depth[n] = depth[p] + 1;
        jump[n] = depth[p] - depth[j] == depth[j] - depth[jj] ? jj : p;
      };
      if (tree == 0) {
        for (uint32_t k = m; k-- > 0;) place(t.order[k]);
      } else {
        for (uint32_t k = 0; k < t.start[1]; ++k) jump[t.order[k]] = t.order[k], depth[t.order[k]] = 0;
        for (uint32_t k = t.start[1]; k < m; ++k) place(t.order[k]);
        // A set's first pixel, children (of higher rank) before parents.
        uint32_t* first = light_first_.get() + first_[ti];
        for (uint32_t n = 0; n <= m; ++n) first[n] = n;
        for (uint32_t k = m; k-- > t.start[1];) {
          const uint32_t n = t.order[k], p = x.parent[n];
          if (p != kNoNode && p != m) first[p] = std::min(first[p], first[n]);
        }
      }
    }
  });
  IndexKids(threads);
}

void RankSets::IndexKids(unsigned threads) {
  const Records& light = e_.light_records;
  const Merged& m = e_.light;
  // Per light record, the merged state its set is part of at the level
  // before its first, or kNoState (none, or not a merged one).
  std::vector<uint64_t> parent(light.Size(), kNoState);
  ParallelFor((light.Size() + kChunk - 1) / kChunk, threads, [&](size_t c) {
    const uint64_t last = std::min<uint64_t>(light.Size(), (c + 1) * kChunk);
    for (uint64_t h = c * kChunk; h < last; ++h) {
      const int32_t level = light.lo[h] - 1;
      if (level < 1) continue;
      uint64_t element = 0;
      if (light.tile[h] < 0) {
        element = m.states[light.node[h]].root;
      } else {
        const size_t ti = static_cast<size_t>(light.tile[h]);
        const Tile& t = e_.tiles[ti];
        uint32_t local = 0;
        TileOf(light.top_left[h], &local);
        const uint32_t n = NodeAtLevel(t, t.light, false, local, level);
        if (n == kNoNode || t.light.rep[n] == kNoNode || t.light.rep[n] == t.Pixels()) continue;
        element = RepElement(t, e_.grid, t.light.rep[n]);
      }
      const uint64_t root = RootAt(m, element, level);
      if (root != e_.grid.outside) parent[h] = StateAt(m, root, level);
    }
  });
  kid_start_.assign(m.states.size() + 1, 0);
  for (const uint64_t s : parent)
    if (s != kNoState) ++kid_start_[s + 1];
  for (size_t s = 1; s < kid_start_.size(); ++s) kid_start_[s] += kid_start_[s - 1];
  kid_first_.resize(kid_start_.back());
  std::vector<uint64_t> fill(kid_start_.begin(), kid_start_.end() - 1);
  for (uint64_t h = 0; h < light.Size(); ++h)
    if (parent[h] != kNoState) kid_first_[fill[parent[h]]++] = light.top_left[h];
  ParallelFor((m.states.size() + kChunk - 1) / kChunk, threads, [&](size_t c) {
    const uint64_t last = std::min<uint64_t>(m.states.size(), (c + 1) * kChunk);
    for (uint64_t s = c * kChunk; s < last; ++s)
      std::sort(kid_first_.begin() + static_cast<std::ptrdiff_t>(kid_start_[s]),
                kid_first_.begin() + static_cast<std::ptrdiff_t>(kid_start_[s + 1]));
  });
}

size_t RankSets::TileOf(uint64_t q, uint32_t* local) const {
  const TileGrid& g = e_.grid;
  const int64_t qr = static_cast<int64_t>(q / width_), qc = static_cast<int64_t>(q % width_);
  const size_t ti = static_cast<size_t>((qr / g.tile) * g.across + qc / g.tile);
  const Tile& t = e_.tiles[ti];
  *local = static_cast<uint32_t>((qr - t.row) * t.width + (qc - t.column));
  return ti;
}

uint64_t RankSets::PixelOf(uint64_t element) const {
  const TileGrid& g = e_.grid;
  const uint64_t rows = static_cast<uint64_t>(g.boundary_rows) * width_;
  if (element < rows)
    return static_cast<uint64_t>(boundary_row_[element / width_]) * width_ + element % width_;
  const uint64_t k = element - rows, across = static_cast<uint64_t>(g.boundary_cols);
  return static_cast<uint64_t>(inner_row_[k / across]) * width_ +
         static_cast<uint64_t>(boundary_col_[k % across]);
}

uint32_t RankSets::Before(const Tile& t, uint64_t index) const {
  const int64_t r = static_cast<int64_t>(index / width_), c = static_cast<int64_t>(index % width_);
  if (r < t.row) return 0;
  if (r >= t.row + t.height) return t.Pixels();
  return static_cast<uint32_t>((r - t.row) * t.width + std::clamp<int64_t>(c - t.column, 0, t.width));
}

uint32_t RankSets::NodeAtRank(size_t ti, bool dark, uint32_t local, uint64_t rank) const {
  const Tile& t = e_.tiles[ti];
  const TileTree& x = dark ? t.dark : t.light;
  const int32_t v = static_cast<int32_t>(rank / pixels_);
  // Row-major order within the tile is the plane's: of v's pixels, those
  // before the local index `cut` are in the dark set, the others in the light one.
  const uint32_t cut = Before(t, rank % pixels_ + (dark ? 1 : 0));
  // By levels to the end of the one before v's, then pixel by pixel
  // through v's.
  auto in = [&](uint32_t n) {
    const int32_t value = t.value[n];
    return dark ? value < v || (value == v && n < cut) : value > v || (value == v && n >= cut);
  };
  uint32_t n = local;
  if (dark ? t.value[n] < v : t.value[n] > v) n = NodeAtLevel(t, x, dark, local, dark ? v : v + 1);
  if (n == kNoNode) return kNoNode;
  const uint32_t* jump = jump_[dark ? 0 : 1].get() + first_[ti];
  for (;;) {
    const uint32_t p = x.parent[n];
    if (p == kNoNode) return n;
    if (!dark && p == t.Pixels()) return kNoNode;  // n's pixel joined the outside's set
    if (!in(p)) return n;
    const uint32_t j = jump[n];
    n = j != n && in(j) ? j : p;
  }
}

uint64_t RankSets::Name(size_t ti, bool dark, uint32_t node, uint64_t rank) const {
  if (node == kNoNode) return kUnbounded;
  const Tile& t = e_.tiles[ti];
  const uint32_t rep = (dark ? t.dark : t.light).rep[node];
  if (rep == kNoNode) return kLocal | static_cast<uint64_t>(ti) << kNodeBits | node;
  if (!dark && rep == t.Pixels()) return kUnbounded;
  const uint64_t root = RootAtRank(dark ? e_.dark : e_.light, RepElement(t, e_.grid, rep), rank);
  return !dark && root == e_.grid.outside ? kUnbounded : root;
}

uint64_t RankSets::DarkAt(uint64_t q, uint64_t rank) const {
  uint32_t local = 0;
  const size_t ti = TileOf(q, &local);
  return Name(ti, true, NodeAtRank(ti, true, local, rank), rank);
}

uint64_t RankSets::LightAt(uint64_t q, uint64_t rank) const {
  uint32_t local = 0;
  const size_t ti = TileOf(q, &local);
  return Name(ti, false, NodeAtRank(ti, false, local, rank), rank);
}

uint64_t RankSets::FirstLightPixel(uint64_t set, uint64_t rank,
                                   std::vector<uint64_t>& stack) const {
  assert(set != kUnbounded);
  if ((set & kLocal) != 0) {
    const size_t ti = (set & ~kLocal) >> kNodeBits;
    return GlobalIndex(e_.tiles[ti], e_.grid, light_first_[first_[ti] + (set & kNodeMask)]);
  }
  // Within level v the set is the pixels of value v from the one of `rank`
  // on, which come after it, and holes of level v + 1 whole: its first
  // pixel is that of the first such hole in it, if before the pixel.
  const uint64_t q = rank % pixels_;
  const int32_t v = static_cast<int32_t>(rank / pixels_);
  const uint64_t root = RootAt(e_.light, set, v);
  if (root != e_.grid.outside) {
    const uint64_t s = StateAt(e_.light, root, v);
    uint64_t k = kid_start_[s];
    for (int tried = 0; k < kid_start_[s + 1] && kid_first_[k] < q && tried < kKidTries;
         ++k, ++tried)
      if (LightAt(kid_first_[k], rank) == set) return kid_first_[k];
    if (k == kid_start_[s + 1] || kid_first_[k] >= q) return q;
  }
  // Else the least first pixel of the tiles' parts: one part per element
  // of the merge's tree at `rank`.
  uint64_t first = UINT64_MAX;
  stack.assign(1, set);
  while (!stack.empty()) {
    const uint64_t x = stack.back();
    stack.pop_back();
    uint32_t local = 0;
    const size_t ti = TileOf(PixelOf(x), &local);
    const uint32_t n = NodeAtRank(ti, false, local, rank);
    assert(n != kNoNode);
    const Tile& t = e_.tiles[ti];
    first = std::min(first, GlobalIndex(t, e_.grid, light_first_[first_[ti] + n]));
    for (uint64_t k = child_start_[x]; k < child_start_[x + 1]; ++k)
      if (e_.light.linked_rank[children_[k]] >= rank) stack.push_back(children_[k]);
  }
  return first;
}

}  // namespace toposweep::tiled

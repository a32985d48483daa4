#include "engine/tiled/origins.h"

#include <algorithm>
#include <atomic>
#include <cassert>

#include "api/parallel.h"
#include "engine/tiled/record_lookup.h"

namespace toposweep::tiled {

namespace {

constexpr uint64_t kUnknown = UINT64_MAX - 1;  // not found yet

// Keeps the larger of a record's candidates. A record of one tile hears
// only from that tile's pixels; one that spans tiles may hear from several
// threads at once.
inline void Offer(const Records& r, std::vector<uint64_t>& best, uint64_t i, uint64_t candidate) {
  if (r.tile[i] >= 0) {
    if (candidate > best[i]) best[i] = candidate;
    return;
  }
  std::atomic_ref<uint64_t> slot(best[i]);
  uint64_t now = slot.load(std::memory_order_relaxed);
  while (candidate > now && !slot.compare_exchange_weak(now, candidate, std::memory_order_relaxed)) {
  }
}

constexpr int32_t kSideRow[4] = {0, 1, 0, -1};     // left, bottom, right, top (CellSide)
constexpr int32_t kSideColumn[4] = {-1, 0, 1, 0};

class OriginFinder {
 public:
  OriginFinder(const TiledEngine& e, unsigned threads, OriginScratch& s)
      : e_(e), g_(e.grid), look_(e), threads_(threads), s_(s) {}

  void Run(RecordNodes* out[2]) {
    // A record's cell holds 1 + its best candidate (cell * 4 + side), or 0,
    // until Heads.
    for (int tree = 0; tree < 2; ++tree) {
      RecordNodes& o = *out[tree];
      const size_t n = look_.Of(tree).Size();
      o.width = g_.width;
      o.made.resize(n);
      o.cell.assign(n, 0);
      o.side.resize(n);
      best_[tree] = &o.cell;
    }
    OuterRegions();
    ParallelFor(e_.tiles.size(), threads_, [&](size_t ti) { Candidates(ti); });
    for (int tree = 0; tree < 2; ++tree) Heads(tree, *out[tree]);
    GoOn(out);
  }

 private:
  // Each component's outer region at its first level: the light record
  // holding the pixel above its first pixel, none on the first row. Found
  // here for the components that span tiles; Candidates finds the others'.
  void OuterRegions() {
    const Records& r = e_.dark_records;
    s_.outer.resize(r.Size());
    ParallelFor(Chunks(r.Size()), threads_, [&](size_t c) {
      for (size_t i = c * kChunk, end = std::min(r.Size(), i + kChunk); i < end; ++i) {
        if (r.tile[i] >= 0) {
          s_.outer[i] = kUnknown;
          continue;
        }
        const int64_t row = static_cast<int64_t>(r.top_left[i]) / g_.width;
        const int64_t column = static_cast<int64_t>(r.top_left[i]) % g_.width;
        s_.outer[i] = row == 0 ? kNone : look_.OfPixel(1, row - 1, column, r.lo[i]);
      }
    });
  }

  // A tile's work arrays, per thread: the union-find below, and per node
  // of each tree the record it stood for at the last level asked (a set
  // that spans tiles is looked up in the merge once a level).
  struct TileWork {
    std::vector<uint32_t> up, by_parent;
    std::vector<uint64_t> record[2];
    std::vector<int16_t> asked[2];
  };

  // Every pixel side between the tile's pixel p and a light one (or the
  // border) at the level p enters, offered to the record of the cycle it
  // lies on. The tile's light regions at each level come from a union-find
  // over the light tree, levels descending: a node's link to its parent
  // joins at the parent's level, so a pixel's root is then the topmost node
  // of its set. Neighbours in other tiles are looked up in their trees.
  void Candidates(size_t ti) {
    const Tile& t = e_.tiles[ti];
    const TileTree& light = t.light;
    const uint32_t m = t.Pixels();
    thread_local TileWork work;
    std::vector<uint32_t>& up = work.up;
    up.resize(static_cast<size_t>(m) + 1);
    for (int tree = 0; tree < 2; ++tree) {
      work.record[tree].resize(static_cast<size_t>(m) + 1);
      work.asked[tree].assign(static_cast<size_t>(m) + 1, 0);
    }
    uint32_t start[257] = {};
    for (uint32_t n = 0; n <= m; ++n) {
      const uint32_t p = light.parent[n];
      up[n] = p == m ? m : n;  // a set with the outside is in its set at every level
      if (p != kNoNode && p != m) ++start[t.value[p] + 1];
    }
    for (int v = 0; v < 256; ++v) start[v + 1] += start[v];
    work.by_parent.resize(start[256]);
    {
      uint32_t fill[256];
      std::copy(start, start + 256, fill);
      for (uint32_t n = 0; n < m; ++n) {
        const uint32_t p = light.parent[n];
        if (p != kNoNode && p != m) work.by_parent[fill[t.value[p]]++] = n;
      }
    }
    auto find = [&](uint32_t a) {
      while (up[a] != a) a = up[a] = up[up[a]];
      return a;
    };
    // The record of a node of the tile's tree at `level`, a level it stands for its set at.
    auto record = [&](int tree, uint32_t node, int32_t level) {
      if (tree == 1 && node == m) return kNone;
      if (work.asked[tree][node] != level) {
        work.asked[tree][node] = static_cast<int16_t>(level);
        work.record[tree][node] = look_.OfNode(tree, ti, node, level);
      }
      return work.record[tree][node];
    };
    const int32_t w = t.width;
    for (int32_t level = 256; level >= 1; --level) {
      if (level < 256)
        for (uint32_t k = start[level]; k < start[level + 1]; ++k)
          up[work.by_parent[k]] = light.parent[work.by_parent[k]];
      for (uint32_t k = t.start[level - 1]; k < t.start[level]; ++k) {
        const uint32_t p = t.order[k];
        const int32_t lr = static_cast<int32_t>(p / static_cast<uint32_t>(w));
        const int32_t lc = static_cast<int32_t>(p % static_cast<uint32_t>(w));
        const uint8_t v = t.value[p];
        const int64_t row = t.row + lr, column = t.column + lc;
        uint64_t x = kNone;
        for (int j = 0; j < 4; ++j) {
          const int32_t r = lr + kSideRow[j], c = lc + kSideColumn[j];
          const int64_t gr = row + kSideRow[j], gc = column + kSideColumn[j];
          uint64_t region = kNone;
          if (r >= 0 && c >= 0 && r < t.height && c < w) {
            const uint32_t q = static_cast<uint32_t>(r * w + c);
            if (t.value[q] <= v) continue;
            region = record(1, find(q), level);
          } else if (gr >= 0 && gc >= 0 && gr < g_.height && gc < g_.width) {
            if (look_.Value(gr, gc) <= v) continue;
            region = look_.OfPixel(1, gr, gc, level);
          }
          if (x == kNone) x = Component(ti, record(0, t.dark.canon[p], level), level, find);
          const uint64_t index = static_cast<uint64_t>(row * g_.width + column);
          const uint64_t candidate = 1 + (index << 2 | static_cast<uint64_t>(j));
          if (region == s_.outer[x]) {
            Offer(e_.dark_records, *best_[0], x, candidate);
          } else {
            assert(region != kNone && e_.light_records.lo[region] == level);
            Offer(e_.light_records, *best_[1], region, candidate);
          }
        }
      }
    }
  }

  // Dark record x, made at `level`, with its outer region found if it is
  // one of tile ti's own (by the tile's union-find at that level, `find`,
  // when the pixel above its first pixel is in the tile).
  template <class Find>
  uint64_t Component(size_t ti, uint64_t x, int32_t level, Find& find) {
    assert(x != kNone && e_.dark_records.lo[x] == level);
    if (s_.outer[x] != kUnknown) return x;
    const Tile& t = e_.tiles[ti];
    const uint64_t first = e_.dark_records.top_left[x];
    const int64_t row = static_cast<int64_t>(first) / g_.width - 1;
    const int64_t column = static_cast<int64_t>(first) % g_.width;
    if (row < 0) {
      s_.outer[x] = kNone;
    } else if (row >= t.row) {
      const uint32_t top = find(static_cast<uint32_t>((row - t.row) * t.width + (column - t.column)));
      s_.outer[x] = top == t.Pixels() ? kNone : look_.OfNode(1, ti, top, level);
    } else {
      s_.outer[x] = look_.OfPixel(1, row, column, level);
    }
    return x;
  }

  // The records a cell touched at their first level: their nodes were made
  // then, for their best candidate. The others get made level 0 and, in
  // their cell, the record they go on from.
  void Heads(int tree, RecordNodes& out) {
    const Records& r = look_.Of(tree);
    ParallelFor(Chunks(r.Size()), threads_, [&](size_t c) {
      for (size_t i = c * kChunk, end = std::min(r.Size(), i + kChunk); i < end; ++i) {
        const uint64_t best = out.cell[i];
        if (best != 0) {
          out.made[i] = r.lo[i];
          out.cell[i] = (best - 1) >> 2;
          out.side[i] = static_cast<uint8_t>((best - 1) & 3);
          continue;
        }
        // Untouched: the record before holds its first pixel, one level down.
        assert(r.lo[i] > 1);
        const int64_t row = static_cast<int64_t>(r.top_left[i]) / g_.width;
        const int64_t column = static_cast<int64_t>(r.top_left[i]) % g_.width;
        out.made[i] = 0;
        out.cell[i] = look_.OfPixel(tree, row, column, r.lo[i] - 1);
        assert(out.cell[i] != kNone && r.hi[out.cell[i]] == r.lo[i] - 1);
      }
    });
  }

  // The untouched records take their node from the record before, in
  // ascending first level, so that the one before has its node already.
  void GoOn(RecordNodes* out[2]) {
    size_t count[258] = {};
    for (int tree = 0; tree < 2; ++tree)
      for (size_t i = 0; i < out[tree]->Size(); ++i)
        if (out[tree]->made[i] == 0) ++count[static_cast<size_t>(look_.Of(tree).lo[i]) + 1];
    for (size_t v = 1; v < 258; ++v) count[v] += count[v - 1];
    s_.by_lo.resize(count[257]);
    for (int tree = 0; tree < 2; ++tree)
      for (size_t i = 0; i < out[tree]->Size(); ++i)
        if (out[tree]->made[i] == 0)
          s_.by_lo[count[static_cast<size_t>(look_.Of(tree).lo[i])]++] = i << 1 | static_cast<uint64_t>(tree);
    for (const uint64_t ref : s_.by_lo) {
      const int tree = static_cast<int>(ref & 1);
      RecordNodes& o = *out[tree];
      const size_t i = ref >> 1, from = o.cell[i];
      o.made[i] = o.made[from];
      o.cell[i] = o.cell[from];
      o.side[i] = o.side[from];
    }
  }

  static constexpr size_t kChunk = 4096;
  static size_t Chunks(size_t n) { return (n + kChunk - 1) / kChunk; }

  const TiledEngine& e_;
  const TileGrid& g_;
  const RecordLookup look_;
  const unsigned threads_;
  OriginScratch& s_;
  std::vector<uint64_t>* best_[2] = {};  // the candidates, kept in the records' cells
};

}  // namespace

void FindOrigins(const TiledEngine& e, int32_t threads, RecordNodes& dark, RecordNodes& light,
                 OriginScratch& scratch) {
  RecordNodes* out[2] = {&dark, &light};
  OriginFinder(e, ThreadCount(threads), scratch).Run(out);
}

}  // namespace toposweep::tiled

#include "engine/tiled/significance.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "api/parallel.h"
#include "engine/engine.h"

namespace toposweep::tiled {
namespace {

inline uint64_t Ref(uint64_t index, int tree) { return index << 1 | static_cast<uint64_t>(tree); }
inline int TreeOf(uint64_t ref) { return static_cast<int>(ref & 1); }

uint64_t Magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// Finds the record holding a pixel at a level, and a record's parent.
class Locator {
 public:
  explicit Locator(const TiledEngine& e) : e_(e) {}

  const Records& Of(uint64_t ref) const {
    return TreeOf(ref) == 0 ? e_.dark_records : e_.light_records;
  }

  // The record of `tree` holding pixel q (in the tree's set) at `level`, or
  // kNoRecord for the unbounded region.
  uint64_t At(int tree, uint64_t q, int32_t level) const {
    const TileGrid& g = e_.grid;
    const bool dark = tree == 0;
    const uint64_t w = static_cast<uint64_t>(g.width);
    const int64_t qr = static_cast<int64_t>(q / w), qc = static_cast<int64_t>(q % w);
    const size_t ti = static_cast<size_t>((qr / g.tile) * g.across + qc / g.tile);
    const Tile& t = e_.tiles[ti];
    const TileTree& x = dark ? t.dark : t.light;
    const uint32_t local = static_cast<uint32_t>((qr - t.row) * t.width + (qc - t.column));
    const uint32_t node = NodeAtLevel(t, x, dark, local, level);
    if (node == kNoNode) return kNoRecord;
    const ShapeScratch& s = e_.scratch;
    if (x.rep[node] == kNoNode) return Ref(s.base[tree][ti] + s.record_of[tree][ti][node], tree);
    const Merged& m = dark ? e_.dark : e_.light;
    const uint64_t root = RootAt(m, RepElement(t, g, x.rep[node]), level);
    if (root == g.outside) return kNoRecord;
    return Ref(s.base[tree][e_.tiles.size()] + StateAt(m, root, level), tree);
  }

  // The parent of record `ref` at one of its levels: the record of the other
  // tree holding the pixel above its first pixel, or kNoRecord for the
  // unbounded region (and for a component on the first row).
  uint64_t ParentAt(uint64_t ref, int32_t level) const {
    const uint64_t first = Of(ref).top_left[ref >> 1];
    const uint64_t w = static_cast<uint64_t>(e_.grid.width);
    if (first < w) return kNoRecord;
    return At(1 - TreeOf(ref), first - w, level);
  }

  // For a component whose parent at `level` is the unbounded region: the
  // last level of its life at which it still is. The pixel above its first
  // stays light while it lives, and leaves the outside's set for good.
  int32_t OutsideUntil(uint64_t ref, int32_t level) const {
    int32_t in = level, out = Of(ref).hi[ref >> 1] + 1;
    if (ParentAt(ref, out - 1) == kNoRecord) return out - 1;
    --out;
    while (out - in > 1) {
      const int32_t mid = in + (out - in) / 2;
      (ParentAt(ref, mid) == kNoRecord ? in : out) = mid;
    }
    return in;
  }

 private:
  const TiledEngine& e_;
};

template <class T>
void Fill(std::vector<T>& v, size_t n, T value) {
  v.assign(n, value);
}

class Pass {
 public:
  Pass(const TiledEngine& e, int32_t min_area, int32_t min_lifetime, unsigned threads,
       Significance& s)
      : e_(e), where_(e), min_area_(min_area), min_lifetime_(min_lifetime), threads_(threads),
        s_(s) {
    records_[0] = &e.dark_records;
    records_[1] = &e.light_records;
  }

  void Run() {
    s_.min_area = min_area_;
    s_.min_lifetime = min_lifetime_;
    s_.components = s_.holes = 0;
    s_.withdrawn.clear();
    for (int tree = 0; tree < 2; ++tree) {
      const size_t n = records_[tree]->Size();
      Fill<int16_t>(s_.birth[tree], n, kNeverFlag);
      s_.flagged_from[tree].resize(n);
      s_.small_area[tree].resize(n);
      Fill<uint8_t>(s_.ever[tree], n, 0);
    }
    TestsAndLookUps();
    Lineages();
    if (min_area_ != 0 || min_lifetime_ != 0) Nesting();
  }

 private:
  const Records& Of(uint64_t ref) const { return *records_[TreeOf(ref)]; }
  int32_t Hi(uint64_t ref) const { return Of(ref).hi[ref >> 1]; }

  // On the threads: each record's area and shape tests (flagged_from is 0
  // where they pass, for now), whether a component's outer cycle goes on in
  // the component its set is part of next, and the hole a hole goes on from.
  void TestsAndLookUps() {
    constexpr size_t kChunk = 4096;
    const size_t dark = records_[0]->Size(), light = records_[1]->Size();
    s_.joins.resize(dark);
    s_.previous.resize(light);
    const TileGrid& g = e_.grid;
    const double allowance = ShapeAllowance(static_cast<int32_t>(std::min<int64_t>(g.width, INT32_MAX)),
                                            static_cast<int32_t>(std::min<int64_t>(g.height, INT32_MAX)));
    const size_t dark_chunks = (dark + kChunk - 1) / kChunk;
    const size_t chunks = dark_chunks + (light + kChunk - 1) / kChunk;
    ParallelFor(chunks, threads_, [&](size_t c) {
      const int tree = c < dark_chunks ? 0 : 1;
      const Records& r = *records_[tree];
      const size_t first = (tree == 0 ? c : c - dark_chunks) * kChunk;
      const size_t last = std::min(first + kChunk, r.Size());
      for (size_t i = first; i < last; ++i) {
        const Measure& m = r.shape[i];
        const bool small = min_area_ > 0 && Magnitude(m.area) < static_cast<uint64_t>(min_area_);
        s_.small_area[tree][i] = small;
        const bool passes =
            !small && ShapeTestPasses(static_cast<int32_t>(m.length), m.area, allowance);
        s_.flagged_from[tree][i] = passes ? 0 : kNeverFlag;
        if (tree == 0)
          s_.joins[i] = Joins(i);
        else
          s_.previous[i] = Previous(i);
      }
    });
  }

  // Whether component i's outer cycle merges into that of the component its
  // set is part of at the next level: its outer region then was the one
  // holding the next component's.
  uint8_t Joins(size_t i) const {
    const int32_t hi = records_[0]->hi[i];
    if (hi >= 256) return 0;
    const uint64_t next = e_.scratch.after[i];
    assert(next != kNoRecord);
    return where_.ParentAt(Ref(i, 0), hi) == where_.ParentAt(next, hi) ? 1 : 0;
  }

  // The hole that hole i goes on from (its cycle untouched: the same filled
  // shape as the hole holding its first pixel at the level before), or kNoRecord.
  uint64_t Previous(size_t i) const {
    const Records& r = *records_[1];
    const int32_t lo = r.lo[i];
    if (lo <= 1) return kNoRecord;
    const uint64_t before = where_.At(1, r.top_left[i], lo - 1);
    if (before == kNoRecord || r.shape[before >> 1].area != r.shape[i].area) return kNoRecord;
    return before >> 1;
  }

  // Births, first flagged levels and counts, the records in order of their
  // first level. A component's birth and mark gather in birth[0] and ever[0]
  // from the components that join it, before it is reached.
  void Lineages() {
    counted_at_.fill(0);
    for (const uint64_t ref : e_.scratch.by_lo) {
      const int tree = TreeOf(ref);
      const size_t i = ref >> 1;
      const Records& r = *records_[tree];
      const int32_t lo = r.lo[i], hi = r.hi[i];
      int32_t birth = lo;
      bool inherited = false;
      if (tree == 0) {
        if (s_.birth[0][i] != kNeverFlag) birth = s_.birth[0][i];
        inherited = s_.ever[0][i] != 0;
      } else if (s_.previous[i] != kNoRecord) {
        birth = s_.birth[1][s_.previous[i]];
        inherited = s_.ever[1][s_.previous[i]] != 0;
      }
      s_.birth[tree][i] = static_cast<int16_t>(birth);
      const int64_t from = std::max<int64_t>(lo, int64_t{birth} + min_lifetime_);
      const bool flagged = s_.flagged_from[tree][i] == 0 && from <= hi;
      s_.flagged_from[tree][i] = flagged ? static_cast<int16_t>(from) : kNeverFlag;
      if (flagged && !inherited) {
        ++(tree == 0 ? s_.components : s_.holes);
        counted_at_[static_cast<size_t>(from)] = 1;
      }
      const bool ever = inherited || flagged;
      s_.ever[tree][i] = ever ? 1 : 0;
      if (tree == 0 && hi < 256 && s_.joins[i] != 0) {
        const size_t next = e_.scratch.after[i] >> 1;
        s_.birth[0][next] = std::min<int16_t>(s_.birth[0][next], static_cast<int16_t>(birth));
        s_.ever[0][next] |= s_.ever[0][i];
      }
    }
  }

  // The withdrawals, level by level where the scan runs: a pixel entered or
  // a lineage was first counted at the level.
  void Nesting() {
    std::array<uint8_t, 258> entered{};
    for (const Tile& t : e_.tiles)
      for (int32_t level = 1; level <= 256; ++level)
        if (t.start[level] > t.start[level - 1]) entered[static_cast<size_t>(level)] = 1;
    s_.starting.resize(258);
    for (auto& v : s_.starting) v.clear();
    for (int tree = 0; tree < 2; ++tree) {
      const size_t n = records_[tree]->Size();
      for (size_t i = 0; i < n; ++i) {
        const int16_t from = s_.flagged_from[tree][i];
        if (from != kNeverFlag) s_.starting[static_cast<size_t>(from)].push_back(Ref(i, tree));
      }
      s_.parent[tree].resize(n);
      Fill<int16_t>(s_.parent_until[tree], n, 0);
      Fill<int16_t>(s_.stamp[tree], n, 0);
      s_.above_dark[tree].resize(n);
    }
    s_.flagged.clear();
    for (int32_t level = 1; level <= 256; ++level) {
      auto& now = s_.flagged;
      now.erase(std::remove_if(now.begin(), now.end(), [&](uint64_t x) { return Hi(x) < level; }),
                now.end());
      const auto& starting = s_.starting[static_cast<size_t>(level)];
      now.insert(now.end(), starting.begin(), starting.end());
      if (entered[static_cast<size_t>(level)] == 0 && counted_at_[static_cast<size_t>(level)] == 0)
        continue;
      for (const uint64_t x : now)
        if ((TreeOf(x) == 0) == AboveDark(x, level)) s_.withdrawn.push_back({x, level});
    }
    std::sort(s_.withdrawn.begin(), s_.withdrawn.end());
  }

  // The parent of record x at `level`, kept while it lasts.
  uint64_t Parent(uint64_t x, int32_t level) {
    const int tree = TreeOf(x);
    const size_t i = x >> 1;
    if (s_.parent_until[tree][i] >= level) return s_.parent[tree][i];
    const uint64_t p = where_.ParentAt(x, level);
    int32_t until;
    if (p != kNoRecord)
      until = std::min(Hi(p), Hi(x));
    else if (Of(x).top_left[i] < static_cast<uint64_t>(e_.grid.width))
      until = Hi(x);
    else
      until = where_.OutsideUntil(x, level);
    s_.parent[tree][i] = p;
    s_.parent_until[tree][i] = static_cast<int16_t>(until);
    return p;
  }

  // Whether the nearest ancestor of x flagged at `level` is a component
  // (false for none), the records climbed past noted for the level.
  bool AboveDark(uint64_t x, int32_t level) {
    auto& climb = s_.climb;
    climb.clear();
    bool dark = false;
    for (uint64_t y = x;;) {
      const uint64_t p = Parent(y, level);
      if (p == kNoRecord) break;
      const int tree = TreeOf(p);
      const size_t i = p >> 1;
      if (s_.flagged_from[tree][i] <= level) {
        dark = tree == 0;
        break;
      }
      if (s_.stamp[tree][i] == level) {
        dark = s_.above_dark[tree][i] != 0;
        break;
      }
      climb.push_back(p);
      y = p;
    }
    for (const uint64_t q : climb) {
      s_.stamp[TreeOf(q)][q >> 1] = static_cast<int16_t>(level);
      s_.above_dark[TreeOf(q)][q >> 1] = dark ? 1 : 0;
    }
    return dark;
  }

  const TiledEngine& e_;
  const Locator where_;
  const Records* records_[2];
  const int32_t min_area_, min_lifetime_;
  const unsigned threads_;
  Significance& s_;
  std::array<uint8_t, 258> counted_at_{};
};

}  // namespace

void FindSignificance(const TiledEngine& e, int32_t min_area, int32_t min_lifetime,
                      int32_t threads, Significance& out) {
  Pass(e, min_area, min_lifetime, ThreadCount(threads), out).Run();
}

bool FlagAt(const Significance& s, int tree, uint64_t index, int32_t level) {
  if (level < s.flagged_from[tree][index]) return false;
  return !std::binary_search(s.withdrawn.begin(), s.withdrawn.end(),
                             Withdrawal{Ref(index, tree), level});
}

}  // namespace toposweep::tiled

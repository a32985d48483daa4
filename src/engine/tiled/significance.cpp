#include "engine/tiled/significance.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "api/parallel.h"
#include "engine/engine.h"

namespace toposweep::tiled {
namespace {

inline uint64_t Ref(uint64_t index, int tree) {
  return index << 1 | static_cast<uint64_t>(tree);
}
inline int TreeOf(uint64_t ref) {
  return static_cast<int>(ref & 1);
}

uint64_t Magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// The light record holding a light record's set at the level before its first.
class Container {
 public:
  explicit Container(const TiledEngine& e) : e_(e) {}

  // For light record i with lo > 1: the record whose set holds its set at
  // lo - 1, or kNoRecord for the unbounded region's.
  uint64_t Of(size_t i) const {
    const Records& r = e_.light_records;
    const int32_t level = r.lo[i] - 1;
    if (r.tile[i] < 0) return StateRecord(e_.light.states[r.node[i]].root, level);
    const size_t ti = static_cast<size_t>(r.tile[i]);
    const Tile& t = e_.tiles[ti];
    const uint32_t node = NodeAtLevel(t, t.light, false, static_cast<uint32_t>(r.node[i]), level);
    if (node == kNoNode) return kNoRecord;
    const ShapeScratch& s = e_.scratch;
    if (t.light.rep[node] == kNoNode) return Ref(s.base[1][ti] + s.record_of[1][ti][node], 1);
    return StateRecord(RepElement(t, e_.grid, t.light.rep[node]), level);
  }

 private:
  uint64_t StateRecord(uint64_t element, int32_t level) const {
    const uint64_t root = RootAt(e_.light, element, level);
    if (root == e_.grid.outside) return kNoRecord;
    return Ref(e_.scratch.base[1][e_.tiles.size()] + StateAt(e_.light, root, level), 1);
  }

  const TiledEngine& e_;
};

// The pass. On the threads, the tests and lookups of every record; then
// births, marks and counts over the records in an order where every
// record comes after those it goes on from; then, with a threshold set,
// the nesting scan's levels in ascending order, keeping every record's
// parent from the shape stage's links (each record's at its first level, a
// component's later parent holes, the component each component goes on in).
class Pass {
 public:
  Pass(const TiledEngine& e, const RecordLineage& links, int32_t min_area, int32_t min_lifetime,
       bool flags_read, unsigned threads, Significance& s)
      : e_(e),
        links_(links),
        min_area_(min_area),
        min_lifetime_(min_lifetime),
        threads_(threads),
        s_(s),
        nesting_(flags_read && (min_area != 0 || min_lifetime != 0)) {
    records_[0] = &e.dark_records;
    records_[1] = &e.light_records;
  }

  void Run() {
    s_.min_area = min_area_;
    s_.min_lifetime = min_lifetime_;
    s_.components = s_.holes = 0;
    s_.withdrawn.clear();
    s_.starting.resize(258);
    for (auto& v : s_.starting) v.clear();
    for (int tree = 0; tree < 2; ++tree) {
      const size_t n = records_[tree]->Size();
      s_.birth[tree].assign(n, kNeverFlag);
      s_.flagged_from[tree].resize(n);
      s_.small_area[tree].resize(n);
      s_.ever[tree].assign(n, 0);
      s_.parent[tree].resize(n);
    }
    s_.previous.resize(records_[1]->Size());
    ParallelChunks([&](int tree, size_t i) { Test(tree, i); });
    Lineages();
    if (nesting_) Nesting();
  }

 private:
  const Records& Of(uint64_t ref) const { return *records_[TreeOf(ref)]; }
  int32_t Hi(uint64_t ref) const { return Of(ref).hi[ref >> 1]; }

  // Calls task(tree, i) for every record, in chunks on the threads.
  template <class Task>
  void ParallelChunks(Task&& task) const {
    constexpr size_t kChunk = 4096;
    const size_t dark = records_[0]->Size(), light = records_[1]->Size();
    const size_t dark_chunks = (dark + kChunk - 1) / kChunk;
    const size_t chunks = dark_chunks + (light + kChunk - 1) / kChunk;
    ParallelFor(chunks, threads_, [&](size_t c) {
      const int tree = c < dark_chunks ? 0 : 1;
      const size_t first = (tree == 0 ? c : c - dark_chunks) * kChunk;
      const size_t last = std::min(first + kChunk, tree == 0 ? dark : light);
      for (size_t i = first; i < last; ++i) task(tree, i);
    });
  }

  // A record's area and shape tests (flagged_from is 0 where they pass, for
  // now), and a hole's container at the level before its first.
  void Test(int tree, size_t i) {
    const Records& r = *records_[tree];
    const Measure& m = r.shape[i];
    const bool small = min_area_ > 0 && Magnitude(m.area) < static_cast<uint64_t>(min_area_);
    s_.small_area[tree][i] = small;
    const bool passes =
        !small && ShapeTestPasses(static_cast<int32_t>(m.length), m.area, allowance_);
    s_.flagged_from[tree][i] = passes ? 0 : kNeverFlag;
    if (tree == 1) s_.previous[i] = r.lo[i] > 1 ? container_.Of(i) : kNoRecord;
  }

  // A record's parent at its first level, kNoRecord for the unbounded region
  // (a component on the first row has none ever).
  uint64_t FirstParent(uint64_t ref) const {
    if (Of(ref).top_left[ref >> 1] < static_cast<uint64_t>(e_.grid.width)) return kNoRecord;
    return e_.scratch.up[TreeOf(ref)][ref >> 1];
  }

  // The parent of component i at `level`, a level of its life at which
  // parent[0] holds its last parent hole (kNoRecord: the unbounded region).
  // A bounded region only shrinks, so its pixels never go back to the
  // unbounded one: when a parent hole ends, the next begins.
  uint64_t DarkParent(size_t i, int32_t level) const {
    const uint64_t p = s_.parent[0][i];
    assert(p == kNoRecord || Hi(p) >= level);
    (void)level;
    return p;
  }

  // The parent of hole i at `level`, a level of its life: the component
  // that its first level's goes on in.
  uint64_t LightParent(size_t i, int32_t level) {
    uint64_t p = s_.parent[1][i];
    while (Hi(p) < level) p = e_.scratch.after[p >> 1];
    s_.parent[1][i] = p;
    return p;
  }

  // Births, first flagged levels, marks and counts: components in
  // ascending order, each going on from its predecessors in the links (of
  // lower indices: their sets are parts of its own at the level before),
  // with the links' birth and the mark if any of theirs has it; holes in
  // descending order, each going on from a later one.
  void Lineages() {
    const size_t dark = records_[0]->Size(), light = records_[1]->Size();
    const RecordLinks& back = links_.predecessors;
    for (size_t i = 0; i < dark; ++i) {
      bool inherited = false;
      for (uint64_t k = back.start[i]; k < back.start[i + 1]; ++k) {
        assert(back.to[k] < i);
        inherited |= s_.ever[0][back.to[k]] != 0;
      }
      Settle(0, i, links_.birth[i], inherited);
    }
    const Records& r = *records_[1];
    for (size_t i = light; i-- > 0;) {
      // A hole goes on when its cycle is untouched: the same filled shape.
      const uint64_t p = s_.previous[i];
      if (p != kNoRecord && r.shape[p >> 1].area == r.shape[i].area) {
        assert((p >> 1) > i);
        Settle(1, i, s_.birth[1][p >> 1], s_.ever[1][p >> 1] != 0);
      } else {
        Settle(1, i, r.lo[i], false);
      }
    }
  }

  // A record's birth, its first flagged level, whether it counts and its mark.
  void Settle(int tree, size_t i, int32_t birth, bool inherited) {
    const Records& r = *records_[tree];
    s_.birth[tree][i] = static_cast<int16_t>(birth);
    const int64_t from = std::max<int64_t>(r.lo[i], int64_t{birth} + min_lifetime_);
    const bool flagged = s_.flagged_from[tree][i] == 0 && from <= r.hi[i];
    s_.flagged_from[tree][i] = flagged ? static_cast<int16_t>(from) : kNeverFlag;
    if (flagged && !inherited) {
      ++(tree == 0 ? s_.components : s_.holes);
      counted_at_[static_cast<size_t>(from)] = 1;
    }
    s_.ever[tree][i] = inherited || flagged ? 1 : 0;
    if (flagged && nesting_) s_.starting[static_cast<size_t>(from)].push_back(Ref(i, tree));
  }

  // The nesting scan's withdrawals, at the levels where it runs: a pixel
  // entered or a lineage was first counted. A flagged record's verdict
  // holds while the records from it up to its nearest flagged ancestor
  // stay (none ends, none unflagged becomes flagged, the topmost gets no
  // parent hole): it is looked at again only after that.
  void Nesting() {
    std::array<uint8_t, 258> entered{};
    for (const Tile& t : e_.tiles)
      for (int32_t level = 1; level <= 256; ++level)
        if (t.start[level] > t.start[level - 1]) entered[static_cast<size_t>(level)] = 1;
    next_scanned_[257] = 257;
    for (int32_t level = 256; level >= 1; --level) {
      const size_t l = static_cast<size_t>(level);
      next_scanned_[l] = entered[l] != 0 || counted_at_[l] != 0 ? level : next_scanned_[l + 1];
    }
    ParallelChunks([&](int tree, size_t i) { s_.parent[tree][i] = FirstParent(Ref(i, tree)); });
    NextGifts();
    FlaggedRuns();
    for (int tree = 0; tree < 2; ++tree) s_.stamp[tree].assign(records_[tree]->Size(), 0);
    s_.until[0].resize(records_[0]->Size());
    s_.until[1].resize(records_[1]->Size());
    s_.waking.resize(258);
    for (auto& v : s_.waking) v.clear();
    auto& now = s_.flagged;
    now.clear();
    const ShapeScratch& sc = e_.scratch;
    for (int32_t level = 1; level <= 256; ++level) {
      const size_t l = static_cast<size_t>(level);
      for (uint64_t k = sc.gift_start[l]; k < sc.gift_start[l + 1]; ++k) {
        const size_t child = sc.gifts[k].child >> 1;
        s_.parent[0][child] = sc.gifts[k].parent;
        s_.next_gift[child] = s_.gift_after[k];
      }
      now.insert(now.end(), s_.starting[l].begin(), s_.starting[l].end());
      now.insert(now.end(), s_.waking[l].begin(), s_.waking[l].end());
      if (next_scanned_[l] != level) continue;
      for (const uint64_t x : now) Judge(x, level);
      now.clear();
    }
    std::sort(s_.withdrawn.begin(), s_.withdrawn.end());
  }

  // Per flagged component, the last level through which the component
  // holding its set stays flagged, and the record it is then.
  void FlaggedRuns() {
    const Records& r = *records_[0];
    const size_t n = r.Size();
    s_.run_end.resize(n);
    s_.run_last.resize(n);
    for (size_t i = n; i-- > 0;) {
      s_.run_end[i] = r.hi[i];
      s_.run_last[i] = Ref(i, 0);
      if (r.hi[i] >= 256) continue;
      const size_t next = e_.scratch.after[i] >> 1;
      if (s_.flagged_from[0][next] != r.lo[next]) continue;
      s_.run_end[i] = s_.run_end[next];
      s_.run_last[i] = s_.run_last[next];
    }
  }

  // Per gift, the level of its child's next gift, and per component its
  // first (kNeverFlag for none).
  void NextGifts() {
    const std::vector<Gift>& gifts = e_.scratch.gifts;
    s_.next_gift.assign(records_[0]->Size(), kNeverFlag);
    s_.gift_after.resize(gifts.size());
    for (size_t k = gifts.size(); k-- > 0;) {
      int16_t& next = s_.next_gift[gifts[k].child >> 1];
      s_.gift_after[k] = next;
      next = static_cast<int16_t>(gifts[k].level);
    }
  }

  // Flagged record x at `level`, a level the scan runs at: its verdict, the
  // withdrawals at the scanned levels it holds through, and when to look again.
  void Judge(uint64_t x, int32_t level) {
    const int32_t hi = Hi(x);
    const Above a = Ancestors(x, level);
    const int32_t last = std::min(hi, a.until);
    if ((TreeOf(x) == 0) == a.dark)
      for (int32_t l = level; l <= last; l = next_scanned_[static_cast<size_t>(l) + 1])
        s_.withdrawn.push_back({x, l});
    if (last < hi) s_.waking[static_cast<size_t>(last) + 1].push_back(x);
  }

  uint64_t Parent(uint64_t x, int32_t level) {
    return TreeOf(x) == 0 ? DarkParent(x >> 1, level) : LightParent(x >> 1, level);
  }

  // The last level through which record y's flag and parent stay as they
  // are at `level`: its end, the level before it is flagged (if it is not
  // yet), and where it has no parent hole (`outside`), the level before its next.
  int32_t Lasts(uint64_t y, int32_t level, bool outside) const {
    const int tree = TreeOf(y);
    const size_t i = y >> 1;
    int32_t last = Hi(y);
    const int16_t from = s_.flagged_from[tree][i];
    if (from != kNeverFlag && from > level) last = std::min<int32_t>(last, from - 1);
    if (outside && tree == 0 && s_.next_gift[i] != kNeverFlag)
      last = std::min<int32_t>(last, s_.next_gift[i] - 1);
    return last;
  }

  // Whether the nearest record flagged at `level` above flagged record x is
  // a component (false for none), and the last level through which that
  // holds. The unflagged records climbed past keep their answer for the
  // level (stamp: level * 2, plus 1 for a component above; until).
  struct Above {
    bool dark;
    int32_t until;
  };
  Above Ancestors(uint64_t x, int32_t level) {
    auto& climb = s_.climb;
    climb.clear();
    Above a{false, 256};
    uint64_t y = x;
    for (;;) {
      const uint64_t p = Parent(y, level);
      if (p == kNoRecord) {
        a = {false, Lasts(y, level, true)};
        break;
      }
      const int tree = TreeOf(p);
      const size_t i = p >> 1;
      if (s_.flagged_from[tree][i] <= level) {
        a = {tree == 0, Hi(p)};
        // A hole's flagged parent goes on in flagged components to run_end.
        if (y == x && tree == 0) {
          a.until = s_.run_end[i];
          s_.parent[1][x >> 1] = s_.run_last[i];
        }
        break;
      }
      if (s_.stamp[tree][i] >> 1 == level) {
        a = {(s_.stamp[tree][i] & 1) != 0, s_.until[tree][i]};
        break;
      }
      climb.push_back(p);
      y = p;
    }
    // From the top down, each climbed record's own limits.
    for (size_t k = climb.size(); k-- > 0;) {
      const uint64_t q = climb[k];
      a.until = std::min(a.until, Lasts(q, level, false));
      s_.stamp[TreeOf(q)][q >> 1] = static_cast<int16_t>(level * 2 + (a.dark ? 1 : 0));
      s_.until[TreeOf(q)][q >> 1] = static_cast<int16_t>(a.until);
    }
    return a;
  }

  const TiledEngine& e_;
  const RecordLineage& links_;
  const Records* records_[2];
  const int32_t min_area_, min_lifetime_;
  const unsigned threads_;
  Significance& s_;
  const bool nesting_;
  const Container container_{e_};
  const double allowance_ =
      ShapeAllowance(static_cast<int32_t>(std::min<int64_t>(e_.grid.width, INT32_MAX)),
                     static_cast<int32_t>(std::min<int64_t>(e_.grid.height, INT32_MAX)));
  std::array<uint8_t, 258> counted_at_{};
  std::array<int32_t, 258> next_scanned_{};  // per level, the first level from it the scan runs at
};

}  // namespace

void FindSignificance(const TiledEngine& e, const RecordLineage& links, int32_t min_area,
                      int32_t min_lifetime, bool flags_read, int32_t threads, Significance& out) {
  assert(links.birth.size() == e.dark_records.Size() &&
         links.predecessors.start.size() == e.dark_records.Size() + 1);
  Pass(e, links, min_area, min_lifetime, flags_read, ThreadCount(threads), out).Run();
}

bool FlagAt(const Significance& s, int tree, uint64_t index, int32_t level) {
  if (level < s.flagged_from[tree][index]) return false;
  return !std::binary_search(s.withdrawn.begin(), s.withdrawn.end(),
                             Withdrawal{Ref(index, tree), level});
}

}  // namespace toposweep::tiled

#include "engine/tiled/links.h"

#include <algorithm>
#include <cassert>
#include <unordered_map>

#include "api/parallel.h"
#include "engine/tiled/rank_sets.h"

namespace toposweep::tiled {

namespace {

// Records are named as the shape stage names them: index times two, plus 1
// for the light tree.

// The drops of one level's order, found at the pixels that join dark sets
// or split their light region. Within a level a pixel x of rank t sits in
// the light region R of the pixels of rank >= t; the set around R (when R
// is bounded) is the dark set holding the pixel above R's first pixel.
// When x joins that set, the lineage of every other set it joins ends
// there (they lie in a hole of it); when it does not, of the pieces it
// splits R into only the one holding R's first pixel keeps R's boundary
// (the others are the new holes of an island).
class Linker {
 public:
  Linker(const TiledEngine& e, const RankSets& sets)
      : e_(e),
        sets_(sets),
        width_(static_cast<uint64_t>(e.grid.width)),
        pixels_(width_ * static_cast<uint64_t>(e.grid.height)) {}

  // The hole that light record h's boundary may come from at the level
  // before its first, or kNoRecord: the hole holding its set then, when the
  // component around h holds the one around that hole.
  uint64_t Successor(size_t h) const {
    const Records& light = e_.light_records;
    const int32_t level = light.lo[h] - 1;
    if (level < 1) return kNoRecord;
    const uint64_t from = RecordAt(1, light.top_left[h], level);
    if (from == kUnbounded) return kNoRecord;
    assert(light.hi[from >> 1] == level);
    const uint64_t around = e_.scratch.down[from >> 1];
    const uint64_t now = e_.scratch.up[1][h];
    return Continued(around, level + 1) == now ? from >> 1 : kNoRecord;
  }

  // At tile ti's pixels: the dark sets whose lineage ends (into `marks`)
  // and the candidate holes of `pieces` that lose their old boundary (into
  // `drops`, as record indices).
  void DropsIn(size_t ti, const RecordLinks& pieces, Marks& marks,
               std::vector<uint64_t>& drops) const {
    const Tile& t = e_.tiles[ti];
    const TileGrid& g = e_.grid;
    std::vector<uint64_t> stack;
    std::unordered_map<uint64_t, uint64_t> known;
    // Value 0 enters at level 1, which has no level before to link to.
    for (uint32_t k = t.start[1]; k < t.Pixels(); ++k) {
      const uint32_t local = t.order[k];
      const uint32_t lr = local / static_cast<uint32_t>(t.width), lc = local % static_cast<uint32_t>(t.width);
      // Within the tile, the pixel's children in the trees are the sets it
      // joins and the pieces it leaves; a light parent outside is the
      // unbounded region.
      if (lr > 0 && lc > 0 && lr + 1 < static_cast<uint32_t>(t.height) &&
          lc + 1 < static_cast<uint32_t>(t.width) &&
          (t.light.parent[local] == t.Pixels() ||
           (sets_.Children(ti, true, local) < 2 && sets_.Children(ti, false, local) < 2)))
        continue;
      const uint64_t q = GlobalIndex(t, g, local);
      const int64_t r = static_cast<int64_t>(q / width_), c = static_cast<int64_t>(q % width_);
      const uint64_t rank = sets_.Rank(q);
      uint64_t before[8], after[4];
      int earlier = 0, later = 0;
      bool border = r == 0 || c == 0 || r + 1 == g.height || c + 1 == g.width;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          const int64_t rr = r + dr, cc = c + dc;
          if ((dr | dc) == 0 || rr < 0 || cc < 0 || rr >= g.height || cc >= g.width) continue;
          const uint64_t y = static_cast<uint64_t>(rr) * width_ + static_cast<uint64_t>(cc);
          if (sets_.Rank(y) < rank)
            before[earlier++] = y;
          else if (dr == 0 || dc == 0)
            after[later++] = y;
        }
      if (border || (earlier < 2 && later < 2)) continue;
      const uint64_t region = sets_.LightAt(q, rank);
      if (region == kUnbounded) continue;
      OnePerRun(q, rank, before, &earlier, after, &later);
      const int joined = Distinct(before, earlier, [&](uint64_t y) { return sets_.DarkAt(y, rank - 1); });
      const int split = Distinct(after, later, [&](uint64_t y) { return sets_.LightAt(y, rank + 1); });
      if (joined < 2 && split < 2) continue;
      const uint64_t first = FirstPixel(q, region, rank, stack, known);
      assert(first >= width_ && sets_.Rank(first - width_) < rank);
      const uint64_t around = sets_.DarkAt(first - width_, rank - 1);
      const bool joins_around = std::find(before, before + joined, around) != before + joined;
      const int32_t level = static_cast<int32_t>(rank / (width_ * static_cast<uint64_t>(g.height)));
      if (joined >= 2 && joins_around)
        for (int i = 0; i < joined; ++i) {
          if (before[i] == around) continue;
          if ((before[i] & kLocal) != 0)
            marks.local.push_back(LocalNode(before[i]));
          else
            marks.merged.push_back({before[i], rank - 1});
        }
      if (split >= 2 && !joins_around) {
        const uint64_t from = RecordAt(1, q, level);
        if (from == kUnbounded) continue;
        const uint64_t kept = first == q ? kUnbounded : sets_.LightAt(first, rank + 1);
        for (uint64_t i = pieces.start[from >> 1]; i < pieces.start[(from >> 1) + 1]; ++i) {
          const uint64_t h = pieces.to[i];
          const uint64_t set = sets_.LightAt(e_.light_records.top_left[h], rank + 1);
          if (set != kept && std::find(after, after + split, set) != after + split)
            drops.push_back(h);
        }
      }
    }
  }

  // Whether component d's lineage ends in the level after its last: some
  // set it is part of within that level is marked, in its tile's tree
  // (`flag`, per node of d's tile) or in the merge (`merged`, sorted).
  bool Ends(size_t d, const std::vector<uint8_t>& flag,
            const std::vector<std::pair<uint64_t, uint64_t>>& merged) const {
    const Records& dark = e_.dark_records;
    const uint64_t level_first = static_cast<uint64_t>(dark.hi[d]) * pixels_;
    if (dark.tile[d] < 0) return MergedEnds(e_.dark.states[dark.node[d]].root, level_first, merged, dark.hi[d]);
    const Tile& t = e_.tiles[static_cast<size_t>(dark.tile[d])];
    // A node is marked at the pixel that joins it to others, its parent:
    // only a parent of the level counts.
    for (uint32_t n = static_cast<uint32_t>(dark.node[d]);;) {
      const uint32_t p = t.dark.parent[n];
      if (p == kNoNode || t.value[p] != dark.hi[d]) return false;
      if (flag[n] != 0) return true;
      if (t.dark.rep[p] != kNoNode)
        return MergedEnds(RepElement(t, e_.grid, t.dark.rep[p]), sets_.Rank(GlobalIndex(t, e_.grid, p)),
                          merged, dark.hi[d]);
      n = p;
    }
  }

 private:
  // Whether a set holding element x from rank `from` on is marked in the
  // merge before the end of the level of value `value`: a mark (root, rank)
  // names the set whose root is `root` just after `rank`.
  bool MergedEnds(uint64_t x, uint64_t from, const std::vector<std::pair<uint64_t, uint64_t>>& merged,
                  int32_t value) const {
    const uint64_t end = static_cast<uint64_t>(value + 1) * pixels_;
    const Merged& m = e_.dark;
    for (uint64_t lo = from;;) {
      const bool root = m.parent[x] == x;
      const uint64_t out = root ? UINT64_MAX : m.linked_rank[x];  // x is a root until then
      if (out > lo) {
        const auto it = std::lower_bound(merged.begin(), merged.end(), std::pair{x, lo});
        if (it != merged.end() && it->first == x && it->second < std::min(out, end)) return true;
      }
      if (root || out >= end) return false;
      lo = std::max(lo, out);
      x = m.parent[x];
    }
  }

  // The first pixel of x's bounded light region `region` at x's rank. A
  // merged region only shrinks as the rank rises, so a first pixel found
  // before (in `known`, by root, for ranks in ascending order) or that of
  // x's hole at the level end before stays first while it is in the
  // region; else the region is searched part by part.
  uint64_t FirstPixel(uint64_t x, uint64_t region, uint64_t rank, std::vector<uint64_t>& stack,
                      std::unordered_map<uint64_t, uint64_t>& known) const {
    if ((region & kLocal) != 0) return sets_.FirstLightPixel(region, rank, stack);
    auto holds = [&](uint64_t q) { return sets_.Rank(q) >= rank && sets_.LightAt(q, rank) == region; };
    const auto it = known.find(region);
    if (it != known.end() && holds(it->second)) return it->second;
    const uint64_t hole = RecordAt(1, x, sets_.Value(x));
    uint64_t first = hole == kUnbounded ? kUnbounded : e_.light_records.top_left[hole >> 1];
    if (first == kUnbounded || !holds(first)) first = sets_.FirstLightPixel(region, rank, stack);
    known[region] = first;
    return first;
  }

  // Of the neighbours of pixel q (inside the plane) that come before it,
  // one per run of them around q into `before`: neighbours next to each
  // other in the ring touch, so a run is in one dark set. Of its side
  // neighbours that come after it, one per run of them joined through the
  // corner between two of them into `after`: such a run is in one light set.
  void OnePerRun(uint64_t q, uint64_t rank, uint64_t* before, int* earlier, uint64_t* after,
                 int* later) const {
    const uint64_t w = width_;
    const uint64_t ring[8] = {q - w - 1, q - w, q - w + 1, q + 1, q + w + 1, q + w, q + w - 1, q - 1};
    bool early[8];
    for (int k = 0; k < 8; ++k) early[k] = sets_.Rank(ring[k]) < rank;
    *earlier = *later = 0;
    for (int k = 0; k < 8; ++k)
      if (early[k] && !early[(k + 7) % 8]) before[(*earlier)++] = ring[k];
    if (*earlier == 0 && early[0]) before[(*earlier)++] = ring[0];  // all of them
    // Side k (ring 1, 3, 5, 7) joins the side before it through corner k - 1.
    auto joined = [&](int k) { return !early[k - 1] && !early[(k + 6) % 8]; };
    for (int k = 1; k < 8; k += 2)
      if (!early[k] && !joined(k)) after[(*later)++] = ring[k];
    if (*later == 0 && !early[1]) after[(*later)++] = ring[1];  // all four sides, joined
  }

  // Replaces the n pixels of `items` by the distinct sets `name` gives
  // them, in place; returns how many.
  template <class Name>
  static int Distinct(uint64_t* items, int n, Name name) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
      const uint64_t set = name(items[i]);
      if (std::find(items, items + count, set) == items + count) items[count++] = set;
    }
    return count;
  }

  // The component that dark record ref x stands for at `level`, a level of
  // its life or the one after its last.
  uint64_t Continued(uint64_t x, int32_t level) const {
    if (x == kNoRecord || e_.dark_records.hi[x >> 1] >= level) return x;
    return e_.scratch.after[x >> 1];
  }

  // The record of `tree` holding pixel q (in the tree's set) at `level`, or
  // kUnbounded for the light set holding the outside.
  uint64_t RecordAt(int tree, uint64_t q, int32_t level) const {
    const TileGrid& g = e_.grid;
    const bool dark = tree == 0;
    const int64_t qr = static_cast<int64_t>(q / width_), qc = static_cast<int64_t>(q % width_);
    const size_t ti = static_cast<size_t>((qr / g.tile) * g.across + qc / g.tile);
    const Tile& t = e_.tiles[ti];
    const TileTree& x = dark ? t.dark : t.light;
    const uint32_t local = static_cast<uint32_t>((qr - t.row) * t.width + (qc - t.column));
    const uint32_t node = NodeAtLevel(t, x, dark, local, level);
    if (node == kNoNode) return kUnbounded;
    if (x.rep[node] == kNoNode)
      return (e_.scratch.base[tree][ti] + e_.scratch.record_of[tree][ti][node]) << 1 |
             static_cast<uint64_t>(tree);
    const Merged& m = dark ? e_.dark : e_.light;
    const uint64_t root = RootAt(m, RepElement(t, g, x.rep[node]), level);
    if (root == g.outside) return kUnbounded;
    return (e_.scratch.base[tree][e_.tiles.size()] + StateAt(m, root, level)) << 1 |
           static_cast<uint64_t>(tree);
  }

  const TiledEngine& e_;
  const RankSets& sets_;
  const uint64_t width_, pixels_;
};

// Groups the records that link somewhere by the record they link to: one
// path each. `fill` is scratch.
void Group(const std::vector<uint64_t>& target, size_t records, std::vector<uint64_t>& fill,
           RecordLinks& out) {
  out.start.assign(records + 1, 0);
  for (uint64_t t : target)
    if (t != kNoRecord) ++out.start[t + 1];
  for (size_t i = 1; i <= records; ++i) out.start[i] += out.start[i - 1];
  out.to.resize(out.start[records]);
  out.paths.assign(out.start[records], 1);
  fill.assign(out.start.begin(), out.start.end() - 1);
  for (size_t i = 0; i < target.size(); ++i)
    if (target[i] != kNoRecord) out.to[fill[target[i]]++] = i;
}

// Runs link(i) into target[i] for every record, in chunks on the threads.
constexpr size_t kChunk = 4096;

template <class F>
void ForEachRecord(size_t records, unsigned threads, std::vector<uint64_t>& target, F link) {
  target.resize(records);
  ParallelFor((records + kChunk - 1) / kChunk, threads, [&](size_t c) {
    const size_t last = std::min(records, (c + 1) * kChunk);
    for (size_t i = c * kChunk; i < last; ++i) target[i] = link(i);
  });
}

}  // namespace

bool LinkRecords(const TiledEngine& e, int32_t threads, RecordLineage* out) {
  const size_t dark = e.dark_records.Size(), light = e.light_records.Size();
  if (e.grid.width <= 0 || e.scratch.after.size() != dark || e.scratch.down.size() != light) {
    for (RecordLinks* links : {&out->predecessors, &out->successors}) {
      links->start.clear();
      links->to.clear();
      links->paths.clear();
    }
    out->birth.clear();
    out->peak.clear();
    return false;
  }
  const unsigned workers = ThreadCount(threads);
  const RankSets sets(e, workers);
  const Linker linker(e, sets);
  // The candidates: a component's are the components whose set goes on
  // into it, a hole's the holes whose boundary may go on into it.
  ForEachRecord(dark, workers, out->target, [&](size_t d) {
    const uint64_t c = e.scratch.after[d];
    return c == kNoRecord ? kNoRecord : c >> 1;
  });
  Group(out->target, dark, out->fill, out->predecessors);
  ForEachRecord(light, workers, out->hole_target, [&](size_t h) { return linker.Successor(h); });
  Group(out->hole_target, light, out->fill, out->successors);
  // Then those the order within their level drops.
  out->marks.resize(e.tiles.size());
  out->drops.resize(e.tiles.size());
  ParallelFor(e.tiles.size(), workers, [&](size_t ti) {
    out->marks[ti].local.clear();
    out->marks[ti].merged.clear();
    out->drops[ti].clear();
    linker.DropsIn(ti, out->successors, out->marks[ti], out->drops[ti]);
  });
  std::vector<std::pair<uint64_t, uint64_t>>& merged = out->merged_marks;
  merged.clear();
  for (const Marks& m : out->marks) merged.insert(merged.end(), m.merged.begin(), m.merged.end());
  std::sort(merged.begin(), merged.end());
  const std::vector<uint64_t>& base = e.scratch.base[0];
  ParallelFor(e.tiles.size() + 1, workers, [&](size_t ti) {
    thread_local std::vector<uint8_t> flag;
    const bool tile = ti < e.tiles.size();
    if (tile) {
      flag.assign(e.tiles[ti].Pixels(), 0);
      for (const uint32_t n : out->marks[ti].local) flag[n] = 1;
    }
    const uint64_t last = tile ? base[ti + 1] : dark;
    for (uint64_t d = base[ti]; d < last; ++d)
      if (out->target[d] != kNoRecord && linker.Ends(d, flag, merged)) out->target[d] = kNoRecord;
  });
  for (const std::vector<uint64_t>& drops : out->drops)
    for (const uint64_t h : drops) out->hole_target[h] = kNoRecord;
  Group(out->target, dark, out->fill, out->predecessors);
  Group(out->hole_target, light, out->fill, out->successors);
  // The oldest birth goes on where outer boundaries merge; a component with
  // no predecessor is born at its first level. Predecessors end the level
  // before, so the records in ascending first level have theirs ready.
  out->birth.resize(dark);
  for (uint64_t ref : e.scratch.by_lo) {
    if ((ref & 1) != 0) continue;
    const size_t c = ref >> 1;
    int16_t birth = e.dark_records.lo[c];
    for (uint64_t k = out->predecessors.start[c]; k < out->predecessors.start[c + 1]; ++k)
      birth = std::min(birth, out->birth[out->predecessors.to[k]]);
    out->birth[c] = birth;
  }
  // Before hole aggregation a hole peaks at the level it is seen at: its
  // node at the last level is made then or goes on from before it.
  out->peak.assign(e.light_records.hi.begin(), e.light_records.hi.end());
  return true;
}

}  // namespace toposweep::tiled

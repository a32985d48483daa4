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

// A pixel's corners (0 top-left, 1 bottom-left, 2 bottom-right, 3 top-right)
// with the three neighbours that share each, and its sides in the order the
// serial insertion adds them (left, bottom, right, top): the two corners
// each joins and the neighbour across it.
constexpr int kCornerRing[4][3][2] = {{{-1, -1}, {-1, 0}, {0, -1}},
                                      {{0, -1}, {1, -1}, {1, 0}},
                                      {{1, 0}, {1, 1}, {0, 1}},
                                      {{0, 1}, {-1, 1}, {-1, 0}}};
constexpr int kSideCorners[4][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
constexpr int kAcross[4][2] = {{0, -1}, {1, 0}, {0, 1}, {-1, 0}};

// The sides of one pixel added in turn, as the serial insertion adds them.
// A side whose corners lie in two components (two dark sets, or a corner no
// dark pixel touches) joins the two components' cycles in the pixel's light
// region; one whose corners lie in one component splits that component's
// cycle, cutting the piece across the side off the region. A component's
// cycle in the region is a hole boundary when it encloses the region, else
// its outer boundary. Joining an outer boundary with the enclosing
// component's hole boundary ends the lineage of the sets of the first. A
// split of an outer boundary that cuts off the region's outer piece leaves
// the rest of the region a new hole of that component, which encloses it
// from then on; the outer piece keeps the region's hole boundary. A piece
// cut off by the component that encloses the region from the start keeps
// that boundary too; any other piece is a new hole.
class SideOrder {
 public:
  // corner[k]: the index of corner k's dark set, or -1 for a corner no dark
  // pixel touches; `enclosing`: the index of the set around the region, or
  // -1 when none of the pixel's sets is.
  SideOrder(const int8_t corner[4], int enclosing)
      : enclosing_(static_cast<int8_t>(enclosing)), inherited_(enclosing >= 0) {
    for (int8_t k = 0; k < 8; ++k) parent_[k] = k;
    for (int k = 0; k < 4; ++k) {
      slot_[k] = static_cast<int8_t>(corner[k] >= 0 ? corner[k] : 4 + k);
      components_ += std::count(slot_, slot_ + k, slot_[k]) == 0 ? 1 : 0;
    }
  }

  // Adds side s: false when it joins two cycles; true when it splits one,
  // and then *keeps says whether the piece across keeps the region's hole
  // boundary. `outer(s)` tells whether the piece across side s is the
  // region's outer piece; it is asked only while none of the pixel's sets
  // encloses the region.
  template <class Outer>
  bool Add(int s, Outer outer, bool* keeps) {
    const int8_t a = Find(slot_[kSideCorners[s][0]]), b = Find(slot_[kSideCorners[s][1]]);
    if (a != b) {
      if (a == enclosing_ || b == enclosing_) End(a == enclosing_ ? b : a);
      parent_[b] = a;
      if (b == enclosing_) enclosing_ = a;
      --components_;
      return false;
    }
    *keeps = inherited_ && a == enclosing_;
    if (enclosing_ < 0 && outer(s)) {
      enclosing_ = a;
      *keeps = true;
    }
    return true;
  }

  // Whether the lineage of set j ended at one of the sides added.
  bool Ended(int j) const { return (ended_ >> j & 1) != 0; }
  // How many components the corners lie in.
  int Components() const { return components_; }

 private:
  int8_t Find(int8_t k) const {
    while (parent_[k] != k) k = parent_[k];
    return k;
  }
  void End(int8_t root) {
    for (int8_t j = 0; j < 4; ++j)
      if (Find(j) == root) ended_ = static_cast<uint8_t>(ended_ | 1u << j);
  }

  int8_t parent_[8], slot_[4];  // slots 0-3 the sets, 4-7 the corners no dark pixel touches
  int8_t enclosing_;            // the slot whose component encloses the region, or -1
  bool inherited_;              // that component holds the set around the region
  int components_ = 0;
  uint8_t ended_ = 0;
};

// A pixel just before it turns dark: the dark sets at its corners, its
// open sides (the pixel across light, or off the plane) and, once asked,
// the light set across each just after it.
class PixelSides {
 public:
  PixelSides(const RankSets& sets, const TileGrid& g, uint64_t q)
      : sets_(sets), g_(g), row_(static_cast<int64_t>(q / static_cast<uint64_t>(g.width))),
        column_(static_cast<int64_t>(q % static_cast<uint64_t>(g.width))), rank_(sets.Rank(q)) {
    for (int s = 0; s < 4; ++s) {
      const uint64_t y = Pixel(kAcross[s][0], kAcross[s][1]);
      open_[s] = y == kUnbounded || sets_.Rank(y) > rank_;
    }
  }

  uint64_t Rank() const { return rank_; }
  bool Open(int s) const { return open_[s]; }
  // Whether an open side whose corners may share a component comes before
  // two more open sides: a split, should they share one, with a join still
  // to come after it. The corners dark pixels touch are taken as one
  // component; one no dark pixel touches joins a component through an
  // earlier open side, as the left side joins the bottom-left corner before
  // the bottom side.
  bool MaySplitBeforeJoin() const {
    int8_t component[4];
    for (int8_t k = 0; k < 4; ++k) component[k] = Touched(k) ? int8_t{4} : k;
    int later = static_cast<int>(std::count(open_, open_ + 4, true));
    for (int s = 0; s < 4; ++s) {
      if (!open_[s]) continue;
      --later;
      const int8_t a = component[kSideCorners[s][0]], b = component[kSideCorners[s][1]];
      if (a == b) {
        if (later >= 2) return true;
        continue;
      }
      for (int8_t& c : component)
        if (c == b) c = a;
    }
    return false;
  }
  // The distinct dark sets the pixel joins, and per corner the index of its
  // set among them, or -1.
  int Sets() {
    Gather();
    return sets_count_;
  }
  uint64_t Set(int j) {
    Gather();
    return set_[j];
  }
  const int8_t* Corners() {
    Gather();
    return corner_;
  }
  // The light set across open side s just after the pixel.
  uint64_t Across(int s) {
    if (!asked_[s]) {
      const uint64_t y = Pixel(kAcross[s][0], kAcross[s][1]);
      across_[s] = y == kUnbounded ? kUnbounded : sets_.LightAt(y, rank_ + 1);
      asked_[s] = true;
    }
    return across_[s];
  }
  // How many distinct light sets lie across the open sides.
  int Pieces() {
    uint64_t distinct[4];
    int n = 0;
    for (int s = 0; s < 4; ++s)
      if (open_[s] && std::find(distinct, distinct + n, Across(s)) == distinct + n) distinct[n++] = Across(s);
    return n;
  }

 private:
  // The dark sets at the corners, once.
  void Gather() {
    if (gathered_) return;
    gathered_ = true;
    for (int k = 0; k < 4; ++k) {
      corner_[k] = -1;
      for (const auto& [dr, dc] : kCornerRing[k]) {
        const uint64_t y = Pixel(dr, dc);
        if (y == kUnbounded || sets_.Rank(y) > rank_) continue;
        const uint64_t set = sets_.DarkAt(y, rank_ - 1);
        const int j = static_cast<int>(std::find(set_, set_ + sets_count_, set) - set_);
        if (j == sets_count_) set_[sets_count_++] = set;
        corner_[k] = static_cast<int8_t>(j);
        break;  // the dark pixels at one corner touch each other
      }
    }
  }

  // Whether a dark pixel touches corner k.
  bool Touched(int k) const {
    for (const auto& [dr, dc] : kCornerRing[k]) {
      const uint64_t y = Pixel(dr, dc);
      if (y != kUnbounded && sets_.Rank(y) < rank_) return true;
    }
    return false;
  }

  // The pixel at (dr, dc) from this one, or kUnbounded off the plane.
  uint64_t Pixel(int dr, int dc) const {
    const int64_t r = row_ + dr, c = column_ + dc;
    if (r < 0 || c < 0 || r >= g_.height || c >= g_.width) return kUnbounded;
    return static_cast<uint64_t>(r * g_.width + c);
  }

  const RankSets& sets_;
  const TileGrid& g_;
  const int64_t row_, column_;
  const uint64_t rank_;
  uint64_t set_[4], across_[4];
  int sets_count_ = 0;
  int8_t corner_[4];
  bool open_[4], asked_[4] = {false, false, false, false}, gathered_ = false;
};

// The drops of one level's order, found at the pixels that join dark sets
// or split their light region. Within a level a pixel x of rank t sits in
// the light region R of the pixels of rank >= t; the set around R (when R
// is bounded) is the dark set holding the pixel above R's first pixel, and
// R's outer piece after x the one holding that first pixel (or the outside,
// when R is unbounded). x's sides, in their order, tell which of the sets
// it joins keep their lineage and which of the pieces it leaves keep R's
// hole boundary (SideOrder).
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
    std::vector<uint64_t> stack;
    std::unordered_map<uint64_t, uint64_t> known;
    // Value 0 enters at level 1, which has no level before to link to.
    for (uint32_t k = t.start[1]; k < t.Pixels(); ++k) {
      const Screen screen = ScreenOf(ti, t.order[k]);
      if (screen != Screen::kNothing)
        DropsAt(GlobalIndex(t, e_.grid, t.order[k]), screen == Screen::kInTheUnbounded, pieces,
                marks, drops, stack, known);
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
  // What tile ti's pixel `local` may change. Within the tile its children
  // in the trees are the sets it joins and the pieces it leaves (but the
  // outside's, under which it hangs); it matters only when it joins two
  // sets or splits a bounded region. Off the tile's edge the tile does not
  // tell.
  enum class Screen { kNothing, kInTheUnbounded, kUnknown };
  Screen ScreenOf(size_t ti, uint32_t local) const {
    const Tile& t = e_.tiles[ti];
    const uint32_t w = static_cast<uint32_t>(t.width), h = static_cast<uint32_t>(t.height);
    if (local < w || local % w == 0 || local % w + 1 == w || local / w + 1 == h) return Screen::kUnknown;
    const bool outside = t.light.parent[local] == t.Pixels();
    const uint32_t joins = sets_.Children(ti, true, local);
    const uint32_t leaves = sets_.Children(ti, false, local) + (outside ? 1 : 0);
    if (outside) return joins < 2 || leaves < 2 ? Screen::kNothing : Screen::kInTheUnbounded;
    return joins < 2 && leaves < 2 ? Screen::kNothing : Screen::kUnknown;
  }

  // The marks and drops of pixel q (`unbounded`: known to lie in the
  // unbounded region).
  void DropsAt(uint64_t q, bool unbounded, const RecordLinks& pieces, Marks& marks,
               std::vector<uint64_t>& drops, std::vector<uint64_t>& stack,
               std::unordered_map<uint64_t, uint64_t>& known) const {
    PixelSides x(sets_, e_.grid, q);
    const uint64_t rank = x.Rank();
    const uint64_t region = unbounded ? kUnbounded : sets_.LightAt(q, rank);
    const bool bounded = region != kUnbounded;
    // In the unbounded region the pixel ends a lineage only when a side cuts
    // the outside off before a join of two sets, and the last open side
    // always splits.
    if (!bounded && (!x.MaySplitBeforeJoin() || x.Sets() < 2)) return;
    if (bounded && x.Sets() < 2 && x.Pieces() < 2) return;
    // The set around the region and the region's outer piece.
    int enclosing = -1;
    uint64_t outer = kUnbounded;
    if (bounded) {
      const uint64_t first = FirstPixel(q, region, rank, stack, known);
      assert(first >= width_ && sets_.Rank(first - width_) < rank);
      const uint64_t around = sets_.DarkAt(first - width_, rank - 1);
      for (int j = 0; j < x.Sets(); ++j)
        if (x.Set(j) == around) enclosing = j;
      if (enclosing < 0) outer = sets_.LightAt(first, rank + 1);
    }
    SideOrder order(x.Corners(), enclosing);
    uint64_t lost[4];  // the pieces cut off as new holes
    int losing = 0;
    for (int s = 0; s < 4; ++s) {
      // Once the corners lie in one component no join is left to end a
      // lineage: only a bounded region's pieces still matter.
      if (!x.Open(s) || (!bounded && order.Components() == 1)) continue;
      bool keeps = false;
      const bool split = order.Add(s, [&](int side) { return x.Across(side) == outer; }, &keeps);
      assert(split == CutOff(x, s));
      if (split && !keeps) lost[losing++] = x.Across(s);
    }
    for (int j = 0; j < x.Sets(); ++j) {
      if (!order.Ended(j)) continue;
      if ((x.Set(j) & kLocal) != 0)
        marks.local.push_back(LocalNode(x.Set(j)));
      else
        marks.merged.push_back({x.Set(j), rank - 1});
    }
    if (!bounded || losing == 0) return;
    const uint64_t from = RecordAt(1, q, static_cast<int32_t>(rank / pixels_));
    if (from == kUnbounded) return;
    for (uint64_t i = pieces.start[from >> 1]; i < pieces.start[(from >> 1) + 1]; ++i) {
      const uint64_t h = pieces.to[i];
      const uint64_t set = sets_.LightAt(e_.light_records.top_left[h], rank + 1);
      if (std::find(lost, lost + losing, set) != lost + losing) drops.push_back(h);
    }
  }

  // Whether open side s of x splits a cycle: no later open side has the
  // same light set across, so the side parts the pixel from that set (the
  // rule SideOrder finds from the corners' components instead).
  static bool CutOff(PixelSides& x, int s) {
    for (int later = s + 1; later < 4; ++later)
      if (x.Open(later) && x.Across(later) == x.Across(s)) return false;
    return true;
  }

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

#include "engine/tiled/shapes.h"

#include <algorithm>
#include <cassert>

#include "api/parallel.h"

namespace toposweep::tiled {

namespace {

// A record of either tree: its index times two, plus 1 for the light tree.
inline uint64_t Ref(uint64_t id, int tree) { return id << 1 | static_cast<uint64_t>(tree); }
// A parent not looked up yet, and none ever (a set on the first row).
constexpr uint64_t kUnknown = UINT64_MAX - 1, kNever = UINT64_MAX - 2;

void FillRecords(const TileGrid& g, const std::vector<Tile>& tiles, const Merged& merged,
                 int tree, unsigned threads, Records& out, ShapeScratch& s) {
  const bool dark = tree == 0;
  std::vector<uint64_t>& base = s.base[tree];
  base.assign(tiles.size() + 1, 0);
  for (size_t i = 0; i < tiles.size(); ++i) {
    const TileTree& x = dark ? tiles[i].dark : tiles[i].light;
    base[i + 1] = base[i] + x.local_nodes.size();
  }
  const size_t n = base[tiles.size()] + merged.states.size();
  out.lo.resize(n);
  out.hi.resize(n);
  out.own.resize(n);
  out.area.resize(n);
  out.moment_x.resize(n);
  out.moment_y.resize(n);
  out.length.resize(n);
  out.corners.resize(n);
  out.tile.resize(n);
  out.node.resize(n);
  s.record_of[tree].resize(tiles.size());
  ParallelFor(tiles.size(), threads, [&](size_t i) {
    const Tile& t = tiles[i];
    const TileTree& x = dark ? t.dark : t.light;
    std::vector<uint32_t>& of = s.record_of[tree][i];
    of.resize(static_cast<size_t>(t.Pixels()) + 1);
    for (size_t k = 0; k < x.local_nodes.size(); ++k) {
      const uint32_t node = x.local_nodes[k];
      const uint64_t r = base[i] + k;
      const Span span = NodeSpan(t, x, dark, node);
      of[node] = static_cast<uint32_t>(k);
      out.lo[r] = static_cast<int16_t>(span.lo);
      out.hi[r] = static_cast<int16_t>(span.hi);
      out.own[r] = NodeSums(t, g, x, node);
      out.tile[r] = static_cast<int64_t>(i);
      out.node[r] = node;
    }
  });
  for (uint64_t k = 0; k < merged.states.size(); ++k) {
    const uint64_t r = base[tiles.size()] + k;
    const Span span = StateSpan(merged, k);
    out.lo[r] = static_cast<int16_t>(span.lo);
    out.hi[r] = static_cast<int16_t>(span.hi);
    out.own[r] = merged.states[k].sums;
    out.tile[r] = -1;
    out.node[r] = k;
  }
}

class ShapeBuilder {
 public:
  ShapeBuilder(const TileGrid& g, const std::vector<Tile>& tiles, const Merged* merged[2],
               Records* records[2], ShapeScratch& s)
      : g_(g), tiles_(tiles), merged_(merged), records_(records), s_(s) {}

  void Run() {
    OrderByLo();
    std::vector<uint64_t>& alive = s_.alive;
    std::vector<uint64_t>& parents = s_.links;  // per alive record, its parent at the last level
    alive.clear();
    parents.clear();
    s_.successor.assign(records_[0]->Size(), kUnknown);
    size_t next = 0;
    for (int32_t level = 1; level <= 256; ++level) {
      size_t kept = 0;
      for (size_t i = 0; i < alive.size(); ++i) {
        if (Of(alive[i]).hi[alive[i] >> 1] < level) continue;
        alive[kept] = alive[i];
        parents[kept++] = parents[i];
      }
      alive.resize(kept);
      parents.resize(kept);
      for (; next < s_.by_lo.size() && Of(s_.by_lo[next]).lo[s_.by_lo[next] >> 1] == level; ++next) {
        const uint64_t y = s_.by_lo[next];
        Start(y);
        alive.push_back(y);
      }
      // The sets that go on unchanged first: their shapes are known. A
      // parent that goes on too is not new and takes nothing.
      for (size_t i = 0; i < kept; ++i) {
        uint64_t x = parents[i];
        if (x == kNever || (x != kNoRecord && Of(x).hi[x >> 1] >= level)) continue;
        x = x != kNoRecord && (x & 1) == 0 ? Successor(x, level) : Parent(alive[i], level);
        parents[i] = x;
        Give(x, alive[i], level);
      }
      // The new ones children first: a child's first pixel comes after its parent's.
      std::sort(alive.begin() + static_cast<ptrdiff_t>(kept), alive.end(),
                [&](uint64_t a, uint64_t b) { return TopLeft(a) > TopLeft(b); });
      parents.resize(alive.size());
      for (size_t i = kept; i < alive.size(); ++i) {
        parents[i] = TopLeft(alive[i]) < static_cast<uint64_t>(g_.width) ? kNever
                                                                         : Parent(alive[i], level);
        Give(parents[i], alive[i], level);
      }
    }
  // A hole's area and moments are recorded negative.
    Records& holes = *records_[1];
    for (size_t i = 0; i < holes.Size(); ++i) {
      holes.area[i] = -holes.area[i];
      holes.moment_x[i] = -holes.moment_x[i];
      holes.moment_y[i] = -holes.moment_y[i];
    }
  }

 private:
  Records& Of(uint64_t ref) const { return *records_[ref & 1]; }
  uint64_t TopLeft(uint64_t ref) const { return Of(ref).own[ref >> 1].top_left; }

  void OrderByLo() {
    size_t count[258] = {};
    for (int tree = 0; tree < 2; ++tree)
      for (size_t i = 0; i < records_[tree]->Size(); ++i) ++count[records_[tree]->lo[i] + 1];
    for (int v = 1; v < 258; ++v) count[v] += count[v - 1];
    s_.by_lo.resize(count[257]);
    for (int tree = 0; tree < 2; ++tree)
      for (size_t i = 0; i < records_[tree]->Size(); ++i)
        s_.by_lo[count[records_[tree]->lo[i]]++] = Ref(i, tree);
  }

  void Start(uint64_t ref) {
    Records& r = Of(ref);
    const size_t i = ref >> 1;
    const Sums& own = r.own[i];
    r.area[i] = own.count;
    r.moment_x[i] = own.moment_x;
    r.moment_y[i] = own.moment_y;
    r.length[i] = own.cracks;
    r.corners[i] = own.corners;
  }

  // The record of the other tree holding the pixel above y's first pixel at
  // `level`, or kNoRecord for none (the image's first row, the unbounded region).
  uint64_t Parent(uint64_t y, int32_t level) const {
    const uint64_t first = TopLeft(y);
    const uint64_t w = static_cast<uint64_t>(g_.width);
    if (first < w) return kNoRecord;
    return RecordAt(1 - static_cast<int>(y & 1), first - w, level);
  }

  // The dark record that takes over dark record x's set, at `level`, after x.
  uint64_t Successor(uint64_t x, int32_t level) {
    while (Of(x).hi[x >> 1] < level) {
      uint64_t& next = s_.successor[x >> 1];
      if (next == kUnknown) next = RecordAt(0, TopLeft(x), Of(x).hi[x >> 1] + 1);
      x = next;
    }
    return x;
  }

  // The record of `tree` holding pixel q (in the tree's set) at `level`, or
  // kNoRecord for the unbounded region.
  uint64_t RecordAt(int tree, uint64_t q, int32_t level) const {
    const bool dark = tree == 0;
    const uint64_t w = static_cast<uint64_t>(g_.width);
    const int64_t qr = static_cast<int64_t>(q / w), qc = static_cast<int64_t>(q % w);
    const size_t ti = static_cast<size_t>((qr / g_.tile) * g_.across + qc / g_.tile);
    const Tile& t = tiles_[ti];
    const TileTree& x = dark ? t.dark : t.light;
    const uint32_t local =
        static_cast<uint32_t>((qr - t.row) * t.width + (qc - t.column));
    const uint32_t node = NodeAtLevel(t, x, dark, local, level);
    if (node == kNoNode) return kNoRecord;
    if (x.rep[node] == kNoElement) return Ref(s_.base[tree][ti] + s_.record_of[tree][ti][node], tree);
    const Merged& m = *merged_[tree];
    const uint64_t root = RootAt(m, x.rep[node], level);
    if (root == g_.outside) return kNoRecord;
    return Ref(s_.base[tree][tiles_.size()] + StateAt(m, root, level), tree);
  }

  // Adds y's shape to its parent x's when x is new at this level.
  void Give(uint64_t x, uint64_t y, int32_t level) {
    if (x == kNoRecord || x == kNever) return;
    Records& p = Of(x);
    const size_t i = x >> 1;
    if (p.lo[i] != level) return;
    const Records& c = Of(y);
    const size_t j = y >> 1;
    p.area[i] += c.area[j];
    p.moment_x[i] += c.moment_x[j];
    p.moment_y[i] += c.moment_y[j];
    p.length[i] -= c.length[j];
    p.corners[i] -= c.corners[j];
  }

  const TileGrid& g_;
  const std::vector<Tile>& tiles_;
  const Merged** merged_;
  Records** records_;
  ShapeScratch& s_;
};

}  // namespace

void MeasureShapes(const TileGrid& g, const std::vector<Tile>& tiles, const Merged& dark,
                   const Merged& light, unsigned threads, Records& dark_records,
                   Records& light_records, ShapeScratch& scratch) {
  FillRecords(g, tiles, dark, 0, threads, dark_records, scratch);
  FillRecords(g, tiles, light, 1, threads, light_records, scratch);
  const Merged* merged[2] = {&dark, &light};
  Records* records[2] = {&dark_records, &light_records};
  ShapeBuilder(g, tiles, merged, records, scratch).Run();
}

}  // namespace toposweep::tiled

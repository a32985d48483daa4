#include "engine/tiled/shapes.h"

#include <algorithm>
#include <cassert>

#include "api/parallel.h"

namespace toposweep::tiled {

namespace {

// A record of either tree: its index times two, plus 1 for the light tree.
inline uint64_t Ref(uint64_t id, int tree) { return id << 1 | static_cast<uint64_t>(tree); }
// No parent ever: a component on the first row.
constexpr uint64_t kNever = UINT64_MAX - 1;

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
  out.top_left.resize(n);
  out.shape.resize(n);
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
      out.top_left[r] = GlobalIndex(t, g, x.top_left[node]);
      out.tile[r] = static_cast<int64_t>(i);
      out.node[r] = node;
    }
  });
  for (uint64_t k = 0; k < merged.states.size(); ++k) {
    const uint64_t r = base[tiles.size()] + k;
    const Span span = StateSpan(merged, k);
    out.lo[r] = static_cast<int16_t>(span.lo);
    out.hi[r] = static_cast<int16_t>(span.hi);
    out.top_left[r] = merged.states[k].sums.top_left;
    out.tile[r] = -1;
    out.node[r] = k;
  }
}

}  // namespace

Sums OwnSums(const TileGrid& g, const std::vector<Tile>& tiles, const Merged& merged,
             const Records& records, size_t i) {
  if (records.tile[i] < 0) return merged.states[records.node[i]].sums;
  const Tile& t = tiles[static_cast<size_t>(records.tile[i])];
  return NodeSums(t, g, merged.dark ? t.dark : t.light, static_cast<uint32_t>(records.node[i]));
}

namespace {

class ShapeBuilder {
 public:
  ShapeBuilder(const TileGrid& g, const std::vector<Tile>& tiles, const Merged* merged[2],
               Records* records[2], ShapeScratch& s)
      : g_(g), tiles_(tiles), merged_(merged), records_(records), s_(s) {}

  // Levels in ascending order. A component's holes are kept as a running
  // sum of their shapes, carried over to the component its set becomes part
  // of: a hole is added to the component holding its parent pixel when it
  // appears and taken off when it ends, so a component's sum is its holes'
  // whatever changes within it. A hole takes its islands one by one at the
  // level it appears; a component's parent hole is kept from level to level
  // until that hole ends.
  void Run() {
    Order(true, s_.by_lo);
    Order(false, s_.by_hi);
    std::vector<uint64_t>& alive = s_.alive;    // components, with their parents
    std::vector<uint64_t>& parents = s_.links;  // the parent at the last level
    std::vector<int16_t>& outside = s_.outside_until;  // see OutsideUntil
    s_.holes.assign(records_[0]->Size(), Measure{});
    alive.clear();
    parents.clear();
    outside.clear();
    size_t next = 0, ended = 0;
    for (int32_t level = 1; level <= 256; ++level) {
      // What ended at the level before: holes leave their component, whose
      // sum, like that of every component that ended, goes on to the
      // component its set is part of now.
      const size_t ended_from = ended;
      for (; ended < s_.by_hi.size() && Hi(s_.by_hi[ended]) == level - 1; ++ended) {
        const uint64_t y = s_.by_hi[ended];
        if ((y & 1) != 0) Take(s_.holes[Parent(y, level - 1) >> 1], y, -1);
      }
      for (size_t k = ended_from; k < ended; ++k) {
        const uint64_t y = s_.by_hi[k];
        if ((y & 1) == 0) Carry(y, level);
      }
      size_t kept = 0;
      for (size_t i = 0; i < alive.size(); ++i) {
        if (Hi(alive[i]) < level) continue;
        alive[kept] = alive[i];
        outside[kept] = outside[i];
        parents[kept++] = parents[i];
      }
      alive.resize(kept);
      parents.resize(kept);
      outside.resize(kept);
      const size_t first_new = next;
      for (; next < s_.by_lo.size() && Lo(s_.by_lo[next]) == level; ++next) Start(s_.by_lo[next]);
      // The components that go on: a parent hole that goes on too is not
      // new and takes nothing.
      for (size_t i = 0; i < kept; ++i) {
        uint64_t x = parents[i];
        if (x == kNever || (x != kNoRecord && Hi(x) >= level)) continue;
        if (x == kNoRecord && level <= outside[i]) continue;
        parents[i] = x = Parent(alive[i], level);
        if (x != kNoRecord && Lo(x) == level) Take(Shape(x), alive[i], +1);
      }
      // The new ones, children first: a child's first pixel comes after its parent's.
      std::sort(s_.by_lo.begin() + static_cast<ptrdiff_t>(first_new),
                s_.by_lo.begin() + static_cast<ptrdiff_t>(next),
                [&](uint64_t a, uint64_t b) { return TopLeft(a) > TopLeft(b); });
      for (size_t k = first_new; k < next; ++k) {
        const uint64_t y = s_.by_lo[k];
        if ((y & 1) != 0) {
          Take(s_.holes[Parent(y, level) >> 1], y, +1);
          continue;
        }
        Measure& own = Shape(y);
        const Measure& holes = s_.holes[y >> 1];
        own.area += holes.area;
        own.moment_x += holes.moment_x;
        own.moment_y += holes.moment_y;
        own.length += holes.length;
        own.corners += holes.corners;
        const uint64_t x = TopLeft(y) < static_cast<uint64_t>(g_.width) ? kNever : Parent(y, level);
        alive.push_back(y);
        parents.push_back(x);
        outside.push_back(static_cast<int16_t>(x == kNoRecord ? OutsideUntil(y, level) : 0));
        if (x != kNoRecord && x != kNever && Lo(x) == level) Take(Shape(x), y, +1);
      }
    }
    // A hole's area and moments are recorded negative.
    Records& holes = *records_[1];
    for (Measure& m : holes.shape) {
      m.area = -m.area;
      m.moment_x = -m.moment_x;
      m.moment_y = -m.moment_y;
    }
  }

 private:
  Records& Of(uint64_t ref) const { return *records_[ref & 1]; }
  uint64_t TopLeft(uint64_t ref) const { return Of(ref).top_left[ref >> 1]; }

  int32_t Lo(uint64_t ref) const { return Of(ref).lo[ref >> 1]; }
  int32_t Hi(uint64_t ref) const { return Of(ref).hi[ref >> 1]; }
  Measure& Shape(uint64_t ref) { return Of(ref).shape[ref >> 1]; }

  // The records of both trees by first level (lo) or last (hi).
  void Order(bool by_lo, std::vector<uint64_t>& out) const {
    size_t count[258] = {};
    auto key = [&](int tree, size_t i) {
      return static_cast<size_t>(by_lo ? records_[tree]->lo[i] : records_[tree]->hi[i]);
    };
    for (int tree = 0; tree < 2; ++tree)
      for (size_t i = 0; i < records_[tree]->Size(); ++i) ++count[key(tree, i) + 1];
    for (int v = 1; v < 258; ++v) count[v] += count[v - 1];
    out.resize(count[257]);
    for (int tree = 0; tree < 2; ++tree)
      for (size_t i = 0; i < records_[tree]->Size(); ++i) out[count[key(tree, i)]++] = Ref(i, tree);
  }

  void Start(uint64_t ref) {
    const Sums own = OwnSums(g_, tiles_, *merged_[ref & 1], Of(ref), ref >> 1);
    Shape(ref) = {own.count, own.moment_x, own.moment_y, own.cracks, own.corners};
  }

  // Adds child y's shape to a parent's measures (sign -1 takes it off):
  // area and moments add, length and corners are the parent's less the child's.
  void Take(Measure& into, uint64_t y, int64_t sign) {
    const Measure& c = Shape(y);
    into.area += sign * c.area;
    into.moment_x += sign * c.moment_x;
    into.moment_y += sign * c.moment_y;
    into.length -= sign * c.length;
    into.corners -= sign * c.corners;
  }

  // A component that ended at the level before: its holes go on to the
  // component holding its set now.
  void Carry(uint64_t y, int32_t level) {
    if (level > 256) return;
    const uint64_t x = Successor(y, level);
    Measure& to = s_.holes[x >> 1];
    const Measure& from = s_.holes[y >> 1];
    to.area += from.area;
    to.moment_x += from.moment_x;
    to.moment_y += from.moment_y;
    to.length += from.length;
    to.corners += from.corners;
  }

  // The record of the other tree holding the pixel above y's first pixel at
  // `level`, or kNoRecord for none (the image's first row, the unbounded region).
  uint64_t Parent(uint64_t y, int32_t level) const {
    const uint64_t first = TopLeft(y);
    const uint64_t w = static_cast<uint64_t>(g_.width);
    if (first < w) return kNoRecord;
    return RecordAt(1 - static_cast<int>(y & 1), first - w, level);
  }

  // For a component whose parent at `level` is the unbounded region: the
  // last level of its life at which it still is. The light sets only shrink
  // as the levels rise, so the answer is found by bisection.
  int32_t OutsideUntil(uint64_t y, int32_t level) const {
    int32_t in = level, out = Of(y).hi[y >> 1] + 1;  // Parent(y, in) is none; `out` unknown
    if (Parent(y, out - 1) == kNoRecord) return out - 1;
    --out;  // not in the unbounded region at `out`
    while (out - in > 1) {
      const int32_t mid = in + (out - in) / 2;
      (Parent(y, mid) == kNoRecord ? in : out) = mid;
    }
    return in;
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
    return RecordOfNode(tree, ti, NodeAtLevel(t, x, dark, local, level), level);
  }

  // The record of node `node` of tile ti's tree at `level`, at which the
  // node stands for its set: itself, or the merged state its set is part of.
  uint64_t RecordOfNode(int tree, size_t ti, uint32_t node, int32_t level) const {
    if (node == kNoNode) return kNoRecord;
    const TileTree& x = tree == 0 ? tiles_[ti].dark : tiles_[ti].light;
    if (x.rep[node] == kNoNode) return Ref(s_.base[tree][ti] + s_.record_of[tree][ti][node], tree);
    return StateRecord(tree, RepElement(tiles_[ti], g_, x.rep[node]), level);
  }

  uint64_t StateRecord(int tree, uint64_t element, int32_t level) const {
    const Merged& m = *merged_[tree];
    const uint64_t root = RootAt(m, element, level);
    if (root == g_.outside) return kNoRecord;
    return Ref(s_.base[tree][tiles_.size()] + StateAt(m, root, level), tree);
  }

  // The component that dark record y's set is part of at `level`, the one
  // after y's last: the node after y's is the parent's canon, which stands
  // for the parent's set till its value's level ends.
  uint64_t Successor(uint64_t y, int32_t level) const {
    const Records& r = *records_[0];
    const size_t i = y >> 1;
    if (r.tile[i] < 0) return StateRecord(0, merged_[0]->states[r.node[i]].root, level);
    const size_t ti = static_cast<size_t>(r.tile[i]);
    const TileTree& x = tiles_[ti].dark;
    const uint32_t p = x.parent[static_cast<uint32_t>(r.node[i])];
    assert(p != kNoNode);
    return RecordOfNode(0, ti, x.canon[p], level);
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

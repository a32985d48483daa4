#include "engine/tiled/shapes.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <functional>

#include "api/parallel.h"
#include "engine/tiled/by_level.h"

namespace toposweep::tiled {

namespace {

// A record of either tree: its index times two, plus 1 for the light tree.
inline uint64_t Ref(uint64_t id, int tree) { return id << 1 | static_cast<uint64_t>(tree); }
// No parent ever: a component on the first row.
constexpr uint64_t kNever = UINT64_MAX - 1;
constexpr size_t kChunk = 4096;  // records per task on the threads

// Numbers one tree's records, each tile's local ones from its base, the
// merged states after them; returns how many.
size_t CountRecords(const std::vector<Tile>& tiles, const Merged& merged, int tree,
                    ShapeScratch& s) {
  std::vector<uint64_t>& base = s.base[tree];
  base.assign(tiles.size() + 1, 0);
  for (size_t i = 0; i < tiles.size(); ++i) {
    const TileTree& x = tree == 0 ? tiles[i].dark : tiles[i].light;
    base[i + 1] = base[i] + x.local_nodes.size();
  }
  return base[tiles.size()] + merged.states.size();
}

// Sizes the records' arrays and the shape stage's lookups side by side,
// one array per task: for large arrays the zero fill and the first touch
// of their pages are most of the cost.
void SizeArrays(size_t dark, size_t light, unsigned threads, Records& dark_records,
                Records& light_records, ShapeScratch& s) {
  std::vector<std::function<void()>> tasks;
  auto size = [&](auto& v, size_t n) { tasks.push_back([&v, n] { v.resize(n); }); };
  for (Records* r : {&dark_records, &light_records}) {
    const size_t n = r == &dark_records ? dark : light;
    size(r->lo, n), size(r->hi, n), size(r->top_left, n), size(r->shape, n), size(r->tile, n);
    size(r->node, n);
  }
  size(s.up[0], dark), size(s.up[1], light), size(s.down, light), size(s.after, dark);
  tasks.push_back([&s, dark] { s.holes.assign(dark, Measure{}); });
  ParallelFor(tasks.size(), threads, [&](size_t k) { tasks[k](); });
}

// Fills one tree's records (sized by SizeArrays).
void FillRecords(const TileGrid& g, const std::vector<Tile>& tiles, const Merged& merged,
                 int tree, unsigned threads, Records& out, ShapeScratch& s) {
  const bool dark = tree == 0;
  const std::vector<uint64_t>& base = s.base[tree];
  s.record_of[tree].resize(tiles.size());
  ParallelFor(tiles.size(), threads, [&](size_t i) {
    const Tile& t = tiles[i];
    const TileTree& x = dark ? t.dark : t.light;
    // A local node's slot is its place among the tile's local records.
    s.record_of[tree][i] = x.slot.data();
    for (size_t k = 0; k < x.local_nodes.size(); ++k) {
      const uint32_t node = x.local_nodes[k];
      const uint64_t r = base[i] + k;
      const Span span = NodeSpan(t, x, dark, node);
      out.lo[r] = static_cast<int16_t>(span.lo);
      out.hi[r] = static_cast<int16_t>(span.hi);
      out.top_left[r] = GlobalIndex(t, g, x.top_left[k]);
      out.tile[r] = static_cast<int32_t>(i);
      out.node[r] = node;
    }
  });
  const size_t states = merged.states.size();
  ParallelFor((states + kChunk - 1) / kChunk, threads, [&](size_t c) {
    for (uint64_t k = c * kChunk; k < std::min(states, (c + 1) * kChunk); ++k) {
      const uint64_t r = base[tiles.size()] + k;
      const Span span = StateSpan(merged, k);
      out.lo[r] = static_cast<int16_t>(span.lo);
      out.hi[r] = static_cast<int16_t>(span.hi);
      out.top_left[r] = merged.states[k].sums.top_left;
      out.tile[r] = -1;
      out.node[r] = k;
    }
  });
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

  // First, on the threads, every lookup the levels will need: each
  // record's parent at its first level, a hole's at its last, the component
  // each component's set goes on in, and for each component the new holes
  // it is an island of later in its life (its parent hole kept until it
  // ends). Then the levels in ascending order. A component's holes are a
  // running sum of their shapes, carried over to the component its set
  // becomes part of: a hole is added to its parent when it appears and
  // taken off when it ends, so the sum stays its holes' whatever changes
  // within it. A hole takes its islands at the level it appears.
  void Run(unsigned threads) {
    Order(true, threads, s_.by_lo);
    Order(false, threads, s_.by_hi);
    LookUp(threads);
    size_t next = 0, ended = 0;
    for (int32_t level = 1; level <= 256; ++level) {
      // What ended at the level before: holes leave their component, whose
      // sum, like that of every component that ended, goes on to the
      // component its set is part of now.
      const size_t ended_from = ended;
      for (; ended < s_.by_hi.size() && Hi(s_.by_hi[ended]) == level - 1; ++ended) {
        const uint64_t y = s_.by_hi[ended];
        if ((y & 1) != 0) Take(s_.holes[s_.down[y >> 1] >> 1], y, -1);
      }
      for (size_t k = ended_from; k < ended; ++k) {
        const uint64_t y = s_.by_hi[k];
        if ((y & 1) == 0) Carry(y);
      }
      const size_t first_new = next;
      while (next < s_.by_lo.size() && Lo(s_.by_lo[next]) == level) ++next;
      // The components that go on, each into its new parent hole.
      for (uint64_t k = s_.gift_start[level]; k < s_.gift_start[level + 1]; ++k)
        Take(Shape(s_.gifts[k].parent), s_.gifts[k].child, +1);
      // The new ones, children first (see LookUp).
      for (size_t k = first_new; k < next; ++k) {
        const uint64_t y = s_.by_lo[k];
        const uint64_t x = s_.up[y & 1][y >> 1];
        if ((y & 1) != 0) {
          Take(s_.holes[x >> 1], y, +1);
          continue;
        }
        Shape(y) += s_.holes[y >> 1];
        // A hole that goes on keeps its shape: only a new one takes the island.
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
  Measure& Shape(uint64_t ref) { return Of(ref).shape[ref >> 1]; }
  uint64_t TopLeft(uint64_t ref) const { return Of(ref).top_left[ref >> 1]; }

  // The lookups of Run, chunk by chunk on the threads; each component's
  // gifts (a new parent hole at a level after its first) go to its chunk's
  // list, and then all of them by level.
  void LookUp(unsigned threads) {
    const size_t dark = records_[0]->Size(), light = records_[1]->Size();
    assert(s_.up[0].size() == dark && s_.down.size() == light);  // see SizeArrays
    const size_t dark_chunks = (dark + kChunk - 1) / kChunk;
    const size_t chunks = dark_chunks + (light + kChunk - 1) / kChunk;
    s_.chunk_gifts.resize(chunks);
    ParallelFor(chunks, threads, [&](size_t c) {
      const int tree = c < dark_chunks ? 0 : 1;
      const size_t first = (tree == 0 ? c : c - dark_chunks) * kChunk;
      const size_t last = std::min(first + kChunk, tree == 0 ? dark : light);
      std::vector<Gift>& gifts = s_.chunk_gifts[c];
      gifts.clear();
      for (size_t i = first; i < last; ++i) {
        const uint64_t y = Ref(i, tree);
        const int32_t lo = Lo(y), hi = Hi(y);
        Start(y);
        if (tree == 1) {
          s_.up[1][i] = Parent(y, lo);
          s_.down[i] = hi < 256 ? Parent(y, hi) : kNoRecord;
          continue;
        }
        const uint64_t up =
            TopLeft(y) < static_cast<uint64_t>(g_.width) ? kNever : Parent(y, lo);
        s_.up[0][i] = up;
        s_.after[i] = hi < 256 ? Successor(y, hi + 1) : kNoRecord;
        if (up == kNever) continue;
        // The parent holes later in its life: each lasts until it ends; the
        // unbounded region until OutsideUntil.
        uint64_t parent = up;
        for (int32_t level = lo;;) {
          level = parent == kNoRecord ? OutsideUntil(y, level) + 1 : Hi(parent) + 1;
          if (level > hi) break;
          parent = Parent(y, level);
          if (parent != kNoRecord && Lo(parent) == level) gifts.push_back({level, parent, y});
        }
      }
    });
    // Each level's new records children first: a child's first pixel comes
    // after its parent's.
    std::vector<uint64_t> level_start(258, 0);  // level L's: [level_start[L], level_start[L + 1])
    for (size_t k = 0; k < s_.by_lo.size(); ++k)
      level_start[static_cast<size_t>(Lo(s_.by_lo[k])) + 1] = k + 1;
    for (size_t v = 1; v < level_start.size(); ++v)
      level_start[v] = std::max(level_start[v], level_start[v - 1]);
    ParallelFor(256, threads, [&](size_t k) {
      std::sort(s_.by_lo.begin() + static_cast<ptrdiff_t>(level_start[k + 1]),
                s_.by_lo.begin() + static_cast<ptrdiff_t>(level_start[k + 2]),
                [&](uint64_t a, uint64_t b) { return TopLeft(a) > TopLeft(b); });
    });
    SortByLevel<Gift>(
        s_.chunk_gifts.size(), threads,
        [&](size_t c, auto emit) {
          for (const Gift& g : s_.chunk_gifts[c]) emit(g, g.level);
        },
        [](size_t) {}, s_.gifts, &s_.gift_start);
  }

  int32_t Lo(uint64_t ref) const { return Of(ref).lo[ref >> 1]; }
  int32_t Hi(uint64_t ref) const { return Of(ref).hi[ref >> 1]; }

  // The records of both trees by first level (lo) or last (hi), each
  // level's in the order of their references' trees and indices.
  void Order(bool by_lo, unsigned threads, std::vector<uint64_t>& out) const {
    const size_t dark = records_[0]->Size(), dark_chunks = (dark + kChunk - 1) / kChunk;
    const size_t chunks = dark_chunks + (records_[1]->Size() + kChunk - 1) / kChunk;
    SortByLevel<uint64_t>(
        chunks, threads,
        [&](size_t c, auto emit) {
          const int tree = c < dark_chunks ? 0 : 1;
          const Records& r = *records_[tree];
          const size_t first = (tree == 0 ? c : c - dark_chunks) * kChunk;
          for (size_t i = first; i < std::min(first + kChunk, r.Size()); ++i)
            emit(Ref(i, tree), by_lo ? r.lo[i] : r.hi[i]);
        },
        [](size_t) {}, out, nullptr);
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
  void Carry(uint64_t y) {
    const uint64_t x = s_.after[y >> 1];
    if (x == kNoRecord) return;
    s_.holes[x >> 1] += s_.holes[y >> 1];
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
  SizeArrays(CountRecords(tiles, dark, 0, scratch), CountRecords(tiles, light, 1, scratch), threads,
             dark_records, light_records, scratch);
  FillRecords(g, tiles, dark, 0, threads, dark_records, scratch);
  FillRecords(g, tiles, light, 1, threads, light_records, scratch);
  const Merged* merged[2] = {&dark, &light};
  Records* records[2] = {&dark_records, &light_records};
  ShapeBuilder(g, tiles, merged, records, scratch).Run(threads);
  // What only the levels' pass needed goes; the parent links stay.
  std::vector<uint64_t>().swap(scratch.by_hi);
  std::vector<Measure>().swap(scratch.holes);
  std::vector<std::vector<Gift>>().swap(scratch.chunk_gifts);
}

}  // namespace toposweep::tiled

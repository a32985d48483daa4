#include "engine/tiled/anchors.h"

#include <algorithm>
#include <atomic>
#include <cassert>

#include "api/parallel.h"
#include "engine/tiled/rank_sets.h"
#include "engine/tiled/record_lookup.h"

namespace toposweep::tiled {
namespace {

constexpr uint64_t kOff = UINT64_MAX;  // a place off the plane
// The ring around a cell: top-left, top, top-right, right, bottom-right,
// bottom, bottom-left, left.
constexpr int32_t kRingRow[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
constexpr int32_t kRingColumn[8] = {-1, 0, 1, 1, 1, 0, -1, -1};
// The ring place across each side (left, bottom, right, top) and the places
// around each corner: side i runs from corner i to corner i + 1.
constexpr int32_t kAcross[4] = {7, 5, 3, 1};
constexpr int32_t kCornerPlaces[4][3] = {{0, 1, 7}, {7, 6, 5}, {5, 4, 3}, {3, 2, 1}};

// A cycle's node as a cell's operation meets it: at a lone vertex none, a
// cycle the cell has not changed yet (named by a dark pixel on it), or a
// node an operation of the cell made (its second child for a walked split).
struct Ref {
  enum Kind : int8_t { kLone, kBefore, kMade } kind = kLone;
  int8_t op = 0, child = 0;
  uint64_t pixel = kOff;
  bool operator==(const Ref& o) const {
    return kind == o.kind && (kind != kMade || (op == o.op && child == o.child));
  }
};

// One side's operation: a merge (first parent at the side's end, second at
// its start) or a split of `first`, walked or closing the cell's square;
// `made` when it made a node instead of changing the newest in place.
struct Op {
  enum Type : int8_t { kMerge, kWalked, kClosing } type = kMerge;
  int8_t side = 0;
  bool made = false;
  Ref first, second;
};

struct CellOps {
  Op ops[4];
  int8_t count = 0;
  int8_t last_made = -1;  // the last operation that made a node
  const Op* AtSide(int32_t side) const {
    for (int8_t k = 0; k < count; ++k)
      if (ops[k].side == side) return &ops[k];
    return nullptr;
  }
};

// The previous cell of a level with sides to add and the pixel across its
// last side (kOff off the plane), or cell kOff.
struct Previous {
  uint64_t cell = kOff, across = kOff;
};

class AnchorFinder {
 public:
  AnchorFinder(const TiledEngine& e, const uint8_t* plane, const RankSets& sets,
               const RecordNodes* nodes, const std::vector<GraphRow>* row_of, AnchorScratch& s)
      : e_(e), plane_(plane), sets_(sets), look_(e), nodes_(nodes), row_of_(row_of), s_(s),
        width_(static_cast<uint64_t>(e.grid.width)),
        height_(static_cast<uint64_t>(e.grid.height)),
        pixels_(width_ * height_) {}

  void SortByLevel() {
    s_.level_start.assign(258, 0);
    for (uint64_t q = 0; q < pixels_; ++q) ++s_.level_start[plane_[q] + 1u];
    for (size_t v = 1; v < s_.level_start.size(); ++v) s_.level_start[v] += s_.level_start[v - 1];
    s_.by_level.resize(pixels_);
    std::vector<uint64_t> at(s_.level_start.begin(), s_.level_start.end() - 1);
    for (uint64_t q = 0; q < pixels_; ++q) s_.by_level[at[plane_[q]]++] = q;
  }

  // Each component's outer region at its last level (none past level 255,
  // where no pixel is light): the light record holding the pixel above its
  // first pixel, none on the first row.
  void FindOuterRegions(unsigned threads) {
    const Records& dark = e_.dark_records;
    s_.outer.resize(dark.Size());
    constexpr size_t kRecordChunk = 1 << 14;
    ParallelFor((dark.Size() + kRecordChunk - 1) / kRecordChunk, threads, [&](size_t chunk) {
      for (size_t i = chunk * kRecordChunk, end = std::min(dark.Size(), i + kRecordChunk); i < end; ++i) {
        const uint64_t top = dark.top_left[i];
        s_.outer[i] = top < width_ || dark.hi[i] > 255 ? kNone : LightRecord(top - width_, dark.hi[i]);
      }
    });
  }

  // Every record's first toucher in the level after its last: a pixel of
  // value v touches the cycle between each set of its dark neighbours of
  // lower value and its own light set at level v.
  void FindTouches(unsigned threads) {
    for (int tree = 0; tree < 2; ++tree) s_.touched[tree].assign(look_.Of(tree).Size(), kOff);
    constexpr uint64_t kPixelChunk = 1 << 14;
    ParallelFor((pixels_ + kPixelChunk - 1) / kPixelChunk, threads, [&](size_t chunk) {
      const uint64_t end = std::min(pixels_, (chunk + 1) * kPixelChunk);
      for (uint64_t p = chunk * kPixelChunk; p < end; ++p) {
        const uint8_t v = plane_[p];
        if (v == 0) continue;
        uint64_t ring[8];
        bool old[8];
        int dark = 0;
        for (int k = 0; k < 8; ++k) {
          ring[k] = RingPixel(p, k);
          old[k] = ring[k] != kOff && plane_[ring[k]] < v;
          dark += old[k];
        }
        if (dark == 0) continue;
        const uint64_t light = LightRecord(p, v);
        for (int k = 0; k < 8; ++k) {
          // One pixel per run of the ring: neighbours in it share a set.
          if (!old[k] || (dark < 8 && old[(k + 7) % 8])) continue;
          if (dark == 8 && k != 0) continue;
          uint64_t key[2];
          CycleKey(ring[k], light, v, key);
          std::atomic_ref<uint64_t> slot(s_.touched[key[0]][key[1]]);
          uint64_t now = slot.load(std::memory_order_relaxed);
          const uint64_t rank = Rank(p);
          while (rank < now && !slot.compare_exchange_weak(now, rank, std::memory_order_relaxed)) {
          }
        }
      }
    });
  }

  // The fields of row r, whose node is record `record`.
  void Row(GraphRow r, uint64_t record, LineageGraph* g) const {
    const int tree = static_cast<int>(record & 1);
    const uint64_t i = record >> 1;
    const uint64_t cell = nodes_[tree].cell[i];
    const CellOps ops = Model(cell);
    const Op* end = ops.AtSide(nodes_[tree].side[i]);
    assert(end != nullptr && end->type != Op::kMerge && (end->made || end->type == Op::kClosing));
    if (end->type == Op::kWalked) {
      Made(r, *end, cell, g);
      return;
    }
    if (!end->made) g->marks[r] |= kRowAbsorbed;
    // The operation that made the node: the closing split, the cell's last
    // merge, or one of the cells before whose operations all changed the
    // newest in place.
    uint64_t at = cell;
    CellOps here = ops;
    const Op* made = end->made ? end : nullptr;
    while (made == nullptr) {
      if (here.last_made >= 0) {
        made = &here.ops[here.last_made];
        break;
      }
      at = PreviousCell(at).cell;
      assert(at != kOff);
      here = Model(at);
      const Op* closing = here.AtSide(LastSide(at));
      assert(closing != nullptr && closing->type == Op::kClosing);
      if (closing->made) made = closing;
    }
    assert(made->type != Op::kWalked);
    Made(r, *made, at, g);
  }

 private:
  uint64_t Rank(uint64_t q) const { return plane_[q] * pixels_ + q; }

  uint64_t RingPixel(uint64_t p, int k) const {
    const int64_t r = static_cast<int64_t>(p / width_) + kRingRow[k];
    const int64_t c = static_cast<int64_t>(p % width_) + kRingColumn[k];
    if (r < 0 || c < 0 || r >= static_cast<int64_t>(height_) || c >= static_cast<int64_t>(width_))
      return kOff;
    return static_cast<uint64_t>(r) * width_ + static_cast<uint64_t>(c);
  }

  bool DarkBefore(uint64_t q, uint64_t rank) const { return q != kOff && Rank(q) < rank; }

  // The last side cell c adds: the last with no dark pixel across, or -1.
  int32_t LastSide(uint64_t c) const {
    const uint64_t t = Rank(c);
    int32_t last = -1;
    for (int32_t s = 0; s < 4; ++s)
      if (!DarkBefore(RingPixel(c, kAcross[s]), t)) last = s;
    return last;
  }

  // The light record of pixel p at level v, whose pixels it holds.
  uint64_t LightRecord(uint64_t p, int32_t v) const {
    return look_.OfPixel(1, static_cast<int64_t>(p / width_), static_cast<int64_t>(p % width_), v);
  }

  // The record whose touches count for the cycle between dark pixel q (of
  // value below v) and light pixel p at level v, p's light record `light`:
  // tree 0 and q's component when p lies in its outer region, else tree 1
  // and p's hole. That component ends at level v (p joins it next).
  void CycleKey(uint64_t q, uint64_t light, int32_t v, uint64_t key[2]) const {
    const uint64_t dark = look_.OfPixel(0, static_cast<int64_t>(q / width_),
                                        static_cast<int64_t>(q % width_), v);
    assert(dark != kNone && e_.dark_records.hi[dark] == v);
    const uint64_t outer = s_.outer[dark];
    assert(outer == light || light != kNone);
    key[0] = outer == light ? 0 : 1;
    key[1] = outer == light ? dark : light;
  }

  // The row whose node a cycle met before cell c's operations is, or 0: the
  // cycle lived through the level end before and c is the first pixel of
  // its level to touch it.
  GraphRow RowBefore(const Ref& ref, uint64_t c, uint64_t* light) const {
    if (ref.kind != Ref::kBefore || plane_[ref.pixel] == plane_[c]) return 0;
    if (*light == kOff) *light = LightRecord(c, plane_[c]);
    uint64_t key[2];
    CycleKey(ref.pixel, *light, plane_[c], key);
    if (s_.touched[key[0]][key[1]] != Rank(c)) return 0;
    return row_of_[key[0]][key[1]];
  }

  // Row r's fields from the operation that made its node at cell c.
  void Made(GraphRow r, const Op& op, uint64_t c, LineageGraph* g) const {
    const bool merge = op.type == Op::kMerge;
    if (!merge || op.second.kind != Ref::kLone) g->marks[r] |= kRowSecondParent;
    uint64_t light = kOff;  // c's light record, once asked
    const GraphRow first = RowBefore(op.first, c, &light);
    if (merge) g->first_parent[r] = first;
    if (first != 0) g->continuation[first] = r;
    if (merge)
      if (const GraphRow second = RowBefore(op.second, c, &light); second != 0)
        g->continuation[second] = r;
  }

  Previous PreviousCell(uint64_t c) const {
    const uint8_t v = plane_[c];
    const auto begin = s_.by_level.begin() + static_cast<std::ptrdiff_t>(s_.level_start[v]);
    auto at = std::lower_bound(begin, s_.by_level.begin() + static_cast<std::ptrdiff_t>(s_.level_start[v + 1u]), c);
    while (at != begin) {
      const uint64_t x = *--at;
      const int32_t last = LastSide(x);
      if (last >= 0) return {x, RingPixel(x, kAcross[last])};
    }
    return {};
  }

  // The light set of pixel x (of rank above t; kOff the outside) among the
  // pixels of rank above t.
  uint64_t LightAfter(uint64_t x, uint64_t t) const {
    if (x == kOff) return t < pixels_ ? level_one_.At(level_one_.Outside(), t + 1) : kUnbounded;
    if (t < pixels_) return level_one_.At(level_one_.Of(x), t + 1);
    return sets_.LightAt(x, t + 1);
  }

  // Whether pixel x (kOff: the outside) lies in cell c's light set as c
  // enters: x is c, or in the set of a light pixel beside c once c is dark.
  bool SameRegion(uint64_t c, uint64_t x) const {
    if (x == c) return true;
    const uint64_t t = Rank(c);
    // Light beside c, or the outside beside a cell on the border.
    for (int32_t s = 0; s < 4; ++s)
      if (RingPixel(c, kAcross[s]) == x) return true;
    const uint64_t mine = LightAfter(x, t);
    for (int32_t s = 0; s < 4; ++s) {
      const uint64_t m = RingPixel(c, kAcross[s]);
      if (DarkBefore(m, t)) continue;
      if (LightAfter(m, t) == mine) return true;
    }
    return false;
  }


  // What cell c's sides do, in order.
  CellOps Model(uint64_t c) const {
    const uint64_t t = Rank(c);
    uint64_t ring[8];
    bool dark[8];
    for (int k = 0; k < 8; ++k) {
      ring[k] = RingPixel(c, k);
      dark[k] = DarkBefore(ring[k], t);
    }
    // Runs of dark places around the ring: the places of one share a dark
    // set; the sets of two runs are asked only when compared.
    int8_t run[8];
    int8_t runs = 0;
    uint64_t run_pixel[8], run_set[8];
    bool asked[8] = {};
    for (int k = 0; k < 8; ++k) {
      if (!dark[k]) continue;
      run[k] = k > 0 && dark[k - 1] ? run[k - 1] : runs++;
      if (run[k] == runs - 1 && (k == 0 || !dark[k - 1])) run_pixel[run[k]] = ring[k];
    }
    if (dark[0] && dark[7] && run[0] != run[7]) {
      const int8_t first = run[0];
      for (int k = 0; k < 8; ++k)
        if (dark[k] && run[k] == first) run[k] = run[7];
    }
    auto set_of = [&](int8_t r) {
      if (!asked[r]) {
        asked[r] = true;
        run_set[r] = sets_.DarkAt(run_pixel[r], t - 1);
      }
      return run_set[r];
    };
    auto same_set = [&](int8_t a, int8_t b) { return a == b || set_of(a) == set_of(b); };
    // Per corner: its boundary's representative corner (a small union-find),
    // the run of its dark places and a pixel of them, or lone.
    int8_t up[4], vrun[4];
    bool lone[4];
    uint64_t pixel[4];
    Ref node[4];
    for (int v = 0; v < 4; ++v) {
      up[v] = static_cast<int8_t>(v);
      lone[v] = true;
      // A pixel of an earlier level names the cycle where there is one: a
      // pixel of this level beside the corner may not have touched it.
      for (int k : kCornerPlaces[v])
        if (dark[k] && (lone[v] || plane_[ring[k]] < plane_[pixel[v]])) {
          lone[v] = false;
          pixel[v] = ring[k];
          vrun[v] = run[k];
        }
      if (lone[v]) continue;
      node[v] = {Ref::kBefore, 0, 0, pixel[v]};
      for (int u = 0; u < v; ++u)
        if (!lone[u] && up[u] == u && same_set(vrun[u], vrun[v])) {
          up[v] = static_cast<int8_t>(u);
          break;
        }
    }
    // Whether the newest node, as the cell begins, is that of the cycle
    // between run r's dark set and the cell's light set: the previous cell
    // with sides left it on the cycle through the reverse of its last side.
    auto newest_before = [&](int8_t r) {
      const Previous p = PreviousCell(c);
      if (p.cell == kOff || (p.across != kOff && Rank(p.across) < t)) return false;
      int place = -1;
      for (int k = 0; k < 8; ++k)
        if (ring[k] == p.cell) place = k;
      if (place >= 0 ? !same_set(run[place], r) : sets_.DarkAt(p.cell, t - 1) != set_of(r))
        return false;
      return SameRegion(c, p.across);
    };
    auto find = [&](int v) {
      while (up[v] != v) v = up[v];
      return v;
    };
    // The newest node: made by this cell (op, child), or, before it made
    // one, possibly a cycle it met (asked once).
    Ref newest;
    int8_t newest_asked = -1, newest_answer = 0;  // the run last asked about
    auto is_newest = [&](int root) {
      const Ref& n = node[root];
      if (newest.kind == Ref::kMade) return n == newest;
      if (n.kind != Ref::kBefore) return false;
      if (newest_asked != vrun[root]) {
        newest_asked = vrun[root];
        newest_answer = newest_before(vrun[root]) ? 1 : 0;
      }
      return newest_answer == 1;
    };
    CellOps out;
    const int32_t last = LastSide(c);
    for (int32_t side = 0; side < 4; ++side) {
      if (dark[kAcross[side]]) continue;
      const int a = side, b = (side + 1) & 3;
      const int8_t k = out.count++;
      Op& op = out.ops[k];
      op.side = static_cast<int8_t>(side);
      const Ref made{Ref::kMade, k, 0, kOff};
      if (lone[a] && lone[b]) {
        op.made = true;
        lone[a] = lone[b] = false;
        up[b] = static_cast<int8_t>(a);
        node[a] = made;
      } else if (lone[a] || lone[b]) {
        const int x = find(lone[a] ? b : a);
        op.first = lone[b] ? Ref{} : node[x];
        op.second = lone[a] ? Ref{} : node[x];
        op.made = !is_newest(x);
        const int l = lone[a] ? a : b;
        lone[l] = false;
        up[l] = static_cast<int8_t>(x);
        if (op.made) node[x] = made;
      } else if (const int ra = find(a), rb = find(b); ra != rb) {
        op.made = true;
        op.first = node[rb];
        op.second = node[ra];
        up[rb] = static_cast<int8_t>(ra);
        node[ra] = made;
      } else {
        op.type = side == last ? Op::kClosing : Op::kWalked;
        op.first = node[ra];
        op.made = op.type == Op::kWalked || !is_newest(ra);
        // A walked split's first child goes on inside the cell.
        if (op.type == Op::kWalked) node[ra] = {Ref::kMade, k, 1, kOff};
        if (op.type == Op::kClosing && op.made) node[ra] = made;
      }
      if (op.made) {
        newest = made;
        out.last_made = k;
      }
    }
    return out;
  }

  // Level 1's light sets within the level, which the light tree does not
  // keep (it has no node for a pixel of value 0): a union-find without
  // path compression over the pixels of value 0 and the light records at
  // the end of level 1, each link stamped with the rank it was made at, so
  // that a climb over the links of rank >= r finds the set at rank r.
  class LevelOne {
   public:
    void Build(const AnchorFinder& f) {
      const uint64_t zeros = f.s_.level_start[1];
      const uint64_t elements = zeros + f.look_.Of(1).Size() + 1;
      f_ = &f;
      up_.resize(elements);
      stamp_.assign(elements, 0);
      size_.assign(elements, 1);
      for (uint64_t x = 0; x < elements; ++x) up_[x] = x;
      for (uint64_t k = zeros; k-- > 0;) {
        const uint64_t p = f.s_.by_level[k];
        for (int32_t s = 0; s < 4; ++s) {
          const uint64_t y = f.RingPixel(p, kAcross[s]);
          if (y != kOff && f.plane_[y] == 0 && y < p) continue;
          Union(k, Of(y), p);
        }
      }
    }
    // The element of pixel y (kOff: the outside).
    uint64_t Of(uint64_t y) const {
      if (y == kOff) return Outside();
      if (f_->plane_[y] != 0) {
        const uint64_t r = f_->look_.OfPixel(1, static_cast<int64_t>(y / f_->width_),
                                             static_cast<int64_t>(y % f_->width_), 1);
        return r == kNone ? Outside() : f_->s_.level_start[1] + r;
      }
      const auto begin = f_->s_.by_level.begin();
      return static_cast<uint64_t>(
          std::lower_bound(begin, begin + static_cast<std::ptrdiff_t>(f_->s_.level_start[1]), y) - begin);
    }
    uint64_t Outside() const { return up_.size() - 1; }
    // The set of element x at rank `rank` (among ranks >= rank): its root
    // then, kUnbounded when that holds the outside.
    uint64_t At(uint64_t x, uint64_t rank) const {
      while (up_[x] != x && stamp_[x] >= rank) x = up_[x];
      return Holds(x, rank) ? kUnbounded : x;
    }

   private:
    uint64_t Root(uint64_t x) const {
      while (up_[x] != x) x = up_[x];
      return x;
    }
    bool Holds(uint64_t root, uint64_t rank) const {
      return At0(Outside(), rank) == root;
    }
    uint64_t At0(uint64_t x, uint64_t rank) const {
      while (up_[x] != x && stamp_[x] >= rank) x = up_[x];
      return x;
    }
    void Union(uint64_t a, uint64_t b, uint64_t rank) {
      a = Root(a), b = Root(b);
      if (a == b) return;
      if (size_[a] < size_[b]) std::swap(a, b);
      up_[b] = a;
      stamp_[b] = rank;
      size_[a] += size_[b];
    }
    const AnchorFinder* f_ = nullptr;
    std::vector<uint64_t> up_, stamp_, size_;
  };

 public:
  void BuildLevelOne() { level_one_.Build(*this); }

 private:
  LevelOne level_one_;
  const TiledEngine& e_;
  const uint8_t* plane_;
  const RankSets& sets_;
  const RecordLookup look_;
  const RecordNodes* nodes_;
  const std::vector<GraphRow>* row_of_;
  AnchorScratch& s_;
  const uint64_t width_, height_, pixels_;
};

}  // namespace

void FindAnchorFields(const TiledEngine& e, const uint8_t* plane, const RecordNodes nodes[2],
                      const std::vector<GraphRow> row_of[2],
                      const std::vector<uint64_t>& first_record, unsigned threads,
                      AnchorScratch& scratch, LineageGraph* g) {
  const RankSets sets(e, threads);
  AnchorFinder finder(e, plane, sets, nodes, row_of, scratch);
  finder.SortByLevel();
  finder.FindOuterRegions(threads);
  finder.FindTouches(threads);
  finder.BuildLevelOne();
  const GraphRow rows = g->Rows();
  constexpr GraphRow kRowChunk = GraphRow{1} << 14;
  // Each row writes its own marks and first parent, and the continuation of
  // the rows its node supersedes, which no other row's node does.
  ParallelFor((rows + kRowChunk - 1) / kRowChunk, threads, [&](size_t chunk) {
    const GraphRow end = static_cast<GraphRow>(std::min<uint64_t>(rows, (chunk + 1) * uint64_t{kRowChunk}));
    for (GraphRow r = static_cast<GraphRow>(chunk * kRowChunk + 1); r <= end; ++r)
      finder.Row(r, first_record[r], g);
  });
}

}  // namespace toposweep::tiled

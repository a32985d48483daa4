#include "engine/tiled/merge.h"

#include <algorithm>
#include <cassert>

#include "api/parallel.h"
#include "engine/tiled/by_level.h"

namespace toposweep::tiled {

void AddSums(Sums& a, const Sums& b) {
  a.count += b.count;
  a.moment_x += b.moment_x;
  a.moment_y += b.moment_y;
  a.cracks += b.cracks;
  a.corners += b.corners;
  a.top_left = std::min(a.top_left, b.top_left);
  a.row_min = std::min(a.row_min, b.row_min);
  a.row_max = std::max(a.row_max, b.row_max);
  a.col_min = std::min(a.col_min, b.col_min);
  a.col_max = std::max(a.col_max, b.col_max);
  a.min_value = std::min(a.min_value, b.min_value);
}

Sums NodeSums(const Tile& t, const TileGrid& g, const TileTree& x, uint32_t node) {
  assert(x.slot[node] != kNoNode);
  const uint32_t n = x.slot[node];
  Sums s;
  s.count = x.count[n];
  s.moment_x = x.moment_x[n] + s.count * t.column;
  s.moment_y = x.moment_y[n] + s.count * t.row;
  s.cracks = x.cracks[n];
  s.corners = x.corners[n];
  s.top_left = GlobalIndex(t, g, x.top_left[n]);
  s.row_min = t.row + x.row_min[n];
  s.row_max = t.row + x.row_max[n];
  s.col_min = t.column + x.col_min[n];
  s.col_max = t.column + x.col_max[n];
  s.min_value = x.min_value[n];
  return s;
}

namespace {

template <class T>
void Free(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// The seam edges below and right of tile t: dark 8-neighbours, light
// 4-neighbours, one pixel in t and one in the tile below or to the right
// (a diagonal between two rows of one tile row across a column seam is the
// left tile's).
template <class Emit>
void ForSeamEdges(const TileGrid& g, const Tile& t, bool dark, Emit emit) {
  const int64_t w = g.width, h = g.height;
  const int64_t last_row = t.row + t.height - 1, last_col = t.column + t.width - 1;
  if (last_row + 1 < h)
    for (int64_t c = t.column; c <= last_col; ++c)
      for (int64_t dc = dark ? -1 : 0; dc <= (dark ? 1 : 0); ++dc)
        if (c + dc >= 0 && c + dc < w) emit(last_row, c, last_row + 1, c + dc);
  if (last_col + 1 < w)
    for (int64_t r = t.row; r <= last_row; ++r) {
      emit(r, last_col, r, last_col + 1);
      if (dark && r < last_row) {
        emit(r, last_col, r + 1, last_col + 1);
        emit(r, last_col + 1, r + 1, last_col);
      }
    }
}

class Merger {
 public:
  Merger(const uint8_t* plane, const TileGrid& g, const std::vector<Tile>& tiles, bool dark,
         unsigned threads, Merged& m)
      : plane_(plane), g_(g), tiles_(tiles), dark_(dark), threads_(threads), m_(m) {}

  void Run() {
    Reset();
    Gather();
    // Levels in the tree's order, each level's unions by rank, then the
    // sets' sums at its end.
    for (int32_t k = 1; k <= 256; ++k) {
      const int32_t level = dark_ ? k : 257 - k;
      for (uint64_t e = m_.event_start[level]; e < m_.event_start[level + 1]; ++e)
        Replay(m_.events[e]);
      for (uint64_t r = m_.record_start[level]; r < m_.record_start[level + 1]; ++r)
        Apply(m_.records[r]);
      for (const uint64_t x : m_.touched) Snapshot(Root(x), level);
      m_.touched.clear();
    }
    for (uint64_t s = 0; s < m_.states.size(); ++s) {
      const uint64_t p = m_.states[s].previous;
      if (p != kNoState) m_.states[p].next = s;
    }
    IndexByRoot();
    // Only what finds a root's state at a level stays.
    Free(m_.rank);
    Free(m_.newest);
    Free(m_.sums_of_root);
    Free(m_.last_sums);
    Free(m_.stamp);
    Free(m_.touched);
    Free(m_.events);
    Free(m_.records);
  }

 private:
  void Reset() {
    const size_t n = static_cast<size_t>(g_.outside) + 1;
    m_.dark = dark_;
    std::fill(std::begin(m_.correction), std::end(m_.correction), 0);
    m_.parent.resize(n);
    for (size_t i = 0; i < n; ++i) m_.parent[i] = i;
    m_.linked_at.assign(n, 0);
    m_.linked_rank.assign(n, 0);
    m_.rank.assign(n, 0);
    m_.newest.assign(n, kNoState);
    m_.states.clear();
    m_.last_sums.assign(n, Sums{});
    m_.sums_of_root.assign(n, Sums{});
    m_.stamp.assign(n, 0);
    m_.touched.clear();
  }

  // A counting sort of the states by root, stable, so each root's stay in level order.
  void IndexByRoot() {
    std::vector<uint64_t>& begin = m_.root_begin;
    begin.assign(m_.parent.size() + 1, 0);
    for (const State& s : m_.states) ++begin[s.root + 1];
    for (size_t x = 1; x < begin.size(); ++x) begin[x] += begin[x - 1];
    m_.by_root.resize(m_.states.size());
    std::vector<uint64_t>& fill = m_.touched;  // free at this point
    fill.assign(begin.begin(), begin.end() - 1);
    for (uint64_t s = 0; s < m_.states.size(); ++s) m_.by_root[fill[m_.states[s].root]++] = s;
    fill.clear();
  }

  bool Before(int32_t a, int32_t b) const { return dark_ ? a < b : a > b; }

  // Each tile's unions, seam edges and records side by side, then all of
  // them by level, each level's events by rank.
  void Gather() {
    m_.tile_events.resize(tiles_.size());
    m_.tile_records.resize(tiles_.size());
    ParallelFor(tiles_.size(), threads_, [&](size_t i) { GatherTile(i); });
    Bucket(m_.tile_events, m_.events, m_.event_start);
    Bucket(m_.tile_records, m_.records, m_.record_start);
    ParallelFor(256, threads_, [&](size_t k) {
      const auto first = m_.events.begin() + static_cast<ptrdiff_t>(m_.event_start[k + 1]);
      const auto last = m_.events.begin() + static_cast<ptrdiff_t>(m_.event_start[k + 2]);
      std::sort(first, last, [&](const MergeEvent& a, const MergeEvent& b) {
        return dark_ ? a.rank < b.rank : a.rank > b.rank;
      });
    });
  }

  void GatherTile(size_t i) {
    const Tile& t = tiles_[i];
    const TileTree& x = dark_ ? t.dark : t.light;
    std::vector<MergeEvent>& events = m_.tile_events[i];
    std::vector<SetRecord>& records = m_.tile_records[i];
    events.clear();
    records.clear();
    for (const TileUnion& u : x.unions) events.push_back({u.rank, u.kept, u.lost, u.level, false});
    for (const uint32_t n : x.boundary_nodes) {
      const Span s = NodeSpan(t, x, dark_, n);
      records.push_back({dark_ ? s.lo : s.hi, RepElement(t, g_, x.rep[n]), NodeSums(t, g_, x, n)});
    }
    const uint64_t pixels = static_cast<uint64_t>(g_.width * g_.height);
    ForSeamEdges(g_, t, dark_, [&](int64_t r1, int64_t c1, int64_t r2, int64_t c2) {
      const uint64_t i1 = static_cast<uint64_t>(r1 * g_.width + c1),
                     i2 = static_cast<uint64_t>(r2 * g_.width + c2);
      const uint64_t k1 = plane_[i1] * pixels + i1, k2 = plane_[i2] * pixels + i2;
      const int32_t v1 = plane_[i1], v2 = plane_[i2];
      // Dark: both in from the level after the later's value; light: down
      // to the earlier's value (none at value 0, never light).
      const int32_t level = dark_ ? std::max(v1, v2) + 1 : std::min(v1, v2);
      if (level < 1) return;
      events.push_back({dark_ ? std::max(k1, k2) : std::min(k1, k2), g_.Element(r1, c1),
                        g_.Element(r2, c2), level, true});
    });
  }

  // The tiles' items by level, on the threads, each tile's freed once it
  // is copied: level L's are out[start[L]..start[L + 1]).
  template <class Item>
  void Bucket(std::vector<std::vector<Item>>& parts, std::vector<Item>& out,
              std::vector<uint64_t>& start) {
    SortByLevel<Item>(
        parts.size(), threads_,
        [&](size_t c, auto emit) {
          for (const Item& item : parts[c]) emit(item, item.level);
        },
        [&](size_t c) { Free(parts[c]); }, out, &start);
  }

  uint64_t Root(uint64_t x) const {
    while (m_.parent[x] != x) x = m_.parent[x];
    return x;
  }

  void Link(uint64_t a, uint64_t b, int32_t level, uint64_t rank) {
    // The outside stays a root; otherwise the lower rank goes under.
    if (b == g_.outside || (a != g_.outside && m_.rank[a] < m_.rank[b])) std::swap(a, b);
    if (m_.rank[a] == m_.rank[b]) ++m_.rank[a];
    m_.parent[b] = a;
    m_.linked_at[b] = static_cast<int16_t>(level);
    m_.linked_rank[b] = rank;
    AddSums(m_.sums_of_root[a], m_.sums_of_root[b]);
    m_.touched.push_back(a);
  }

  void Replay(const MergeEvent& e) {
    const uint64_t a = Root(e.a), b = Root(e.b);
    if (a != b) {
      Link(a, b, e.level, e.rank);
      if (e.seam) --m_.correction[e.level];
    } else if (!e.seam) {
      ++m_.correction[e.level];
    }
    if (e.seam) return;
    // The tile's set named `lost` is part of `kept`'s from now on.
    AddSums(m_.last_sums[e.a], m_.last_sums[e.b]);
    m_.last_sums[e.b] = Sums{};
  }

  void Apply(const SetRecord& s) {
    const uint64_t root = Root(s.rep);
    Sums& total = m_.sums_of_root[root];
    const Sums& last = m_.last_sums[s.rep];
    total.count += s.sums.count - last.count;
    total.moment_x += s.sums.moment_x - last.moment_x;
    total.moment_y += s.sums.moment_y - last.moment_y;
    total.cracks += s.sums.cracks - last.cracks;
    total.corners += s.sums.corners - last.corners;
    // Sets only grow: the first pixel, the box and the least value only widen.
    Sums widen = s.sums;
    widen.count = widen.moment_x = widen.moment_y = widen.cracks = widen.corners = 0;
    AddSums(total, widen);
    m_.last_sums[s.rep] = s.sums;
    m_.touched.push_back(root);
  }

  void Snapshot(uint64_t root, int32_t level) {
    if (root == g_.outside || m_.stamp[root] == level) return;
    m_.stamp[root] = static_cast<int16_t>(level);
    m_.states.push_back({level, root, m_.newest[root], kNoState, m_.sums_of_root[root]});
    m_.newest[root] = m_.states.size() - 1;
  }

  const uint8_t* plane_;
  const TileGrid& g_;
  const std::vector<Tile>& tiles_;
  const bool dark_;
  const unsigned threads_;
  Merged& m_;
};

}  // namespace

void MergeTiles(const uint8_t* plane, const TileGrid& g, const std::vector<Tile>& tiles, bool dark,
                unsigned threads, Merged& out) {
  Merger(plane, g, tiles, dark, threads, out).Run();
}

uint64_t RootAt(const Merged& m, uint64_t x, int32_t level) {
  while (m.parent[x] != x && (m.dark ? m.linked_at[x] <= level : m.linked_at[x] >= level))
    x = m.parent[x];
  return x;
}

uint64_t RootAtRank(const Merged& m, uint64_t x, uint64_t rank) {
  // Links are made in rank order, so they only get later up the tree.
  while (m.parent[x] != x && (m.dark ? m.linked_rank[x] <= rank : m.linked_rank[x] >= rank))
    x = m.parent[x];
  return x;
}

uint64_t StateAt(const Merged& m, uint64_t root, int32_t level) {
  // The root's last state made by the end of `level`.
  const auto first = m.by_root.begin() + static_cast<ptrdiff_t>(m.root_begin[root]);
  const auto last = m.by_root.begin() + static_cast<ptrdiff_t>(m.root_begin[root + 1]);
  const auto after = std::upper_bound(first, last, level, [&](int32_t l, uint64_t s) {
    return m.dark ? l < m.states[s].level : l > m.states[s].level;
  });
  assert(after != first);
  return *(after - 1);
}

Span StateSpan(const Merged& m, uint64_t s) {
  const State& x = m.states[s];
  const bool linked = m.parent[x.root] != x.root;
  int32_t end = 0;  // the level from which s no longer stands, 0 for none
  if (x.next != kNoState)
    end = m.states[x.next].level;
  else if (linked)
    end = m.linked_at[x.root];
  if (m.dark) return {x.level, end != 0 ? end - 1 : 256};
  return {end != 0 ? end + 1 : 1, x.level};
}

}  // namespace toposweep::tiled

#include "engine/tiled/tile_pass.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>

namespace toposweep::tiled {

void CutPlane(TileGrid& g, int64_t width, int64_t height, int32_t tile) {
  g.width = width;
  g.height = height;
  g.tile = tile;
  g.across = (width + tile - 1) / tile;
  g.down = (height + tile - 1) / tile;
  // A row or column is a boundary one when the pixel next to it across
  // it lies in another tile.
  auto boundary = [&](int64_t k, int64_t n) {
    return (k % tile == 0 && k > 0) || (k % tile == tile - 1 && k + 1 < n);
  };
  g.row_slot.assign(static_cast<size_t>(height), -1);
  g.inner_slot.assign(static_cast<size_t>(height), -1);
  g.col_slot.assign(static_cast<size_t>(width), -1);
  g.boundary_rows = g.boundary_cols = 0;
  int64_t inner = 0;
  for (int64_t r = 0; r < height; ++r) {
    if (boundary(r, height))
      g.row_slot[static_cast<size_t>(r)] = g.boundary_rows++;
    else
      g.inner_slot[static_cast<size_t>(r)] = inner++;
  }
  for (int64_t c = 0; c < width; ++c)
    if (boundary(c, width)) g.col_slot[static_cast<size_t>(c)] = g.boundary_cols++;
  g.outside = static_cast<uint64_t>(g.boundary_rows * width + inner * g.boundary_cols);
}

namespace {

// The corner table: per vertex, 1 for one or three of its four pixels in
// the set, 2 for a diagonal pair; bits a b / c d for the pixels above left,
// above right, below left, below right of the vertex.
constexpr int32_t CornerTable(unsigned m) {
  const int n = std::popcount(m);
  if (n == 1 || n == 3) return 1;
  return m == 0b1001 || m == 0b0110 ? 2 : 0;
}

// The neighbour bit of the step (dr, dc) among the eight.
constexpr int NeighbourBit(int dr, int dc) {
  const int b = (dr + 1) * 3 + (dc + 1);
  return b < 4 ? b : b - 1;
}

struct Change {
  int32_t cracks, corners;
};

// What a pixel entering adds to the cracks and corners of its set, by
// which of its eight neighbours are in already (bits of NeighbourBit).
constexpr std::array<Change, 256> MakeChanges() {
  std::array<Change, 256> out{};
  for (unsigned m = 0; m < 256; ++m) {
    auto in = [&](int dr, int dc) {
      return dr == 0 && dc == 0 ? true : ((m >> NeighbourBit(dr, dc)) & 1) != 0;
    };
    int32_t cracks = 4;
    for (auto [dr, dc] : {std::pair{-1, 0}, {0, -1}, {0, 1}, {1, 0}})
      if (in(dr, dc)) cracks -= 2;
    int32_t corners = 0;
    for (int vr : {-1, 0})
      for (int vc : {-1, 0}) {
        // The vertex whose window has p at (-vr, -vc) of its top-left cell.
        unsigned with = 0, without = 0;
        int bit = 3;
        for (int dr = vr; dr <= vr + 1; ++dr)
          for (int dc = vc; dc <= vc + 1; ++dc, --bit) {
            const bool centre = dr == 0 && dc == 0;
            if (in(dr, dc)) with |= 1u << bit;
            if (!centre && in(dr, dc)) without |= 1u << bit;
          }
        corners += CornerTable(with) - CornerTable(without);
      }
    out[m] = {cracks, corners};
  }
  return out;
}
constexpr std::array<Change, 256> kChanges = MakeChanges();

// A pixel's moment weight less that of the tile's first column (or row) k0
// as a whole: k + k % 2 - k0 for k = k0 + local.
inline int32_t LocalWeight(int64_t k0, uint32_t local) {
  return static_cast<int32_t>(local + static_cast<uint32_t>((k0 + local) & 1));
}

uint32_t Find(std::vector<uint32_t>& z, uint32_t a) {
  while (z[a] != a) {
    z[a] = z[z[a]];
    a = z[a];
  }
  return a;
}

// Union-find scratch of one thread, kept between tiles and analyses.
struct Scratch {
  std::vector<uint32_t> zpar;  // union-find parent
  std::vector<uint32_t> top;   // per root: its set's current node
  std::vector<uint8_t> depth;  // per canon node, while the jumps are placed (one step per value)
  TreeSums sums;               // per node, while the tree is built
};

void ResizeSums(TreeSums& a, size_t n) {
  for (auto* v : {&a.count, &a.moment_x, &a.moment_y, &a.cracks, &a.corners}) v->resize(n);
  a.top_left.resize(n);
  for (auto* v : {&a.row_min, &a.row_max, &a.col_min, &a.col_max}) v->resize(n);
  a.min_value.resize(n);
}

template <bool kDark>
class TreeBuilder {
 public:
  TreeBuilder(const uint8_t* plane, const TileGrid& g, Tile& t, TileTree& tree, Scratch& s)
      : plane_(plane), g_(g), t_(t), tree_(tree), s_(s), a_(s.sums), m_(t.Pixels()) {}

  void Run() {
    Reset();
    if constexpr (kDark) {
      for (int32_t level = 1; level <= 256; ++level) {
        for (uint32_t k = t_.start[level - 1]; k < t_.start[level]; ++k) Insert(t_.order[k], level);
        tree_.sets[level] = sets_;
      }
      for (uint32_t k = m_; k-- > 0;) Canonise(t_.order[k]);
      for (uint32_t k = 0; k < m_; ++k) Gather(t_.order[k]);
    } else {
      tree_.sets[256] = 0;
      for (int32_t level = 255; level >= 1; --level) {
        for (uint32_t k = t_.start[level + 1]; k-- > t_.start[level];) Insert(t_.order[k], level);
        tree_.sets[level] = sets_;
      }
      for (uint32_t k = t_.start[1]; k < m_; ++k) Canonise(t_.order[k]);
      for (uint32_t k = m_; k-- > t_.start[1];) Gather(t_.order[k]);
    }
    tree_.sets[0] = 0;
    KeepListedSums();
  }

 private:
  void Reset() {
    const size_t n = static_cast<size_t>(m_) + 1;
    TileTree& r = tree_;
    r.parent.assign(n, kNoNode);
    ResizeSums(a_, n);
    r.rep.resize(n);
    r.canon.resize(n);
    s_.depth.resize(n);
    r.jump.resize(n);
    r.unions.clear();
    r.boundary_nodes.clear();
    r.local_nodes.clear();
    s_.zpar.assign(n, kNoNode);
    s_.top.resize(n);
    // The light tree's outside: its own root and current node, never counted.
    s_.zpar[m_] = m_;
    s_.top[m_] = m_;
    r.rep[m_] = m_;
    a_.count[m_] = 0;
    sets_ = 0;
  }

  // Whether the neighbour (dr, dc) of pixel (gr, gc) of value v entered before it.
  bool EnteredBefore(int64_t gr, int64_t gc, int dr, int dc, uint8_t v) const {
    const int64_t r = gr + dr, c = gc + dc;
    if (r < 0 || c < 0 || r >= g_.height || c >= g_.width) return false;
    const uint8_t q = plane_[static_cast<size_t>(r * g_.width + c)];
    const bool earlier_index = dr < 0 || (dr == 0 && dc < 0);
    if constexpr (kDark) return q < v || (q == v && earlier_index);
    return q > v || (q == v && !earlier_index);
  }

  void Insert(uint32_t p, int32_t level) {
    const uint32_t w = static_cast<uint32_t>(t_.width);
    const uint32_t r = p / w, c = p % w;
    const int64_t gr = t_.row + r, gc = t_.column + c;
    const uint8_t v = t_.value[p];
    unsigned mask = 0;
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc)
        if ((dr | dc) != 0 && EnteredBefore(gr, gc, dr, dc, v)) mask |= 1u << NeighbourBit(dr, dc);
    TileTree& x = tree_;
    a_.count[p] = 1;
    a_.moment_x[p] = LocalWeight(t_.column, c);
    a_.moment_y[p] = LocalWeight(t_.row, r);
    a_.cracks[p] = kChanges[mask].cracks;
    a_.corners[p] = kChanges[mask].corners;
    a_.top_left[p] = p;
    a_.row_min[p] = a_.row_max[p] = static_cast<uint16_t>(r);
    a_.col_min[p] = a_.col_max[p] = static_cast<uint16_t>(c);
    a_.min_value[p] = v;
    x.rep[p] = g_.Element(gr, gc) != kNoElement ? p : kNoNode;
    s_.zpar[p] = p;
    s_.top[p] = p;
    ++sets_;
    rank_ = static_cast<uint64_t>(v) * static_cast<uint64_t>(g_.width * g_.height) +
            static_cast<uint64_t>(gr * g_.width + gc);
    level_ = level;
    uint32_t root = p;
    for (int dr = -1; dr <= 1; ++dr)
      for (int dc = -1; dc <= 1; ++dc) {
        if ((dr | dc) == 0 || (!kDark && dr != 0 && dc != 0)) continue;
        if (((mask >> NeighbourBit(dr, dc)) & 1) == 0) continue;
        const int64_t rr = static_cast<int64_t>(r) + dr, cc = static_cast<int64_t>(c) + dc;
        if (rr < 0 || cc < 0 || rr >= t_.height || cc >= t_.width) continue;  // a seam edge
        root = Unite(p, root, Find(s_.zpar, static_cast<uint32_t>(rr * w + cc)));
      }
    if (!kDark && (gr == 0 || gc == 0 || gr + 1 == g_.height || gc + 1 == g_.width))
      Unite(p, root, m_);
  }

  // Joins root b's set to p's set (root a); returns the new root.
  uint32_t Unite(uint32_t p, uint32_t a, uint32_t b) {
    if (a == b) return a;
    TileTree& x = tree_;
    --sets_;
    if (!kDark && (a == m_ || b == m_)) {
      // A set joins the outside's: its current node goes under the
      // outside, or under p, which is in the outside's set already.
      const uint32_t other = a == m_ ? b : a;
      const uint32_t node = s_.top[other];
      x.parent[node] = a == m_ ? p : m_;
      if (x.rep[node] != kNoNode) {
        x.unions.push_back({rank_, g_.outside, RepElement(t_, g_, x.rep[node]), level_});
      }
      x.rep[p] = m_;
      s_.zpar[other] = m_;
      return m_;
    }
    const uint32_t q = s_.top[b];
    const int32_t size_a = a_.count[p], size_b = a_.count[q];
    x.parent[q] = p;
    a_.count[p] += a_.count[q];
    a_.moment_x[p] += a_.moment_x[q];
    a_.moment_y[p] += a_.moment_y[q];
    a_.cracks[p] += a_.cracks[q];
    a_.corners[p] += a_.corners[q];
    a_.top_left[p] = std::min(a_.top_left[p], a_.top_left[q]);
    a_.row_min[p] = std::min(a_.row_min[p], a_.row_min[q]);
    a_.row_max[p] = std::max(a_.row_max[p], a_.row_max[q]);
    a_.col_min[p] = std::min(a_.col_min[p], a_.col_min[q]);
    a_.col_max[p] = std::max(a_.col_max[p], a_.col_max[q]);
    a_.min_value[p] = std::min(a_.min_value[p], a_.min_value[q]);
    if (x.rep[p] != kNoNode && x.rep[q] != kNoNode) {
      x.unions.push_back(
          {rank_, RepElement(t_, g_, x.rep[p]), RepElement(t_, g_, x.rep[q]), level_});
    } else if (x.rep[p] == kNoNode) {
      x.rep[p] = x.rep[q];
    }
    const uint32_t root = size_a >= size_b ? a : b;
    s_.zpar[size_a >= size_b ? b : a] = root;
    s_.top[root] = p;
    return root;
  }

  void Gather(uint32_t n) {
    const Span s = NodeSpan(t_, tree_, kDark, n);
    if (s.lo > s.hi) return;
    (tree_.rep[n] != kNoNode ? tree_.boundary_nodes : tree_.local_nodes).push_back(n);
  }

  // The listed nodes' sums, by slot, into the tree; the other nodes' go.
  void KeepListedSums() {
    TileTree& x = tree_;
    x.slot.assign(static_cast<size_t>(m_) + 1, kNoNode);
    ResizeSums(x, x.local_nodes.size() + x.boundary_nodes.size());
    uint32_t k = 0;
    for (const auto* list : {&x.local_nodes, &x.boundary_nodes})
      for (const uint32_t node : *list) {
        x.slot[node] = k;
        x.count[k] = a_.count[node];
        x.moment_x[k] = a_.moment_x[node];
        x.moment_y[k] = a_.moment_y[node];
        x.cracks[k] = a_.cracks[node];
        x.corners[k] = a_.corners[node];
        x.top_left[k] = a_.top_left[node];
        x.row_min[k] = a_.row_min[node];
        x.row_max[k] = a_.row_max[node];
        x.col_min[k] = a_.col_min[node];
        x.col_max[k] = a_.col_max[node];
        x.min_value[k] = a_.min_value[node];
        ++k;
      }
    for (auto* v : {&x.count, &x.moment_x, &x.moment_y, &x.cracks, &x.corners}) v->shrink_to_fit();
    x.top_left.shrink_to_fit();
    for (auto* v : {&x.row_min, &x.row_max, &x.col_min, &x.col_max}) v->shrink_to_fit();
    x.min_value.shrink_to_fit();
  }

  void Canonise(uint32_t n) {
    TileTree& x = tree_;
    const uint32_t p = x.parent[n];
    const bool up = p != kNoNode && p != m_;
    if (up && t_.value[p] == t_.value[n]) {
      x.canon[n] = x.canon[p];
      return;
    }
    x.canon[n] = n;
    if (!up) {
      s_.depth[n] = 0;
      x.jump[n] = n;
      return;
    }
    const uint32_t cp = x.canon[p], j = x.jump[cp], jj = x.jump[j];
    const std::vector<uint8_t>& depth = s_.depth;
    s_.depth[n] = static_cast<uint8_t>(depth[cp] + 1);
    x.jump[n] = depth[cp] - depth[j] == depth[j] - depth[jj] ? jj : cp;
  }

  const uint8_t* plane_;
  const TileGrid& g_;
  Tile& t_;
  TileTree& tree_;
  Scratch& s_;
  TreeSums& a_;
  const uint32_t m_;
  int32_t sets_ = 0;
  uint64_t rank_ = 0;
  int32_t level_ = 0;
};

}  // namespace

void RunTilePass(const uint8_t* plane, const TileGrid& g, size_t index, Tile& t) {
  const int64_t tr = static_cast<int64_t>(index) / g.across,
                tc = static_cast<int64_t>(index) % g.across;
  t.row = tr * g.tile;
  t.column = tc * g.tile;
  t.height = static_cast<int32_t>(std::min<int64_t>(g.tile, g.height - t.row));
  t.width = static_cast<int32_t>(std::min<int64_t>(g.tile, g.width - t.column));
  const uint32_t m = t.Pixels();
  t.value.resize(m);
  for (int32_t r = 0; r < t.height; ++r) {
    const uint8_t* src = plane + static_cast<size_t>((t.row + r) * g.width + t.column);
    std::copy(src, src + t.width, t.value.begin() + static_cast<ptrdiff_t>(r) * t.width);
  }
  // A counting sort: by value, row-major within a value, which within a
  // tile is the plane's rank order.
  uint32_t fill[256] = {};
  for (uint32_t k = 0; k < m; ++k) ++fill[t.value[k]];
  t.start[0] = 0;
  for (int v = 0; v < 256; ++v) t.start[v + 1] = t.start[v] + fill[v];
  for (int v = 0; v < 256; ++v) fill[v] = t.start[v];
  t.order.resize(m);
  for (uint32_t k = 0; k < m; ++k) t.order[fill[t.value[k]]++] = k;
  thread_local Scratch scratch;
  TreeBuilder<true>(plane, g, t, t.dark, scratch).Run();
  TreeBuilder<false>(plane, g, t, t.light, scratch).Run();
}

Span NodeSpan(const Tile& t, const TileTree& tree, bool dark, uint32_t node) {
  const uint32_t m = t.Pixels();
  if (node >= m) return {1, 0};
  const int32_t v = t.value[node];
  const uint32_t p = tree.parent[node];
  if (dark) return {v + 1, p == kNoNode ? 256 : t.value[p]};
  if (p == m) return {1, 0};
  return {p == kNoNode ? 1 : t.value[p] + 1, v};
}

uint32_t NodeAtLevel(const Tile& t, const TileTree& tree, bool dark, uint32_t local,
                     int32_t level) {
  const uint32_t m = t.Pixels();
  // Up the nodes that are their own canon while the next one is in the
  // set at `level` too (dark values rise up the tree, light ones fall).
  auto in = [&](uint32_t n) { return dark ? t.value[n] < level : t.value[n] >= level; };
  uint32_t a = tree.canon[local];
  for (;;) {
    const uint32_t p = tree.parent[a];
    if (p == kNoNode) return a;
    if (p == m) return kNoNode;
    if (!in(p)) return a;
    const uint32_t j = tree.jump[a];
    a = j != a && in(j) && tree.parent[j] != m ? j : tree.canon[p];
  }
}

}  // namespace toposweep::tiled

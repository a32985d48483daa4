// The rank trees, the cell's picture and signature, and the table learned
// from the serial engine's own AddCell.
#include "engine/tiled/cell_table.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

namespace toposweep {

RankTrees::RankTrees(const PlaneView& plane)
    : width_(plane.width),
      height_(plane.height),
      n_(static_cast<uint64_t>(plane.width) * static_cast<uint64_t>(plane.height)) {
  // Ranks by a counting sort: value, then row-major index.
  uint64_t start[257] = {};
  for (uint64_t i = 0; i < n_; ++i) ++start[plane.pixels[i] + 1];
  for (int v = 0; v < 256; ++v) start[v + 1] += start[v];
  order_.resize(n_);
  rank_.resize(n_);
  for (uint64_t i = 0; i < n_; ++i) order_[start[plane.pixels[i]]++] = i;
  for (uint64_t k = 0; k < n_; ++k) rank_[order_[k]] = k;

  BuildLightTree();
  PlaceJumps();
  dark_parent_.assign(n_, UINT64_MAX);
  dark_top_left_.assign(n_, UINT64_MAX);
}

void RankTrees::BuildLightTree() {
  // In descending rank each pixel becomes the parent of the regions it
  // joins; `head` is the lowest-rank element of each set so far.
  parent_.resize(n_ + 1);
  std::vector<uint64_t> set(n_ + 1), head(n_ + 1);
  auto find = [&](uint64_t x) {
    while (set[x] != x) x = set[x] = set[set[x]];
    return x;
  };
  set[n_] = head[n_] = parent_[n_] = n_;
  const int64_t w = width_;
  for (uint64_t k = n_; k-- > 0;) {
    const uint64_t q = order_[k];
    set[q] = head[q] = parent_[q] = q;
    const int64_t r = static_cast<int64_t>(q) / w, c = static_cast<int64_t>(q) % w;
    const int64_t dr[4] = {-1, 0, 0, 1}, dc[4] = {0, -1, 1, 0};
    for (int i = 0; i < 4; ++i) {
      const uint64_t m = ElementAt(r + dr[i], c + dc[i]);
      if (m != n_ && rank_[m] < k) continue;
      const uint64_t a = find(m), b = find(q);
      if (a == b) continue;
      parent_[head[a]] = q;
      set[a] = b;
      head[b] = q;
    }
  }
  // Each subtree's lowest index, children (of higher rank) first.
  top_left_.assign(n_ + 1, UINT64_MAX);
  for (uint64_t i = 0; i < n_; ++i) top_left_[i] = i;
  auto lift = [&](uint64_t v) {
    const uint64_t u = parent_[v];
    if (u != v) top_left_[u] = std::min(top_left_[u], top_left_[v]);
  };
  lift(n_);
  for (uint64_t k = n_; k-- > 0;) lift(order_[k]);
}

void RankTrees::PlaceJumps() {
  // Skew-binary jump pointers, parents first (ascending rank, the outside
  // element last): a jump goes twice as far as the one it skips, so a climb
  // takes logarithmic steps.
  jump_.resize(n_ + 1);
  depth_.resize(n_ + 1);
  auto place = [&](uint64_t v) {
    const uint64_t u = parent_[v];
    if (u == v) {
      jump_[v] = v;
      depth_[v] = 0;
      return;
    }
    depth_[v] = depth_[u] + 1;
    const uint64_t j = jump_[u];
    jump_[v] = depth_[u] - depth_[j] == depth_[j] - depth_[jump_[j]] ? jump_[j] : u;
  };
  for (uint64_t k = 0; k < n_; ++k) place(order_[k]);
  place(n_);
}

uint64_t RankTrees::ElementAt(int64_t row, int64_t column) const {
  if (row < 0 || column < 0 || row >= height_ || column >= width_) return n_;
  return static_cast<uint64_t>(row) * static_cast<uint64_t>(width_) + static_cast<uint64_t>(column);
}

uint64_t RankTrees::RegionAt(uint64_t element, uint64_t t) const {
  assert(Rank(element) >= t);
  uint64_t v = element;
  for (;;) {
    const uint64_t u = parent_[v];
    if (u == v || Rank(u) < t) return v;
    // Ranks fall going up: a jump that stays light passes only light elements.
    v = Rank(jump_[v]) >= t ? jump_[v] : u;
  }
}

uint64_t RankTrees::DarkRoot(uint64_t pixel) {
  uint64_t x = pixel;
  while (dark_parent_[x] != x) x = dark_parent_[x] = dark_parent_[dark_parent_[x]];
  return x;
}

uint64_t RankTrees::Fill(uint64_t pixel) {
  dark_parent_[pixel] = pixel;
  dark_top_left_[pixel] = pixel;
  uint64_t root = pixel;
  const int64_t r = static_cast<int64_t>(pixel) / width_, c = static_cast<int64_t>(pixel) % width_;
  for (int64_t dr = -1; dr <= 1; ++dr)
    for (int64_t dc = -1; dc <= 1; ++dc) {
      const uint64_t m = ElementAt(r + dr, c + dc);
      if (m == n_ || m == pixel || rank_[m] > rank_[pixel]) continue;
      const uint64_t a = DarkRoot(m);
      if (a == root) continue;
      dark_parent_[a] = root;
      dark_top_left_[root] = std::min(dark_top_left_[root], dark_top_left_[a]);
    }
  return root;
}

GridEdge CornerEdge(int32_t row, int32_t column, int32_t i) {
  if (i < 4) return CellSide(row, column, i);
  // Start vertex (row, column offsets) and step of the edges leaving the corners.
  static constexpr int32_t kLeaving[8][4] = {{-1, 0, 1, 0}, {0, -1, 0, 1}, {1, 0, 1, 0},
                                             {1, -1, 0, 1}, {1, 1, 1, 0},  {1, 1, 0, 1},
                                             {-1, 1, 1, 0}, {0, 1, 0, 1}};
  const int32_t* l = kLeaving[i - 4];
  return {row + l[0], column + l[1], l[2], l[3]};
}

namespace {

// The label of `id` among the first `count` of `ids`, added when new.
int8_t LabelOf(uint64_t id, uint64_t* ids, int8_t* count) {
  for (int8_t i = 0; i < *count; ++i)
    if (ids[i] == id) return i;
  ids[*count] = id;
  return (*count)++;
}

int8_t Find(const uint64_t* ids, int8_t count, uint64_t id) {
  for (int8_t i = 0; i < count; ++i)
    if (ids[i] == id) return i;
  return -1;
}

}  // namespace

CellPicture PictureOf(RankTrees& trees, uint64_t pixel) {
  CellPicture p;
  std::fill(std::begin(p.dark), std::end(p.dark), -1);
  std::fill(std::begin(p.light), std::end(p.light), -1);
  std::fill(std::begin(p.post_light), std::end(p.post_light), -1);
  std::fill(std::begin(p.dark_parent), std::end(p.dark_parent), -1);
  std::fill(std::begin(p.light_parent), std::end(p.light_parent), -1);
  std::fill(std::begin(p.post_light_parent), std::end(p.post_light_parent), -1);
  std::fill(std::begin(p.cycle), std::end(p.cycle), -1);
  std::fill(std::begin(p.post_cycle), std::end(p.post_cycle), -1);
  std::fill(std::begin(p.cycle_dark), std::end(p.cycle_dark), -1);
  std::fill(std::begin(p.cycle_light), std::end(p.cycle_light), -1);
  std::fill(std::begin(p.post_cycle_light), std::end(p.post_cycle_light), -1);
  const uint64_t t = trees.Rank(pixel), outside = trees.outside();
  const int64_t w = trees.width();
  const int64_t r = static_cast<int64_t>(pixel) / w, c = static_cast<int64_t>(pixel) % w;
  uint64_t element[kRing + 1];
  bool is_dark[kRing + 1];
  for (int32_t i = 0; i <= kRing; ++i) {
    element[i] = trees.ElementAt(r + kPlaceRow[i], c + kPlaceColumn[i]);
    is_dark[i] = i != kCellPlace && element[i] != outside && trees.Rank(element[i]) < t;
  }
  int8_t darks = 0, lights = 0, post_lights = 0;
  for (int32_t i = 0; i < kRing; ++i)
    if (is_dark[i]) p.dark[i] = LabelOf(trees.DarkRoot(element[i]), p.dark_root, &darks);
  p.light[kCellPlace] = LabelOf(trees.RegionAt(pixel, t), p.light_region, &lights);
  for (int32_t i = 0; i < kRing; ++i) {
    if (is_dark[i]) continue;
    p.light[i] = LabelOf(trees.RegionAt(element[i], t), p.light_region, &lights);
    p.post_light[i] = LabelOf(trees.RegionAt(element[i], t + 1), p.post_region, &post_lights);
  }
  // Which encloses which: a component's outer region holds the pixel above
  // its top-left pixel (or is the outside one on row 0); a bounded region's
  // enclosing component holds the pixel above its top-left pixel.
  // A pixel above that is not light matches no region (-1), and a region
  // whose pixel above is not dark no component (-3): the pictures the
  // adjacency rules cannot label, which the table never meets.
  auto outer_region = [&](uint64_t top_left, uint64_t at) {
    if (top_left / static_cast<uint64_t>(w) == 0) return trees.RegionAt(outside, at);
    const uint64_t above = top_left - w;
    return trees.Rank(above) >= at ? trees.RegionAt(above, at) : UINT64_MAX;
  };
  auto enclosing = [&](uint64_t region, uint64_t at) -> int8_t {
    const uint64_t above = trees.RegionTopLeft(region) - w;
    if (above == pixel && at > t) return 0;
    if (trees.Rank(above) >= t) return -3;
    const int8_t d = Find(p.dark_root, darks, trees.DarkRoot(above));
    return at > t ? (d >= 0 ? 0 : -1) : d;
  };
  for (int8_t d = 0; d < darks; ++d)
    p.dark_parent[d] =
        Find(p.light_region, lights, outer_region(trees.DarkTopLeft(p.dark_root[d]), t));
  const uint64_t outside_region = trees.RegionAt(outside, t);
  for (int8_t l = 0; l < lights; ++l) {
    if (p.light_region[l] == outside_region) {
      p.light_parent[l] = -2;
      continue;
    }
    p.light_parent[l] = enclosing(p.light_region[l], t);
  }
  uint64_t grown_top_left = pixel;
  for (int8_t d = 0; d < darks; ++d)
    grown_top_left = std::min(grown_top_left, trees.DarkTopLeft(p.dark_root[d]));
  p.post_dark_parent = Find(p.post_region, post_lights, outer_region(grown_top_left, t + 1));
  const uint64_t post_outside = trees.RegionAt(outside, t + 1);
  for (int8_t l = 0; l < post_lights; ++l) {
    if (p.post_region[l] == post_outside) {
      p.post_light_parent[l] = -2;
      continue;
    }
    p.post_light_parent[l] = enclosing(p.post_region[l], t + 1);
  }
  // The cycles at the corner edges: a dark place beside a light one.
  uint64_t pairs[kCornerEdges], post_ids[kCornerEdges];
  int8_t cycles = 0, post_cycles = 0;
  for (int32_t i = 0; i < kCornerEdges; ++i) {
    const int32_t a = kCornerEdgePlaces[i][0], b = kCornerEdgePlaces[i][1];
    if (is_dark[a] != is_dark[b]) {
      const int32_t d = is_dark[a] ? a : b, l = is_dark[a] ? b : a;
      const int8_t label = LabelOf(static_cast<uint64_t>(p.dark[d]) * 16 + static_cast<uint64_t>(p.light[l]),
                                   pairs, &cycles);
      p.cycle[i] = label;
      p.cycle_dark[label] = p.dark[d];
      p.cycle_light[label] = p.light[l];
    }
    // After, the cell itself is dark.
    const bool dark_a = a == kCellPlace || is_dark[a], dark_b = b == kCellPlace || is_dark[b];
    if (dark_a != dark_b) {
      const int32_t l = dark_a ? b : a;
      const int8_t label = LabelOf(static_cast<uint64_t>(p.post_light[l]), post_ids, &post_cycles);
      p.post_cycle[i] = label;
      p.post_cycle_light[label] = p.post_light[l];
    }
  }
  p.cycles = cycles;
  p.post_cycles = post_cycles;
  p.darks = darks;
  p.lights = lights;
  p.post_lights = post_lights;
  return p;
}

CellSignature SignatureOf(const CellPicture& picture, const NodeState* states) {
  // What AddCell can tell apart: which ring places are dark, which corner
  // edges share a cycle before and after, each cycle's dim, and the state of
  // each cycle's node. The labels of components and regions themselves are
  // not part of it.
  CellSignature s;
  s.bytes.fill(-1);
  size_t k = 0;
  for (int32_t i = 0; i < kRing; ++i) s.bytes[k++] = picture.dark[i] >= 0;
  for (int32_t i = 0; i < kCornerEdges; ++i) s.bytes[k++] = picture.cycle[i];
  for (int32_t i = 0; i < kCornerEdges; ++i) s.bytes[k++] = picture.post_cycle[i];
  for (int8_t l = 0; l < picture.cycles; ++l) s.bytes[k + l] = CycleDim(picture, l);
  k += kCornerEdges;
  for (int8_t l = 0; l < picture.post_cycles; ++l) s.bytes[k + l] = PostCycleDim(picture, l);
  k += kCornerEdges;
  // Only the newest node can be changed in place; whether another was made
  // within this level decides only whether it keeps its record when
  // superseded, which follows from the level (see BeforeOp).
  for (int8_t l = 0; l < picture.cycles; ++l)
    if (states[l] == NodeState::kNewest) s.bytes[k] = l;
  return s;
}

int8_t CycleDim(const CellPicture& p, int8_t cycle) {
  const int8_t d = p.cycle_dark[cycle], g = p.cycle_light[cycle];
  return p.dark_parent[d] == g ? kComponentDim : p.light_parent[g] == d ? kHoleDim : kUndeterminedDim;
}

int8_t PostCycleDim(const CellPicture& p, int8_t cycle) {
  const int8_t g = p.post_cycle_light[cycle];
  return p.post_dark_parent == g      ? kComponentDim
         : p.post_light_parent[g] == 0 ? kHoleDim
                                       : kUndeterminedDim;
}

namespace {

// The live node of the cycle through a grid edge, whichever of its two
// directions is in the table, without shortening the way (read only); 0
// for none or an edge off the grid.
NodeId LiveNodeOfEdge(const Engine& e, GridEdge edge) {
  const GridEdge halves[2] = {edge, Reverse(edge)};
  for (const GridEdge& g : halves) {
    if (g.x < 0 || g.y < 0 || g.x > e.grid_height || g.y > e.grid_width) continue;
    const int32_t ex = g.x + g.dx, ey = g.y + g.dy;
    if (ex < 0 || ey < 0 || ex > e.grid_height || ey > e.grid_width) continue;
    NodeId n = e.edge_table[EdgeKey(e, g)];
    if (n == 0 || n > e.pool.Count()) continue;
    while (e.pool[n].forward != 0) n = e.pool[n].forward;
    return n;
  }
  return 0;
}

// The side of cell (row, column) an origin is, and whether reversed; false
// when it is none of them.
bool SideOf(int32_t row, int32_t column, GridEdge origin, int8_t* side, bool* reverse) {
  for (int8_t i = 0; i < 4; ++i) {
    const GridEdge s = CellSide(row, column, i);
    if (s == origin || Reverse(s) == origin) {
      *side = i;
      *reverse = !(s == origin);
      return true;
    }
  }
  return false;
}

std::string Describe(const PlaneView& plane, uint64_t pixel) {
  std::string out = std::to_string(plane.width) + "x" + std::to_string(plane.height) +
                    " cell " + std::to_string(pixel / plane.width) + "," +
                    std::to_string(pixel % plane.width) + ":";
  for (int32_t r = 0; r < plane.height; ++r) {
    out += " ";
    for (int32_t c = 0; c < plane.width; ++c)
      out += std::to_string(plane.pixels[static_cast<size_t>(r) * plane.width + c]) +
             (c + 1 < plane.width ? "," : "");
  }
  return out;
}

}  // namespace

std::string DescribeOps(const CellOps& ops) {
  auto name = [](OpRef r) {
    return r.kind == OpRef::kNone   ? std::string("-")
           : r.kind == OpRef::kMade ? "m" + std::to_string(r.index)
                                    : "b" + std::to_string(r.index);
  };
  std::string out;
  for (size_t i = 0; i < ops.made.size(); ++i) {
    const MadeOp& m = ops.made[i];
    out += "m" + std::to_string(i) + "(" + name(m.pred_a) + " " + name(m.pred_b) + " > " +
           name(m.succ_a) + " " + name(m.succ_b) + " dim " + std::to_string(m.dim) +
           (m.kept ? " kept" : "") + (m.absorbed ? " absorbed" : "") +
           (m.side >= 0 ? " side " + std::to_string(m.side) + (m.reverse ? "r" : "") : "") + ") ";
  }
  for (size_t i = 0; i < ops.before.size(); ++i) {
    const BeforeOp& b = ops.before[i];
    if (b.succ_a.kind == OpRef::kNone && b.succ_b.kind == OpRef::kNone && !b.ended &&
        !b.absorbed && b.side < 0)
      continue;
    out += "b" + std::to_string(i) + "(> " + name(b.succ_a) + " " + name(b.succ_b) +
           (b.ended ? " ended" : "") + (b.absorbed ? " absorbed" : "") + " dim " +
           std::to_string(b.dim) +
           (b.side >= 0 ? " side " + std::to_string(b.side) + (b.reverse ? "r" : "") : "") + ") ";
  }
  out += "after:";
  for (const OpRef& a : ops.after)
    if (a.kind != OpRef::kNone) out += " " + name(a);
  return out;
}

namespace {

// One cell's insertion as the table sees it: the nodes of its cycles before
// (read from the engine's edge table) and what AddCell did to them and made.
class CellWatch {
 public:
  CellWatch(const Engine& e, const CellPicture& picture, int32_t row, int32_t column)
      : e_(e), p_(picture), row_(row), column_(column), count_(e.pool.Count()) {}

  // Finds each cycle label's node and its state; false when a label leads to
  // no node or to two, or two labels to one.
  bool Before() {
    bool consistent = true;
    for (int32_t i = 0; i < kCornerEdges; ++i) {
      if (p_.cycle[i] < 0) continue;
      const NodeId n = LiveNodeOfEdge(e_, CornerEdge(row_, column_, i));
      NodeId& b = before_[p_.cycle[i]];
      if (n == 0 || (b != 0 && b != n)) consistent = false;
      b = n;
    }
    for (int8_t l = 0; l < p_.cycles; ++l) {
      for (int8_t m = 0; m < l; ++m)
        if (before_[m] == before_[l]) consistent = false;
      if (before_[l] == 0) continue;
      const NodeId n = before_[l];
      states_[l] = FoldIntoNewest(e_, n)    ? NodeState::kNewest
                   : LastLevel(e_, n) == 0 ? NodeState::kThisLevel
                                           : NodeState::kEarlierLevel;
      had_absorbed_[l] = HasMark(e_, n, kAbsorbed);
      had_origin_[l] = Origin(e_.Info(n));
    }
    return consistent;
  }

  // What AddCell did, once it has; false (why_ says why) when it cannot be
  // told in the table's terms.
  bool After(CellOps* ops) {
    for (NodeId m = count_ + 1; m <= e_.pool.Count(); ++m) ops->made.push_back(Made(m));
    for (int8_t l = 0; l < p_.cycles; ++l) ops->before[l] = Changed(l);
    for (int32_t i = 0; i < kCornerEdges; ++i) {
      if (p_.post_cycle[i] < 0) continue;
      const OpRef after = Ref(LiveNodeOfEdge(e_, CornerEdge(row_, column_, i)));
      OpRef& a = ops->after[p_.post_cycle[i]];
      if (after.kind == OpRef::kNone || (a.kind != OpRef::kNone && !(a == after)))
        Untold("cycles after the cell without one node each");
      a = after;
    }
    return why_.empty();
  }

  const NodeState* states() const { return states_; }
  const std::string& why() const { return why_; }

 private:
  void Untold(const std::string& why) {
    if (why_.empty()) why_ = why;
  }

  OpRef Ref(NodeId m) {
    if (m == 0) return {};
    if (m > count_) return {OpRef::kMade, static_cast<int8_t>(m - count_ - 1)};
    for (int8_t l = 0; l < p_.cycles; ++l)
      if (before_[l] == m) return {OpRef::kBefore, l};
    Untold("a link to node " + std::to_string(m) + ", of no cycle at the cell");
    return {};
  }

  MadeOp Made(NodeId m) {
    const CycleNode& node = e_.Node(m);
    MadeOp op{Ref(node.pred_a), Ref(node.pred_b), Ref(node.succ_a), Ref(node.succ_b),
              node.dim, node.info != 0, HasMark(e_, m, kAbsorbed), -1, false};
    if (op.kept && !SideOf(row_, column_, Origin(e_.Info(m)), &op.side, &op.reverse))
      Untold("an origin on no side of the cell");
    return op;
  }

  BeforeOp Changed(int8_t l) {
    const NodeId m = before_[l];
    const CycleNode& node = e_.Node(m);
    BeforeOp op;
    op.succ_a = Ref(node.succ_a);
    op.succ_b = Ref(node.succ_b);
    op.dim = node.dim;
    // Superseded or ended within the level it was made at, it loses its record.
    const bool superseded = op.succ_a.kind != OpRef::kNone || op.succ_b.kind != OpRef::kNone;
    op.ended = !superseded && !HasMark(e_, m, kListed);
    const bool retired = node.info == 0;
    if (retired != ((superseded || op.ended) && states_[l] != NodeState::kEarlierLevel))
      Untold("a record lost otherwise than by a supersession within its level");
    // Changed in place: a fold, which marks the node (it may be marked
    // already). A retired node's mark is never read again.
    const bool moved = !retired && !(Origin(e_.Info(m)) == had_origin_[l]);
    op.absorbed = moved && HasMark(e_, m, kAbsorbed);
    if (moved && !SideOf(row_, column_, Origin(e_.Info(m)), &op.side, &op.reverse))
      Untold("an origin on no side of the cell");
    if (!retired && !had_absorbed_[l] && HasMark(e_, m, kAbsorbed) && !moved)
      Untold("marked in place, origin kept");
    return op;
  }

  const Engine& e_;
  const CellPicture& p_;
  const int32_t row_, column_;
  const NodeId count_;  // the nodes made before the cell
  NodeId before_[kCornerEdges] = {};
  NodeState states_[kCornerEdges] = {};
  bool had_absorbed_[kCornerEdges] = {};
  GridEdge had_origin_[kCornerEdges];
  std::string why_;
};

}  // namespace

bool LearnCells(const PlaneView& plane, CellTable* table, LearnStats* stats, int32_t last_level) {
  Engine e;
  BeginSweep(e, plane.width, plane.height, 0, 0);
  RankTrees trees(plane);
  bool ok = true;
  uint64_t k = 0;
  for (int32_t level = 1; level <= last_level; ++level) {
    e.current_level = level;
    for (; k < trees.pixels() && plane.pixels[trees.PixelAtRank(k)] == level - 1; ++k) {
      const uint64_t pixel = trees.PixelAtRank(k);
      const int32_t r = static_cast<int32_t>(pixel / plane.width),
                    c = static_cast<int32_t>(pixel % plane.width);
      ++stats->cells;
      const CellPicture picture = PictureOf(trees, pixel);
      CellWatch watch(e, picture, r, c);
      const bool consistent = watch.Before();
      AddCell(e, r, c);
      trees.Fill(pixel);
      CellOps ops;
      if (!consistent) {
        if (stats->inconsistent++ == 0) stats->first_inconsistent = Describe(plane, pixel);
        ok = false;
      } else if (!watch.After(&ops)) {
        if (stats->foreign++ == 0)
          stats->first_inconsistent = Describe(plane, pixel) + ": " + watch.why();
        ok = false;
      } else {
        const auto [it, added] = table->emplace(SignatureOf(picture, watch.states()), ops);
        if (!added && !(it->second == ops)) {
          if (stats->conflicts++ == 0)
            stats->first_conflict = Describe(plane, pixel) + "\n  seen: " +
                                    DescribeOps(it->second) + "\n  now:  " + DescribeOps(ops);
          ok = false;
        }
      }
    }
    LevelPass(e, level);
  }
  EndSweep(e);
  return ok;
}

void SyntheticPlane(std::mt19937& rng, int32_t kind, std::vector<uint8_t>* pixels,
                    int32_t* width, int32_t* height) {
  // rng() % n rather than the distributions, whose draws differ between
  // standard libraries: the same seed makes the same planes everywhere.
  const auto below = [&](uint32_t n) { return static_cast<int32_t>(rng() % n); };
  const auto chance = [&](int32_t percent) { return below(100) < percent; };
  if (kind == 0) {
    *width = 1 + below(14);
    *height = 1 + below(14);
    const int32_t values = 2 + below(11);
    pixels->resize(static_cast<size_t>(*width) * *height);
    for (auto& px : *pixels) px = static_cast<uint8_t>(below(values));
    return;
  }
  const int32_t w = 8 + below(24), h = 8 + below(24), values = 2 + below(20);
  const int32_t dark = below(100), same = below(100);
  *width = w;
  *height = h;
  pixels->resize(static_cast<size_t>(w) * h);
  std::vector<uint8_t>& px = *pixels;
  for (int32_t k = 0; k < w * h; ++k) {
    if (k % w != 0 && chance(same)) {
      px[k] = px[k - 1];
    } else if (k >= w && chance(same / 2)) {
      px[k] = px[k - w];
    } else {
      px[k] = static_cast<uint8_t>(chance(dark) ? 0 : 1 + below(values));
    }
  }
  if (kind == 1) return;
  // Frames of the lowest value around the plane: what lies within is in
  // holes, with components inside holes and holes inside those.
  const int32_t frames = 1 + below(3);
  const bool rings = chance(50);
  for (int32_t k = 0; k < w * h; ++k) {
    const int32_t r = k / w, c = k % w;
    const int32_t depth = std::min(std::min(r, c), std::min(h - 1 - r, w - 1 - c));
    if (depth < frames && (!rings || depth % 2 == 0)) px[k] = 0;
  }
}

CellTable GenerateCellTable(uint32_t seed, int32_t planes, LearnStats* stats) {
  std::mt19937 rng(seed);
  CellTable table;
  std::vector<uint8_t> pixels;
  int32_t w = 0, h = 0;
  for (int32_t i = 0; i < planes; ++i) {
    SyntheticPlane(rng, i % kSyntheticKinds, &pixels, &w, &h);
    LearnCells({pixels.data(), w, h}, &table, stats);
  }
  return table;
}

}  // namespace toposweep

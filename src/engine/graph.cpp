// The lineage graph filled from the serial engine, and a row's values at its
// levels.
#include "engine/graph.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "engine/engine.h"

namespace toposweep {
namespace {

// base + steps * step in wrapping 64-bit arithmetic, as repeated addition gives.
int64_t Stepped(int64_t base, int64_t steps, int64_t step) {
  return static_cast<int64_t>(static_cast<uint64_t>(base) +
                              static_cast<uint64_t>(steps) * static_cast<uint64_t>(step));
}

uint8_t MarksOf(const Engine& e, NodeId n) {
  const CycleNode& node = e.pool[n];
  uint8_t m = 0;
  if (node.state & kListed) m |= kRowListed;
  if (node.state & kLive) m |= kRowLive;
  if (node.state & kSmallArea) m |= kRowSmallArea;
  if (node.state & kAbsorbed) m |= kRowAbsorbed;
  if (node.pred_b != 0) m |= kRowSecondParent;
  return m;
}

// Where the export keeps, per node, its row and, for a node without a record,
// its kept list of rows (see Collapser): in tables beside a sweep that stays
// readable.
class SideTables {
 public:
  explicit SideTables(const Engine& e) : row_(size_t{e.pool.Count()} + 1, 0) {
    GraphRow rows = 0;
    for (NodeId n = 1; n <= e.pool.Count(); ++n) {
      if (e.pool[n].info != 0) row_[n] = ++rows;
    }
    rows_ = rows;
  }
  GraphRow Rows() const { return rows_; }
  GraphRow Row(NodeId n) const { return row_[n]; }
  void StartLists() {
    begin_.assign(row_.size(), 0);
    count_.assign(row_.size(), 0);
  }
  uint32_t& ListBegin(NodeId n) { return begin_[n]; }
  uint8_t& ListCount(NodeId n) { return count_[n]; }

 private:
  std::vector<GraphRow> row_;
  std::vector<uint32_t> begin_;
  std::vector<uint8_t> count_;
  GraphRow rows_ = 0;
};

// The same kept in the nodes of a sweep handed over, in the fields the export
// reads no more: the row in `forward`, a kept list in `info` (once the rows
// are out, a node has a record when it has a row) and `made`.
class InNodes {
 public:
  explicit InNodes(Engine& e) : e_(e) {
    for (NodeId n = 1; n <= e.pool.Count(); ++n) {
      e.pool[n].forward = e.pool[n].info != 0 ? ++rows_ : 0;
    }
  }
  GraphRow Rows() const { return rows_; }
  GraphRow Row(NodeId n) const { return e_.pool[n].forward; }
  void StartLists() {}
  uint32_t& ListBegin(NodeId n) { return e_.pool[n].info; }
  uint8_t& ListCount(NodeId n) { return e_.pool[n].made; }

 private:
  Engine& e_;
  GraphRow rows_ = 0;
};

// The rows of a node's dim that its links in one direction reach through
// nodes without a record of that dim, once per path. Links lead to strictly
// older (or newer) nodes, so every walk ends. A node without a record keeps
// the list it reaches when that is short, so that the many nodes leading
// into one long chain of retired nodes (a background that floods, say) do
// not each walk all of it.
template <class Map>
class Collapser {
 public:
  Collapser(const Engine& e, Map& map, bool forward) : e_(e), map_(map), forward_(forward) {
    const NodeId ids = e.pool.Count();
    map.StartLists();
    // The nodes a link names come first: newer ones forward (kept here,
    // newest first), older back (kept by the caller's pass, oldest first).
    for (NodeId k = 1; forward && k <= ids; ++k) {
      const NodeId t = ids + 1 - k;
      if (k + kAhead <= ids) {
        // Links lead far away in the pool: the nodes they name are fetched
        // while the ones before are kept. (A helper holding only prefetches
        // counts as free of effects and its calls are dropped.)
        const CycleNode& ahead = e.pool[forward ? t - kAhead : t + kAhead];
        __builtin_prefetch(&e.pool[forward ? ahead.succ_a : ahead.pred_a]);
        __builtin_prefetch(&e.pool[forward ? ahead.succ_b : ahead.pred_b]);
      }
      if (map.Row(t) == 0) Keep(t);
    }
  }

  static constexpr NodeId kAhead = 16;  // nodes fetched ahead of the walk

  // Appends n's list to *out.
  void Append(NodeId n, std::vector<GraphRow>* out) {
    const int8_t dim = e_.pool[n].dim;
    stack_.assign(1, n);
    while (!stack_.empty()) {
      const NodeId at = stack_.back();
      stack_.pop_back();
      for (NodeId r : Links(at)) {
        if (r == 0 || e_.pool[r].dim != dim) continue;
        if (const GraphRow row = map_.Row(r); row != 0) {
          out->push_back(row);
        } else if (const uint8_t count = map_.ListCount(r); count != kWalk) {
          const auto from = rows_.begin() + map_.ListBegin(r);
          out->insert(out->end(), from, from + count);
        } else {
          stack_.push_back(r);
        }
      }
    }
  }

 private:
  static constexpr uint8_t kWalk = UINT8_MAX;  // not kept: walked when met
  static constexpr size_t kKept = 4;

  std::array<NodeId, 2> Links(NodeId n) const {
    const CycleNode& node = e_.pool[n];
    return forward_ ? std::array<NodeId, 2>{node.succ_a, node.succ_b}
                    : std::array<NodeId, 2>{node.pred_a, node.pred_b};
  }

 public:
  // Keeps the list of node t, without a record, when its links' lists are
  // known and it is short. Its links were met before it: back, the caller
  // keeps each node so, in id order, before it appends a newer one.
  void Keep(NodeId t) {
    map_.ListCount(t) = kWalk;
    const int8_t dim = e_.pool[t].dim;
    GraphRow kept[2 * kKept];
    size_t count = 0;
    for (NodeId r : Links(t)) {
      if (r == 0 || e_.pool[r].dim != dim) continue;
      if (const GraphRow row = map_.Row(r); row != 0) {
        kept[count++] = row;
      } else if (const uint8_t n = map_.ListCount(r); n == kWalk) {
        return;
      } else {
        for (uint8_t i = 0; i < n; ++i) kept[count++] = rows_[map_.ListBegin(r) + i];
      }
      if (count > kKept) return;
    }
    if (rows_.size() + count > UINT32_MAX) return;
    map_.ListBegin(t) = static_cast<uint32_t>(rows_.size());
    map_.ListCount(t) = static_cast<uint8_t>(count);
    rows_.insert(rows_.end(), kept, kept + count);
  }

 private:
  const Engine& e_;
  Map& map_;
  const bool forward_;
  std::vector<GraphRow> rows_;
  std::vector<NodeId> stack_;
};

// Records in chunks of 2^kChunkShift: per chunk, the newest node whose record
// lies in it. Records are reused newest first, so a node's record lies near
// the records made with it and the chunks end nearly in order.
constexpr uint32_t kChunkShift = 14;
std::vector<NodeId> ChunkEnds(const Engine& e) {
  std::vector<NodeId> last((size_t{e.infos.Made()} >> kChunkShift) + 2, 0);
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    const InfoId i = e.pool[n].info;
    if (i != 0) last[i >> kChunkShift] = n;
  }
  return last;
}

// The rows' attributes, from the nodes and their records, each array written
// in row order into room reserved once, so that its pages come as rows reach
// them. With `release`, the records' pages go as soon as no later node reads
// them (see ChunkEnds), so the records shrink as the rows grow.
template <class Map>
void ExportRows(const Engine& e, const Map& map, LineageGraph* g, Engine* release) {
  const GraphRow rows = map.Rows();
  *g = LineageGraph{};
  LineageGraph::ForEachRowArray(*g, [&](auto& v) {
    v.reserve(size_t{rows} + 1);
    v.emplace_back();
  });
  g->one_level_rows = e.mode.literal;
  g->sweep_min_area = e.min_area;
  g->sweep_min_lifetime = e.min_lifetime;
  const std::vector<NodeId> chunk_end = release ? ChunkEnds(e) : std::vector<NodeId>{};
  size_t chunks_done = 0;
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    const CycleNode& node = e.pool[n];
    if (node.info == 0) continue;
    const CycleInfo& info = e.infos[node.info];
    assert(info.dim == node.dim && map.Row(n) == g->dim.size());
    g->dim.push_back(node.dim);
    g->first_level.push_back(static_cast<int16_t>(FirstLevel(e, n)));
    g->last_level.push_back(static_cast<int16_t>(LastLevel(e, n)));
    g->made_level.push_back(static_cast<int16_t>(MadeLevel(e, n)));
    g->birth_level.push_back(info.birth_level);
    // The literal steps keep one flag per node, read at its one level.
    g->flagged_from.push_back(e.mode.literal ? (HasMark(e, n, kSignificant) ? 1 : kNeverFlagged)
                                             : info.flagged_from);
    g->marks.push_back(MarksOf(e, n));
    g->area.push_back(info.area);
    g->moment_x.push_back(info.moment_x);
    g->moment_y.push_back(info.moment_y);
    g->sum_area.push_back(info.sum_area);
    g->sum_moment_x.push_back(info.sum_moment_x);
    g->sum_moment_y.push_back(info.sum_moment_y);
    g->length.push_back(info.length);
    g->corners.push_back(info.corners);
    g->origin.push_back(Origin(info));
    g->first_parent.push_back(map.Row(node.pred_a));
    g->continuation.push_back(map.Row(node.succ_b));
    g->aggregate.push_back(0);
    if (release && chunks_done < chunk_end.size() && chunk_end[chunks_done] <= n) {
      while (chunks_done < chunk_end.size() && chunk_end[chunks_done] <= n) ++chunks_done;
      release->infos.DiscardBelow(static_cast<InfoId>(chunks_done << kChunkShift));
    }
  }
}

// The rows' withdrawn flags and links, from the nodes alone. With `release`,
// the nodes' pages go as the forward pass leaves them behind: it reads only a
// node and newer ones.
template <class Map>
void ExportLinks(const Engine& e, Map& map, LineageGraph* g, Engine* release) {
  const NodeId ids = e.pool.Count();
  const GraphRow rows = map.Rows();
  if (!e.mode.literal) {
    for (const LevelNode& w : e.withdrawn) {
      if (map.Row(w.node) != 0) g->withdrawn.push_back({map.Row(w.node), w.level});
    }
    std::sort(g->withdrawn.begin(), g->withdrawn.end());
  }
  // One direction at a time, so that one table of kept lists is held; back
  // first, since it reads older nodes.
  for (bool forward : {false, true}) {
    Collapser<Map> collapse(e, map, forward);
    std::vector<GraphRow>& links = forward ? g->succs : g->preds;
    std::vector<uint64_t>& begin = forward ? g->succ_begin : g->pred_begin;
    begin.reserve(size_t{rows} + 2);
    begin.assign(2, 0);
    links.reserve(rows);
    for (NodeId n = 1; n <= ids; ++n) {
      if (n + Collapser<Map>::kAhead <= ids) {
        const CycleNode& ahead = e.pool[n + Collapser<Map>::kAhead];
        __builtin_prefetch(&e.pool[forward ? ahead.succ_a : ahead.pred_a]);
        __builtin_prefetch(&e.pool[forward ? ahead.succ_b : ahead.pred_b]);
      }
      if (map.Row(n) == 0) {
        if (!forward) collapse.Keep(n);
        continue;
      }
      collapse.Append(n, &links);
      begin.push_back(links.size());
      if (forward && release && (n & ((NodeId{1} << kChunkShift) - 1)) == 0) {
        release->pool.DiscardBelow(n);
      }
    }
    links.shrink_to_fit();
  }
}

}  // namespace

void ExportGraph(const Engine& e, LineageGraph* g) {
  SideTables map(e);
  ExportRows(e, map, g, nullptr);
  ExportLinks(e, map, g, nullptr);
}

void HandOverGraph(Engine& e, LineageGraph* g) {
  InNodes map(e);
  // Pools that stay for the next sweep keep their pages.
  Engine* release = e.keep_memory && e.keep_pools ? nullptr : &e;
  ExportRows(e, map, g, release);
  ReleaseRecords(e);
  ExportLinks(e, map, g, release);
  ReleaseNodes(e);
}

size_t GraphBytes(const LineageGraph& g) {
  size_t total = 0;
  auto add = [&](const auto& v) { total += v.capacity() * sizeof(v[0]); };
  LineageGraph::ForEachRowArray(g, add);
  add(g.pred_begin), add(g.succ_begin), add(g.preds), add(g.succs), add(g.withdrawn);
  add(g.totals);
  return total;
}

namespace {

// Hole aggregation reaches the levels on the current list: of a run whose
// last level went off it, every level but the last.
const HoleAggregate* AggregatedHole(const LineageGraph& g, const GraphAt& at) {
  const uint32_t a = g.aggregate[at.row];
  if (a == 0 || !g.Has(at.row, kRowAggregated) || g.dim[at.row] != kHoleDim) return nullptr;
  if (!ListedAt(g, at) && at.level != g.first_level[at.row]) return nullptr;
  return &g.totals[a - 1];
}

}  // namespace

GraphSums SumsAt(const LineageGraph& g, const GraphAt& at) {
  const GraphRow r = at.row;
  if (const HoleAggregate* a = AggregatedHole(g, at)) {
    // Each earlier level adds its own area to the next one's aggregate.
    const int64_t steps = int64_t{a->last_level} - at.level;
    return {Stepped(a->area, steps, g.area[r]), Stepped(a->moment_x, steps, g.moment_x[r]),
            Stepped(a->moment_y, steps, g.moment_y[r])};
  }
  // One step per level end from the level the row was made at on.
  int64_t steps = at.level == 0 ? 0 : int64_t{at.level} - g.made_level[r] + 1;
  if (g.dim[r] == kComponentDim) steps = -steps;
  return {Stepped(g.sum_area[r], steps, g.area[r]), Stepped(g.sum_moment_x[r], steps, g.moment_x[r]),
          Stepped(g.sum_moment_y[r], steps, g.moment_y[r])};
}

int32_t PeakAt(const LineageGraph& g, const GraphAt& at) {
  if (const HoleAggregate* a = AggregatedHole(g, at)) return a->peak_level;
  // A row's peak is the level it was made at; the literal steps make the
  // node of each later level of a run at that level.
  return at.level > g.first_level[at.row] ? at.level : g.made_level[at.row];
}

bool FlagAt(const LineageGraph& g, const GraphAt& at) {
  if (at.level == 0 || at.level < g.flagged_from[at.row]) return false;
  return !std::binary_search(g.withdrawn.begin(), g.withdrawn.end(), at);
}

ListPlace ListPlaceOf(const LineageGraph& g, const GraphAt& at) {
  // The literal steps make a node for every level, in list order.
  if (g.one_level_rows) return {0, 0, 0, at.row};
  const int32_t first = g.first_level[at.row];
  if (at.level == first) return {at.level, 0, 0, at.row};
  // A run's first level is L: it is continued from the pass of L + 1 on (a
  // run made at level 1 from that of level 1).
  const int32_t a = at.level - 1 - first;
  if (a % 2 == 1) return {at.level, 1, a, at.row};
  return {at.level, 2, -a, -static_cast<int64_t>(at.row)};
}

GraphView ViewAt(const LineageGraph& g, const GraphAt& at) {
  const GraphRow r = at.row;
  const GraphSums sums = SumsAt(g, at);
  return {g.dim[r],       g.birth_level[r], at.level,       g.length[r],
          g.corners[r],   PeakAt(g, at),    g.area[r],      g.moment_x[r],
          g.moment_y[r],  sums.area,        sums.moment_x,  sums.moment_y};
}

}  // namespace toposweep

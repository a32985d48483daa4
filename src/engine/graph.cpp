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

// The rows of a node's dim that its links in one direction reach through
// nodes without a record of that dim, once per path. Links lead to strictly
// older (or newer) nodes, so every walk ends. A node without a record keeps
// the list it reaches when that is short, so that the many nodes leading
// into one long chain of retired nodes (a background that floods, say) do
// not each walk all of it.
class Collapser {
 public:
  Collapser(const Engine& e, const std::vector<GraphRow>& row_of, bool forward)
      : e_(e), row_of_(row_of), forward_(forward) {
    const NodeId ids = e.pool.Count();
    begin_.assign(size_t{ids} + 1, 0);
    count_.assign(size_t{ids} + 1, kWalk);
    // The nodes a link names come first: newer ones forward, older back.
    for (NodeId k = 1; k <= ids; ++k) {
      const NodeId t = forward ? ids + 1 - k : k;
      if (e.pool[t].info == 0) Keep(t);
    }
  }

  // Appends n's list to *out.
  void Append(NodeId n, std::vector<GraphRow>* out) {
    const int8_t dim = e_.pool[n].dim;
    stack_.assign(1, n);
    while (!stack_.empty()) {
      const NodeId at = stack_.back();
      stack_.pop_back();
      for (NodeId r : Links(at)) {
        if (r == 0 || e_.pool[r].dim != dim) continue;
        if (e_.pool[r].info != 0) {
          out->push_back(row_of_[r]);
        } else if (count_[r] != kWalk) {
          out->insert(out->end(), rows_.begin() + begin_[r], rows_.begin() + begin_[r] + count_[r]);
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

  // Keeps the list of node t, without a record, when its links' lists are
  // known and it is short.
  void Keep(NodeId t) {
    const int8_t dim = e_.pool[t].dim;
    GraphRow kept[2 * kKept];
    size_t count = 0;
    for (NodeId r : Links(t)) {
      if (r == 0 || e_.pool[r].dim != dim) continue;
      if (e_.pool[r].info != 0) {
        kept[count++] = row_of_[r];
      } else if (count_[r] == kWalk) {
        return;
      } else {
        for (uint8_t i = 0; i < count_[r]; ++i) kept[count++] = rows_[begin_[r] + i];
      }
      if (count > kKept) return;
    }
    if (rows_.size() + count > UINT32_MAX) return;
    begin_[t] = static_cast<uint32_t>(rows_.size());
    count_[t] = static_cast<uint8_t>(count);
    rows_.insert(rows_.end(), kept, kept + count);
  }

  const Engine& e_;
  const std::vector<GraphRow>& row_of_;
  const bool forward_;
  std::vector<uint32_t> begin_;  // per node id, where its kept list starts in rows_
  std::vector<uint8_t> count_;   // its length, or kWalk
  std::vector<GraphRow> rows_;
  std::vector<NodeId> stack_;
};

}  // namespace

namespace {

// Every node with a record gets a row, in id order: node n's row, 0 for none.
std::vector<GraphRow> RowsOf(const Engine& e) {
  std::vector<GraphRow> row_of(size_t{e.pool.Count()} + 1, 0);
  GraphRow rows = 0;
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    if (e.pool[n].info != 0) row_of[n] = ++rows;
  }
  return row_of;
}

// The rows' attributes, from the nodes and their records.
void ExportRows(const Engine& e, const std::vector<GraphRow>& row_of, GraphRow rows,
                LineageGraph* g) {
  *g = LineageGraph{};
  LineageGraph::ForEachRowArray(*g, [&](auto& v) { v.assign(size_t{rows} + 1, {}); });
  g->one_level_rows = e.mode.literal;
  g->sweep_min_area = e.min_area;
  g->sweep_min_lifetime = e.min_lifetime;
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    const GraphRow r = row_of[n];
    if (r == 0) continue;
    const CycleNode& node = e.pool[n];
    const CycleInfo& info = e.infos[node.info];
    assert(info.dim == node.dim);
    g->dim[r] = node.dim;
    g->first_level[r] = static_cast<int16_t>(FirstLevel(e, n));
    g->last_level[r] = static_cast<int16_t>(LastLevel(e, n));
    g->made_level[r] = static_cast<int16_t>(MadeLevel(e, n));
    g->birth_level[r] = info.birth_level;
    // The literal steps keep one flag per node, read at its one level.
    g->flagged_from[r] = e.mode.literal ? (HasMark(e, n, kSignificant) ? 1 : kNeverFlagged)
                                        : info.flagged_from;
    g->marks[r] = MarksOf(e, n);
    g->area[r] = info.area;
    g->moment_x[r] = info.moment_x;
    g->moment_y[r] = info.moment_y;
    g->sum_area[r] = info.sum_area;
    g->sum_moment_x[r] = info.sum_moment_x;
    g->sum_moment_y[r] = info.sum_moment_y;
    g->length[r] = info.length;
    g->corners[r] = info.corners;
    g->origin[r] = Origin(info);
    g->first_parent[r] = row_of[node.pred_a];
    g->continuation[r] = row_of[node.succ_b];
  }
}

// The rows' links and withdrawn flags, from the nodes alone.
void ExportLinks(const Engine& e, const std::vector<GraphRow>& row_of, GraphRow rows,
                 LineageGraph* g) {
  const NodeId ids = e.pool.Count();
  g->pred_begin.assign(size_t{rows} + 2, 0);
  g->succ_begin.assign(size_t{rows} + 2, 0);
  // One direction at a time, so that one table of kept lists is held.
  for (bool forward : {false, true}) {
    Collapser collapse(e, row_of, forward);
    std::vector<GraphRow>& links = forward ? g->succs : g->preds;
    std::vector<uint64_t>& begin = forward ? g->succ_begin : g->pred_begin;
    for (NodeId n = 1; n <= ids; ++n) {
      if (row_of[n] == 0) continue;
      collapse.Append(n, &links);
      begin[row_of[n] + 1] = links.size();
    }
    links.shrink_to_fit();
  }
  if (!e.mode.literal) {
    for (const LevelNode& w : e.withdrawn) {
      if (row_of[w.node] != 0) g->withdrawn.push_back({row_of[w.node], w.level});
    }
    std::sort(g->withdrawn.begin(), g->withdrawn.end());
  }
}

GraphRow RowCount(const std::vector<GraphRow>& row_of) {
  return *std::max_element(row_of.begin(), row_of.end());
}

}  // namespace

void ExportGraph(const Engine& e, LineageGraph* g) {
  const std::vector<GraphRow> row_of = RowsOf(e);
  const GraphRow rows = RowCount(row_of);
  ExportRows(e, row_of, rows, g);
  ExportLinks(e, row_of, rows, g);
}

void HandOverGraph(Engine& e, LineageGraph* g) {
  const std::vector<GraphRow> row_of = RowsOf(e);
  const GraphRow rows = RowCount(row_of);
  ExportRows(e, row_of, rows, g);
  ReleaseRecords(e);
  ExportLinks(e, row_of, rows, g);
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

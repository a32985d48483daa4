// The lineage graph: what the objects stage reads of a sweep, as flat arrays
// handed over once. One row per recorded node (a node with a record), rows in
// the order the nodes were made; every attribute the selection, hole
// aggregation, anchors and lineage walks read; the links collapsed through
// the nodes without a record. Nothing in it names the engine that filled it.
#pragma once

#include <compare>
#include <cstdint>
#include <vector>

#include "engine/records.h"

namespace toposweep {

struct Engine;

// Rows are numbered from 1 in the order their nodes were made; 0 is none.
using GraphRow = uint32_t;

// A row at one of the levels it stands for ({0, 0}: none).
struct GraphAt {
  GraphRow row = 0;
  int32_t level = 0;
  friend bool operator==(const GraphAt&, const GraphAt&) = default;
  friend auto operator<=>(const GraphAt&, const GraphAt&) = default;
};

// Marks of a row (LineageGraph::marks).
enum GraphMark : uint8_t {
  kRowListed = 1 << 0,      // its last level is on the current list
  kRowLive = 1 << 1,        // live when the sweep ended
  kRowSmallArea = 1 << 2,   // |area| below the sweep's min_area, as the level pass found
  kRowAbsorbed = 1 << 3,    // took over the operations after it within its first level
  kRowAggregated = 1 << 4,  // hole aggregation done
  kRowSecondParent = 1 << 5,  // its node had a second parent (a split's or a merge's)
};

// A row's place in the current list at one of its levels, ascending. Ordered
// by level; within a level, the rows its cells made (by row), then the runs
// the level pass continued: at its a-th continuation a run has been reversed
// a times behind the runs continued before it, so odd a come first (by a,
// then row) and even a after them (by a and row, both descending).
struct ListPlace {
  int32_t level = 0;
  int32_t group = 0;  // 0 made in the level, 1 odd continuation, 2 even continuation
  int32_t turn = 0;   // a, negated for even a
  int64_t row = 0;    // negated for even a
  friend bool operator==(const ListPlace&, const ListPlace&) = default;
  friend auto operator<=>(const ListPlace&, const ListPlace&) = default;
};

struct GraphSums {
  int64_t area = 0, moment_x = 0, moment_y = 0;
};

// Everything the result files hold of a row at one of its levels.
struct GraphView {
  int32_t dim, birth_level, last_level, length, corners, peak_level;
  int64_t area, moment_x, moment_y;
  int64_t sum_area, sum_moment_x, sum_moment_y;
};

struct LineageGraph {
  // Per row, index 0 unused. Levels run 0 to 256: a row stands for the
  // levels first_level..last_level (one level when one_level_rows).
  std::vector<int8_t> dim;  // a CycleDim
  std::vector<int16_t> first_level, last_level, made_level, birth_level;
  // With the sweep's flags: the first level the row is flagged at.
  std::vector<int16_t> flagged_from;
  std::vector<uint8_t> marks;  // GraphMark bits
  std::vector<int64_t> area, moment_x, moment_y;
  // The sums the row was made with, at its made level (see SumsAt).
  std::vector<int64_t> sum_area, sum_moment_x, sum_moment_y;
  std::vector<int32_t> length, corners;
  std::vector<GridEdge> origin;  // the grid element the row's first node was made for
  // The rows the node's first parent and its continuation name, when those
  // keep a record (0 otherwise): the anchor walk's steps.
  std::vector<GraphRow> first_parent, continuation;
  // Per row, its relatives one step back (preds) and forward (succs): the
  // rows of its own dim its links reach through nodes without a record of
  // that dim, once per path, in rows [begin[r], begin[r + 1]).
  std::vector<uint64_t> pred_begin, succ_begin;
  std::vector<GraphRow> preds, succs;
  // With the sweep's flags: the row levels from flagged_from on at which the
  // flag was withdrawn, sorted.
  std::vector<GraphAt> withdrawn;
  // Per row, 1 + its index in `totals` once hole aggregation gave it one, else
  // 0; the sums and peak it found for a hole row at its last level.
  std::vector<uint32_t> aggregate;
  std::vector<HoleAggregate> totals;
  // Graph-wide: rows stand for one level each (the literal steps), and the
  // sweep's thresholds, which its marks and flags follow.
  bool one_level_rows = false;
  int32_t sweep_min_area = 0, sweep_min_lifetime = 0;

  // Number of rows (rows are 1..Rows()).
  GraphRow Rows() const { return static_cast<GraphRow>(dim.size() - 1); }
  // Calls f(array) for every array with one entry per row: the one list of them.
  template <class Graph, class F>
  static void ForEachRowArray(Graph& g, F&& f) {
    f(g.dim), f(g.first_level), f(g.last_level), f(g.made_level), f(g.birth_level);
    f(g.flagged_from), f(g.marks), f(g.area), f(g.moment_x), f(g.moment_y), f(g.sum_area);
    f(g.sum_moment_x), f(g.sum_moment_y), f(g.length), f(g.corners), f(g.origin);
    f(g.first_parent), f(g.continuation), f(g.aggregate);
  }
  bool Has(GraphRow r, uint8_t mark) const { return (marks[r] & mark) != 0; }
};

// Fills *g from an engine after its sweep: every node with a record becomes
// a row, in id order (the order of canonical node keys), not yet aggregated
// (see AggregateHoles). Throws std::bad_alloc when memory runs out; an empty
// engine gives no rows (Rows() == 0).
void ExportGraph(const Engine& e, LineageGraph* g);

// ExportGraph as an analysis hands the graph over: the engine's records are
// released once the rows hold them and its nodes once the links do (see
// ReleaseRecords), so that the engine and the whole graph are never held
// together; pools that go give their pages back as the export passes them.
// The nodes serve as the export's scratch: nothing reads them afterwards.
// Throws std::bad_alloc when memory runs out.
void HandOverGraph(Engine& e, LineageGraph* g);

// Bytes the graph's arrays hold.
size_t GraphBytes(const LineageGraph& g);

// --- a row's levels ---
inline int32_t FirstLevel(const LineageGraph& g, GraphRow r) { return g.first_level[r]; }
inline int32_t LastLevel(const LineageGraph& g, GraphRow r) { return g.last_level[r]; }
inline GraphAt AtFirst(const LineageGraph& g, GraphRow r) { return {r, g.first_level[r]}; }
inline GraphAt AtLast(const LineageGraph& g, GraphRow r) { return {r, g.last_level[r]}; }
// True when a row at one of its levels is on the current list: every level
// but the last is, the last while the row is listed.
inline bool ListedAt(const LineageGraph& g, const GraphAt& at) {
  return g.Has(at.row, kRowListed) || at.level < g.last_level[at.row];
}
// The newest level at which row r is on the current list, or -1 for none.
inline int32_t LastListedLevel(const LineageGraph& g, GraphRow r) {
  const int32_t last = g.last_level[r];
  if (g.Has(r, kRowListed)) return last;
  return last > g.first_level[r] ? last - 1 : -1;
}
// Whether a row at a level took over the operations after it: only at its first level.
inline bool AbsorbedAt(const LineageGraph& g, const GraphAt& at) {
  return g.Has(at.row, kRowAbsorbed) && at.level == g.first_level[at.row];
}

// --- values at a level ---
// The area and moment sums of a row at one of its levels: its made sums
// stepped by the area per level lived through (subtracted for components),
// or after hole aggregation the totals stepped back to that level. Wraps
// like the running sums it stands for.
GraphSums SumsAt(const LineageGraph& g, const GraphAt& at);
// The peak level of a row at one of its levels.
int32_t PeakAt(const LineageGraph& g, const GraphAt& at);
// The significance flag of a row at a level as the sweep left it: none at level 0.
bool FlagAt(const LineageGraph& g, const GraphAt& at);
// The place of a row at a level in the current list.
ListPlace ListPlaceOf(const LineageGraph& g, const GraphAt& at);
// Everything the result files hold of a row at a level.
GraphView ViewAt(const LineageGraph& g, const GraphAt& at);

// --- links ---
// A row at a level's relatives one step back (or forward) in the levels:
// within its run the run's level before (after) it; at the run's end the
// rows of its dim its links reach through nodes without a record, each at
// the level the link meets (a predecessor's last, a successor's first),
// once per path. Calls visit(GraphAt) for each.
template <class Visit>
void ForEachRelative(const LineageGraph& g, const GraphAt& at, bool forward, Visit&& visit) {
  if (forward ? at.level < g.last_level[at.row] : at.level > g.first_level[at.row]) {
    visit(GraphAt{at.row, forward ? at.level + 1 : at.level - 1});
    return;
  }
  const std::vector<uint64_t>& begin = forward ? g.succ_begin : g.pred_begin;
  const std::vector<GraphRow>& rows = forward ? g.succs : g.preds;
  for (uint64_t i = begin[at.row]; i < begin[at.row + 1]; ++i) {
    visit(forward ? AtFirst(g, rows[i]) : AtLast(g, rows[i]));
  }
}

}  // namespace toposweep

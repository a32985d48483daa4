// The topology engine's state and operations. One Engine holds everything an
// analysis needs between calls: the node pool, the current list, the counters
// and the trace level.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "diag/trace.h"
#include "engine/records.h"

namespace toposweep {

// How the engine takes its steps: fixed when a sweep begins (see ModeFor) and
// never changed by the trace, which only observes.
struct EngineMode {
  // The literal steps: a node for every vertex, a record for every node, a
  // node for every cycle at every level end it lives through, the walk of a
  // split's first cycle, nothing folded. Otherwise the shortcuts that leave
  // the same results: lone vertices, one node for a cycle across the levels
  // it lives through unchanged (a run), operations folded into the newest
  // node, the shorter walk.
  bool literal = false;
  // Lookups point the entries and nodes they pass at the live node they
  // reach, and the nesting scan may walk the significant cycles instead of
  // looking up every boundary edge.
  bool shorten_lookups = true;
  // The level pass flags the significant live nodes and the nesting scan
  // withdraws redundant flags. Off only when nothing reads the flags (see
  // Engine::flags_refiltered) and no trace can show the scan's lookups; the
  // counts never depend on them.
  bool significance_flags = true;
  // The nesting scan looks up every boundary edge of every row, as the
  // literal steps do, even where no flag is left to withdraw: only where the
  // trace shows each lookup, as nothing else can tell.
  bool every_lookup = false;
};

// The mode for a trace level: the trace from level 2 on shows the literal
// steps, and from level 6 on the entries every lookup starts from; the
// significance flags are kept unless nothing reads them (flags_refiltered)
// and no trace shows the steps that keep them.
inline EngineMode ModeFor(int32_t verbosity, bool flags_refiltered = false) {
  const bool literal = verbosity >= 2;
  return {literal, verbosity < 6, literal || !flags_refiltered, verbosity >= 6};
}

// Where an analysis reports its progress, for a caller that shows it: the
// stage (a ts_stage) and the part of it done, on the analysing thread.
// Observes only.
struct ProgressHook {
  void (*report)(void* user, int32_t stage, double done) = nullptr;
  void* user = nullptr;
  void operator()(int32_t stage, double done) const {
    if (report) report(user, stage, done);
  }
};
inline constexpr int32_t kSweepStage = 1, kSelectStage = 2, kContoursStage = 3;

struct Engine {
  BlockPool<CycleNode> pool;
  InfoPool infos;
  // When set, the pools, the edge table and the other work tables keep their
  // memory from one sweep to the next (an analyser that serves many images);
  // otherwise each sweep starts from nothing and ends by releasing its tables.
  bool keep_memory = false;
  // With keep_memory: whether the node pools stay too once the lineage graph
  // holds them. Off, the pools go at the hand-over, so that the graph and the
  // pools are never held together (the host call, whose ceiling is one
  // analysis's peak).
  bool keep_pools = true;

  int32_t grid_width = 0;   // W, pixels per row
  int32_t grid_height = 0;  // H, rows
  int32_t current_level = 0;
  // The level whose level pass was the last one done.
  int32_t passed_level = 0;

  EngineMode mode;  // set by BeginSweep
  // Set by the caller before a sweep when the objects stage filters every
  // node it reads anew, so that no flag the sweep leaves is ever read.
  bool flags_refiltered = false;

  // Node per grid element: per vertex the edges up, left, right and down,
  // and between left and right a slot for the vertex itself in the literal
  // mode, which makes vertex nodes (vertex_slot). Allocated by the sweep and
  // released when it ends.
  LargeTable<NodeId> edge_table;
  bool vertex_slot = true;

  // Per row, one bit per vertical grid line c = 0..W: set when exactly one of
  // the pixels (r, c - 1) and (r, c) is filled, i.e. the left side of pixel
  // (r, c) is a boundary edge. Lets the nesting scan visit only boundaries.
  std::vector<uint64_t> row_bits;
  size_t row_words = 0;
  int64_t vertical_boundaries = 0;  // bits set in row_bits
  // Summed lengths of the live nodes flagged significant at the last level
  // pass, and the nesting scan's scratch: their vertical boundary edges, as
  // (row-major position * 2 + stepping in, node).
  uint64_t significant_length = 0;
  std::vector<std::pair<uint64_t, NodeId>> crossings;
  // Scratch of a split's walk: the entries of the second cycle's edges.
  std::vector<NodeId*> walk_slots;

  int32_t b0 = 0, b1 = 0;
  int32_t significant_count[2] = {0, 0};
  // The current list's size by dim at the last level pass, for the trace: in
  // the literal mode, where the trace shows it, a node per level lived.
  int32_t current_count[2] = {0, 0};

  // Thresholds of the significance test. Its roundness and volume thresholds
  // are 0 in every sweep: the shape test allows what ShapeAllowance gives,
  // and every volume passes.
  int32_t min_area = 0, min_lifetime = 0;
  double shape_allowance = 0;  // ShapeAllowance of the thresholds, set by the sweep

  // Nodes join both lists at the head as they are made, so both lists run in
  // descending id order. The current list is therefore every node marked
  // listed, found by id (see CurrentListHead). In the literal mode the live
  // nodes are kept here in ascending id order, with entries superseded since
  // the last level pass skipped by the flag and dropped by the pass or by
  // CompactLive; otherwise no list of them is kept, and `fresh` holds the
  // nodes made since the last level pass.
  std::vector<NodeId> live;
  std::vector<NodeId> fresh;  // nodes made since the last FlushFresh, oldest first
  // Outside the literal mode, by level, the live nodes that pass the
  // significance test from that level on, to be counted or flagged then.
  std::vector<std::vector<NodeId>> due;
  // Outside the literal mode, with the significance flags kept: the live
  // nodes flagged at the last level pass (superseded ones dropped at the
  // next), and the levels at which the nesting scan withdrew a node's flag,
  // sorted when the sweep ends (see FlagAt).
  std::vector<NodeId> flagged_live;
  std::vector<LevelNode> withdrawn;
  std::vector<NodeId> pass_kept, pass_next;  // level pass scratch
  size_t live_compact_at = 0;                // live size that triggers CompactLive
  // The current list's size by dim (index 2 for undetermined).
  int64_t list_dim_count[3] = {0, 0, 0};
  int64_t live_significant = 0;  // live nodes flagged significant at the last level pass

  // Cell insertion in progress, and whether its split that closed the cell's
  // own square made no node for it (AddCell retires that cycle at once).
  bool adding_cell = false;
  bool interior_unmade = false;

  // Nodes made and records live when the last sweep ended (see ReleaseRecords).
  uint64_t swept_nodes = 0, swept_records = 0;

  Trace trace;
  ProgressHook progress;

  CycleNode& Node(NodeId id) { return pool[id]; }
  CycleInfo& Info(NodeId id) { return infos[pool[id].info]; }
  const CycleNode& Node(NodeId id) const { return pool[id]; }
  const CycleInfo& Info(NodeId id) const { return infos[pool[id].info]; }
};

// --- grid ---
// Stands for a vertex that has no edges yet, when no node is made for it
// (outside the literal mode). Never a node id.
constexpr NodeId kLoneVertex = UINT32_MAX;
// Edge-table entry of a side of the cell being added whose square cycle got
// no node; AddCell clears it before anything looks it up.
constexpr NodeId kUnmadeInterior = UINT32_MAX - 1;

// Where the entries of vertex (x, y) start in the edge table.
inline size_t VertexKey(const Engine& e, int32_t x, int32_t y) {
  const size_t vertex =
      static_cast<size_t>(x) * (static_cast<size_t>(e.grid_width) + 1) + static_cast<size_t>(y);
  return vertex * (e.vertex_slot ? 5 : 4);
}
// The place of the edge (dx, dy) among its start vertex's entries; the
// vertex itself, (0, 0), has one only with vertex_slot.
inline size_t DirectionSlot(const Engine& e, int32_t dx, int32_t dy) {
  const size_t slot = static_cast<size_t>(2 * dx + dy + 2);  // 0 up, 1 left, 3 right, 4 down
  return e.vertex_slot ? slot : slot - (slot > 2);
}
// Index of a grid element in the edge table.
inline size_t EdgeKey(const Engine& e, GridEdge edge) {
  return VertexKey(e, edge.x, edge.y) + DirectionSlot(e, edge.dx, edge.dy);
}
inline bool IsVertex(GridEdge edge) {
  return edge.dx == 0 && edge.dy == 0;
}
// True when some edge of the table starts at vertex (x, y).
inline bool HasEdges(Engine& e, int32_t x, int32_t y) {
  const NodeId* slots = &e.edge_table[VertexKey(e, x, y)];
  return (slots[DirectionSlot(e, -1, 0)] | slots[DirectionSlot(e, 0, -1)] |
          slots[DirectionSlot(e, 0, 1)] | slots[DirectionSlot(e, 1, 0)]) != 0;
}
inline NodeId& EdgeSlot(Engine& e, GridEdge edge) {
  return e.edge_table[EdgeKey(e, edge)];
}

// --- pool ---
NodeId NewPoolNode(Engine& e);
// Empties the pools for a grid of `pixels` pixels: new blocks take huge
// pages from kHugePagePixels on, and the blocks of the last sweep stay when
// e.keep_memory is set.
constexpr uint64_t kHugePagePixels = uint64_t{1} << 20;
void ResetNodePool(Engine& e, uint64_t pixels);

// --- per-node values ---
inline int32_t LastLevel(const Engine& e, NodeId n) {
  return e.pool[n].state & kLevelMask;
}
inline void SetLastLevel(Engine& e, NodeId n, int32_t level) {
  uint16_t& state = e.pool[n].state;
  state =
      static_cast<uint16_t>((state & ~kLevelMask) | (static_cast<uint32_t>(level) & kLevelMask));
}
// The level a node was made at (1 to 256): also its peak level, before hole
// aggregation.
inline int32_t MadeLevel(const Engine& e, NodeId n) {
  return e.pool[n].made + 1;
}
inline void SetMadeLevel(Engine& e, NodeId n, int32_t level) {
  assert(level >= 1 && level <= 256);
  e.pool[n].made = static_cast<uint8_t>(level - 1);
}
inline bool HasMark(const Engine& e, NodeId n, uint16_t mark) {
  return (e.pool[n].state & mark) != 0;
}
inline void SetMark(Engine& e, NodeId n, uint16_t mark, bool on) {
  uint16_t& state = e.pool[n].state;
  state = static_cast<uint16_t>(on ? state | mark : state & ~mark);
}

struct NodeSums {
  int64_t area, moment_x, moment_y;
};
// The area and moment sums of a node at one of its levels: the record's sums
// stepped by the area per level lived through (subtracted for components),
// before hole aggregation (which the lineage graph does). Wraps like the
// running sums it stands for.
NodeSums SumsAt(const Engine& e, const LevelNode& at);
// The peak level of a node at one of its levels, before hole aggregation.
int32_t PeakAt(const Engine& e, const LevelNode& at);
// Sets a live node's sums at its last level; only for a node whose record is its own.
void SetSums(Engine& e, NodeId n, const NodeSums& sums);

// Everything the objects stage reads of a node at one of its levels.
NodeView ViewLevel(const Engine& e, const LevelNode& at);

// --- a node's levels ---
// The first level a node with a record stands for. In the literal mode a
// node stands for one level, its last. Outside it, for the levels from the
// one it was made at to its last; a node made at level 1 stands for level 0
// as well, as the level pass of level 1 continues every node, like the
// literal engine, which leaves the nodes of level 1 with no level lived through.
inline int32_t FirstLevel(const Engine& e, NodeId n) {
  if (e.mode.literal) return LastLevel(e, n);
  const int32_t made = MadeLevel(e, n);
  return made == 1 ? 0 : made;
}
// True when a node at one of its levels is on the current list: every level
// of a run but its last is; the last is while the node is listed (a cell
// that fills a lived hole takes it off).
inline bool ListedAt(const Engine& e, const LevelNode& at) {
  const CycleNode& node = e.pool[at.node];
  return node.info != 0 &&
         ((node.state & kListed) != 0 || at.level < static_cast<int32_t>(node.state & kLevelMask));
}
// The newest level at which node n is on the current list, or -1 for none.
inline int32_t LastListedLevel(const Engine& e, NodeId n) {
  if (e.pool[n].info == 0) return -1;
  const int32_t last = LastLevel(e, n);
  if (HasMark(e, n, kListed)) return last;
  return last > FirstLevel(e, n) ? last - 1 : -1;
}
// The node at its last level (0 for a node without a record: only its links count).
inline LevelNode AtLast(const Engine& e, NodeId n) {
  return {n, e.Node(n).info != 0 ? LastLevel(e, n) : 0};
}
// The node at its first level (likewise).
inline LevelNode AtFirst(const Engine& e, NodeId n) {
  return {n, e.Node(n).info != 0 ? FirstLevel(e, n) : 0};
}
// The lineage links of a node at a level, each a node at a level ({0, 0} for
// none): within a run, the same node a level before (pred_a) or after
// (succ_b); at its ends, the nodes its own links name.
LevelNode PredA(const Engine& e, const LevelNode& at);
LevelNode PredB(const Engine& e, const LevelNode& at);
LevelNode SuccA(const Engine& e, const LevelNode& at);
LevelNode SuccB(const Engine& e, const LevelNode& at);
// The significance flag of a node at a level as the level pass and the
// nesting scan left it: none at level 0, which no pass tests. Outside the
// literal mode a node is flagged from the level in its record on, but at the
// levels where the scan withdrew the flag.
bool FlagAt(const Engine& e, const LevelNode& at);
// Whether a node at a level took over the operations after it (kAbsorbed):
// only at its first level.
inline bool AbsorbedAt(const Engine& e, const LevelNode& at) {
  return HasMark(e, at.node, kAbsorbed) && at.level == FirstLevel(e, at.node);
}
// The place of a node at a level in the current list, as an ascending key:
// the id the literal engine gives the node it makes for that level. In the
// literal mode that is the node's own id. Otherwise nodes are made in the
// same order, and a run's level after its first is placed where the level
// pass would have made its node: the pass runs down the live nodes, newest
// first, so at each level the continued runs come in the reverse order of
// the level before, after the nodes made within the level.
uint64_t ListKey(const Engine& e, const LevelNode& at);
// ListKey's order but for the node itself: a node at `level` whose first
// level is `first` sorts by these fields, then by its id, ascending in groups
// 0 and 1 and descending in group 2. Any other numbering of the nodes that
// sorts as their ids do gives the same order in its place.
struct ListSlot {
  int32_t level = 0;
  int32_t group = 0;  // 0: the level is the first; 1: an odd continuation; 2: an even one
  int32_t turn = 0;   // the continuation a in group 1, 255 - a in group 2 (see ListKey)
  friend auto operator<=>(const ListSlot&, const ListSlot&) = default;
};
ListSlot ListSlotAt(int32_t level, int32_t first);

// --- the current list and the live nodes ---
inline bool OnCurrentList(const Engine& e, NodeId n) {
  const CycleNode& node = e.pool[n];
  return node.info != 0 && (node.state & kListed) != 0;
}
inline bool IsLive(const Engine& e, NodeId n) {
  const CycleNode& node = e.pool[n];
  return node.info != 0 && (node.state & kLive) != 0;
}
// The last level end a node lived through, 0 for none. Outside the literal
// mode a live node keeps the level of its first level end until it is
// superseded or the sweep ends, when it gets its last; in the meantime its
// last is the last level pass's.
inline int32_t LiveLastLevel(const Engine& e, NodeId n) {
  const int32_t level = LastLevel(e, n);
  return level != 0 && IsLive(e, n) ? e.passed_level : level;
}
// The sums of a node at its last level: a live node's running sums.
inline NodeSums SumsOf(const Engine& e, NodeId n) {
  return SumsAt(e, {n, LiveLastLevel(e, n)});
}
// The node after n on the current list (the next older listed node), or 0.
inline NodeId NextOnCurrentList(const Engine& e, NodeId n) {
  while (n > 1) {
    if (OnCurrentList(e, --n)) return n;
  }
  return 0;
}
// Starts fetching the record of node n into the cache. Records are shared
// along chains of continuations, so scans over nodes meet them scattered.
inline void FetchRecord(const Engine& e, NodeId n) {
  __builtin_prefetch(&e.infos[e.pool[n].info]);
}
// How far ahead a scan down the current list fetches what it will need.
constexpr NodeId kFetchAhead = 64;
// The head of the current list: the newest listed node, or 0.
inline NodeId CurrentListHead(const Engine& e) {
  return NextOnCurrentList(e, e.pool.Count() + 1);
}
// Moves the fresh nodes that are still live to the live nodes. Most nodes
// are superseded within the cell that made them and never get there.
void FlushFresh(Engine& e);
// Drops superseded entries from the live nodes, keeping their order.
void CompactLive(Engine& e);

// --- node lifecycle ---
NodeId CreateCycleNode(Engine& e, GridEdge edge);
void GiveCycleNode(Engine& e, GridEdge edge, NodeId node);
bool HasCycleNode(Engine& e, GridEdge edge);
void AttachCurrNode(Engine& e, NodeId node);
// Takes a node off the current list, retiring it when it never lived through
// a level's end; false (a fault) for no node, a retired one or an
// undetermined dim.
bool DisconnectCurrNode(Engine& e, NodeId node);
void RemoveCycleNode(Engine& e, NodeId node);
// The literal mode's node for a live cycle that lives through one more level
// end unchanged: a copy with a record of its own, superseding old_node.
NodeId ContinueCycleNode(Engine& e, NodeId old_node);
// Sets a node's dim (record and copy), keeping the list counts by dim.
void SetDim(Engine& e, NodeId node, int32_t dim);
// Marks a node superseded: it leaves the list of live nodes.
void SetSuccA(Engine& e, NodeId node, NodeId succ);
void SetSuccB(Engine& e, NodeId node, NodeId succ);

// --- cycle walking and measurement ---
// Most steps a cycle walk may take: the number of directed unit edges of the
// grid. A walk that has not closed by then can never close; no genuine cycle
// is longer, however large or ragged the image.
inline int64_t WalkLimit(const Engine& e) {
  const int64_t h = e.grid_height, w = e.grid_width;
  return 2 * (h * (w + 1) + w * (h + 1));
}
// Gives every edge of the cycle through `start` to `node` and measures it;
// false (a fault) when the walk does not close within WalkLimit steps.
bool AssignCyclesToEdges(Engine& e, GridEdge start, NodeId node);
// The walk of a split of `parent` by `edge` and `rev`, whose nodes n1 and n2
// are made and given to them: walks the two new cycles in step and keeps the
// one that closes first. Gives n1 to every edge of the first cycle that it
// reaches, and measures it (as AssignCyclesToEdges does) if it closes first:
// returns 1. When the cycle through `rev` closes first, gives n2 to its edges
// and measures it instead: returns 2; then the first cycle's other edges still
// name `parent` or nodes before it. Returns 0 when neither walk closed within
// the limit, for AssignCyclesToEdges to walk the first cycle in full.
int32_t WalkShorterCycle(Engine& e, GridEdge edge, GridEdge rev, NodeId parent, NodeId n1,
                         NodeId n2);
// True when the other three sides of the unit square on the left of `edge`
// are in the table, so that the cycle through `edge` is that square.
bool LeftSquareComplete(Engine& e, GridEdge edge);
// The length, corners, area, moments and dim that AssignCyclesToEdges finds
// for the unit square on the left of `edge`, without a walk.
void MeasureLeftSquare(GridEdge edge, CycleInfo* info);
bool TestEdge(Engine& e, GridEdge edge);
int32_t CornerCorrection(Engine& e, GridEdge edge);
// The same, given what StepForward(edge) returned and its turn.
int32_t CornerCorrectionFrom(Engine& e, GridEdge next, int32_t turn);
// Stands for a corner correction not known to the caller of MergeComponents
// or SplitCycle, which then find it where the trace shows its steps.
constexpr int32_t kCornersUnknown = INT32_MIN;

// --- cell insertion ---
// Side i (0 to 3) of cell (row, column) in the order AddCell adds them: left,
// bottom, right, top, running down, right, up and left.
inline GridEdge CellSide(int32_t row, int32_t column, int32_t i) {
  const GridEdge sides[4] = {{row, column, 1, 0},
                             {row + 1, column, 0, 1},
                             {row + 1, column + 1, -1, 0},
                             {row, column + 1, 0, -1}};
  return sides[i];
}
void AddCell(Engine& e, int32_t row, int32_t column);
bool AddVertex(Engine& e, GridEdge vertex);
// Adds an edge and the merge or split it makes; false when the edge or its
// reverse is in the table already.
bool AddEdge(Engine& e, GridEdge edge);
// `corners` is the corner correction of edge and rev, or kCornersUnknown.
void MergeComponents(Engine& e, NodeId p1, NodeId p2, GridEdge edge, GridEdge rev, int32_t corners);
// True when an operation on node n may change n in place instead of making a
// node that supersedes it: n is the newest node, made within this level, so
// the literal engine would retire it at once and no listed node lies between
// the two; and the mode is not literal. The operations that use it
// keep n's dim, so lineage searches reach the same relatives through it.
bool FoldIntoNewest(const Engine& e, NodeId n);
void SplitCycle(Engine& e, GridEdge edge, NodeId p, GridEdge rev, int32_t corners);

// --- inline hot paths: lookups and stepping, called for every edge ---
// The next node on the way from n to the live node of its cycle, or 0 when n
// is live.
inline NodeId NextTowardsLive(Engine& e, NodeId n) {
  return e.Node(n).forward;
}
// The live node of the cycle a grid element belongs to, or 0.
inline NodeId GetCycleNode(Engine& e, GridEdge edge) {
  Trace& t = e.trace;
  TS_TRACE(t, 6, "\n   GetCycleNode...");
  NodeId& slot = EdgeSlot(e, edge);
  NodeId n = slot;
  if (n == 0) return 0;
  TS_TRACE(t, 6, " GetCycleNode BEGIN: Node %d \n", static_cast<int32_t>(n));
  const NodeId first = n;
  for (NodeId next; (next = NextTowardsLive(e, n)) != 0;) n = next;
  // Later lookups through this entry or any node passed start from the live node.
  if (e.mode.shorten_lookups && first != n) {
    slot = n;
    for (NodeId m = first; m != n;) {
      const NodeId next = NextTowardsLive(e, m);
      e.Node(m).forward = n;
      m = next;
    }
  }
  TS_TRACE(t, 6, "\n GetCycleNode END: Node %d Area %d\n", static_cast<int32_t>(n),
           e.Node(n).info ? static_cast<int32_t>(e.Info(n).area) : 0);
  return n;
}

// The turn a cycle takes from one edge to the next, and kNoNextEdge where no edge
// leaves the head vertex.
enum StepTurn : int32_t {
  kStepRight = -1,
  kStepStraight = 0,
  kStepLeft = 1,
  kStepBack = 2,
  kNoNextEdge = 999
};

// The edge a cycle takes after `from` (left, straight on, right, back; the
// head vertex with kNoNextEdge when none), and its turn in *turn.
inline GridEdge StepForward(Engine& e, GridEdge from, int32_t* turn = nullptr) {
  if (from.dx == 0 && from.dy == 0) {
    if (turn) *turn = 0;
    return from;
  }
  const int32_t x = from.x + from.dx, y = from.y + from.dy;
  const NodeId* slots = &e.edge_table[VertexKey(e, x, y)];
  // Left, straight on, right, back: the first existing edge wins; each
  // choice is the one before turned right.
  int32_t dx = -from.dy, dy = from.dx;
  for (int32_t k = 0; k < 4; ++k) {
    if (slots[DirectionSlot(e, dx, dy)] != 0) {
      if (turn) *turn = k == 3 ? kStepBack : kStepLeft - k;  // left, straight on, right
      return {x, y, dx, dy};
    }
    const int32_t right_dx = dy;
    dy = -dx;
    dx = right_dx;
  }
  TS_TRACE(e.trace, 3, "\nPOINT???? StepForward: to %3d %3d %2d%2d", x, y, -from.dx, -from.dy);
  if (turn) *turn = kNoNextEdge;
  return {x, y, 0, 0};
}

// --- significance and sweep ---
// True when a listed node passes the area, lifetime and shape tests.
bool TestSignificance(Engine& e, NodeId node);
// The first level at which a listed node that stays as it is passes them, or
// kNeverSignificant: only the lifetime test depends on the level.
constexpr int64_t kNeverSignificant = INT64_MAX;
int64_t SignificantFrom(const Engine& e, NodeId node);
// Right-hand side of the shape test at the sweep's roundness threshold of 0:
// ((0 - 100)^11)(1 - m) + 1, m the image's smaller side.
double ShapeAllowance(int32_t width, int32_t height);
// The shape test: 1e22 |length^2 / (4 area 3.1417)| must not exceed the allowance.
bool ShapeTestPasses(int32_t length, int64_t area, double allowance);

// Prepares an engine for a grid of width x height pixels: resets the pool and
// the state, fixes the mode from the trace level (ModeFor) and allocates the
// edge table. Throws std::bad_alloc when the tables cannot be had.
void BeginSweep(Engine& e, int32_t width, int32_t height, int32_t min_area, int32_t min_lifetime);
// Brings every live node up to level L at its end (continuation, sums,
// significance, counting) and returns true when a lineage was first counted.
bool LevelPass(Engine& e, int32_t level);
// Withdraws the flag of significant boundaries that are nested redundantly:
// row by row, the boundary edges where a scan steps into (up edges) or out
// of (down edges) significant cycles, in column order; a cycle met while
// already on that side loses its flag. Takes whichever of the two ways below
// reads less.
void NestingScan(Engine& e);
// Outside the literal mode, what the scans below need first (NestingScan
// does it): the flagged live nodes gathered, their count and lengths.
void GatherFlagged(Engine& e);
// The scan over the boundary edges that row_bits names.
void NestingScanByRows(Engine& e);
// The same crossings found by walking the significant cycles and sorted into
// scan order. Returns false, having changed nothing, when a cycle cannot be
// walked from its origin; then only the rows can be scanned.
bool NestingScanByCycles(Engine& e);
// True when the nesting scan runs after the level pass of the current
// level: something changed (`changed`: a pixel was inserted or a lineage
// first counted), a size or lifetime threshold is set, the flags are kept,
// and a flag may be withdrawn (or the trace shows every lookup).
bool NestingScanDue(const Engine& e, bool changed);
// Ends a level after its pixels (`inserted`: some were): the level pass,
// then the nesting scan when it is due.
void FinishLevel(Engine& e, int32_t level, bool inserted);
// Releases the sweep's work tables; nodes and the current list stay.
void EndSweep(Engine& e);
// Once the lineage graph holds what it reads of them (see HandOverGraph):
// release the record pool, or the node pool, unless e.keep_memory and
// e.keep_pools (they then serve the next sweep), keeping its count in e.swept_records or
// e.swept_nodes. A node's record must not be read after ReleaseRecords.
void ReleaseRecords(Engine& e);
void ReleaseNodes(Engine& e);

// Sweeps `plane` (width x height bytes, row-major) from level 1 to 256 and
// writes the two significance counts. `b0_b1`, when given, receives b0 and b1
// at the end of every level (512 values).
void ThresholdSweep(Engine& e, const uint8_t* plane, int32_t width, int32_t height,
                    int32_t min_area, int32_t min_lifetime, int32_t* component_count,
                    int32_t* holes_count, int32_t* b0_b1 = nullptr);

}  // namespace toposweep

// Making, finding, listing, continuing and retiring cycle nodes.
#include <algorithm>

#include "engine/engine.h"

namespace toposweep {
namespace {

int DimIndex(int32_t dim) {
  return IsDeterminedDim(dim) ? dim : 2;
}

// A live node leaves the live nodes: its last level is the last level end it
// lived through (outside the literal mode the level passes leave a live
// node's level alone; see LiveLastLevel).
void LiveUnlink(Engine& e, NodeId n) {
  if (IsLive(e, n) && LastLevel(e, n) != 0) SetLastLevel(e, n, e.passed_level);
  SetMark(e, n, kLive, false);
}

}  // namespace

NodeId NewPoolNode(Engine& e) {
  return e.pool.New();
}

void ResetNodePool(Engine& e, uint64_t pixels) {
  // Huge pages spare a large image's scattered lookups most of their
  // translation misses; a small image would only have megabytes zeroed for a
  // few records.
  const bool huge_pages = pixels >= kHugePagePixels;
  e.pool.Reset(huge_pages, e.keep_memory);
  e.infos.Reset(huge_pages, e.keep_memory);
}

void ReleaseRecords(Engine& e) {
  e.swept_records = e.infos.Live();
  if (!e.keep_memory || !e.keep_pools) e.infos.Reset();
}

void ReleaseNodes(Engine& e) {
  e.swept_nodes = e.pool.Count();
  if (!e.keep_memory || !e.keep_pools) e.pool.Reset();
}

NodeId CreateCycleNode(Engine& e, GridEdge edge) {
  Trace& t = e.trace;
  TS_TRACE(t, 2, "\n Creating a cycle node");
  TS_TRACE(t, 3, "...for the edge:%3d %3d %2d%2d", edge.x, edge.y, edge.dx, edge.dy);
  // The entry is read only for the trace (for a continuation it lies far away).
  if (t.verbosity >= 5 && EdgeSlot(e, edge) != 0) {
    TraceWrite(t, "There is a node for this 'edge' already..^^^\n");
  }
  NodeId n = NewPoolNode(e);
  TS_TRACE(t, 3, " Node:%u ", n);
  InfoId id = e.infos.New();
  TS_TRACE(t, 3, " Info:%u ", e.infos.Made());
  e.Node(n).info = id;
  CycleInfo& info = e.infos[id];
  SetOrigin(info, edge);
  info.birth_level = static_cast<int16_t>(e.current_level);
  SetMadeLevel(e, n, e.current_level);
  info.dim = kUndeterminedDim;
  info.flagged_from = kNeverFlagged;
  e.Node(n).dim = kUndeterminedDim;
  GiveCycleNode(e, edge, n);
  AttachCurrNode(e, n);
  TS_TRACE(t, 2, "Node is created!\n");
  return n;
}

void GiveCycleNode(Engine& e, GridEdge edge, NodeId node) {
  TS_TRACE(e.trace, 4, "--GiveCycleNode-----");
  EdgeSlot(e, edge) = node;
  TS_TRACE(e.trace, 4, "--Given! ");
}

bool HasCycleNode(Engine& e, GridEdge edge) {
  return EdgeSlot(e, edge) != 0;
}

void AttachCurrNode(Engine& e, NodeId node) {
  Trace& t = e.trace;
  const int32_t dim = e.Node(node).dim;  // the record's, copied: spares a far read
  TS_TRACE(t, 3, " Attach node:%u dim %d  after %u (curr %u)\n", node, dim, 0u, CurrentListHead(e));
  SetMark(e, node, kListed | kLive, true);
  ++e.list_dim_count[DimIndex(dim)];
  e.fresh.push_back(node);
  TS_TRACE(t, 3, " Attached...:%u dim %d\n", node, dim);
}

bool DisconnectCurrNode(Engine& e, NodeId node) {
  Trace& t = e.trace;
  if (node == 0) {
    RecordFault(t);
    TraceWrite(t, "DisconnectCurrNode:NULL NODE!!");
    ReadPause(t, 1);
    return false;
  }
  if (e.Node(node).info == 0) {
    RecordFault(t);
    TraceWrite(t, "DisconnectCurrNode:  Not current!!\n\n");
    return false;
  }
  CycleInfo& info = e.Info(node);
  TS_TRACE(t, 3, " Disconnect node:%u dim %d\n", node, info.dim);
  if (info.dim == kUndeterminedDim) {
    RecordFault(t);
    TraceWrite(t, "DisconnectCurrNode:dim=99!!");
    ReadPause(t, 1);
    return false;
  }
  if (HasMark(e, node, kListed)) --e.list_dim_count[DimIndex(info.dim)];
  LiveUnlink(e, node);
  SetMark(e, node, kListed, false);
  if (LastLevel(e, node) == 0) RemoveCycleNode(e, node);
  return true;
}

void RemoveCycleNode(Engine& e, NodeId node) {
  TS_TRACE(e.trace, 4, "RemoveCycleNode: Ending a cycle node...");
  e.infos.Release(e.Node(node).info);
  e.Node(node).info = 0;
  TS_TRACE(e.trace, 5, "Removed!");
}

NodeId ContinueCycleNode(Engine& e, NodeId old_node) {
  const bool ever = HasMark(e, old_node, kEverSignificant);
  NodeId n = CreateCycleNode(e, Origin(e.Info(old_node)));
  SetSuccB(e, old_node, n);
  e.Node(n).pred_a = old_node;
  const CycleInfo& from = e.Info(old_node);
  CycleInfo& to = e.Info(n);
  SetMark(e, n, kEverSignificant, ever);
  to.birth_level = from.birth_level;
  to.length = from.length;
  to.corners = from.corners;
  to.area = from.area;
  to.moment_x = from.moment_x;
  to.moment_y = from.moment_y;
  SetDim(e, n, from.dim);
  SetSums(e, n, SumsOf(e, old_node));
  return n;
}

void FlushFresh(Engine& e) {
  // Outside the literal mode the level pass reads the level's new nodes
  // from e.fresh, and nothing else the live nodes.
  if (!e.mode.literal) return;
  for (const NodeId n : e.fresh) {
    if (IsLive(e, n)) e.live.push_back(n);
  }
  e.fresh.clear();
  if (e.live.size() >= e.live_compact_at) CompactLive(e);
}

void CompactLive(Engine& e) {
  size_t kept = 0;
  for (const NodeId n : e.live) {
    if (IsLive(e, n)) e.live[kept++] = n;
  }
  e.live.resize(kept);
  e.live_compact_at = std::max<size_t>(4096, 2 * kept);
}

void SetDim(Engine& e, NodeId node, int32_t dim) {
  CycleInfo& info = e.Info(node);
  if (HasMark(e, node, kListed)) {
    --e.list_dim_count[DimIndex(info.dim)];
    ++e.list_dim_count[DimIndex(dim)];
  }
  info.dim = static_cast<int8_t>(dim);
  e.Node(node).dim = static_cast<int8_t>(dim);
}

void SetSuccA(Engine& e, NodeId node, NodeId succ) {
  e.Node(node).succ_a = succ;
  LiveUnlink(e, node);
}

void SetSuccB(Engine& e, NodeId node, NodeId succ) {
  e.Node(node).succ_b = succ;
  e.Node(node).forward = succ;
  LiveUnlink(e, node);
}

}  // namespace toposweep

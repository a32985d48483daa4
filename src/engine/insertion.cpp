// Growing the complex one pixel at a time: vertices, then sides, each side a
// merge of two cycles or a split of one.
#include <algorithm>

#include "engine/engine.h"

namespace toposweep {

bool AddVertex(Engine& e, GridEdge vertex) {
  Trace& t = e.trace;
  TS_TRACE(t, 2, "\nAdding vertex: (%3d,%3d) ", vertex.x, vertex.y);
  GridEdge v{vertex.x, vertex.y, 0, 0};
  // A new vertex is merged into a cycle by the cell's own sides at once, and
  // only the trace shows its node: below that level it is known by its edges,
  // which every vertex outside the cell being added has.
  if (!e.vertex_slot) {
    if (HasEdges(e, v.x, v.y)) return false;
    ++e.b0;
    return true;
  }
  if (EdgeSlot(e, v) != 0) {
    TS_TRACE(t, 2, "There is a vertex already!^^^\n");
    return false;
  }
  NodeId n = CreateCycleNode(e, v);
  SetDim(e, n, 0);
  ++e.b0;
  TS_TRACE(t, 2, "The vertex is added!\n");
  return true;
}

bool AddEdge(Engine& e, GridEdge edge) {
  Trace& t = e.trace;
  TS_TRACE(t, 2, "\n\n--Adding edge: %3d %3d %2d%2d (%d,%d nodes)", edge.x, edge.y, edge.dx,
           edge.dy, e.current_count[0], e.current_count[1]);
  const GridEdge rev = Reverse(edge);
  if (EdgeSlot(e, edge) != 0 || EdgeSlot(e, rev) != 0) {
    TS_TRACE(t, 2, "There is an edge node already!^^^\n");
    return false;
  }
  int32_t turn_f = 0, turn_b = 0;
  const GridEdge f = StepForward(e, edge, &turn_f);
  TS_TRACE(t, 2, "\n--forw: %3d %3d %2d%2d (%d,%d nodes)", f.x, f.y, f.dx, f.dy, e.current_count[0],
           e.current_count[1]);
  // Without vertex nodes, a step that finds no edge ends at a lone vertex.
  const NodeId p1 = IsVertex(f) && !e.vertex_slot ? kLoneVertex : GetCycleNode(e, f);
  const GridEdge b = StepForward(e, rev, &turn_b);
  TS_TRACE(t, 2, "\n--back: %3d %3d %2d%2d (%d,%d nodes)", b.x, b.y, b.dx, b.dy, e.current_count[0],
           e.current_count[1]);
  const NodeId p2 = IsVertex(b) && !e.vertex_slot ? kLoneVertex : GetCycleNode(e, b);
  // The corner correction starts with the steps just taken; the literal
  // steps find it later, where the trace shows its steps and tests.
  const int32_t corners =
      !e.mode.literal ? CornerCorrectionFrom(e, f, turn_f) + CornerCorrectionFrom(e, b, turn_b)
                      : kCornersUnknown;
  if (p1 == p2 && p1 != kLoneVertex)
    SplitCycle(e, edge, p1, rev, corners);
  else
    MergeComponents(e, p1, p2, edge, rev, corners);
  TS_TRACE(t, 2, "The edge is added!\n");
  return true;
}

bool FoldIntoNewest(const Engine& e, NodeId n) {
  if (e.mode.literal || n != e.pool.Count()) return false;
  const CycleNode& node = e.pool[n];
  return node.info != 0 && (node.state & kLevelMask) == 0 && (node.state & kLive) != 0 &&
         IsDeterminedDim(node.dim);
}

namespace {

// A merge of a lone vertex into q, folded into q: the node the literal
// engine makes has q's dim, birth level, area, moments and sums, two more
// steps and the corners the new edge adds.
void FoldLoneMerge(Engine& e, NodeId q, GridEdge edge, GridEdge rev, int32_t k) {
  EdgeSlot(e, edge) = q;
  EdgeSlot(e, rev) = q;
  CycleInfo& m = e.Info(q);
  m.length = static_cast<int32_t>(static_cast<uint32_t>(m.length) + 2u);
  m.corners = static_cast<int32_t>(static_cast<uint32_t>(m.corners) + static_cast<uint32_t>(k));
  SetOrigin(m, edge);
  SetMark(e, q, kAbsorbed, true);
  --e.b0;
}

}  // namespace

void MergeComponents(Engine& e, NodeId p1, NodeId p2, GridEdge edge, GridEdge rev,
                     int32_t corners) {
  Trace& t = e.trace;
  const auto corner_correction = [&] {
    return corners != kCornersUnknown ? corners
                                      : CornerCorrection(e, edge) + CornerCorrection(e, rev);
  };
  if (p1 == kLoneVertex && p2 != kLoneVertex && FoldIntoNewest(e, p2)) {
    FoldLoneMerge(e, p2, edge, rev, corner_correction());
    return;
  }
  if (p2 == kLoneVertex && p1 != kLoneVertex && FoldIntoNewest(e, p1)) {
    FoldLoneMerge(e, p1, edge, rev, corner_correction());
    return;
  }
  // A lone vertex stands for the node the literal engine would have
  // made for it: dim 0, born now, every measure zero, no lineage.
  static constexpr CycleInfo kLone{};
  const bool lone1 = p1 == kLoneVertex, lone2 = p2 == kLoneVertex;
  const CycleInfo& a = lone1 ? kLone : e.Info(p1);
  const CycleInfo& b = lone2 ? kLone : e.Info(p2);
  const auto born_now = static_cast<int16_t>(e.current_level);
  const int16_t birth1 = lone1 ? born_now : a.birth_level,
                birth2 = lone2 ? born_now : b.birth_level;
  const int32_t dim1 = a.dim, dim2 = b.dim;
  const NodeSums sa = lone1 ? NodeSums{} : SumsOf(e, p1), sb = lone2 ? NodeSums{} : SumsOf(e, p2);
  const bool ever =
      (!lone1 && HasMark(e, p1, kEverSignificant)) || (!lone2 && HasMark(e, p2, kEverSignificant));
  TS_TRACE(t, 2, "\n\nMERGE COMPONENTS!!");
  TS_TRACE(t, 3, "...for the edge(dim%2d):%3d %3d %2d%2d", 0, edge.x, edge.y, edge.dx, edge.dy);
  TS_TRACE(t, 3, "...for the edge(dim%2d):%3d %3d %2d%2d", 0, rev.x, rev.y, rev.dx, rev.dy);
  const int32_t k = corner_correction();
  if (!lone1) {
    GiveCycleNode(e, edge, p1);
    GiveCycleNode(e, rev, p1);
  }
  const NodeId s = CreateCycleNode(e, edge);
  if (!lone1) SetSuccB(e, p1, s);
  if (!lone2) SetSuccB(e, p2, s);
  e.Node(s).pred_a = lone1 ? 0 : p1;
  e.Node(s).pred_b = lone2 ? 0 : p2;
  CycleInfo& m = e.Info(s);
  SetMark(e, s, kEverSignificant, ever);
  GiveCycleNode(e, rev, s);
  m.birth_level = std::min(birth1, birth2);
  SetDim(e, s, dim1 == dim2 ? dim1 : 1);
  m.length =
      static_cast<int32_t>(static_cast<uint32_t>(a.length) + static_cast<uint32_t>(b.length) + 2u);
  m.corners = static_cast<int32_t>(static_cast<uint32_t>(a.corners) +
                                   static_cast<uint32_t>(b.corners) + static_cast<uint32_t>(k));
  m.area = a.area + b.area;
  m.moment_x = a.moment_x + b.moment_x;
  m.moment_y = a.moment_y + b.moment_y;
  m.sum_area = sa.area + sb.area;
  m.sum_moment_x = sa.moment_x + sb.moment_x;
  m.sum_moment_y = sa.moment_y + sb.moment_y;
  --e.b0;
  TS_TRACE(t, 2, "MERGED..%d %d %d\n\n", dim1, dim2, m.dim);
  if (!lone1 && LastLevel(e, p1) == 0) DisconnectCurrNode(e, p1);
  if (!lone2 && LastLevel(e, p2) == 0) DisconnectCurrNode(e, p2);
  TS_TRACE(t, 2, "MERGED...");
}

namespace {

// Measures of one child of a split from its parent's and its sibling's; the
// child may be the parent, as each measure is read before it is written.
void Difference(const CycleInfo& parent, const CycleInfo& sibling, int32_t k, CycleInfo* child) {
  child->length = static_cast<int32_t>(static_cast<uint32_t>(parent.length) -
                                       static_cast<uint32_t>(sibling.length) + 2u);
  child->corners =
      static_cast<int32_t>(static_cast<uint32_t>(parent.corners) -
                           static_cast<uint32_t>(sibling.corners) + static_cast<uint32_t>(k));
  child->area = parent.area - sibling.area;
  child->moment_x = parent.moment_x - sibling.moment_x;
  child->moment_y = parent.moment_y - sibling.moment_y;
}

}  // namespace

namespace {

// Sums, birth level and mark of a split's child from its parent.
void InheritFromSplitParent(Engine& e, NodeId p, NodeId child) {
  const CycleInfo& old = e.Info(p);
  CycleInfo& c = e.Info(child);
  const bool component = c.dim == 0;
  const NodeSums sums = component ? SumsOf(e, p) : NodeSums{0, 0, 0};
  c.sum_area = sums.area;
  c.sum_moment_x = sums.moment_x;
  c.sum_moment_y = sums.moment_y;
  c.birth_level =
      old.dim == 0 && component ? old.birth_level : static_cast<int16_t>(e.current_level);
  SetMark(e, child, kEverSignificant, c.dim != 1 && HasMark(e, p, kEverSignificant));
}

// The split that closes the square of the cell being added, outside the
// literal mode: the square's cycle, which AddCell retires at once, gets no
// node, and only the outer cycle does. The parent's first child stays none;
// the retired node would have had no successors, so no lineage search or
// aggregation could find anything through it.
void SplitOffUnmadeInterior(Engine& e, GridEdge edge, NodeId p, GridEdge rev, int32_t k) {
  CycleInfo square;  // only the measures MeasureLeftSquare sets are read
  MeasureLeftSquare(edge, &square);
  EdgeSlot(e, edge) = kUnmadeInterior;
  const int32_t outer_dim = square.dim == e.Info(p).dim ? 1 : e.Info(p).dim;
  if (outer_dim == e.Info(p).dim && FoldIntoNewest(e, p)) {
    // The outer cycle keeps p's dim, so it is folded into p: the new measures,
    // and for a hole the fresh start a split child gets.
    CycleInfo& r = e.Info(p);
    Difference(r, square, k, &r);
    if (outer_dim == 1) {
      r.birth_level = static_cast<int16_t>(e.current_level);
      r.sum_area = r.sum_moment_x = r.sum_moment_y = 0;
      SetMark(e, p, kEverSignificant, false);
    }
    SetOrigin(r, rev);
    EdgeSlot(e, rev) = p;
    SetMark(e, p, kAbsorbed, true);
    ++e.b1;
    e.interior_unmade = true;
    return;
  }
  const NodeId n2 = CreateCycleNode(e, rev);
  SetSuccB(e, p, n2);
  e.Node(n2).pred_b = p;
  const CycleInfo& old = e.Info(p);
  Difference(old, square, k, &e.Info(n2));
  SetDim(e, n2, square.dim == old.dim ? 1 : old.dim);
  InheritFromSplitParent(e, p, n2);
  ++e.b1;
  e.interior_unmade = true;
  if (LastLevel(e, p) == 0) DisconnectCurrNode(e, p);
}

}  // namespace

void SplitCycle(Engine& e, GridEdge edge, NodeId p, GridEdge rev, int32_t corners) {
  Trace& t = e.trace;
  TS_TRACE(t, 3, "\n\nSPLIT CYCLE!!");
  TS_TRACE(t, 3, "for (dim%2d):%3d %3d %2d%2d", 1, edge.x, edge.y, edge.dx, edge.dy);
  TS_TRACE(t, 3, "and (dim%2d):%3d %3d %2d%2d", 1, rev.x, rev.y, rev.dx, rev.dy);
  const int32_t k =
      corners != kCornersUnknown ? corners : CornerCorrection(e, edge) + CornerCorrection(e, rev);
  if (!e.mode.literal && e.adding_cell && LeftSquareComplete(e, edge)) {
    SplitOffUnmadeInterior(e, edge, p, rev, k);
    return;
  }
  // Outside the literal mode the shorter of the two new cycles is walked and
  // the other measured by difference; the results are the same.
  const NodeId n1 = CreateCycleNode(e, edge);
  GiveCycleNode(e, edge, n1);
  if (e.mode.literal) AssignCyclesToEdges(e, edge, n1);
  const NodeId n2 = CreateCycleNode(e, rev);
  int32_t walked = 1;
  if (!e.mode.literal) {
    walked = WalkShorterCycle(e, edge, rev, p, n1, n2);
    if (walked == 0) AssignCyclesToEdges(e, edge, n1);
  }
  SetSuccA(e, p, n1);
  e.Node(n1).pred_b = p;
  SetSuccB(e, p, n2);
  e.Node(n2).pred_b = p;
  GiveCycleNode(e, rev, n2);
  const CycleInfo& old = e.Info(p);
  CycleInfo& c1 = e.Info(n1);
  CycleInfo& c2 = e.Info(n2);
  if (walked == 2) {
    // The edges left naming p belong to the first cycle now.
    e.Node(p).forward = n1;
    Difference(old, c2, k, &c1);
    // A cycle encloses negative area exactly when it turns left overall.
    SetDim(e, n1, c1.area < 0 ? 1 : 0);
  }
  SetDim(e, n2, c1.dim == old.dim ? 1 : old.dim);
  SetDim(e, n1, c1.dim);
  if (walked != 2) Difference(old, c1, k, &c2);
  InheritFromSplitParent(e, p, n1);
  InheritFromSplitParent(e, p, n2);
  ++e.b1;
  if (LastLevel(e, p) == 0) DisconnectCurrNode(e, p);
  TS_TRACE(t, 2, "Split..%d %d %d\n\n", c2.dim, c1.dim, c2.dim);
}

void AddCell(Engine& e, int32_t row, int32_t column) {
  Trace& t = e.trace;
  const int32_t r = row, c = column;
  TS_TRACE(t, 2, "Adding cell: (%3d,%3d) ", r, c);
  const GridEdge corners[4] = {
      {r, c, 0, 0}, {r + 1, c, 0, 0}, {r + 1, c + 1, 0, 0}, {r, c + 1, 0, 0}};
  for (GridEdge v : corners) {
    AddVertex(e, v);
    TS_TRACE(t, 2, " AC::b0=%3d   b1=%3d", e.b0, e.b1);
  }
  const GridEdge sides[4] = {CellSide(r, c, 0), CellSide(r, c, 1), CellSide(r, c, 2),
                             CellSide(r, c, 3)};
  e.adding_cell = true;
  for (GridEdge s : sides) {
    AddEdge(e, s);
    TS_TRACE(t, 2, " AE::b0=%3d   b1=%3d", e.b0, e.b1);
  }
  e.adding_cell = false;
  // The cell's own square is a cycle of its own now; it is retired at once.
  if (!e.interior_unmade) DisconnectCurrNode(e, GetCycleNode(e, sides[3]));
  e.interior_unmade = false;
  for (GridEdge s : sides) GiveCycleNode(e, s, 0);
  --e.b1;
  FlushFresh(e);
  uint64_t* bits = e.row_bits.data() + static_cast<size_t>(r) * e.row_words;
  for (const int32_t line : {c, c + 1}) {
    const uint64_t bit = uint64_t{1} << (line % 64);
    e.vertical_boundaries += (bits[line / 64] & bit) != 0 ? -1 : 1;
    bits[line / 64] ^= bit;
  }
  if (t.verbosity >= 4) {
    TraceWrite(t, "\nThe cell is added!\n");
    TraceWrite(t, " b0=%3d   b1=%3d", e.b0, e.b1);
    KeyPause(t);
  }
}

}  // namespace toposweep

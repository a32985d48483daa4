// The threshold sweep: levels 1 to 256, pixels of value L - 1 entering at
// level L, then the level pass and the nesting scan.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "engine/engine.h"
#include "engine/pixel_order.h"

namespace toposweep {

void BeginSweep(Engine& e, int32_t width, int32_t height, int32_t min_area, int32_t min_lifetime) {
  // An image without pixels has no cells, and so no table, whatever its other side.
  if (width <= 0 || height <= 0) width = height = 0;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  ResetNodePool(e, pixels);
  e.edge_table.Clear(e.keep_memory);
  e.grid_width = width;
  e.grid_height = height;
  e.min_area = min_area;
  e.min_lifetime = min_lifetime;
  e.shape_allowance = ShapeAllowance(width, height);
  const size_t vertices = (static_cast<size_t>(height) + 1) * (static_cast<size_t>(width) + 1);
  if (vertices > SIZE_MAX / 5 / sizeof(NodeId)) throw std::bad_alloc();
  // Only the literal mode makes vertex nodes; otherwise a vertex is known by its edges.
  e.mode = ModeFor(e.trace.verbosity, e.flags_refiltered);
  e.vertex_slot = e.mode.literal;
  e.edge_table.AssignZero(vertices * (e.vertex_slot ? 5 : 4), pixels >= kHugePagePixels,
                          e.keep_memory);
  e.row_words = (static_cast<size_t>(width) + 1 + 63) / 64;
  e.row_bits.assign(e.row_words * static_cast<size_t>(height), 0);
  e.vertical_boundaries = 0;
  e.significant_length = 0;
  e.b0 = e.b1 = 0;
  e.significant_count[0] = e.significant_count[1] = 0;
  e.live.clear();
  e.fresh.clear();
  e.live_compact_at = 4096;
  e.list_dim_count[0] = e.list_dim_count[1] = e.list_dim_count[2] = 0;
  e.current_level = 1;
  e.passed_level = 0;
  e.due.resize(257);
  for (auto& nodes : e.due) nodes.clear();
  e.flagged_live.clear();
  e.withdrawn.clear();
}

namespace {

// The level pass outside the literal mode: every live node now stands for
// its cycle at this level too, and no node is made. Only the nodes made
// within the level are visited, for their first level end, and those due:
// the significance test gives a node the same answer at every level but
// where the lifetime makes it pass (see SignificantFrom), so a node that
// fails it at its first level end but for its lifetime is counted, and
// flagged, at the level it passes, if it is still live then. With the flags
// kept, the flagged live nodes are gathered for the nesting scan.
bool RunsPass(Engine& e, int32_t level) {
  bool counted = false;
  // The flagged live nodes are gathered where a nesting scan may follow.
  const bool flags = e.mode.significance_flags;
  const bool scans = flags && (e.min_area != 0 || e.min_lifetime != 0);
  auto flag = [&](NodeId n) {
    if (!HasMark(e, n, kEverSignificant)) {
      ++e.significant_count[e.Node(n).dim];
      counted = true;
    }
    SetMark(e, n, kEverSignificant, true);
    SetMark(e, n, kSignificant, true);
    if (scans) e.flagged_live.push_back(n);
  };
  const size_t made = e.fresh.size();
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < made; ++i) {
    if (i + kAhead < made) FetchRecord(e, e.fresh[i + kAhead]);
    const NodeId n = e.fresh[i];
    if (!IsLive(e, n)) continue;
    SetLastLevel(e, n, level);
    // Noted for the selection, which would otherwise fetch every record.
    const bool small = std::llabs(e.Info(n).area) < e.min_area;
    SetMark(e, n, kSmallArea, small);
    SetMark(e, n, kSignificant, false);
    // A counted lineage needs the test only for the flags.
    if (HasMark(e, n, kEverSignificant) && !flags) continue;
    // A node whose walk was abandoned has no dim and is never significant.
    const int32_t dim = e.Node(n).dim;
    if (!IsDeterminedDim(dim) || small) continue;
    const int64_t from = SignificantFrom(e, n);
    if (from > 256) continue;
    if (flags) e.Info(n).flagged_from = static_cast<int16_t>(from);
    if (from <= level) {
      flag(n);
    } else {
      e.due[static_cast<size_t>(from)].push_back(n);
    }
  }
  e.fresh.clear();
  for (const NodeId n : e.due[static_cast<size_t>(level)]) {
    if (IsLive(e, n)) flag(n);
  }
  e.due[static_cast<size_t>(level)].clear();
  return counted;
}

}  // namespace

void GatherFlagged(Engine& e) {
  size_t kept = 0;
  e.significant_length = 0;
  for (const NodeId n : e.flagged_live) {
    if (!IsLive(e, n)) continue;
    e.flagged_live[kept++] = n;
    e.significant_length += static_cast<uint32_t>(e.Info(n).length);
  }
  e.flagged_live.resize(kept);
  e.live_significant = static_cast<int64_t>(kept);
}

bool LevelPass(Engine& e, int32_t level) {
  e.live_significant = 0;
  e.significant_length = 0;
  e.current_count[0] = static_cast<int32_t>(e.list_dim_count[0]);
  e.current_count[1] = static_cast<int32_t>(e.list_dim_count[1]);
  if (!e.mode.literal) {
    const bool counted = RunsPass(e, level);
    e.passed_level = level;
    return counted;
  }
  FlushFresh(e);
  bool counted = false;
  // Newest first, as the live list runs; continuations gather in e.fresh.
  const size_t before = e.live.size();
  e.pass_kept.clear();
  // Nodes and records are scattered: fetch them ahead, the node first, as
  // the record's address is in it.
  constexpr size_t kAhead = 16;
  for (size_t i = before; i-- > 0;) {
    if (i >= 2 * kAhead) __builtin_prefetch(&e.pool[e.live[i - 2 * kAhead]]);
    if (i >= kAhead) __builtin_prefetch(&e.infos[e.pool[e.live[i - kAhead]].info]);
    NodeId n = e.live[i];
    if (!IsLive(e, n)) continue;
    // Noted for the selection, which would otherwise fetch every record. A
    // continuation has the area of the node it continues, tested last level
    // (at level 1 no node has been tested yet), so every node with a last
    // level carries the verdict.
    const bool continued = LastLevel(e, n) == level - 1;
    const bool small = continued && level > 1 ? HasMark(e, n, kSmallArea)
                                              : std::llabs(e.Info(n).area) < e.min_area;
    if (continued) {
      n = ContinueCycleNode(e, n);
    } else {
      e.pass_kept.push_back(n);
    }
    // The new last level also steps the node's sums by its area.
    SetLastLevel(e, n, level);
    const int32_t dim = e.Node(n).dim;
    SetMark(e, n, kSmallArea, small);
    // A node whose walk was abandoned has no dim and is never significant;
    // one below min_area fails the test's area check. The literal mode keeps
    // every flag, so every node is tested.
    const bool counted_before = HasMark(e, n, kEverSignificant);
    if (IsDeterminedDim(dim) && !small && TestSignificance(e, n)) {
      if (!counted_before) {
        ++e.significant_count[dim];
        counted = true;
      }
      SetMark(e, n, kEverSignificant, true);
      SetMark(e, n, kSignificant, true);
      ++e.live_significant;
      e.significant_length += static_cast<uint32_t>(e.Info(n).length);
    } else {
      SetMark(e, n, kSignificant, false);
    }
  }
  // Ascending again: the nodes that were not continued, then the
  // continuations in the order they were made (each newer than all others).
  e.pass_next.assign(e.pass_kept.rbegin(), e.pass_kept.rend());
  e.pass_next.insert(e.pass_next.end(), e.fresh.begin(), e.fresh.end());
  e.fresh.clear();
  e.live.swap(e.pass_next);
  e.live_compact_at = std::max<size_t>(4096, 2 * e.live.size());
  e.passed_level = level;
  return counted;
}

void NestingScan(Engine& e) {
  // Walking reads the significant cycles' edges and sorts their crossings;
  // the rows hold every boundary edge, each looked up as the literal scan
  // does. The walk's scratch is kept small.
  const uint64_t pixels =
      static_cast<uint64_t>(e.grid_width) * static_cast<uint64_t>(e.grid_height);
  if (!e.mode.literal) {
    GatherFlagged(e);
    if (e.live_significant == 0) return;
  }
  const size_t withdrawn_before = e.withdrawn.size();
  if (!(e.mode.shorten_lookups &&
        e.significant_length <= 2 * static_cast<uint64_t>(e.vertical_boundaries) &&
        e.significant_length <= pixels / 4 && NestingScanByCycles(e))) {
    NestingScanByRows(e);
  }
  // Outside the literal mode a node stands for the next level too, where the
  // literal engine's new node is flagged again: the withdrawals are kept by
  // level and the flags restored.
  for (size_t i = withdrawn_before; i < e.withdrawn.size(); ++i) {
    SetMark(e, e.withdrawn[i].node, kSignificant, true);
  }
}

namespace {

// Withdraws the flag of live node n at the current level.
void Withdraw(Engine& e, NodeId n) {
  SetMark(e, n, kSignificant, false);
  if (!e.mode.literal) e.withdrawn.push_back({n, e.current_level});
}

}  // namespace

bool NestingScanByCycles(Engine& e) {
  const int32_t w = e.grid_width;
  const uint64_t stride = static_cast<uint64_t>(w) + 1;
  const int64_t limit = WalkLimit(e);
  auto& out = e.crossings;
  out.clear();
  for (const NodeId n : e.mode.literal ? e.live : e.flagged_live) {
    if (!IsLive(e, n) || !HasMark(e, n, kSignificant)) continue;
    // A live node's cycle runs through the edge its record was made for;
    // that the edge leads to n is checked, as the walk relies on it.
    const GridEdge start = Origin(e.Info(n));
    if (IsVertex(start)) return false;
    NodeId owner = EdgeSlot(e, start);
    if (owner == 0 || owner > e.pool.Count()) return false;
    for (NodeId next; (next = NextTowardsLive(e, owner)) != 0;) owner = next;
    if (owner != n) return false;
    GridEdge cur = start;
    int64_t steps = 0;
    do {
      if (cur.dy == 0) {
        const bool in = cur.dx < 0;
        const int32_t r = in ? cur.x - 1 : cur.x, c = cur.y;
        const uint64_t word = e.row_bits[static_cast<size_t>(r) * e.row_words + c / 64];
        // Where both edges of a side are present, the scan takes the down one.
        if (c < w && ((word >> (c % 64)) & 1) != 0 && !(in && EdgeSlot(e, {r, c, 1, 0}) != 0)) {
          out.push_back(
              {(static_cast<uint64_t>(r) * stride + static_cast<uint64_t>(c)) << 1 | in, n});
        }
      }
      cur = StepForward(e, cur);
      if (++steps > limit || IsVertex(cur)) return false;
    } while (!(cur == start));
  }
  std::sort(out.begin(), out.end());
  uint64_t row = UINT64_MAX;
  bool inside = false;
  for (const auto& [key, n] : out) {
    if ((key >> 1) / stride != row) {
      row = (key >> 1) / stride;
      inside = false;
    }
    const bool step_in = (key & 1) != 0;
    CycleNode& node = e.Node(n);
    if ((node.state & kSignificant) == 0) continue;
    if (inside == step_in) {
      Withdraw(e, n);
      if (--e.live_significant == 0) break;
    }
    inside = step_in;
  }
  return true;
}

void NestingScanByRows(Engine& e) {
  const int32_t h = e.grid_height, w = e.grid_width;
  // Only live nodes are met, each cleared at most once: when none is left
  // significant, the rest of the scan can change nothing.
  const bool stop_early = !e.mode.every_lookup;
  for (int32_t r = 0; r < h && (e.live_significant > 0 || !stop_early); ++r) {
    bool inside = false;
    const uint64_t* bits = e.row_bits.data() + static_cast<size_t>(r) * e.row_words;
    // Columns in ascending order, only where the left side of (r, c) is a
    // boundary edge; every other column leaves the inside state alone.
    for (size_t word = 0; word < e.row_words; ++word) {
      for (uint64_t b = bits[word]; b != 0; b &= b - 1) {
        const int32_t c =
            static_cast<int32_t>(word * 64 + static_cast<size_t>(std::countr_zero(b)));
        if (c >= w) break;
        const GridEdge down{r, c, 1, 0};
        const GridEdge up{r + 1, c, -1, 0};
        bool step_in;
        NodeId n;
        if (EdgeSlot(e, down) != 0) {
          n = GetCycleNode(e, down);
          step_in = false;
        } else if (EdgeSlot(e, up) != 0) {
          n = GetCycleNode(e, up);
          step_in = true;
        } else {
          continue;
        }
        CycleNode& node = e.Node(n);
        if (node.info == 0 || (node.state & kSignificant) == 0) continue;
        if (inside == step_in) {
          Withdraw(e, n);
          if (--e.live_significant == 0 && stop_early) return;
        }
        inside = step_in;
      }
    }
  }
}

bool NestingScanDue(const Engine& e, bool changed) {
  // The scan only ever clears flags, so it has nothing to do when no live
  // node is significant, or when the flags go unread.
  return changed && (e.min_area != 0 || e.min_lifetime != 0) && e.mode.significance_flags &&
         (e.live_significant > 0 || !e.mode.literal || e.mode.every_lookup);
}

void FinishLevel(Engine& e, int32_t level, bool inserted) {
  const bool counted = LevelPass(e, level);
  if (NestingScanDue(e, inserted || counted)) NestingScan(e);
}

void EndSweep(Engine& e) {
  // The live nodes get their last level, the last level pass's.
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    if (IsLive(e, n) && LastLevel(e, n) != 0) SetLastLevel(e, n, e.passed_level);
  }
  std::sort(e.withdrawn.begin(), e.withdrawn.end());
  e.flagged_live.clear();
  e.edge_table.Clear(e.keep_memory);
  e.row_bits.clear();
  e.crossings.clear();
  if (e.keep_memory) return;
  e.row_bits.shrink_to_fit();
  e.crossings.shrink_to_fit();
}

namespace {

// The cells of a level lie scattered over the grid, and each one reads the
// table entries at its corners and the nodes they name: fetching them a few
// cells ahead hides most of the wait for memory. Changes nothing.
constexpr size_t kTableAhead = 16, kNodesAhead = 8, kForwardsAhead = 4;
// Grids of fewer pixels are swept without fetching ahead.
constexpr size_t kFetchPixels = size_t{1} << 14;
// The pixel order is given back in steps of 2 MiB, huge pages where the
// system uses them.
constexpr size_t kDiscardStep = (size_t{2} << 20) / sizeof(uint32_t);

void FetchCellTable(const Engine& e, uint32_t row, uint32_t column) {
  for (uint32_t x : {row, row + 1}) {
    // The entries of the vertices (x, column) and (x, column + 1), first to last.
    const int32_t r = static_cast<int32_t>(x), c = static_cast<int32_t>(column);
    __builtin_prefetch(&e.edge_table[VertexKey(e, r, c)]);
    __builtin_prefetch(&e.edge_table[VertexKey(e, r, c + 1) + DirectionSlot(e, 1, 0)]);
  }
}

// Calls fetch(n) for every node that the entries of the cell's corner
// vertices name (the sentinels, above every id, are skipped).
template <class Fetch>
void ForCellNodes(const Engine& e, uint32_t row, uint32_t column, Fetch fetch) {
  const size_t per_vertex = e.vertex_slot ? 5 : 4;
  for (uint32_t x : {row, row + 1}) {
    const NodeId* slots =
        &e.edge_table[VertexKey(e, static_cast<int32_t>(x), static_cast<int32_t>(column))];
    for (size_t i = 0; i < 2 * per_vertex; ++i) {
      const NodeId n = slots[i];
      if (n != 0 && n <= e.pool.Count()) fetch(n);
    }
  }
}

void FetchCellNodes(const Engine& e, uint32_t row, uint32_t column) {
  ForCellNodes(e, row, column, [&](NodeId n) { __builtin_prefetch(&e.pool[n]); });
}

// The next link of a lookup's way from the nodes the table names: the node
// a superseded one forwards to.
void FetchCellForwards(const Engine& e, uint32_t row, uint32_t column) {
  ForCellNodes(e, row, column, [&](NodeId n) {
    const NodeId next = e.pool[n].forward;
    if (next != 0) __builtin_prefetch(&e.pool[next]);
  });
}

// Fetches what the cells a few places after order[k] will read.
void FetchAhead(const Engine& e, const uint32_t* order, size_t k, size_t end, uint32_t w) {
  if (k + kTableAhead < end) {
    FetchCellTable(e, order[k + kTableAhead] / w, order[k + kTableAhead] % w);
  }
  if (k + kNodesAhead < end) {
    FetchCellNodes(e, order[k + kNodesAhead] / w, order[k + kNodesAhead] % w);
  }
  if (k + kForwardsAhead < end) {
    FetchCellForwards(e, order[k + kForwardsAhead] / w, order[k + kForwardsAhead] % w);
  }
}

}  // namespace

void ThresholdSweep(Engine& e, const uint8_t* plane, int32_t width, int32_t height,
                    int32_t min_area, int32_t min_lifetime, int32_t* component_count,
                    int32_t* holes_count, int32_t* b0_b1) {
  BeginSweep(e, width, height, min_area, min_lifetime);
  const size_t pixels = static_cast<size_t>(e.grid_width) * static_cast<size_t>(e.grid_height);
  // Pixels ordered by value, row-major within a value: level L inserts
  // exactly the pixels a row-major scan for value < L would find unfilled.
  size_t start[257];
  CountPixelsByValue(plane, pixels, start);
  if (pixels > UINT32_MAX) throw std::bad_alloc();
  LargeTable<uint32_t> order;
  order.AssignAny(pixels, pixels >= kHugePagePixels);
  OrderPixelsByValue(plane, pixels, start, order.data());
  const uint32_t w = static_cast<uint32_t>(e.grid_width);
  // A small grid's tables stay in the cache: fetching ahead only costs there.
  const bool fetch_ahead = pixels >= kFetchPixels;
  size_t discarded = 0;
  e.progress(kSweepStage, 0);
  size_t reported = 0;  // pixels inserted at the last report
  for (int32_t level = 1; level <= 256; ++level) {
    e.current_level = level;
    const size_t end = start[level];
    for (size_t k = start[level - 1]; k < end; ++k) {
      if (fetch_ahead) FetchAhead(e, order.data(), k, end, w);
      AddCell(e, static_cast<int32_t>(order[k] / w), static_cast<int32_t>(order[k] % w));
    }
    // The pixels of this level are done with: their pages go back to the
    // system while the pool grows.
    const size_t done = end / kDiscardStep * kDiscardStep;
    if (done > discarded) {
      DiscardLarge(order.data() + discarded, (done - discarded) * sizeof(uint32_t));
      discarded = done;
    }
    FinishLevel(e, level, end > start[level - 1]);
    if ((end - reported) * 100 >= pixels && end > reported) {
      e.progress(kSweepStage, static_cast<double>(end) / static_cast<double>(pixels));
      reported = end;
    }
    if (b0_b1) {
      b0_b1[2 * (level - 1)] = e.b0;
      b0_b1[2 * (level - 1) + 1] = e.b1;
    }
  }
  e.current_level = 257;
  if (component_count) *component_count = e.significant_count[0];
  if (holes_count) *holes_count = e.significant_count[1];
  EndSweep(e);
}

}  // namespace toposweep

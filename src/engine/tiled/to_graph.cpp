#include "engine/tiled/to_graph.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <functional>
#include <new>
#include <type_traits>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "api/parallel.h"
#include "engine/tiled/by_level.h"
#include "engine/tiled/rank_sets.h"

namespace toposweep::tiled {
namespace {

// base + steps * step in wrapping 64-bit arithmetic, as the running sums give.
int64_t Stepped(int64_t base, int64_t steps, int64_t step) {
  return static_cast<int64_t>(static_cast<uint64_t>(base) +
                              static_cast<uint64_t>(steps) * static_cast<uint64_t>(step));
}

constexpr uint64_t kRecordChunk = uint64_t{1} << 16;  // records per task

// Sorts both trees' records by their nodes' keys and numbers the rows: the
// records of one node share its key, so one row each, in id order. A key
// orders by made level, then cell, then side (its cell's value is the made
// level's, and every node runs against its side): the records are counted
// out by made level, and each level's sorted on its own, side by side.
GraphRow NumberRows(TiledAnalyzer& a, unsigned threads) {
  const Records* records[2] = {&a.engine.dark_records, &a.engine.light_records};
  const uint64_t total = records[0]->Size() + records[1]->Size();
  // Rows are numbered in 32 bits, as the graph names them.
  if (total >= UINT32_MAX) throw std::bad_alloc();
  // By made level, the dark records before the light ones, each tree's in
  // index order; parts of kRecordChunk records.
  const uint64_t dark_parts = (records[0]->Size() + kRecordChunk - 1) / kRecordChunk;
  const uint64_t parts = dark_parts + (records[1]->Size() + kRecordChunk - 1) / kRecordChunk;
  std::vector<uint64_t> start;
  SortByLevel<KeyedRecord>(
      parts, threads,
      [&](size_t c, auto emit) {
        const int tree = c < dark_parts ? 0 : 1;
        const RecordNodes& n = a.nodes[tree];
        const uint64_t from = (tree == 0 ? c : c - dark_parts) * kRecordChunk;
        const uint64_t to = std::min<uint64_t>(n.Size(), from + kRecordChunk);
        for (uint64_t i = from; i < to; ++i)
          emit(KeyedRecord{n.cell[i] << 2 | n.side[i], i << 1 | static_cast<uint64_t>(tree),
                           records[tree]->lo[i]},
               n.made[i]);
      },
      [](size_t) {}, a.by_key, &start);
  ParallelFor(257, threads, [&](size_t l) {
    std::sort(a.by_key.begin() + static_cast<std::ptrdiff_t>(start[l]),
              a.by_key.begin() + static_cast<std::ptrdiff_t>(start[l + 1]),
              [](const KeyedRecord& x, const KeyedRecord& y) {
                return x.place != y.place ? x.place < y.place : x.lo < y.lo;
              });
  });
  // A row starts where the key (place and made level) changes; chunks of
  // the sorted records count their starts, then number them.
  auto made = [&](uint64_t ref) { return a.nodes[ref & 1].made[ref >> 1]; };
  auto starts_row = [&](uint64_t k) {
    const KeyedRecord& x = a.by_key[k];
    return k == 0 || a.by_key[k - 1].place != x.place || made(a.by_key[k - 1].record) != made(x.record);
  };
  const uint64_t chunks = (total + kRecordChunk - 1) / kRecordChunk;
  std::vector<uint64_t> first_row(chunks + 1, 0);
  ParallelFor(chunks, threads, [&](size_t c) {
    const uint64_t to = std::min<uint64_t>(total, (c + 1) * kRecordChunk);
    for (uint64_t k = c * kRecordChunk; k < to; ++k) first_row[c + 1] += starts_row(k) ? 1 : 0;
  });
  for (size_t c = 0; c < chunks; ++c) first_row[c + 1] += first_row[c];
  const GraphRow rows = static_cast<GraphRow>(first_row[chunks]);
  for (int tree = 0; tree < 2; ++tree) a.row_of[tree].resize(records[tree]->Size());
  a.first_record.resize(size_t{rows} + 1);
  a.last_record.resize(size_t{rows} + 1);
  a.first_record[0] = a.last_record[0] = 0;
  ParallelFor(chunks, threads, [&](size_t c) {
    GraphRow row = static_cast<GraphRow>(first_row[c]);
    const uint64_t to = std::min<uint64_t>(total, (c + 1) * kRecordChunk);
    for (uint64_t k = c * kRecordChunk; k < to; ++k) {
      const uint64_t x = a.by_key[k].record;
      if (starts_row(k)) a.first_record[++row] = x;
      assert((a.first_record[row] & 1) == (x & 1));
      a.row_of[x & 1][x >> 1] = row;
      if (k + 1 == total || starts_row(k + 1)) a.last_record[row] = x;
    }
  });
  return rows;
}

constexpr GraphRow kChunk = GraphRow{1} << 15;  // rows per task

// Calls f(r) for rows 1..rows, chunks of them side by side.
template <class F>
void ForRows(GraphRow rows, unsigned workers, F&& f) {
  ParallelFor((rows + kChunk - 1) / kChunk, workers, [&](size_t c) {
    const GraphRow end = static_cast<GraphRow>(std::min<uint64_t>(rows, (c + 1) * uint64_t{kChunk}));
    for (GraphRow r = static_cast<GraphRow>(c * kChunk + 1); r <= end; ++r) f(r);
  });
}

// Every row's list, count(r) entries that fill(r, first entry) writes, into
// *begin and *list (row r's in [begin[r], begin[r + 1])), side by side.
template <class Count, class Fill>
void BuildLists(GraphRow rows, unsigned workers, Count&& count, Fill&& fill,
                std::vector<uint64_t>* begin, std::vector<GraphRow>* list) {
  begin->assign(size_t{rows} + 2, 0);
  ForRows(rows, workers, [&](GraphRow r) { (*begin)[r + 1] = count(r); });
  for (GraphRow r = 1; r <= rows; ++r) (*begin)[r + 1] += (*begin)[r];
  list->resize((*begin)[size_t{rows} + 1]);
  ForRows(rows, workers, [&](GraphRow r) { fill(r, list->data() + (*begin)[r]); });
}

// How many lineage paths links `l` give record i.
uint64_t Paths(const RecordLinks& l, uint64_t i) {
  uint64_t n = 0;
  for (uint64_t k = l.start[i]; k < l.start[i + 1]; ++k) n += l.paths[k];
  return n;
}

// Writes the rows that links `l` give record i, once per path.
void WriteLinks(const RecordLinks& l, const std::vector<GraphRow>& row_of, uint64_t i,
                GraphRow* out) {
  for (uint64_t k = l.start[i]; k < l.start[i + 1]; ++k) out = std::fill_n(out, l.paths[k], row_of[l.to[k]]);
}

// The other direction of one dim's links, by counting: row r is a successor
// of p (or a predecessor) where p is one of r's, rows in ascending order.
// Rows count and place their entries side by side, then each list is sorted.
void Invert(const LineageGraph& g, int8_t dim, const std::vector<uint64_t>& from_begin,
            const std::vector<GraphRow>& from, unsigned workers, std::vector<uint64_t>* begin,
            std::vector<GraphRow>* links) {
  const GraphRow rows = g.Rows();
  begin->assign(size_t{rows} + 2, 0);
  uint64_t* at = begin->data();
  ForRows(rows, workers, [&](GraphRow r) {
    if (g.dim[r] == dim)
      for (uint64_t k = from_begin[r]; k < from_begin[r + 1]; ++k)
        std::atomic_ref<uint64_t>(at[from[k] + 1]).fetch_add(1, std::memory_order_relaxed);
  });
  for (GraphRow r = 1; r <= rows + 1; ++r) at[r] += at[r - 1];
  links->resize(at[rows + 1]);
  ForRows(rows, workers, [&](GraphRow r) {
    if (g.dim[r] == dim)
      for (uint64_t k = from_begin[r]; k < from_begin[r + 1]; ++k)
        (*links)[std::atomic_ref<uint64_t>(at[from[k]]).fetch_add(1, std::memory_order_relaxed)] = r;
  });
  // The placing moved each start to the next row's: back one.
  for (GraphRow r = rows + 1; r > 0; --r) at[r] = at[r - 1];
  at[0] = 0;
  ForRows(rows, workers, [&](GraphRow r) {
    if (at[r + 1] - at[r] > 1)
      std::sort(links->begin() + static_cast<std::ptrdiff_t>(at[r]),
                links->begin() + static_cast<std::ptrdiff_t>(at[r + 1]));
  });
}

template <class T>
void Free(std::vector<T>& v) {
  std::vector<T>().swap(v);
}

// Gives the heap's free pages back to the system: glibc keeps those of the
// many small arrays the tiles freed otherwise.
void TrimHeap() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool AnalyzeToGraph(TiledAnalyzer& a, const uint8_t* plane, int64_t width, int64_t height,
                    int32_t min_area, int32_t min_lifetime, bool flags_read, int32_t tile_size,
                    int32_t threads, LineageGraph* graph, int32_t* components, int32_t* holes,
                    int32_t* b0_b1) {
  TiledEngine& e = a.engine;
  if (!AnalyzeTiled(e, plane, width, height, tile_size, threads)) return false;
  // The trees' sums served the shapes alone.
  ParallelFor(e.tiles.size(), ThreadCount(threads), [&](size_t i) {
    for (TileTree* x : {&e.tiles[i].dark, &e.tiles[i].light}) static_cast<TreeSums&>(*x) = TreeSums{};
  });
  TrimHeap();
  auto start = std::chrono::steady_clock::now();
  FindOrigins(e, threads, a.nodes[0], a.nodes[1], a.origin_scratch);
  a.seconds.origins = Since(start);
  a.origin_scratch = OriginScratch{};  // no later pass reads it
  start = std::chrono::steady_clock::now();
  LinkRecords(e, threads, &a.lineage);
  a.seconds.links = Since(start);
  start = std::chrono::steady_clock::now();
  Significance& s = a.significance;
  FindSignificance(e, a.lineage, min_area, min_lifetime, flags_read, threads, s);
  a.seconds.significance = Since(start);
  start = std::chrono::steady_clock::now();
  // The rows read the records, their nodes and links and significance, and
  // the anchor walk's fields the trees too: every pass's work arrays go
  // before the graph comes, each of the rest once read.
  const unsigned workers = ThreadCount(threads);
  RecordLineage& lineage = a.lineage;
  for (auto* v : {&lineage.target, &lineage.hole_target, &lineage.fill}) Free(*v);
  Free(lineage.drops);
  Free(lineage.marks);
  Free(lineage.merged_marks);
  const Records* records[2] = {&e.dark_records, &e.light_records};

  const GraphRow rows = NumberRows(a, workers);

  Free(a.by_key);
  LineageGraph& g = *graph;
  g = LineageGraph{};
  // The row arrays filled side by side, one task each.
  std::vector<std::function<void()>> fills;
  LineageGraph::ForEachRowArray(g, [&](auto& v) {
    fills.push_back([&v, rows] { v.assign(size_t{rows} + 1, {}); });
  });
  ParallelFor(fills.size(), workers, [&](size_t k) { fills[k](); });
  g.sweep_min_area = min_area;
  g.sweep_min_lifetime = min_lifetime;
  // With the flags read, a row is flagged from the level of its node's
  // first level pass when the area and shape tests pass, even past its
  // life: the level it was made at, or later when its lifetime says so.
  const double allowance = ShapeAllowance(static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX)),
                                          static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX)));
  ForRows(rows, workers, [&](GraphRow r) {
    const uint64_t x = a.first_record[r], y = a.last_record[r];
    const int tree = static_cast<int>(x & 1);
    const uint64_t i = x >> 1;
    const Records& rec = *records[tree];
    const RecordNodes& n = a.nodes[tree];
    const Measure& m = rec.shape[i];
    g.dim[r] = static_cast<int8_t>(tree == 0 ? kComponentDim : kHoleDim);
    g.first_level[r] = static_cast<int16_t>(n.First(i));
    g.last_level[r] = rec.hi[y >> 1];
    g.made_level[r] = n.made[i];
    g.birth_level[r] = s.birth[tree][i];
    g.area[r] = m.area, g.moment_x[r] = m.moment_x, g.moment_y[r] = m.moment_y;
    g.length[r] = static_cast<int32_t>(m.length);
    g.corners[r] = static_cast<int32_t>(m.corners);
    g.origin[r] = n.Origin(i);
    // A hole of one pixel ends when that pixel fills it, and the cell's
    // own square takes it off the current list. Every other row stays
    // on it: a larger hole shrinks to one pixel within its last level first.
    const bool fills = tree == 1 && g.last_level[r] < 256 && m.area == -1;
    uint8_t marks = fills ? 0 : kRowListed;
    if (g.last_level[r] == 256) marks |= kRowLive;
    const bool small = s.small_area[tree][i] != 0;
    if (small) marks |= kRowSmallArea;
    g.marks[r] = marks;
    g.flagged_from[r] = kNeverFlagged;
    if (!flags_read || small || !ShapeTestPasses(g.length[r], g.area[r], allowance)) return;
    const int64_t from =
        std::max<int64_t>(g.made_level[r], int64_t{g.birth_level[r]} + min_lifetime);
    if (from <= 256) g.flagged_from[r] = static_cast<int16_t>(from);
  });
  const auto anchors = std::chrono::steady_clock::now();
  FindAnchorFields(e, plane, a.nodes, a.row_of, a.first_record, workers, a.anchors, &g);
  a.seconds.anchors = Since(anchors);
  e.scratch = ShapeScratch{};  // the node-to-record tables the anchor walk read last
  // The trees go when the graph outweighs the rank sets the link pass held
  // beside them; else the link pass's peak stays the higher and they stay
  // for the next analysis (freeing a plane's worth of small arrays takes
  // time).
  size_t row_bytes = 2 * sizeof(uint64_t);  // a row's two link starts
  LineageGraph::ForEachRowArray(g, [&](auto& v) {
    row_bytes += sizeof(typename std::decay_t<decltype(v)>::value_type);
  });
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (g.Rows() * row_bytes > pixels * RankSets::kBytesPerPixel) {
    ParallelFor(e.tiles.size(), workers, [&](size_t i) { e.tiles[i] = Tile{}; });  // many small arrays
    ReleaseTrees(e);
    TrimHeap();
  }

  for (const Withdrawal& w : s.withdrawn) {
    const GraphRow r = a.row_of[w.record & 1][w.record >> 1];
    g.withdrawn.push_back({r, w.level});
  }
  std::sort(g.withdrawn.begin(), g.withdrawn.end());
  g.withdrawn.erase(std::unique(g.withdrawn.begin(), g.withdrawn.end()), g.withdrawn.end());
  const int32_t counts[2] = {s.components, s.holes};
  s = Significance{};
  for (Records* r : {&e.dark_records, &e.light_records}) *r = Records{};
  for (RecordNodes& n : a.nodes) n = RecordNodes{};

  // Same-dim links: a component's predecessors at its first level, a
  // hole's successors at its last; the other direction by inversion.
  const RecordLinks& back = a.lineage.predecessors;
  const RecordLinks& ahead = a.lineage.successors;
  auto component = [&](GraphRow r) { return g.dim[r] == kComponentDim; };
  auto first = [&](GraphRow r) { return a.first_record[r] >> 1; };
  auto last = [&](GraphRow r) { return a.last_record[r] >> 1; };
  auto copy = [&](GraphRow r, GraphRow* out) {
    std::copy(a.links.begin() + static_cast<std::ptrdiff_t>(a.begin[r]),
              a.links.begin() + static_cast<std::ptrdiff_t>(a.begin[r + 1]), out);
  };
  BuildLists(
      rows, workers, [&](GraphRow r) { return component(r) ? Paths(back, first(r)) : 0; },
      [&](GraphRow r, GraphRow* out) {
        if (component(r)) WriteLinks(back, a.row_of[0], first(r), out);
      },
      &g.pred_begin, &g.preds);
  Invert(g, kComponentDim, g.pred_begin, g.preds, workers, &a.begin, &a.links);
  BuildLists(
      rows, workers,
      [&](GraphRow r) { return component(r) ? a.begin[r + 1] - a.begin[r] : Paths(ahead, last(r)); },
      [&](GraphRow r, GraphRow* out) {
        if (component(r)) {
          copy(r, out);
        } else {
          WriteLinks(ahead, a.row_of[1], last(r), out);
        }
      },
      &g.succ_begin, &g.succs);
  lineage = RecordLineage{};
  for (auto& v : a.row_of) Free(v);
  Free(a.first_record);
  Free(a.last_record);
  // A hole's predecessors, beside the components' own.
  Invert(g, kHoleDim, g.succ_begin, g.succs, workers, &a.begin, &a.links);
  std::vector<uint64_t> pred_begin;
  std::vector<GraphRow> preds;
  BuildLists(
      rows, workers,
      [&](GraphRow r) {
        return component(r) ? g.pred_begin[r + 1] - g.pred_begin[r] : a.begin[r + 1] - a.begin[r];
      },
      [&](GraphRow r, GraphRow* out) {
        if (!component(r)) {
          copy(r, out);
        } else {
          std::copy(g.preds.begin() + static_cast<std::ptrdiff_t>(g.pred_begin[r]),
                    g.preds.begin() + static_cast<std::ptrdiff_t>(g.pred_begin[r + 1]), out);
        }
      },
      &pred_begin, &preds);
  g.preds.swap(preds);
  g.pred_begin.swap(pred_begin);
  Free(preds);
  Free(pred_begin);
  Free(a.begin);
  Free(a.links);

  // A component's running sums: what its predecessors held at their last
  // level, one per path; rows come in made order, so they are known.
  for (GraphRow r = 1; r <= rows; ++r) {
    if (g.dim[r] != kComponentDim) continue;
    GraphSums sum;
    for (uint64_t k = g.pred_begin[r]; k < g.pred_begin[r + 1]; ++k) {
      const GraphSums p = SumsAt(g, AtLast(g, g.preds[k]));
      sum.area = Stepped(sum.area, 1, p.area);
      sum.moment_x = Stepped(sum.moment_x, 1, p.moment_x);
      sum.moment_y = Stepped(sum.moment_y, 1, p.moment_y);
    }
    g.sum_area[r] = sum.area, g.sum_moment_x[r] = sum.moment_x, g.sum_moment_y[r] = sum.moment_y;
  }

  a.seconds.rows = Since(start);
  if (components) *components = counts[0];
  if (holes) *holes = counts[1];
  if (b0_b1) {
    for (size_t k = 0; k < e.betti.size(); ++k) b0_b1[k] = static_cast<int32_t>(e.betti[k]);
  }
  return true;
}

}  // namespace toposweep::tiled

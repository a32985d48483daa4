/*
 * Finds lineages in two passes over ranges of rows. The first steps back once from each row and
 * marks the row it lands on; the second takes every unmarked row that has a leaving level as a
 * lineage's end, walks back through the parents to gather its nodes, picks the one to measure and
 * filters. The marks must be complete before the second pass reads them, since an end is known
 * only by a missing mark.
 */
#include "objects/lineages.h"

#include "api/parallel.h"

#include <algorithm>

namespace toposweep {

int32_t LeavingLevel(const LineageGraph& g, GraphRow n) {
  if (!IsDeterminedDim(g.dim[n])) return -1;
  // Level 0 is cut off here, so a row living only there gets lo 1 above hi 0 and has no leaving
  // level.
  const int32_t lo = std::max(FirstLevel(g, n), 1), hi = LastLevel(g, n);
  if (lo > hi) return -1;
  return g.dim[n] == 0 ? hi : lo;
}

GraphRow LineageParent(const LineageGraph& g, LineageWalk& walk, GraphRow n) {
  if (LeavingLevel(g, n) < 0) return 0;
  // Where the lineage comes into n: the other end of its run.
  const bool dark = g.dim[n] == 0;
  const GraphAt enters{n, dark ? std::max(FirstLevel(g, n), 1) : LastLevel(g, n)};
  walk.Reset(enters);
  const GraphAt back = walk.Step(enters, !dark);
  // A step back lands where its row's lineage leaves it.
  return back.row != 0 && back.level == LeavingLevel(g, back.row) ? back.row : 0;
}

// Rows count from 1 up to and including Rows(), hence the extra word: row 128 is bit 0 of word 2.
LineageEnds::LineageEnds(const LineageGraph& g) : bits_(size_t{g.Rows()} / 64 + 1) {}

void LineageEnds::MarkParentsInRange(const LineageGraph& g, GraphRow first, GraphRow last) {
  LineageWalk walk(g);
  for (GraphRow n = std::max<GraphRow>(first, 1); n < last; ++n) {
    const GraphRow p = LineageParent(g, walk, n);
    // Rows of different ranges can have parents in the same word, so a plain read and write could
    // lose a bit.
    if (p != 0) bits_[p / 64].fetch_or(uint64_t{1} << (p % 64), std::memory_order_relaxed);
  }
}

void LineageEndingAt(const LineageGraph& g, LineageWalk& walk, GraphRow end,
                     std::vector<GraphAt>* lineage) {
  lineage->clear();
  const bool dark = g.dim[end] == 0;
  // From the end back to where it appears, each row's levels in that order.
  for (GraphRow n = end; n != 0; n = LineageParent(g, walk, n)) {
    const int32_t lo = std::max(FirstLevel(g, n), 1), hi = LastLevel(g, n);
    if (dark) {
      for (int32_t level = hi; level >= lo; --level) lineage->push_back({n, level});
    } else {
      for (int32_t level = lo; level <= hi; ++level) lineage->push_back({n, level});
    }
  }
  // A dark end is the highest node: levels gathered as 7, 6, 5, 4 become 4, 5, 6, 7. A light end
  // is the lowest, so its list already ascends.
  if (dark) std::reverse(lineage->begin(), lineage->end());
}

void SelectLineagesInRange(const LineageGraph& g, const SelectionContext& ctx,
                           const LineagePlace& place, const LineageEnds& ends, GraphRow first,
                           GraphRow last, std::vector<KeyedObject>* out) {
  LineageWalk walk(g);
  std::vector<GraphAt> lineage;
  const SelectionContext measured{.min_area = ctx.min_area, .roundness_limit = ctx.roundness_limit};
  const SelectionContext whole{.min_lifetime = ctx.min_lifetime, .min_volume = ctx.min_volume};
  for (GraphRow n = std::max<GraphRow>(first, 1); n < last; ++n) {
    const int32_t leaves = LeavingLevel(g, n);
    if (leaves < 0 || ends.GoesOn(n)) continue;
    const GraphAt end{n, leaves};
    // Tests that need only the end come first, as they spare the walk back.
    if (FiltersActive(whole) && !FilterVerdict(g, end, whole)) continue;
    // A lineage is largest where it ends, each of its rows holding the ones
    // before: one too small there is too small wherever it is measured.
    if (ctx.min_area > 0 && !FilterVerdict(g, end, {.min_area = ctx.min_area})) continue;
    LineageEndingAt(g, walk, n, &lineage);
    // LineageEndingAt leaves the walk set to the last row it tried, so it is set again before
    // appears() is read.
    walk.Reset(end);
    const GraphAt at =
        PlaceOnLineage(g, lineage, walk.appears(), place.at, place.stability_delta);
    if (FiltersActive(measured) && !FilterVerdict(g, at, measured)) continue;
    out->push_back({ListPlaceOf(g, at), at, end});
  }
}

void SelectLineages(const LineageGraph& g, SelectionContext& ctx, const LineagePlace& place,
                    unsigned threads) {
  if (ctx.objects == nullptr) return;
  const RowRanges ranges = RowRangesFor(g, threads);
  LineageEnds ends(g);
  ParallelFor(ranges.count, threads,
              [&](size_t r) { ends.MarkParentsInRange(g, ranges.First(r), ranges.Last(r)); });
  // One list per range lets threads append without sharing, and joining them by key makes the
  // order independent of the split.
  std::vector<std::vector<KeyedObject>> found(ranges.count);
  ParallelFor(ranges.count, threads, [&](size_t r) {
    SelectLineagesInRange(g, ctx, place, ends, ranges.First(r), ranges.Last(r), &found[r]);
  });
  JoinInOrder(found, ctx);
}

}  // namespace toposweep

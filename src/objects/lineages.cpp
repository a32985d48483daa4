#include "objects/lineages.h"

#include "api/parallel.h"

#include <algorithm>

namespace toposweep {

int32_t LeavingLevel(const Engine& e, NodeId n) {
  const CycleNode& node = e.pool[n];
  if (node.info == 0 || (node.dim != 0 && node.dim != 1)) return -1;
  const int32_t lo = std::max(FirstLevel(e, n), 1), hi = LastLevel(e, n);
  if (lo > hi) return -1;
  return node.dim == 0 ? hi : lo;
}

NodeId LineageParent(const Engine& e, LineageWalk& walk, NodeId n) {
  if (LeavingLevel(e, n) < 0) return 0;
  // Where the lineage comes into n: the other end of its run.
  const bool dark = e.pool[n].dim == 0;
  const LevelNode enters{n, dark ? std::max(FirstLevel(e, n), 1) : LastLevel(e, n)};
  walk.Reset(enters);
  const LevelNode back = walk.Step(enters, !dark);
  // A step back lands where its node's lineage leaves it.
  return back.node != 0 && back.level == LeavingLevel(e, back.node) ? back.node : 0;
}

LineageEnds::LineageEnds(const Engine& e) : bits_(size_t{e.pool.Count()} / 64 + 1) {}

void LineageEnds::MarkParentsInRange(const Engine& e, NodeId first, NodeId last) {
  LineageWalk walk(e);
  for (NodeId n = std::max<NodeId>(first, 1); n < last; ++n) {
    if (n + kFetchAhead < last) FetchRecord(e, n + kFetchAhead);
    const NodeId p = LineageParent(e, walk, n);
    if (p != 0) bits_[p / 64].fetch_or(uint64_t{1} << (p % 64), std::memory_order_relaxed);
  }
}

void LineageEndingAt(const Engine& e, LineageWalk& walk, NodeId end,
                     std::vector<LevelNode>* lineage) {
  lineage->clear();
  const bool dark = e.pool[end].dim == 0;
  // From the end back to where it appears, each node's levels in that order.
  for (NodeId n = end; n != 0; n = LineageParent(e, walk, n)) {
    const int32_t lo = std::max(FirstLevel(e, n), 1), hi = LastLevel(e, n);
    if (dark) {
      for (int32_t level = hi; level >= lo; --level) lineage->push_back({n, level});
    } else {
      for (int32_t level = lo; level <= hi; ++level) lineage->push_back({n, level});
    }
  }
  if (dark) std::reverse(lineage->begin(), lineage->end());
}

void SelectLineagesInRange(const Engine& e, const SelectionContext& ctx, const LineagePlace& place,
                           const LineageEnds& ends, NodeId first, NodeId last,
                           std::vector<KeyedObject>* out) {
  LineageWalk walk(e);
  std::vector<LevelNode> lineage;
  const SelectionContext measured{.min_area = ctx.min_area, .roundness_limit = ctx.roundness_limit};
  const SelectionContext whole{.min_lifetime = ctx.min_lifetime, .min_volume = ctx.min_volume};
  for (NodeId n = std::max<NodeId>(first, 1); n < last; ++n) {
    const int32_t leaves = LeavingLevel(e, n);
    if (leaves < 0 || ends.GoesOn(n)) continue;
    const LevelNode end{n, leaves};
    if (FiltersActive(whole) && !FilterVerdict(e, end, whole)) continue;
    // A lineage is largest where it ends, each of its nodes holding the ones
    // before: one too small there is too small wherever it is measured.
    if (ctx.min_area > 0 && !FilterVerdict(e, end, {.min_area = ctx.min_area})) continue;
    LineageEndingAt(e, walk, n, &lineage);
    walk.Reset(end);
    const LevelNode at =
        PlaceOnLineage(e, lineage, walk.appears(), place.at, place.stability_delta);
    if (FiltersActive(measured) && !FilterVerdict(e, at, measured)) continue;
    out->push_back({ListKey(e, at), at});
  }
}

void SelectLineages(const Engine& e, SelectionContext& ctx, const LineagePlace& place,
                    unsigned threads) {
  if (ctx.objects == nullptr) return;
  const IdRanges ranges = IdRangesFor(e, threads);
  LineageEnds ends(e);
  ParallelFor(ranges.count, threads,
              [&](size_t r) { ends.MarkParentsInRange(e, ranges.First(r), ranges.Last(r)); });
  std::vector<std::vector<KeyedObject>> found(ranges.count);
  ParallelFor(ranges.count, threads, [&](size_t r) {
    SelectLineagesInRange(e, ctx, place, ends, ranges.First(r), ranges.Last(r), &found[r]);
  });
  JoinInOrder(found, ctx);
}

}  // namespace toposweep

#include "objects/lineages.h"

#include <algorithm>

namespace toposweep {

int32_t LeavingLevel(const Engine& e, NodeId n) {
  const CycleNode& node = e.pool[n];
  if (node.info == 0 || (node.dim != 0 && node.dim != 1)) return -1;
  const int32_t lo = std::max(FirstLevel(e, n), 1), hi = LastLevel(e, n);
  if (lo > hi) return -1;
  return node.dim == 0 ? hi : lo;
}

void ResizeLinks(const Engine& e, LineageLinks& links) {
  const size_t ids = size_t{e.pool.Count()} + 1;
  links.parent.assign(ids, 0);
  links.goes_on.assign(ids, 0);
}

void LineageParentsInRange(const Engine& e, NodeId first, NodeId last, LineageLinks& links) {
  LineageWalk walk(e);
  for (NodeId n = std::max<NodeId>(first, 1); n < last; ++n) {
    if (n + kFetchAhead < last) FetchRecord(e, n + kFetchAhead);
    const int32_t leaves = LeavingLevel(e, n);
    if (leaves < 0) continue;
    // Where the lineage comes into n: the other end of its run.
    const bool dark = e.pool[n].dim == 0;
    const LevelNode enters{n, dark ? std::max(FirstLevel(e, n), 1) : LastLevel(e, n)};
    walk.Reset(enters);
    const LevelNode back = walk.Step(enters, !dark);
    // A step back lands where its node's lineage leaves it.
    if (back.node != 0 && back.level == LeavingLevel(e, back.node)) links.parent[n] = back.node;
  }
}

void MarkParents(LineageLinks& links) {
  for (const NodeId p : links.parent) {
    if (p != 0) links.goes_on[p] = 1;
  }
}

void LineageEndingAt(const Engine& e, const LineageLinks& links, NodeId end,
                     std::vector<LevelNode>* lineage) {
  lineage->clear();
  const bool dark = e.pool[end].dim == 0;
  // From the end back to where it appears, each node's levels in that order.
  for (NodeId n = end; n != 0; n = links.parent[n]) {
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
                           const LineageLinks& links, NodeId first, NodeId last,
                           std::vector<KeyedObject>* out) {
  LineageWalk walk(e);
  std::vector<LevelNode> lineage;
  const SelectionContext measured{.min_area = ctx.min_area, .roundness_limit = ctx.roundness_limit};
  const SelectionContext whole{.min_lifetime = ctx.min_lifetime, .min_volume = ctx.min_volume};
  for (NodeId n = std::max<NodeId>(first, 1); n < last; ++n) {
    const int32_t leaves = LeavingLevel(e, n);
    if (leaves < 0 || links.goes_on[n]) continue;
    const LevelNode end{n, leaves};
    if (FiltersActive(whole) && !FilterVerdict(e, end, whole)) continue;
    LineageEndingAt(e, links, n, &lineage);
    walk.Reset(end);
    const LevelNode at =
        PlaceOnLineage(e, lineage, walk.appears(), place.at, place.stability_delta);
    if (FiltersActive(measured) && !FilterVerdict(e, at, measured)) continue;
    out->push_back({ListKey(e, at), at});
  }
}

}  // namespace toposweep

#include "objects/lineages.h"

#include <algorithm>

namespace toposweep {

void LineageEndingAt(const LevelNode& end, LineageWalk& walk, std::vector<LevelNode>* lineage) {
  lineage->clear();
  walk.Reset(end);
  // A dark lineage grows up the levels, a light one down them.
  const bool grows_up = walk.dim() == 0;
  const LevelNode next = walk.Step(end, grows_up);
  if (next.node != 0 && walk.Step(next, !grows_up) == end) return;
  for (LevelNode n = end; n.node != 0; n = walk.Step(n, !grows_up)) lineage->push_back(n);
  if (grows_up) std::reverse(lineage->begin(), lineage->end());
}

void SelectLineagesInRange(const Engine& e, const SelectionContext& ctx, const LineagePlace& place,
                           NodeId first, NodeId last, std::vector<KeyedObject>* out) {
  LineageWalk walk(e);
  std::vector<LevelNode> lineage;
  const SelectionContext measured{.min_area = ctx.min_area, .roundness_limit = ctx.roundness_limit};
  const SelectionContext whole{.min_lifetime = ctx.min_lifetime, .min_volume = ctx.min_volume};
  for (NodeId n = std::max<NodeId>(first, 1); n < last; ++n) {
    if (n + kFetchAhead < last) FetchRecord(e, n + kFetchAhead);
    if (e.pool[n].info == 0) continue;
    const int32_t dim = e.pool[n].dim;
    if (dim != 0 && dim != 1) continue;
    const int32_t lo = std::max(FirstLevel(e, n), 1), hi = LastLevel(e, n);
    if (lo > hi) continue;
    // Within a run a lineage goes on to the run's next level, so it can end
    // only at the run's last level in the direction it grows.
    const LevelNode end{n, dim == 0 ? hi : lo};
    LineageEndingAt(end, walk, &lineage);
    if (lineage.empty()) continue;
    const LevelNode at =
        PlaceOnLineage(e, lineage, walk.appears(), place.at, place.stability_delta);
    if (FiltersActive(measured) && !FilterVerdict(e, at, measured)) continue;
    if (FiltersActive(whole) && !FilterVerdict(e, end, whole)) continue;
    out->push_back({ListKey(e, at), at});
  }
}

}  // namespace toposweep

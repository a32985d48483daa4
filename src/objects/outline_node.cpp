#include "objects/outline_node.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace toposweep {
namespace {

// Most nodes a step looks through: retired nodes lie between two levels'
// nodes only for the cells of one level that touched the cycle.
constexpr size_t kStepLimit = size_t{1} << 20;

// The lineage step from n in one direction: the first node carrying a
// record and of n's dim, reached through retired nodes of that dim, for
// which `own` holds; 0 when there is none.
template <class Own>
NodeId Step(const Engine& e, NodeId n, bool forward, Own own, std::vector<NodeId>* queue) {
  const int8_t dim = e.pool[n].dim;
  queue->assign(1, n);
  for (size_t head = 0; head < queue->size() && queue->size() < kStepLimit; ++head) {
    const CycleNode& node = e.pool[(*queue)[head]];
    const NodeId links[2] = {forward ? node.succ_a : node.pred_a,
                             forward ? node.succ_b : node.pred_b};
    for (const NodeId r : links) {
      if (r == 0 || e.pool[r].dim != dim) continue;
      // A node that never lived through a level end is not of the lineage.
      if (e.pool[r].info == 0 || LastLevel(e, r) == 0) {
        queue->push_back(r);
      } else if (own(n, r, forward)) {
        return r;
      }
    }
  }
  return 0;
}

uint64_t Magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

}  // namespace

NodeId OutlineNode(const Engine& e, NodeId selected, OutlineAt at) {
  if (at == OutlineAt::kStart || selected == 0 || e.pool[selected].info == 0) return selected;
  const int32_t dim = e.pool[selected].dim;
  if (dim != 0 && dim != 1) return selected;
  const int32_t birth = e.infos[e.pool[selected].info].birth_level;
  const int32_t peak = PeakLevel(e, selected);
  // Dark objects keep their birth level along their own lineage, light ones
  // their peak level; and from one level's node to the next, in the order
  // the object grows, at most doubles its area: where more joins it, it has
  // merged into a larger one.
  const auto own = [&](NodeId n, NodeId r, bool forward) {
    const CycleInfo& ri = e.infos[e.pool[r].info];
    if (dim == 0 ? ri.birth_level != birth : PeakLevel(e, r) != peak) return false;
    const bool r_grown = forward == (dim == 0);
    const int64_t a = e.infos[e.pool[n].info].area, b = ri.area;
    const uint64_t small = Magnitude(r_grown ? a : b), grown = Magnitude(r_grown ? b : a);
    return grown <= 2 * small;
  };
  std::vector<NodeId> queue, lineage;
  for (NodeId n = selected; (n = Step(e, n, false, own, &queue)) != 0;) lineage.push_back(n);
  std::reverse(lineage.begin(), lineage.end());
  lineage.push_back(selected);
  for (NodeId n = selected; (n = Step(e, n, true, own, &queue)) != 0;) lineage.push_back(n);
  const NodeId oldest = lineage.front(), newest = lineage.back();
  if (at == OutlineAt::kEnd) return dim == 0 ? newest : oldest;
  const int32_t appears = dim == 0 ? birth : peak;
  const int32_t ends = dim == 0 ? LastLevel(e, newest) : LastLevel(e, oldest);
  const int32_t half = (appears + ends) / 2;
  NodeId best = oldest;
  for (const NodeId n : lineage) {
    if (std::abs(LastLevel(e, n) - half) < std::abs(LastLevel(e, best) - half)) best = n;
  }
  return best;
}

}  // namespace toposweep

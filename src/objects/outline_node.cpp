#include "objects/outline_node.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace toposweep {
namespace {

// Most nodes a step looks through: retired nodes lie between two levels'
// nodes only for the cells of one level that touched the cycle.
constexpr size_t kStepLimit = size_t{1} << 20;

// The nodes carrying a record and of n's dim met first from n in one
// direction, through retired nodes of that dim: the previous or next level's
// nodes that n came out of or went into. Into *found, in the order met.
void NextRecords(const Engine& e, NodeId n, bool forward, std::vector<NodeId>* queue,
                 std::vector<NodeId>* found) {
  const int8_t dim = e.pool[n].dim;
  queue->assign(1, n);
  found->clear();
  for (size_t head = 0; head < queue->size() && queue->size() < kStepLimit; ++head) {
    const CycleNode& node = e.pool[(*queue)[head]];
    const NodeId links[2] = {forward ? node.succ_a : node.pred_a,
                             forward ? node.succ_b : node.pred_b};
    for (const NodeId r : links) {
      if (r == 0 || e.pool[r].dim != dim) continue;
      // A node that never lived through a level end is not of the lineage.
      if (e.pool[r].info == 0 || LastLevel(e, r) == 0) {
        queue->push_back(r);
      } else if (std::find(found->begin(), found->end(), r) == found->end()) {
        found->push_back(r);
      }
    }
  }
}

uint64_t Magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// Walks an object's own lineage (see OutlineNode) with reusable scratch.
class LineageWalk {
 public:
  LineageWalk(const Engine& e, NodeId selected)
      : e_(e),
        dim_(e.pool[selected].dim),
        birth_(e.infos[e.pool[selected].info].birth_level),
        peak_(PeakLevel(e, selected)) {}

  int32_t dim() const { return dim_; }
  int32_t birth() const { return birth_; }
  int32_t peak() const { return peak_; }

  // The next node of the lineage from n, forward or back in the levels; 0
  // where it ends.
  NodeId Step(NodeId n, bool forward) {
    NextRecords(e_, n, forward, &queue_, &next_);
    for (const NodeId r : next_) {
      if (Own(r) && Continues(forward == (dim_ == 0) ? r : n)) return r;
    }
    return 0;
  }

 private:
  // Dark objects keep their birth level along their own lineage, light ones
  // their peak level.
  bool Own(NodeId r) const {
    return dim_ == 0 ? e_.infos[e_.pool[r].info].birth_level == birth_ : PeakLevel(e_, r) == peak_;
  }

  // Whether the object goes on into `grown`, the node of the level after in
  // the order the object grows: when what joined it at that level, besides
  // the nodes it came out of, is no larger than they are together. Where more
  // joins it, it has merged into a larger one (a flooding background).
  bool Continues(NodeId grown) {
    NextRecords(e_, grown, dim_ != 0, &queue_, &parts_);
    uint64_t parts = 0;
    for (const NodeId p : parts_) parts += Magnitude(e_.infos[e_.pool[p].info].area);
    return Magnitude(e_.infos[e_.pool[grown].info].area) <= 2 * parts;
  }

  const Engine& e_;
  const int32_t dim_, birth_, peak_;
  std::vector<NodeId> queue_, next_, parts_;
};

}  // namespace

NodeId OutlineNode(const Engine& e, NodeId selected, OutlineAt at) {
  if (at == OutlineAt::kStart || selected == 0 || e.pool[selected].info == 0) return selected;
  const int32_t dim = e.pool[selected].dim;
  if (dim != 0 && dim != 1) return selected;
  LineageWalk walk(e, selected);
  std::vector<NodeId> lineage;
  for (NodeId n = selected; (n = walk.Step(n, false)) != 0;) lineage.push_back(n);
  std::reverse(lineage.begin(), lineage.end());
  lineage.push_back(selected);
  for (NodeId n = selected; (n = walk.Step(n, true)) != 0;) lineage.push_back(n);
  const NodeId oldest = lineage.front(), newest = lineage.back();
  if (at == OutlineAt::kEnd) return dim == 0 ? newest : oldest;
  const int32_t appears = dim == 0 ? walk.birth() : walk.peak();
  const int32_t ends = dim == 0 ? LastLevel(e, newest) : LastLevel(e, oldest);
  const int32_t half = (appears + ends) / 2;
  NodeId best = oldest;
  for (const NodeId n : lineage) {
    if (std::abs(LastLevel(e, n) - half) < std::abs(LastLevel(e, best) - half)) best = n;
  }
  return best;
}

}  // namespace toposweep

// The replay of the cells in rank order by the cell table.
#include "engine/tiled/lineage.h"

#include <algorithm>

namespace toposweep {
namespace {

GridEdge SideEdge(int32_t row, int32_t column, int8_t side, bool reverse) {
  const GridEdge s = CellSide(row, column, side);
  return reverse ? Reverse(s) : s;
}

bool Superseded(const BeforeOp& op) {
  return op.succ_a.kind != OpRef::kNone || op.succ_b.kind != OpRef::kNone;
}

// The replay's state: the trees, the nodes, and the current node of each
// component's outer cycle (by root) and of each hole's cycle (by region id;
// the outside element's slot is never a hole's).
class Replay {
 public:
  // With `learning`, the table learns what it lacks (see ReplayLearning).
  Replay(const PlaneView& plane, const CellTable& table, CellTable* learning,
         std::vector<LineageNode>* nodes, ReplayStats* stats)
      : plane_(plane), table_(table), learning_(learning), trees_(plane), nodes_(*nodes),
        stats_(*stats),
        outer_node_(trees_.pixels(), 0), hole_node_(trees_.pixels() + 1, 0) {
    nodes_.assign(1, LineageNode{});
  }

  bool Run() {
    for (uint64_t k = 0; k < trees_.pixels(); ++k)
      if (!Cell(trees_.PixelAtRank(k))) return false;
    return true;
  }

 private:
  bool Problem(int64_t* count, const char* what) {
    if (stats_.unknown + stats_.broken == 0)
      stats_.first_problem = std::string(what) + " at cell " + std::to_string(row_) + "," +
                             std::to_string(column_) + " of level " + std::to_string(level_);
    ++*count;
    return false;
  }

  // The node of each cycle label before the cell and its state; false when
  // a label has none, or shares one with another label.
  bool CycleNodes(const CellPicture& p, uint64_t* before, NodeState* states) const {
    for (int8_t l = 0; l < p.cycles; ++l) {
      const int8_t d = p.cycle_dark[l], g = p.cycle_light[l];
      before[l] = CycleDim(p, l) == kComponentDim ? outer_node_[p.dark_root[d]]
                  : CycleDim(p, l) == kHoleDim    ? hole_node_[p.light_region[g]]
                                                  : 0;
      if (before[l] == 0) return false;
      for (int8_t m = 0; m < l; ++m)
        if (before[m] == before[l]) return false;
      const LineageNode& node = nodes_[before[l]];
      const bool this_level = node.made_level == level_;
      states[l] = this_level && before[l] == nodes_.size() - 1 && (node.dim == 0 || node.dim == 1)
                      ? NodeState::kNewest
                  : this_level ? NodeState::kThisLevel
                               : NodeState::kEarlierLevel;
    }
    return true;
  }

  uint64_t Resolve(OpRef ref, const uint64_t* before, uint64_t base) const {
    return ref.kind == OpRef::kBefore ? before[ref.index]
           : ref.kind == OpRef::kMade ? base + static_cast<uint64_t>(ref.index)
                                      : 0;
  }

  // Makes the cell's nodes and changes the nodes before it as the table says.
  void Apply(const CellPicture& p, const CellOps& ops, const uint64_t* before, uint64_t base) {
    for (const MadeOp& op : ops.made) {
      LineageNode node;
      node.pred_a = Resolve(op.pred_a, before, base);
      node.pred_b = Resolve(op.pred_b, before, base);
      node.succ_a = Resolve(op.succ_a, before, base);
      node.succ_b = Resolve(op.succ_b, before, base);
      node.made_level = level_;
      node.dim = op.dim;
      node.kept = op.kept;
      node.absorbed = op.absorbed;
      if (op.side >= 0) node.origin = SideEdge(row_, column_, op.side, op.reverse);
      nodes_.push_back(node);
    }
    for (int8_t l = 0; l < p.cycles; ++l) {
      const BeforeOp& op = ops.before[l];
      LineageNode& node = nodes_[before[l]];
      if (op.succ_a.kind != OpRef::kNone) node.succ_a = Resolve(op.succ_a, before, base);
      if (op.succ_b.kind != OpRef::kNone) node.succ_b = Resolve(op.succ_b, before, base);
      if (op.ended) node.listed = false;
      if ((Superseded(op) || op.ended) && node.made_level == level_) node.kept = false;
      if (op.absorbed) node.absorbed = true;
      node.dim = op.dim;
      if (op.side >= 0) node.origin = SideEdge(row_, column_, op.side, op.reverse);
    }
  }

  // Fills the cell and files the cycles under their names after it. Two
  // cycles away from the cell change names without changing: the grown
  // component's outer cycle when its outer region lies elsewhere (it was the
  // outer cycle of the one component enclosed by no region at the cell), and
  // the cycle of the cell's region, named by the cell, with an enclosing
  // component away from the cell (it goes on as the cycle of the part that
  // component still encloses; none when the cell was all of its region).
  bool Rename(uint64_t pixel, const CellPicture& p, const CellOps& ops, const uint64_t* before,
              uint64_t base) {
    uint64_t grown_outer = 0;
    if (p.post_dark_parent < 0) {
      for (int8_t d = 0; d < p.darks; ++d)
        if (p.dark_parent[d] < 0) grown_outer = outer_node_[p.dark_root[d]];
      if (grown_outer == 0) return Problem(&stats_.broken, "a grown component without its outer cycle");
    }
    const uint64_t region_hole = p.light_parent[0] == -1 ? hole_node_[p.light_region[0]] : 0;
    if (p.light_parent[0] == -1 && region_hole == 0)
      return Problem(&stats_.broken, "a region without its hole cycle");
    const uint64_t root = trees_.Fill(pixel);
    if (grown_outer != 0) outer_node_[root] = grown_outer;
    if (region_hole != 0) {
      int8_t part = -1;
      for (int8_t g = 0; g < p.post_lights; ++g) {
        if (p.post_light_parent[g] != -1) continue;
        if (part >= 0) return Problem(&stats_.broken, "two parts enclosed away from the cell");
        part = g;
      }
      if (part >= 0) hole_node_[p.post_region[part]] = region_hole;
    }
    for (int8_t l = 0; l < p.post_cycles; ++l) {
      const uint64_t node = Resolve(ops.after[l], before, base);
      switch (PostCycleDim(p, l)) {
        case kComponentDim:
          outer_node_[root] = node;
          break;
        case kHoleDim:
          hole_node_[p.post_region[p.post_cycle_light[l]]] = node;
          break;
        default:
          return Problem(&stats_.broken, "a cycle after the cell of no known kind");
      }
    }
    return true;
  }

  bool Cell(uint64_t pixel) {
    level_ = plane_.pixels[pixel] + 1;
    row_ = static_cast<int32_t>(pixel / static_cast<uint64_t>(plane_.width));
    column_ = static_cast<int32_t>(pixel % static_cast<uint64_t>(plane_.width));
    ++stats_.cells;
    const CellPicture p = PictureOf(trees_, pixel);
    uint64_t before[kCornerEdges] = {};
    NodeState states[kCornerEdges] = {};
    if (!CycleNodes(p, before, states)) return Problem(&stats_.broken, "a cycle without its node");
    const CellSignature signature = SignatureOf(p, states);
    auto found = table_.find(signature);
    if (found == table_.end() && learning_ != nullptr) {
      if (!LearnAround(pixel, signature)) return false;
      found = table_.find(signature);
    }
    if (found == table_.end()) return Problem(&stats_.unknown, "a signature not in the table");
    const uint64_t base = nodes_.size();
    Apply(p, found->second, before, base);
    return Rename(pixel, p, found->second, before, base);
  }

  // Sweeps windows of the plane around the cell, each twice the last, as
  // three levels, until the table holds the signature.
  bool LearnAround(uint64_t pixel, const CellSignature& signature) {
    const uint8_t value = plane_.pixels[pixel];
    const int64_t w = plane_.width, h = plane_.height;
    for (int64_t radius = 2;; radius *= 2) {
      const int64_t top = std::max<int64_t>(0, row_ - radius), left = std::max<int64_t>(0, column_ - radius);
      const int64_t bottom = std::min<int64_t>(h, row_ + radius + 1),
                    right = std::min<int64_t>(w, column_ + radius + 1);
      const int32_t ww = static_cast<int32_t>(right - left), wh = static_cast<int32_t>(bottom - top);
      window_.resize(static_cast<size_t>(ww) * static_cast<size_t>(wh));
      for (int64_t r = top; r < bottom; ++r)
        for (int64_t c = left; c < right; ++c) {
          const uint64_t i = static_cast<uint64_t>(r * w + c);
          const uint8_t v = plane_.pixels[i];
          window_[static_cast<size_t>((r - top) * ww + (c - left))] =
              v < value ? 0 : v == value && i <= pixel ? 1 : 2;
        }
      LearnStats learned;
      const size_t had = learning_->size();
      // The cells after this one teach nothing it needs.
      LearnCells({window_.data(), ww, wh}, learning_, &learned, 2);
      ++stats_.windows;
      stats_.window_cells += learned.cells;
      stats_.learned += static_cast<int64_t>(learning_->size() - had);
      if (learned.conflicts + learned.inconsistent + learned.foreign != 0) {
        stats_.first_problem = "a window contradicting the table: " + learned.first_conflict +
                               learned.first_inconsistent;
        return Problem(&stats_.broken, "a window contradicting the table");
      }
      if (learning_->count(signature) != 0) return true;
      if (top == 0 && left == 0 && bottom == h && right == w)
        return Problem(&stats_.unknown, "a signature the whole plane does not show");
    }
  }

  const PlaneView plane_;
  const CellTable& table_;
  CellTable* learning_;
  std::vector<uint8_t> window_;
  RankTrees trees_;
  std::vector<LineageNode>& nodes_;
  ReplayStats& stats_;
  std::vector<uint64_t> outer_node_, hole_node_;
  int32_t level_ = 0, row_ = 0, column_ = 0;
};

}  // namespace

bool ReplayLineage(const PlaneView& plane, const CellTable& table, std::vector<LineageNode>* nodes,
                   ReplayStats* stats) {
  return Replay(plane, table, nullptr, nodes, stats).Run();
}

bool ReplayLearning(const PlaneView& plane, CellTable* table, std::vector<LineageNode>* nodes,
                    ReplayStats* stats) {
  return Replay(plane, *table, table, nodes, stats).Run();
}

}  // namespace toposweep

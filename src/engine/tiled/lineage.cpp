// The replay of the cells in rank order by the cell table.
#include "engine/tiled/lineage.h"

namespace toposweep {
namespace {

GridEdge SideEdge(int32_t row, int32_t column, int8_t side, bool reverse) {
  const GridEdge s = CellSide(row, column, side);
  return reverse ? Reverse(s) : s;
}

}  // namespace

bool ReplayLineage(const PlaneView& plane, const CellTable& table, std::vector<LineageNode>* nodes,
                   ReplayStats* stats) {
  RankTrees trees(plane);
  const uint64_t n = trees.pixels();
  // The current node of each component's outer cycle (by root) and of each
  // hole's cycle (by region id; the outside element's slot is never a hole).
  std::vector<uint64_t> outer_node(n, 0), hole_node(n + 1, 0);
  nodes->assign(1, LineageNode{});
  for (uint64_t k = 0; k < n; ++k) {
    const uint64_t pixel = trees.PixelAtRank(k);
    const int32_t level = plane.pixels[pixel] + 1;
    const int32_t r = static_cast<int32_t>(pixel / plane.width),
                  c = static_cast<int32_t>(pixel % plane.width);
    ++stats->cells;
    const CellPicture p = PictureOf(trees, pixel);
    uint64_t before[kCornerEdges] = {};
    NodeState states[kCornerEdges] = {};
    bool broken = false;
    for (int8_t l = 0; l < p.cycles; ++l) {
      const int8_t d = p.cycle_dark[l], g = p.cycle_light[l];
      if (p.dark_parent[d] == g) {
        before[l] = outer_node[p.dark_root[d]];
      } else if (p.light_parent[g] == d) {
        before[l] = hole_node[p.light_region[g]];
      }
      if (before[l] == 0) broken = true;
      for (int8_t m = 0; m < l; ++m)
        if (before[m] == before[l]) broken = true;
      if (broken) break;
      const LineageNode& node = (*nodes)[before[l]];
      const bool this_level = node.made_level == level;
      states[l] = this_level && before[l] == nodes->size() - 1 && (node.dim == 0 || node.dim == 1)
                      ? NodeState::kNewest
                  : this_level ? NodeState::kThisLevel
                               : NodeState::kEarlierLevel;
    }
    const auto problem = [&](int64_t* count, const char* what) {
      if (stats->unknown + stats->broken == 0)
        stats->first_problem = std::string(what) + " at cell " + std::to_string(r) + "," +
                               std::to_string(c) + " of level " + std::to_string(level);
      ++*count;
      return false;
    };
    if (broken) return problem(&stats->broken, "a cycle without its node");
    const auto found = table.find(SignatureOf(p, states));
    if (found == table.end()) return problem(&stats->unknown, "a signature not in the table");
    const CellOps& ops = found->second;
    const uint64_t base = nodes->size();
    const auto resolve = [&](OpRef ref) -> uint64_t {
      return ref.kind == OpRef::kBefore ? before[ref.index]
             : ref.kind == OpRef::kMade ? base + static_cast<uint64_t>(ref.index)
                                        : 0;
    };
    for (const MadeOp& op : ops.made) {
      LineageNode node;
      node.pred_a = resolve(op.pred_a);
      node.pred_b = resolve(op.pred_b);
      node.succ_a = resolve(op.succ_a);
      node.succ_b = resolve(op.succ_b);
      node.made_level = level;
      node.dim = op.dim;
      node.kept = op.kept;
      node.absorbed = op.absorbed;
      if (op.side >= 0) node.origin = SideEdge(r, c, op.side, op.reverse);
      nodes->push_back(node);
    }
    for (int8_t l = 0; l < p.cycles; ++l) {
      const BeforeOp& op = ops.before[l];
      LineageNode& node = (*nodes)[before[l]];
      if (op.succ_a.kind != OpRef::kNone) node.succ_a = resolve(op.succ_a);
      if (op.succ_b.kind != OpRef::kNone) node.succ_b = resolve(op.succ_b);
      const bool superseded = op.succ_a.kind != OpRef::kNone || op.succ_b.kind != OpRef::kNone;
      if (op.ended) node.listed = false;
      if ((superseded || op.ended) && node.made_level == level) node.kept = false;
      if (op.absorbed) node.absorbed = true;
      node.dim = op.dim;
      if (op.side >= 0) node.origin = SideEdge(r, c, op.side, op.reverse);
    }
    // The grown component's outer cycle: the one of the component enclosed
    // by no region at the cell, when its outer region lies elsewhere.
    uint64_t grown_outer = 0;
    if (p.post_dark_parent < 0) {
      for (int32_t i = 0; i < kRing; ++i) {
        const int8_t d = p.dark[i];
        if (d >= 0 && p.dark_parent[d] < 0) grown_outer = outer_node[p.dark_root[d]];
      }
      if (grown_outer == 0) return problem(&stats->broken, "a grown component without its outer cycle");
    }
    // Likewise the cell's region, named by the cell, which lost its name:
    // its cycle with an enclosing component away from the cell goes on
    // unchanged as the cycle of the part that component still encloses.
    const uint64_t region_hole = p.light_parent[0] == -1 ? hole_node[p.light_region[0]] : 0;
    if (p.light_parent[0] == -1 && region_hole == 0)
      return problem(&stats->broken, "a region without its hole cycle");
    const uint64_t root = trees.Fill(pixel);
    if (grown_outer != 0) outer_node[root] = grown_outer;
    if (region_hole != 0) {
      // The part the enclosing component still encloses; none when the cell
      // was all of its region (the hole filled, which the operations end).
      int8_t part = -1;
      for (int8_t g = 0; g < p.post_lights; ++g)
        if (p.post_light_parent[g] == -1) {
          if (part >= 0) return problem(&stats->broken, "two parts enclosed away from the cell");
          part = g;
        }
      if (part >= 0) hole_node[p.post_region[part]] = region_hole;
    }
    for (int8_t l = 0; l < p.post_cycles; ++l) {
      const int8_t g = p.post_cycle_light[l];
      const uint64_t node = resolve(ops.after[l]);
      if (p.post_dark_parent == g) {
        outer_node[root] = node;
      } else if (p.post_light_parent[g] == 0) {
        hole_node[p.post_region[g]] = node;
      } else {
        return problem(&stats->broken, "a cycle after the cell of no known kind");
      }
    }
  }
  return true;
}

}  // namespace toposweep

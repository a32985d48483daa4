#include "objects/selection.h"

#include <cmath>
#include <vector>

namespace toposweep {
namespace {

uint64_t Magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// |v| < limit, exact for every 64-bit v; false for a limit of 0 or less.
bool BelowLimit(int64_t v, int32_t limit) {
  return limit > 0 && Magnitude(v) < static_cast<uint64_t>(limit);
}

// a - b in 32-bit arithmetic that wraps.
int32_t WrappingDifference(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// True when a filter other than the area needs the node's record.
bool RecordFilters(const SelectionContext& ctx) {
  return ctx.min_lifetime > 0 || ctx.roundness_limit > 0 || ctx.min_volume > 0;
}

}  // namespace

// The tests in order, each value fetched only when its test is reached.
bool FilterVerdict(const Engine& e, NodeId n, const SelectionContext& ctx) {
  // The level pass marked nodes below the sweep's min_area, the same test,
  // on every node it reached (those with a last level): unmarked, they pass.
  const bool marked = ctx.min_area > 0 && ctx.min_area == e.min_area;
  if (marked && HasMark(e, n, kSmallArea)) return false;
  const bool area_known = marked && LastLevel(e, n) != 0;
  if (area_known && !RecordFilters(ctx)) return true;
  const CycleInfo& info = e.infos[e.pool[n].info];
  if (!area_known && BelowLimit(info.area, ctx.min_area)) return false;
  if (ctx.min_lifetime > 0) {
    const int32_t last = LastLevel(e, n);
    if (info.dim == 0 && WrappingDifference(last, info.birth_level) < ctx.min_lifetime)
      return false;
    if (info.dim == 1 && WrappingDifference(PeakLevel(e, n), last) < ctx.min_lifetime) return false;
  }
  if (ctx.roundness_limit > 0) {
    const std::optional<int32_t> r = RoundnessPercent(info.length, info.corners, info.area);
    if (!r || *r < ctx.roundness_limit) return false;
  }
  return ctx.min_volume <= 0 || !BelowLimit(SumsOf(e, n).area, ctx.min_volume);
}

bool FiltersActive(const SelectionContext& ctx) {
  return ctx.min_area > 0 || ctx.min_lifetime > 0 || ctx.roundness_limit > 0 || ctx.min_volume > 0;
}

std::optional<int32_t> RoundnessPercent(int32_t length, int32_t corners, int64_t area) {
  const double p = static_cast<double>(static_cast<uint32_t>(length)) -
                   static_cast<double>(static_cast<uint32_t>(corners)) * 0.2929;
  if (p == 0.0) return std::nullopt;
  const double q = ((static_cast<double>(area) * 4.0) * 3.1417) / (p * p);
  const double r = std::nearbyint(std::fabs(q) * 100.0);
  // The range test also rejects NaN and infinities.
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) return std::nullopt;
  return static_cast<int32_t>(r);
}

void FilterCycleNode(Engine& e, NodeId node, const SelectionContext& ctx) {
  if (node == 0 || e.Node(node).info == 0) return;
  e.Node(node).significant = FilterVerdict(e, node, ctx) ? 1 : 0;
}

namespace {

enum class Lineage { kPredecessors, kSuccessors };

// FilterCycleNode, with the verdict found beforehand for a listed node.
void FilterListed(Engine& e, NodeId n, const SelectionContext& ctx) {
  if (ctx.verdicts != nullptr && OnCurrentList(e, n)) {
    e.Node(n).significant = (*ctx.verdicts)[n];
  } else {
    FilterCycleNode(e, n, ctx);
  }
}

// The first significant relative of `start` (0 when none) in the given
// direction, on a queue vector that the caller may reuse.
NodeId SearchRelatives(Engine& e, const SelectionContext& ctx, NodeId start, int32_t dim,
                       Lineage direction, std::vector<NodeId>* queue) {
  // Lineage links always lead to strictly older (or newer) nodes, so the
  // search ends without a visited set.
  if (start == 0) return 0;
  queue->assign(1, start);
  const bool active = FiltersActive(ctx);
  for (size_t head = 0; head < queue->size(); ++head) {
    const NodeId p = (*queue)[head];
    if (p != start && e.Node(p).info != 0) {
      if (active) FilterListed(e, p, ctx);
      if (e.Node(p).significant != 0) return p;
      continue;
    }
    const CycleNode& node = e.Node(p);
    const NodeId first = direction == Lineage::kPredecessors ? node.pred_a : node.succ_a;
    const NodeId second = direction == Lineage::kPredecessors ? node.pred_b : node.succ_b;
    for (NodeId r : {first, second}) {
      if (r != 0 && e.Node(r).dim == dim) queue->push_back(r);
    }
  }
  return 0;
}

}  // namespace

void SelectObjects(Engine& e, SelectionContext& ctx) {
  if (ctx.objects == nullptr) return;
  ctx.objects->clear();
  const bool active = FiltersActive(ctx);
  std::vector<NodeId> queue;
  // Nodes the level pass found below min_area need no record, nor do the
  // others when only the area is tested.
  const bool skip_small = ctx.min_area > 0 && ctx.min_area == e.min_area;
  const bool fetch = !skip_small || RecordFilters(ctx);
  for (NodeId n = CurrentListHead(e); n != 0;) {
    if (fetch && n > kFetchAhead && !(skip_small && HasMark(e, n - kFetchAhead, kSmallArea))) {
      FetchRecord(e, n - kFetchAhead);
    }
    if (active) FilterListed(e, n, ctx);
    const int32_t dim = e.Node(n).dim;
    if (e.Node(n).significant != 0) {
      if ((dim == 0 && SearchRelatives(e, ctx, n, 0, Lineage::kPredecessors, &queue) == 0) ||
          (dim == 1 && SearchRelatives(e, ctx, n, 1, Lineage::kSuccessors, &queue) == 0)) {
        ctx.objects->push_back(n);
      }
    }
    n = NextOnCurrentList(e, n);
    if (n != 0 && LastLevel(e, n) < ctx.min_lifetime) break;
  }
}

}  // namespace toposweep

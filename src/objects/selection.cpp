#include "objects/selection.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "api/parallel.h"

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

}  // namespace

// The tests in order, each value fetched only when its test is reached.
bool FilterVerdict(const Engine& e, const LevelNode& at, const SelectionContext& ctx) {
  // The level pass marked nodes below the sweep's min_area, the same test.
  const NodeId n = at.node;
  const bool marked = ctx.min_area > 0 && ctx.min_area == e.min_area;
  if (marked && HasMark(e, n, kSmallArea)) return false;
  // Unmarked, a node passes, if the pass reached it at that level (the
  // literal engine's nodes of level 1 are not).
  const bool area_known = marked && at.level != 0;
  const bool record_filters = ctx.min_lifetime > 0 || ctx.roundness_limit > 0 || ctx.min_volume > 0;
  if (area_known && !record_filters) return true;
  const CycleInfo& info = e.infos[e.pool[n].info];
  if (!area_known && BelowLimit(info.area, ctx.min_area)) return false;
  if (ctx.min_lifetime > 0) {
    if (info.dim == 0 && WrappingDifference(at.level, info.birth_level) < ctx.min_lifetime)
      return false;
    if (info.dim == 1 && WrappingDifference(PeakAt(e, at), at.level) < ctx.min_lifetime)
      return false;
  }
  if (ctx.roundness_limit > 0) {
    const std::optional<int32_t> r = RoundnessPercent(info.length, info.corners, info.area);
    if (!r || *r < ctx.roundness_limit) return false;
  }
  return ctx.min_volume <= 0 || !BelowLimit(SumsAt(e, at).area, ctx.min_volume);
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

uint64_t CurrentListHeadKey(const Engine& e, const SelectionContext& ctx) {
  uint64_t head = 0;
  if (ctx.min_lifetime <= 0) return head;
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    const int32_t top = LastListedLevel(e, n);
    if (top >= 0) head = std::max(head, ListKey(e, {n, top}));
  }
  return head;
}

namespace {

enum class Lineage { kPredecessors, kSuccessors };

class Search {
 public:
  Search(const Engine& e, const SelectionContext& ctx)
      : e_(e), ctx_(ctx), active_(FiltersActive(ctx)) {}

  bool Significant(const LevelNode& at) const {
    return active_ ? FilterVerdict(e_, at, ctx_) : FlagAt(e_, at);
  }

  // True when a relative of `start` in the given direction, the first with a
  // record on its branch, is significant. Lineage links always lead to
  // strictly older (or newer) nodes, so the search ends without a visited set.
  bool SignificantRelative(const LevelNode& start, int32_t dim, Lineage direction) {
    // Within a run the one relative is the run's level before or after.
    const bool back = direction == Lineage::kPredecessors;
    const LevelNode only = back ? PredA(e_, start) : SuccB(e_, start);
    if (only.node == start.node) return Significant(only);
    queue_.assign(1, start);
    for (size_t head = 0; head < queue_.size(); ++head) {
      const LevelNode p = queue_[head];
      if (!(p == start) && e_.pool[p.node].info != 0) {
        if (Significant(p)) return true;
        continue;
      }
      const LevelNode links[2] = {back ? PredA(e_, p) : SuccA(e_, p),
                                  back ? PredB(e_, p) : SuccB(e_, p)};
      for (const LevelNode& r : links) {
        if (r.node != 0 && e_.pool[r.node].dim == dim) queue_.push_back(r);
      }
    }
    return false;
  }

 private:
  const Engine& e_;
  const SelectionContext& ctx_;
  const bool active_;
  std::vector<LevelNode> queue_;
};

}  // namespace

void SelectInRange(const Engine& e, const SelectionContext& ctx, uint64_t head_key, NodeId first,
                   NodeId last, std::vector<KeyedObject>* out) {
  Search search(e, ctx);
  // Whether a node's levels may differ in significance: with the filters,
  // by the lifetime and volume tests; the sweep's flags by its thresholds
  // (the lifetime test and the nesting scan), and else at level 0 only,
  // which no level pass flags.
  const bool active = FiltersActive(ctx);
  const bool by_level = active ? ctx.min_lifetime > 0 || ctx.min_volume > 0
                               : e.min_area != 0 || e.min_lifetime != 0;
  auto object = [&](const LevelNode& at, int32_t dim) {
    return search.Significant(at) &&
           ((dim == 0 && !search.SignificantRelative(at, 0, Lineage::kPredecessors)) ||
            (dim == 1 && !search.SignificantRelative(at, 1, Lineage::kSuccessors)));
  };
  for (NodeId n = std::max<NodeId>(first, 1); n < last; ++n) {
    // Records lie scattered: the one a few nodes on is fetched now, and the
    // nodes its first links name.
    if (n + kFetchAhead < last) FetchRecord(e, n + kFetchAhead);
    if (n + kFetchAhead / 2 < last) {
      const CycleNode& ahead = e.pool[n + kFetchAhead / 2];
      __builtin_prefetch(&e.pool[ahead.dim == 1 ? ahead.succ_b : ahead.pred_a]);
    }
    const int32_t top = LastListedLevel(e, n);
    if (top < 0) continue;
    const int32_t dim = e.pool[n].dim;
    const int32_t begins = FirstLevel(e, n), ends = LastLevel(e, n);
    const int32_t lo = std::max(begins, ctx.min_lifetime);
    if (by_level) {
      for (int32_t level = lo; level <= top; ++level) {
        if (object({n, level}, dim)) out->push_back({ListKey(e, {n, level}), {n, level}});
      }
    } else if (lo <= top) {
      // The same at every level: within the run a level's neighbour is as
      // significant as itself, so only the ends of the run can be objects
      // (and, by the flags, level 1 after level 0).
      if (dim == 0 && lo == begins && object({n, begins}, 0)) {
        out->push_back({ListKey(e, {n, begins}), {n, begins}});
      }
      if (dim == 0 && !active && begins == 0 && lo <= 1 && 1 <= top && object({n, 1}, 0)) {
        out->push_back({ListKey(e, {n, 1}), {n, 1}});
      }
      if (dim == 1 && top == ends && object({n, ends}, 1)) {
        out->push_back({ListKey(e, {n, ends}), {n, ends}});
      }
    }
    // The head is looked at whatever its level.
    const LevelNode at{n, top};
    if (top < ctx.min_lifetime && ListKey(e, at) == head_key && object(at, dim)) {
      out->push_back({head_key, at});
    }
  }
}

void ListInOrder(std::vector<KeyedObject>& found, const SelectionContext& ctx) {
  std::sort(found.begin(), found.end(),
            [](const KeyedObject& a, const KeyedObject& b) { return a.key > b.key; });
  ctx.objects->clear();
  ctx.objects->reserve(found.size());
  for (const KeyedObject& o : found) ctx.objects->push_back(o.at);
}

IdRanges IdRangesFor(const Engine& e, unsigned threads) {
  const NodeId ids = e.pool.Count() + 1;
  return {ids, threads > 1 ? (ids + IdRanges::kSize - 1) / IdRanges::kSize : 1};
}

void JoinInOrder(std::vector<std::vector<KeyedObject>>& found, const SelectionContext& ctx) {
  for (size_t r = 1; r < found.size(); ++r) {
    found[0].insert(found[0].end(), found[r].begin(), found[r].end());
    found[r] = {};
  }
  ListInOrder(found[0], ctx);
}

void SelectObjects(const Engine& e, SelectionContext& ctx, unsigned threads) {
  if (ctx.objects == nullptr) return;
  const uint64_t head = CurrentListHeadKey(e, ctx);
  const IdRanges ranges = IdRangesFor(e, threads);
  std::vector<std::vector<KeyedObject>> found(ranges.count);
  ParallelFor(ranges.count, threads, [&](size_t r) {
    SelectInRange(e, ctx, head, ranges.First(r), ranges.Last(r), &found[r]);
  });
  JoinInOrder(found, ctx);
}

}  // namespace toposweep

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
int32_t LifetimeAt(const LineageGraph& g, const GraphAt& at) {
  return g.dim[at.row] == kComponentDim ? WrappingDifference(at.level, g.birth_level[at.row])
                                        : WrappingDifference(PeakAt(g, at), at.level);
}

bool FilterVerdict(const LineageGraph& g, const GraphAt& at, const SelectionContext& ctx) {
  // The level pass marked rows below the sweep's min_area, the same test.
  const GraphRow r = at.row;
  const bool marked = ctx.min_area > 0 && ctx.min_area == g.sweep_min_area;
  if (marked && g.Has(r, kRowSmallArea)) return false;
  // Unmarked, a row passes, if the pass reached it at that level (the
  // literal steps' rows of level 1 are not).
  const bool area_known = marked && at.level != 0;
  const bool record_filters = ctx.min_lifetime > 0 || ctx.roundness_limit > 0 || ctx.min_volume > 0;
  if (area_known && !record_filters) return true;
  if (!area_known && BelowLimit(g.area[r], ctx.min_area)) return false;
  if (ctx.min_lifetime > 0 && IsDeterminedDim(g.dim[r]) && LifetimeAt(g, at) < ctx.min_lifetime)
    return false;
  if (ctx.roundness_limit > 0) {
    const std::optional<int32_t> round = RoundnessPercent(g.length[r], g.corners[r], g.area[r]);
    if (!round || *round < ctx.roundness_limit) return false;
  }
  return ctx.min_volume <= 0 || !BelowLimit(SumsAt(g, at).area, ctx.min_volume);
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

ListPlace CurrentListHeadKey(const LineageGraph& g, const SelectionContext& ctx) {
  ListPlace head{};
  if (ctx.min_lifetime <= 0) return head;
  for (GraphRow r = 1; r <= g.Rows(); ++r) {
    const int32_t top = LastListedLevel(g, r);
    if (top >= 0) head = std::max(head, ListPlaceOf(g, {r, top}));
  }
  return head;
}

namespace {

enum class Lineage { kPredecessors, kSuccessors };

class Search {
 public:
  Search(const LineageGraph& g, const SelectionContext& ctx)
      : g_(g), ctx_(ctx), active_(FiltersActive(ctx)) {}

  bool Significant(const GraphAt& at) const {
    return active_ ? FilterVerdict(g_, at, ctx_) : FlagAt(g_, at);
  }

  // True when a relative of `start` in the given direction is significant:
  // within a run the run's level before or after, else the rows of its dim
  // its links reach.
  bool SignificantRelative(const GraphAt& start, Lineage direction) const {
    bool found = false;
    ForEachRelative(g_, start, direction == Lineage::kSuccessors,
                    [&](const GraphAt& r) { found = found || Significant(r); });
    return found;
  }

 private:
  const LineageGraph& g_;
  const SelectionContext& ctx_;
  const bool active_;
};

}  // namespace

void SelectInRange(const LineageGraph& g, const SelectionContext& ctx, const ListPlace& head_key,
                   GraphRow first, GraphRow last, std::vector<KeyedObject>* out) {
  const Search search(g, ctx);
  // Whether a row's levels may differ in significance: with the filters,
  // by the lifetime and volume tests; the sweep's flags by its thresholds
  // (the lifetime test and the nesting scan), and else at level 0 only,
  // which no level pass flags.
  const bool active = FiltersActive(ctx);
  const bool by_level = active ? ctx.min_lifetime > 0 || ctx.min_volume > 0
                               : g.sweep_min_area != 0 || g.sweep_min_lifetime != 0;
  auto object = [&](const GraphAt& at, int32_t dim) {
    return search.Significant(at) &&
           ((dim == 0 && !search.SignificantRelative(at, Lineage::kPredecessors)) ||
            (dim == 1 && !search.SignificantRelative(at, Lineage::kSuccessors)));
  };
  for (GraphRow n = std::max<GraphRow>(first, 1); n < last; ++n) {
    const int32_t top = LastListedLevel(g, n);
    if (top < 0) continue;
    const int32_t dim = g.dim[n];
    const int32_t begins = FirstLevel(g, n), ends = LastLevel(g, n);
    const int32_t lo = std::max(begins, ctx.min_lifetime);
    if (by_level) {
      for (int32_t level = lo; level <= top; ++level) {
        if (object({n, level}, dim)) out->push_back({ListPlaceOf(g, {n, level}), {n, level}});
      }
    } else if (lo <= top) {
      // The same at every level: within the run a level's neighbour is as
      // significant as itself, so only the ends of the run can be objects
      // (and, by the flags, level 1 after level 0).
      if (dim == 0 && lo == begins && object({n, begins}, 0)) {
        out->push_back({ListPlaceOf(g, {n, begins}), {n, begins}});
      }
      if (dim == 0 && !active && begins == 0 && lo <= 1 && 1 <= top && object({n, 1}, 0)) {
        out->push_back({ListPlaceOf(g, {n, 1}), {n, 1}});
      }
      if (dim == 1 && top == ends && object({n, ends}, 1)) {
        out->push_back({ListPlaceOf(g, {n, ends}), {n, ends}});
      }
    }
    // The head is looked at whatever its level.
    const GraphAt at{n, top};
    if (top < ctx.min_lifetime && ListPlaceOf(g, at) == head_key && object(at, dim)) {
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
  if (ctx.ends == nullptr) return;
  ctx.ends->clear();
  ctx.ends->reserve(found.size());
  for (const KeyedObject& o : found) ctx.ends->push_back(o.end);
}

RowRanges RowRangesFor(const LineageGraph& g, unsigned threads) {
  const GraphRow rows = g.Rows() + 1;
  return {rows, threads > 1 ? (rows + RowRanges::kSize - 1) / RowRanges::kSize : 1};
}

void JoinInOrder(std::vector<std::vector<KeyedObject>>& found, const SelectionContext& ctx) {
  for (size_t r = 1; r < found.size(); ++r) {
    found[0].insert(found[0].end(), found[r].begin(), found[r].end());
    found[r] = {};
  }
  ListInOrder(found[0], ctx);
}

void SelectObjects(const LineageGraph& g, SelectionContext& ctx, unsigned threads) {
  if (ctx.objects == nullptr) return;
  const ListPlace head = CurrentListHeadKey(g, ctx);
  const RowRanges ranges = RowRangesFor(g, threads);
  std::vector<std::vector<KeyedObject>> found(ranges.count);
  ParallelFor(ranges.count, threads, [&](size_t r) {
    SelectInRange(g, ctx, head, ranges.First(r), ranges.Last(r), &found[r]);
  });
  JoinInOrder(found, ctx);
}

}  // namespace toposweep

#include "api/analysis.h"

#include <algorithm>

#include "api/parallel.h"
#include "api/stage_times.h"
#include "objects/aggregation.h"
#include "objects/anchor.h"
#include "objects/measure.h"
#include "objects/selection.h"

namespace toposweep {
namespace {

// Objects whose cycle is this long or shorter get no contour in the results.
constexpr uint32_t kTracedLength = 10;

ts_object ObjectOf(const NodeView& info, int32_t point_count, bool unclosed) {
  struct Fields : NodeView {
    int32_t point_count;
  };
  const Fields from{info, point_count};
  ts_object o{};
#define TS_FIELD_FROM_VIEW_(type, name) o.name = from.name;
  TS_OBJECT_FIELDS(TS_FIELD_FROM_VIEW_)
#undef TS_FIELD_FROM_VIEW_
  o.contour_unclosed = unclosed ? 1 : 0;
  return o;
}

// The objects in current-list order, found side by side in ranges of node
// ids (each reads the engine and fills its own list) and then sorted.
void FindObjects(const Engine& e, SelectionContext& ctx, unsigned threads) {
  const NodeId ids = e.pool.Count() + 1;
  const uint64_t head = CurrentListHeadKey(e, ctx);
  constexpr NodeId kRange = NodeId{1} << 16;
  const size_t ranges = threads > 1 ? (ids + kRange - 1) / kRange : 1;
  std::vector<std::vector<KeyedObject>> found(ranges);
  ParallelFor(ranges, threads, [&](size_t r) {
    const NodeId first = ranges == 1 ? 1 : static_cast<NodeId>(r * kRange);
    const NodeId last = ranges == 1 ? ids : static_cast<NodeId>(std::min<size_t>(ids, (r + 1) * kRange));
    SelectInRange(e, ctx, head, first, last, &found[r]);
  });
  for (size_t r = 1; r < ranges; ++r) {
    found[0].insert(found[0].end(), found[r].begin(), found[r].end());
    found[r] = {};
  }
  ListInOrder(found[0], ctx);
}

// The objects of one run of the selection's list, traced: the records, the
// contours back to back, the start vertices and the small objects' outlines.
struct TracedObjects {
  std::vector<ts_object> objects;
  std::vector<ContourPoint> points;
  std::vector<ContourPoint> starts;
  std::vector<ContourPoint> small_points;
  std::vector<size_t> small_count;
  size_t unclosed = 0;
};

// Measures and traces objects[first, last). Reads the engine and the plane
// and changes neither, so runs may go side by side.
void TraceRun(const Engine& e, const uint8_t* plane, int32_t width, int32_t height,
              const std::vector<LevelNode>& objects, const AnalysisParams& params, size_t first,
              size_t last, TracedObjects& out) {
  const bool has_pixels = static_cast<int64_t>(width) * height > 0;
  std::vector<ContourPoint> contour;
  out.starts.reserve(last - first);
  out.objects.reserve(last - first);
  out.small_count.reserve(last - first);
  for (size_t i = first; i < last; ++i) {
    LevelNode at = OutlineNode(e, objects[i], params.outline_at);
    contour.clear();
    bool unclosed = false;
    TracerState start;
    const bool traced = static_cast<uint32_t>(e.Info(at.node).length) > kTracedLength;
    if (traced) {
      if (params.outline_at == OutlineAt::kStart) at = FindAnchorNode(e, at);
      start = StartState(Origin(e.Info(at.node)));
      if (has_pixels) {
        unclosed = TraceContour(&contour, plane, width, height, start,
                                ContourThreshold(at.level)) == TraceResult::kOpen;
      }
    }
    out.starts.push_back({start.column, start.row});
    out.points.insert(out.points.end(), contour.begin(), contour.end());
    out.objects.push_back(
        ObjectOf(ViewLevel(e, at), static_cast<int32_t>(contour.size()), unclosed));
    if (unclosed) ++out.unclosed;
    // A small object's outline is kept apart, for its region only. Its cycle
    // has at most kTracedLength edges, so a walk that has not closed by then
    // follows some other boundary and is given up at once.
    const size_t small_before = out.small_points.size();
    const bool regions = params.small_outlines || params.outermost || params.exclude_border;
    if (!traced && has_pixels && regions &&
        TraceContour(&contour, plane, width, height, StartState(Origin(e.Info(at.node))),
                     ContourThreshold(at.level), kTracedLength) == TraceResult::kClosed) {
      out.small_points.insert(out.small_points.end(), contour.begin(), contour.end());
    }
    out.small_count.push_back(out.small_points.size() - small_before);
  }
}

// Traces every selected object into the result, in object order. On more
// than one thread the list is cut into runs, several per thread since
// contours differ widely in length, and the runs are joined in order.
void TraceObjects(const Engine& e, const uint8_t* plane, int32_t width, int32_t height,
                  const std::vector<LevelNode>& objects, const AnalysisParams& params,
                  unsigned threads, AnalysisResult& result) {
  const size_t n = objects.size();
  // A few objects are traced sooner than threads are started.
  constexpr size_t kFewObjects = 64;
  const size_t runs =
      threads <= 1 || n < kFewObjects ? 1 : std::min<size_t>(n, size_t{8} * threads);
  std::vector<TracedObjects> traced(std::max<size_t>(runs, 1));
  ParallelFor(runs, threads, [&](size_t r) {
    TraceRun(e, plane, width, height, objects, params, n * r / runs, n * (r + 1) / runs, traced[r]);
  });
  if (traced.size() == 1) {
    TracedObjects& t = traced[0];
    result.objects.swap(t.objects);
    result.points.swap(t.points);
    result.starts.swap(t.starts);
    result.small_points.swap(t.small_points);
    result.small_count.swap(t.small_count);
    result.unclosed = t.unclosed;
  } else {
    size_t points = 0, small_points = 0;
    for (const TracedObjects& t : traced) {
      points += t.points.size();
      small_points += t.small_points.size();
    }
    result.objects.reserve(n);
    result.starts.reserve(n);
    result.small_count.reserve(n);
    result.points.reserve(points);
    result.small_points.reserve(small_points);
    for (TracedObjects& t : traced) {
      auto append = [](auto& to, const auto& from) {
        to.insert(to.end(), from.begin(), from.end());
      };
      append(result.objects, t.objects);
      append(result.starts, t.starts);
      append(result.points, t.points);
      append(result.small_points, t.small_points);
      append(result.small_count, t.small_count);
      result.unclosed += t.unclosed;
      t = TracedObjects{};
    }
  }
  result.first_point.reserve(n);
  result.small_first.reserve(n);
  size_t at = 0, small_at = 0;
  for (size_t i = 0; i < n; ++i) {
    result.first_point.push_back(at);
    at += static_cast<size_t>(result.objects[i].point_count);
    result.small_first.push_back(small_at);
    small_at += result.small_count[i];
  }
}

// Drops the objects i with drop[i], keeping the order of the others.
void DropObjects(AnalysisResult& r, const std::vector<bool>& drop) {
  const size_t n = r.objects.size();
  AnalysisResult kept;
  kept.width = r.width;
  kept.height = r.height;
  kept.components = r.components;
  kept.holes = r.holes;
  kept.betti = r.betti;
  const size_t kept_count = n - static_cast<size_t>(std::count(drop.begin(), drop.end(), true));
  kept.objects.reserve(kept_count);
  kept.starts.reserve(kept_count);
  kept.first_point.reserve(kept_count);
  kept.small_first.reserve(kept_count);
  kept.small_count.reserve(kept_count);
  kept.points.reserve(r.points.size());
  kept.small_points.reserve(r.small_points.size());
  for (size_t i = 0; i < n; ++i) {
    if (drop[i]) continue;
    const ts_object& o = r.objects[i];
    kept.objects.push_back(o);
    kept.starts.push_back(r.starts[i]);
    kept.first_point.push_back(kept.points.size());
    const ContourPoint* points = r.points.data() + r.first_point[i];
    kept.points.insert(kept.points.end(), points, points + o.point_count);
    kept.small_first.push_back(kept.small_points.size());
    kept.small_count.push_back(r.small_count[i]);
    const ContourPoint* small = r.small_points.data() + r.small_first[i];
    kept.small_points.insert(kept.small_points.end(), small, small + r.small_count[i]);
    if (o.contour_unclosed) ++kept.unclosed;
  }
  r = std::move(kept);
}

// Drops the objects that lie inside another of their kind.
void KeepOutermost(AnalysisResult& r) {
  const size_t n = r.objects.size();
  std::vector<OutlineView> outlines;
  std::vector<int32_t> kinds;
  outlines.reserve(n);
  kinds.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    outlines.push_back(ObjectOutline(r, i));
    kinds.push_back(r.objects[i].dim);
  }
  DropObjects(r, InsideAnother(outlines, kinds, r.width, r.height));
}

// Drops the objects with a pixel in the image's first or last row or column.
void ExcludeBorder(AnalysisResult& r) {
  std::vector<bool> touching(r.objects.size());
  std::vector<PixelRun> runs;
  for (size_t i = 0; i < r.objects.size(); ++i)
    touching[i] = TouchesBorder(ObjectOutline(r, i), r.width, r.height, runs);
  DropObjects(r, touching);
}

}  // namespace

OutlineView ObjectOutline(const AnalysisResult& result, size_t i) {
  const ts_object& o = result.objects[i];
  if (o.point_count > 0) {
    return {result.points.data() + result.first_point[i], static_cast<size_t>(o.point_count)};
  }
  return {result.small_points.data() + result.small_first[i], result.small_count[i]};
}

void AnalyzePlane(Engine& e, const uint8_t* plane, int32_t width, int32_t height,
                  const AnalysisParams& params, AnalysisResult& result) {
  result = AnalysisResult{};
  e.trace.faults = 0;
  result.width = width;
  result.height = height;
  StageClock clock;
  std::vector<LevelNode> objects;
  SelectionContext ctx{params.min_area, params.min_lifetime, params.roundness_limit,
                       params.min_volume, &objects};
  const bool filtered = FiltersActive(ctx);
  const unsigned threads = ThreadCount(params.threads);
  // Active filters decide every node the selection reads afresh.
  e.flags_refiltered = filtered;
  ThresholdSweep(e, plane, width, height, params.min_area, params.min_lifetime, &result.components,
                 &result.holes, result.betti.data());
  if (clock.times()) {
    clock.times()->nodes += e.pool.Count();
    clock.times()->records += e.infos.Live();
  }
  clock.Lap(&StageTimes::sweep);
  AggregateHoles(e);
  FindObjects(e, ctx, threads);
  clock.Lap(&StageTimes::select);
  TraceObjects(e, plane, width, height, objects, params, threads, result);
  if (params.outermost) KeepOutermost(result);
  if (params.exclude_border) ExcludeBorder(result);
  clock.Lap(&StageTimes::contours);
}

}  // namespace toposweep

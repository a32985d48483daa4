#include "api/analysis.h"

#include "api/stage_times.h"
#include "objects/aggregation.h"
#include "objects/anchor.h"
#include "objects/selection.h"

namespace toposweep {
namespace {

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

// Drops the objects that lie inside another of their kind, keeping the order
// of the others.
void KeepOutermost(AnalysisResult& r) {
  std::vector<OutlineView> outlines;
  std::vector<int32_t> kinds;
  for (size_t i = 0; i < r.objects.size(); ++i) {
    outlines.push_back(ObjectOutline(r, i));
    kinds.push_back(r.objects[i].dim);
  }
  const std::vector<bool> inside = InsideAnother(outlines, kinds, r.width, r.height);
  AnalysisResult kept;
  kept.width = r.width;
  kept.height = r.height;
  kept.components = r.components;
  kept.holes = r.holes;
  kept.betti = r.betti;
  for (size_t i = 0; i < r.objects.size(); ++i) {
    if (inside[i]) continue;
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
  ThresholdSweep(e, plane, width, height, params.min_area, params.min_lifetime, &result.components,
                 &result.holes, result.betti.data());
  if (clock.times()) {
    clock.times()->nodes += e.pool.Count();
    clock.times()->records += e.infos.Live();
  }
  clock.Lap(&StageTimes::sweep);
  AggregateHoles(e);
  std::vector<NodeId> objects;
  SelectionContext ctx{params.min_area, params.min_lifetime, params.roundness_limit,
                       params.min_volume, &objects};
  SelectObjects(e, ctx);
  clock.Lap(&StageTimes::select);
  result.objects.reserve(objects.size());
  result.first_point.reserve(objects.size());
  result.starts.reserve(objects.size());
  const bool has_pixels = static_cast<int64_t>(width) * height > 0;
  std::vector<ContourPoint> contour;
  for (NodeId& node : objects) {
    contour.clear();
    bool unclosed = false;
    TracerState start;
    if (params.outline_at != OutlineAt::kStart) {
      node = OutlineNode(e, node, params.outline_at);
    }
    const bool traced = static_cast<uint32_t>(e.Info(node).length) > 10u;
    if (traced) {
      if (params.outline_at == OutlineAt::kStart) node = FindAnchorNode(e, node);
      start = StartState(Origin(e.Info(node)));
      if (has_pixels) {
        unclosed = TraceContour(&contour, plane, width, height, start,
                                ContourThreshold(LastLevel(e, node))) == TraceResult::kOpen;
      }
    }
    result.starts.push_back({start.column, start.row});
    result.first_point.push_back(result.points.size());
    result.points.insert(result.points.end(), contour.begin(), contour.end());
    result.objects.push_back(
        ObjectOf(ViewNode(e, node), static_cast<int32_t>(contour.size()), unclosed));
    if (unclosed) ++result.unclosed;
    // A small object's outline is kept apart, for its region only.
    result.small_first.push_back(result.small_points.size());
    if (!traced && has_pixels && (params.small_outlines || params.outermost) &&
        TraceContour(&contour, plane, width, height, StartState(Origin(e.Info(node))),
                     ContourThreshold(LastLevel(e, node))) == TraceResult::kClosed) {
      result.small_points.insert(result.small_points.end(), contour.begin(), contour.end());
    }
    result.small_count.push_back(result.small_points.size() - result.small_first.back());
  }
  if (params.outermost) KeepOutermost(result);
  clock.Lap(&StageTimes::contours);
}

}  // namespace toposweep

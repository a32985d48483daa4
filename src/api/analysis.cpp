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

}  // namespace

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
    if (static_cast<uint32_t>(e.Info(node).length) > 10u) {
      node = FindAnchorNode(e, node);
      start = StartState(Origin(e.Info(node)));
      if (has_pixels) {
        unclosed = TraceContour(&contour, plane, width, height, start,
                                ContourThreshold(LastLevel(e, node))) == kTraceOpen;
      }
    }
    result.starts.push_back({start.x, start.y});
    result.first_point.push_back(result.points.size());
    result.points.insert(result.points.end(), contour.begin(), contour.end());
    result.objects.push_back(
        ObjectOf(ViewNode(e, node), static_cast<int32_t>(contour.size()), unclosed));
    if (unclosed) ++result.unclosed;
  }
  clock.Lap(&StageTimes::contours);
}

}  // namespace toposweep

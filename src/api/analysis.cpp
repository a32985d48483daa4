#include "api/analysis.h"

#include <algorithm>

#include "api/parallel.h"
#include "api/stage_times.h"
#include "objects/aggregation.h"
#include "objects/anchor.h"
#include "objects/selection.h"
#include "output/result_files.h"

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

// The low 32 bits that the table carries of a wide field; narrow ones as they are.
int32_t Low32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// The objects of one run of the selection's list, traced: the records, the
// contours back to back and the start vertices.
struct TracedObjects {
  std::vector<ts_object> objects;
  std::vector<ContourPoint> points;
  std::vector<ContourPoint> starts;
  size_t unclosed = 0;
};

// Finds the anchors of objects[first, last) and traces their contours. Reads
// the engine and the plane and changes neither, so runs may go side by side.
void TraceRun(const Engine& e, const uint8_t* plane, int32_t width, int32_t height,
              const std::vector<NodeId>& objects, size_t first, size_t last, TracedObjects& out) {
  const bool has_pixels = static_cast<int64_t>(width) * height > 0;
  std::vector<ContourPoint> contour;
  for (size_t i = first; i < last; ++i) {
    NodeId node = objects[i];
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
    out.starts.push_back({start.x, start.y});
    out.points.insert(out.points.end(), contour.begin(), contour.end());
    out.objects.push_back(
        ObjectOf(ViewNode(e, node), static_cast<int32_t>(contour.size()), unclosed));
    if (unclosed) ++out.unclosed;
  }
}

// Traces every selected object into the result, in object order. On more
// than one thread the list is cut into runs, several per thread since
// contours differ widely in length, and the runs are joined in order.
void TraceObjects(const Engine& e, const uint8_t* plane, int32_t width, int32_t height,
                  const std::vector<NodeId>& objects, unsigned threads, AnalysisResult& result) {
  const size_t n = objects.size();
  const size_t runs = threads <= 1 ? 1 : std::min<size_t>(n, size_t{8} * threads);
  std::vector<TracedObjects> traced(std::max<size_t>(runs, 1));
  ParallelFor(runs, threads, [&](size_t r) {
    TraceRun(e, plane, width, height, objects, n * r / runs, n * (r + 1) / runs, traced[r]);
  });
  if (traced.size() == 1) {
    result.objects.swap(traced[0].objects);
    result.points.swap(traced[0].points);
    result.starts.swap(traced[0].starts);
    result.unclosed = traced[0].unclosed;
  } else {
    size_t points = 0;
    for (const TracedObjects& t : traced) points += t.points.size();
    result.objects.reserve(n);
    result.starts.reserve(n);
    result.points.reserve(points);
    for (TracedObjects& t : traced) {
      result.objects.insert(result.objects.end(), t.objects.begin(), t.objects.end());
      result.starts.insert(result.starts.end(), t.starts.begin(), t.starts.end());
      result.points.insert(result.points.end(), t.points.begin(), t.points.end());
      result.unclosed += t.unclosed;
      t = TracedObjects{};
    }
  }
  result.first_point.reserve(n);
  size_t at = 0;
  for (const ts_object& o : result.objects) {
    result.first_point.push_back(at);
    at += static_cast<size_t>(o.point_count);
  }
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
  TraceObjects(e, plane, width, height, objects, ThreadCount(params.threads), result);
  clock.Lap(&StageTimes::contours);
}

Status WriteResultFiles(const AnalysisResult& result, const char* table_path,
                             const char* contour_path) {
  std::FILE* contours = contour_path ? OpenResultFile(contour_path) : nullptr;
  if (!contours) return Status::kContourFile;
  for (const ContourPoint& p : result.points) {
    WriteValue(contours, p.x);
    WriteValue(contours, p.y);
  }
  CloseResultFile(contours);
  std::FILE* table = table_path ? OpenResultFile(table_path) : nullptr;
  if (!table) return Status::kTableFile;
  for (const ts_object& o : result.objects) {
#define TS_FIELD_LINE_(type, name) WriteValue(table, Low32(o.name));
    TS_OBJECT_FIELDS(TS_FIELD_LINE_)
#undef TS_FIELD_LINE_
  }
  CloseResultFile(table);
  return Status::kOk;
}

}  // namespace toposweep

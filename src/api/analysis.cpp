#include "api/analysis.h"

#include <algorithm>
#include <cassert>
#include <memory>

#include "api/parallel.h"
#include "engine/tiled/to_graph.h"
#include "objects/aggregation.h"
#include "objects/anchor.h"
#include "objects/lineages.h"
#include "objects/measure.h"
#include "objects/selection.h"

namespace toposweep {
namespace {

// Objects whose cycle is this long or shorter get no contour in the results.
constexpr uint32_t kTracedLength = 10;

ts_object ObjectOf(const GraphView& info, int32_t point_count, bool unclosed) {
  struct Fields : GraphView {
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

// The objects of one run of the selection's list, traced: the records and
// places, the contours back to back and the small objects' outlines (the
// places' first points are set when the runs are joined).
struct TracedObjects {
  std::vector<ts_object> objects;
  std::vector<ObjectPlace> places;
  std::vector<ContourPoint> points;
  std::vector<ContourPoint> small_points;
  size_t unclosed = 0;
};

// Measures and traces objects[first, last). Reads the graph and the plane
// and changes neither, so runs may go side by side.
void TraceRun(const LineageGraph& g, const uint8_t* plane, int32_t width, int32_t height,
              const std::vector<GraphAt>& objects, const std::vector<GraphAt>& ends,
              const AnalysisParams& params, size_t first, size_t last, TracedObjects& out) {
  const bool has_pixels = static_cast<int64_t>(width) * height > 0;
  std::vector<ContourPoint> contour;
  std::vector<GraphAt> small_at;  // the objects with a small outline, in order
  size_t small_total = 0;
  out.objects.reserve(last - first);
  out.places.reserve(last - first);
  for (size_t i = first; i < last; ++i) {
    // The lineage rules select the measured nodes themselves.
    GraphAt at = params.lineage_rules
                     ? objects[i]
                     : OutlineNode(g, objects[i], params.outline_at, params.stability_delta);
    contour.clear();
    bool unclosed = false;
    TracerState start;
    const bool traced = static_cast<uint32_t>(g.length[at.row]) > kTracedLength;
    if (traced) {
      if (params.outline_at == OutlineAt::kStart && !params.lineage_rules)
        at = FindAnchorNode(g, at);
      start = StartState(g.origin[at.row]);
      if (has_pixels) {
        unclosed = TraceContour(&contour, plane, width, height, start,
                                ContourThreshold(at.level)) == TraceResult::kOpen;
      }
    }
    ObjectPlace place;
    place.start = {start.column, start.row};
    if (params.lineage_rules) {
      // What the lifetime and volume filters tested: the lineage where it ends.
      place.whole = {true, LifetimeAt(g, ends[i]), SumsAt(g, ends[i]).area};
    }
    out.points.insert(out.points.end(), contour.begin(), contour.end());
    out.objects.push_back(
        ObjectOf(ViewAt(g, at), static_cast<int32_t>(contour.size()), unclosed));
    if (unclosed) ++out.unclosed;
    // A small object's outline is kept apart, for its region only. Its cycle
    // has at most kTracedLength edges, so a walk that has not closed by then
    // follows some other boundary and is given up at once. Here it is only
    // counted: the outlines are traced again once their room is had, so
    // that a flood of tiny objects never holds a grown and a growing copy.
    size_t small = 0;
    const bool regions = params.small_outlines || params.outermost || params.exclude_border;
    if (!traced && has_pixels && regions &&
        TraceContour(&contour, plane, width, height, StartState(g.origin[at.row]),
                     ContourThreshold(at.level), kTracedLength) == TraceResult::kClosed) {
      small = contour.size();
      small_at.push_back(at);
    }
    place.small_count = small;
    out.places.push_back(place);
    small_total += small;
  }
  out.small_points.reserve(small_total);
  for (const GraphAt& at : small_at) {
    TraceContour(&contour, plane, width, height, StartState(g.origin[at.row]),
                 ContourThreshold(at.level), kTracedLength);
    out.small_points.insert(out.small_points.end(), contour.begin(), contour.end());
  }
}

// Sets every object's first points from the counts, the outlines lying back to back.
void PlaceOutlines(AnalysisResult& result) {
  size_t at = 0, small_at = 0;
  for (size_t i = 0; i < result.objects.size(); ++i) {
    ObjectPlace& place = result.places[i];
    place.first_point = at;
    at += static_cast<size_t>(result.objects[i].point_count);
    place.small_first = small_at;
    small_at += place.small_count;
  }
}

// Traces every selected object into the result, in object order. On more
// than one thread the list is cut into runs, several per thread since
// contours differ widely in length, and the runs are joined in order.
void TraceObjects(const LineageGraph& g, const uint8_t* plane, int32_t width, int32_t height,
                  const std::vector<GraphAt>& objects, const std::vector<GraphAt>& ends,
                  const AnalysisParams& params, unsigned threads, AnalysisResult& result) {
  const size_t n = objects.size();
  // A few objects are traced sooner than threads are started.
  constexpr size_t kFewObjects = 64;
  const size_t runs =
      threads <= 1 || n < kFewObjects ? 1 : std::min<size_t>(n, size_t{8} * threads);
  std::vector<TracedObjects> traced(std::max<size_t>(runs, 1));
  ParallelFor(runs, threads, [&](size_t r) {
    TraceRun(g, plane, width, height, objects, ends, params, n * r / runs, n * (r + 1) / runs,
             traced[r]);
  });
  if (traced.size() == 1) {
    TracedObjects& t = traced[0];
    result.objects.swap(t.objects);
    result.places.swap(t.places);
    result.points.swap(t.points);
    result.small_points.swap(t.small_points);
    result.unclosed = t.unclosed;
  } else {
    size_t points = 0, small_points = 0;
    for (const TracedObjects& t : traced) {
      points += t.points.size();
      small_points += t.small_points.size();
    }
    result.objects.reserve(n);
    result.places.reserve(n);
    result.points.reserve(points);
    result.small_points.reserve(small_points);
    for (TracedObjects& t : traced) {
      auto append = [](auto& to, const auto& from) {
        to.insert(to.end(), from.begin(), from.end());
      };
      append(result.objects, t.objects);
      append(result.places, t.places);
      append(result.points, t.points);
      append(result.small_points, t.small_points);
      result.unclosed += t.unclosed;
      t = TracedObjects{};
    }
  }
  PlaceOutlines(result);
}

// Drops the objects i with drop[i], with their outlines, keeping the order of
// the others.
void DropObjects(AnalysisResult& r, const std::vector<bool>& drop) {
  const size_t n = r.objects.size();
  AnalysisResult kept;
  kept.width = r.width;
  kept.height = r.height;
  kept.components = r.components;
  kept.holes = r.holes;
  kept.betti = r.betti;
  for (size_t i = 0; i < n; ++i) {
    if (drop[i]) continue;
    const ts_object& o = r.objects[i];
    const ObjectPlace& place = r.places[i];
    kept.objects.push_back(o);
    kept.places.push_back(place);
    const ContourPoint* points = r.points.data() + place.first_point;
    kept.points.insert(kept.points.end(), points, points + o.point_count);
    const ContourPoint* small = r.small_points.data() + place.small_first;
    kept.small_points.insert(kept.small_points.end(), small, small + place.small_count);
    if (o.contour_unclosed) ++kept.unclosed;
  }
  PlaceOutlines(kept);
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
  const ObjectPlace& place = result.places[i];
  if (o.point_count > 0) {
    return {result.points.data() + place.first_point, static_cast<size_t>(o.point_count)};
  }
  return {result.small_points.data() + place.small_first, place.small_count};
}

bool ReadsFlags(const AnalysisParams& params) {
  const SelectionContext ctx{params.min_area, params.min_lifetime, params.roundness_limit,
                             params.min_volume, nullptr, nullptr};
  return !FiltersActive(ctx) && !params.lineage_rules;
}

void AnalyzeGraph(LineageGraph& graph, const uint8_t* plane, int32_t width, int32_t height,
                  const AnalysisParams& params, const ProgressHook& progress,
                  AnalysisResult& result) {
  std::vector<GraphAt> objects, ends;
  SelectionContext ctx{params.min_area, params.min_lifetime, params.roundness_limit,
                       params.min_volume, &objects, &ends};
  const unsigned threads = ThreadCount(params.threads);
  AggregateHoles(graph);
  if (params.lineage_rules) {
    SelectLineages(graph, ctx, LineagePlace{params.outline_at, params.stability_delta}, threads);
  } else {
    SelectObjects(graph, ctx, threads);
  }
  progress(kContoursStage, 0);
  TraceObjects(graph, plane, width, height, objects, ends, params, threads, result);
  if (params.outermost) KeepOutermost(result);
  if (params.exclude_border) ExcludeBorder(result);
  progress(kContoursStage, 1);
}

void AnalyzePlane(Engine& e, const uint8_t* plane, int32_t width, int32_t height,
                  const AnalysisParams& params, AnalysisResult& result) {
  AnalyzePlane(e, nullptr, plane, width, height, params, result);
}

void AnalyzePlane(Engine& e, tiled::TiledAnalyzer* tiles, const uint8_t* plane, int32_t width,
                  int32_t height, const AnalysisParams& params, AnalysisResult& result) {
  result = AnalysisResult{};
  e.trace.faults = 0;
  result.width = width;
  result.height = height;
  // Active filters decide every node the selection reads afresh.
  e.flags_refiltered = !ReadsFlags(params);
  // The objects stage reads the graph alone, handed over once.
  LineageGraph graph;
  // The trace shows the serial engine's steps, so it sweeps whenever one is
  // shown; an empty plane, with nothing to find, sweeps there too.
  if (params.tiles && e.trace.verbosity < 2 && width > 0 && height > 0) {
    std::unique_ptr<tiled::TiledAnalyzer> own;
    if (tiles == nullptr) tiles = (own = std::make_unique<tiled::TiledAnalyzer>()).get();
    e.progress(kSweepStage, 0);
    const bool swept = tiled::AnalyzeToGraph(
        *tiles, plane, width, height, params.min_area, params.min_lifetime, !e.flags_refiltered,
        params.tile_size, static_cast<int32_t>(ThreadCount(params.threads)), &graph,
        &result.components, &result.holes, result.betti.data());
    assert(swept);  // the caller checks the tile size
    (void)swept;
    e.progress(kSweepStage, 1);
    e.progress(kSelectStage, 0);
  } else {
    ThresholdSweep(e, plane, width, height, params.min_area, params.min_lifetime,
                   &result.components, &result.holes, result.betti.data());
    e.progress(kSelectStage, 0);
    HandOverGraph(e, &graph);
  }
  AnalyzeGraph(graph, plane, width, height, params, e.progress, result);
}

}  // namespace toposweep

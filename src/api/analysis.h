// One analysis from a gray plane to the objects, their contours and the
// counts.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "diag/status.h"
#include "engine/engine.h"
#include "engine/graph.h"
#include "objects/measure.h"
#include "objects/outline_node.h"
#include "objects/regions.h"
#include "objects/tracer.h"
#include "toposweep/toposweep.h"

namespace toposweep {

namespace tiled {
struct TiledAnalyzer;
}

struct AnalysisParams {
  int32_t min_area = 0;
  int32_t min_lifetime = 0;
  int32_t roundness_limit = 0;
  int32_t min_volume = 0;
  int32_t channel = 0;
  OutlineAt outline_at = OutlineAt::kStart;  // which node of each lineage is measured
  int32_t stability_delta = 10;              // of OutlineAt::kStable: levels either side
  // Every lineage one candidate, measured where outline_at says whatever the
  // filters, which only keep or drop it (SelectLineagesInRange); otherwise
  // the host call's selection, each object where its significant run begins.
  bool lineage_rules = false;
  bool outermost = false;  // drop the objects that lie inside another of their kind
  bool small_outlines = false;  // trace the objects too small for a contour, for regions
  bool exclude_border = false;  // drop the objects with a pixel on the image's edge
  // Threads of the stages that can be spread (0: one per core); the result
  // is the same on any number.
  int32_t threads = 1;
  // Sweep with the tiled engine, on tiles of tile_size pixels a side (0: its
  // default); the results are the serial engine's.
  bool tiles = false;
  int32_t tile_size = 0;
};

// Where one object's outlines lie in its AnalysisResult.
struct ObjectPlace {
  size_t first_point = 0;  // its first contour point in `points`
  ContourPoint start;      // the start vertex of its trace
  // The outline of an object too small for a contour (point_count 0), traced
  // all the same for its region: its first point in `small_points` and its
  // count (0 for an object with a contour).
  size_t small_first = 0, small_count = 0;
  WholeLineage whole;  // its lineage's lifetime and volume, under the lineage rules
};

struct AnalysisResult {
  int32_t width = 0, height = 0;
  int32_t components = 0, holes = 0;
  std::vector<ts_object> objects;       // in object order, as the result files hold them
  std::vector<ObjectPlace> places;      // per object, beside its record
  std::vector<ContourPoint> points;     // every object's contour, back to back
  std::vector<ContourPoint> small_points;  // the small objects' outlines, back to back
  std::array<int32_t, 512> betti{};     // b0, b1 at the end of every level
  size_t unclosed = 0;                  // objects whose trace did not close
};

// The closed walk around object i's region: its contour, or the outline of
// an object too small for one; empty when its trace did not close.
OutlineView ObjectOutline(const AnalysisResult& result, size_t i);

// Whether the selection reads the sweep's significance flags: not when
// filters are active or the lineage rules choose (they decide afresh).
bool ReadsFlags(const AnalysisParams& params);

// The objects stage on a lineage graph of `plane` (as ExportGraph fills it,
// not yet aggregated): holes aggregated, objects selected, anchors found,
// contours traced, the objects inside another or on the border dropped as
// asked, into result's objects and outlines (its size, counts and Betti
// curve left as they are). Reports the contours stage to `progress`.
// Throws std::bad_alloc when memory runs out.
void AnalyzeGraph(LineageGraph& graph, const uint8_t* plane, int32_t width, int32_t height,
                  const AnalysisParams& params, const ProgressHook& progress,
                  AnalysisResult& result);

// Sweeps the plane, hands its lineage graph to the objects stage (holes
// aggregated, objects selected, anchors found, contours traced on the graph
// alone). The engine's nodes are released once the graph holds them, unless
// it keeps its memory (see HandOverGraph).
// Throws std::bad_alloc when memory runs out.
void AnalyzePlane(Engine& e, const uint8_t* plane, int32_t width, int32_t height,
                  const AnalysisParams& params, AnalysisResult& result);
// The same, where params.tiles asks for the tiled engine, on the arrays in
// *tiles, kept from one analysis to the next (null: arrays of its own). The
// trace, the progress hook and the serial engine's memory are e's.
void AnalyzePlane(Engine& e, tiled::TiledAnalyzer* tiles, const uint8_t* plane, int32_t width,
                  int32_t height, const AnalysisParams& params, AnalysisResult& result);

}  // namespace toposweep

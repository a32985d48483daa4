// Runs one image through the sweep and the object extraction, in the order of
// an analysis, and keeps what each object got.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/engine.h"
#include "engine/graph.h"
#include "objects/aggregation.h"
#include "objects/anchor.h"
#include "objects/lineage_graph.h"
#include "objects/selection.h"
#include "objects/tracer.h"

namespace toposweep {

struct ExtractedObject {
  LevelNode selected;
  LevelNode anchor;  // node 0 when the object got none
  TraceResult trace_result = TraceResult::kNothing;
  std::vector<ContourPoint> contour;
  GraphView selected_info{};  // the selected node as the objects stage sees it
  GraphView info{};  // what the object's record is made of: its anchor's, or its own
};

struct Filters {
  int32_t min_area = 0, min_lifetime = 0, roundness_limit = 0, min_volume = 0;
};

inline std::vector<ExtractedObject> Extract(Engine& e, const std::vector<uint8_t>& plane,
                                            int32_t width, int32_t height, Filters f) {
  int32_t comps = 0, holes = 0;
  std::vector<GraphAt> selected;
  SelectionContext ctx{f.min_area, f.min_lifetime, f.roundness_limit, f.min_volume, &selected};
  // As an analysis: active filters decide every node afresh.
  e.flags_refiltered = FiltersActive(ctx);
  ThresholdSweep(e, plane.data(), width, height, f.min_area, f.min_lifetime, &comps, &holes);
  ExportedGraph g = GraphOf(e);
  AggregateHoles(g);
  SelectObjects(g, ctx);
  std::vector<ExtractedObject> out;
  for (GraphAt n : selected) {
    ExtractedObject o;
    o.selected = {g.source[n.row], n.level};
    o.selected_info = ViewAt(g, n);
    if (static_cast<uint32_t>(g.length[n.row]) > 10) {
      n = FindAnchorNode(g, n);
      o.anchor = {g.source[n.row], n.level};
      o.trace_result = TraceContour(&o.contour, plane.data(), width, height,
                                    StartState(g.origin[n.row]), ContourThreshold(n.level));
    }
    o.info = ViewAt(g, n);
    out.push_back(std::move(o));
  }
  return out;
}

// A width x height plane of `background` with the eight pixels around
// (row, column) = (cr, cc) at `ring`.
inline std::vector<uint8_t> RingPlane(int32_t width, int32_t height, int32_t cr, int32_t cc,
                                      uint8_t background, uint8_t ring) {
  std::vector<uint8_t> plane(static_cast<size_t>(width) * height, background);
  for (int32_t r = cr - 1; r <= cr + 1; ++r)
    for (int32_t c = cc - 1; c <= cc + 1; ++c)
      if (r != cr || c != cc) plane[static_cast<size_t>(r) * width + c] = ring;
  return plane;
}

}  // namespace toposweep

// The pixels that closed outlines enclose, and what follows from them: which
// objects lie inside others, and a label image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "objects/tracer.h"

namespace toposweep {

// A closed vertex walk, as TraceContour makes it; empty for no outline.
struct OutlineView {
  const ContourPoint* points = nullptr;
  size_t count = 0;
};

// A run of enclosed pixels: columns begin..end-1 of one row.
struct PixelRun {
  int32_t row, begin, end;
};

// The pixels inside `outline` on a width x height grid by the even-odd rule
// over its vertical unit steps, as runs in row-major order into *runs
// (emptied first). Pixels off the grid are left out.
void EnclosedRuns(OutlineView outline, int32_t width, int32_t height, std::vector<PixelRun>* runs);

// The number of pixels an outline encloses: |shoelace area| of the walk.
int64_t EnclosedArea(OutlineView outline);

// For outlines of two kinds (kinds[i] 0 or 1), whose outlines of one kind
// are nested or disjoint: true for each one that lies inside another of its
// kind (of two equal outlines, the later one). An empty outline is inside
// none and holds none.
std::vector<bool> InsideAnother(const std::vector<OutlineView>& outlines,
                                const std::vector<int32_t>& kinds, int32_t width, int32_t height);

// Fills labels (width x height, row-major) with 0, then the pixels each
// outline encloses with its index + 1, larger enclosed areas first, so that
// nested outlines are drawn over the ones that hold them.
void DrawLabels(const std::vector<OutlineView>& outlines, int32_t width, int32_t height,
                int32_t* labels);

}  // namespace toposweep

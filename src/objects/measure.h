// The measurement table: one row of TS_MEASURE_COLUMNS per object, taken over
// the pixels its outline encloses, with the image's samples for intensities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "objects/regions.h"
#include "toposweep/toposweep.h"

namespace toposweep {

// Column indices, in TS_MEASURE_COLUMNS order.
enum MeasureColumn : size_t {
#define TS_MEASURE_INDEX_(name, scale, form) kColumn_##name,
  TS_MEASURE_COLUMNS(TS_MEASURE_INDEX_)
#undef TS_MEASURE_INDEX_
      kMeasureColumns
};
static_assert(kMeasureColumns == TS_MEASURE_COLUMN_COUNT);

// Per column: its name, the power of the pixel size it is scaled by and its
// ts_column_form.
struct ColumnInfo {
  const char* name;
  int32_t scale;
  int32_t form;
};
extern const ColumnInfo kColumnInfo[kMeasureColumns];

// Where the intensities come from: the gray plane or samples kept as stored,
// one per pixel, row-major.
enum class SampleKind { kUint8, kUint16, kFloat32, kFloat64 };
struct SampleView {
  SampleKind kind = SampleKind::kUint8;
  const void* data = nullptr;
};

struct MeasureFrame {
  int32_t width = 0, height = 0;
  SampleView samples;
  double pixel_size = 1;  // lengths are multiplied by it, areas by its square
};

// What the lifetime and volume filters tested of an object's lineage as a
// whole (under the lineage rules); unknown when the record's own are shown.
struct WholeLineage {
  bool known = false;
  int32_t lifetime = 0;
  int64_t sum_area = 0;
};

// Buffers one thread reuses from object to object.
struct MeasureScratch {
  std::vector<PixelRun> runs;
  std::vector<uint8_t> mask;         // the pixels of one object's bounding box
  std::vector<int32_t> first, last;  // per row, the convex region's columns
};

// Fills row[0, kMeasureColumns) for object `index` (0-based) with record `o`
// and outline `outline`; lifetime and volume are `whole`'s when it is known.
void MeasureObject(const ts_object& o, const WholeLineage& whole, size_t index,
                   OutlineView outline, const MeasureFrame& f, MeasureScratch& scratch,
                   double* row);

// True when a pixel inside the outline lies in the first or last row or column.
bool TouchesBorder(OutlineView outline, int32_t width, int32_t height,
                   std::vector<PixelRun>& scratch);

// The shape measures of a run set that need more than its moments, as
// scikit-image defines them (see TS_MEASURE_COLUMNS): its perimeter, the
// pixel count of its convex region and that region's largest Feret diameter,
// in pixels. `runs` is non-empty, row-major.
struct ConvexShape {
  double perimeter = 0;
  int64_t convex_area = 0;
  double feret_diameter_max = 0;
};
ConvexShape ShapeOf(const std::vector<PixelRun>& runs, MeasureScratch& scratch);

}  // namespace toposweep

/*
 * Fills one table row per object in two parts: the record gives levels, lifetime, roundness and
 * volume, and the pixel runs enclosed by the outline give area, moments, shape and intensities.
 * Lengths and areas are worked out in pixels and scaled together at the very end. A column that
 * nothing fills stays NaN.
 */
#include "objects/measure.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "objects/selection.h"

namespace toposweep {

// Expanded from the same list as the MeasureColumn enum, so a column's index finds its own entry
// here.
const ColumnInfo kColumnInfo[kMeasureColumns] = {
#define TS_MEASURE_INFO_(name, scale, form) {#name, scale, form},
    TS_MEASURE_COLUMNS(TS_MEASURE_INFO_)
#undef TS_MEASURE_INFO_
};

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Sum of u and of u^2 over u = a, a + 1, ..., a + n - 1.
void RunSums(double a, double n, double* sum, double* squares) {
  *sum = n * a + n * (n - 1) / 2;
  *squares = n * a * a + a * n * (n - 1) + (n - 1) * n * (2 * n - 1) / 6;
}

struct Intensity {
  double mean = kNaN, min = kNaN, max = kNaN, sum = kNaN, std = kNaN;
};

// The statistics of the samples at the runs' pixels; NaN throughout when one
// of them is NaN (as a sum or mean over them would be).
template <typename T>
Intensity IntensityOf(const T* samples, int32_t width, const std::vector<PixelRun>& runs,
                      int64_t area) {
  // Infinite starting bounds let the first sample replace both, whatever its value.
  double sum = 0, lo = INFINITY, hi = -INFINITY;
  bool nan = false;
  for (const PixelRun& r : runs) {
    const T* row = samples + static_cast<size_t>(r.row) * static_cast<size_t>(width);
    for (int32_t c = r.begin; c < r.end; ++c) {
      const auto v = static_cast<double>(row[c]);
      nan |= std::isnan(v);
      sum += v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  Intensity out;
  // std::min and std::max can pass over a NaN, so the flag decides, and the defaults of Intensity
  // are returned.
  if (nan) return out;
  out.sum = sum;
  out.mean = sum / static_cast<double>(area);
  out.min = lo;
  out.max = hi;
  // A second pass sums squared distances from the finished mean. Dividing by the full count gives
  // the population deviation: samples 1 and 3 have mean 2, squares 2 and deviation 1.
  double squares = 0;
  for (const PixelRun& r : runs) {
    const T* row = samples + static_cast<size_t>(r.row) * static_cast<size_t>(width);
    for (int32_t c = r.begin; c < r.end; ++c) {
      const double d = static_cast<double>(row[c]) - out.mean;
      squares += d * d;
    }
  }
  out.std = std::sqrt(squares / static_cast<double>(area));
  return out;
}

Intensity IntensityOf(const SampleView& s, int32_t width, const std::vector<PixelRun>& runs,
                      int64_t area) {
  switch (s.kind) {
    case SampleKind::kUint16:
      return IntensityOf(static_cast<const uint16_t*>(s.data), width, runs, area);
    case SampleKind::kFloat32:
      return IntensityOf(static_cast<const float*>(s.data), width, runs, area);
    case SampleKind::kFloat64:
      return IntensityOf(static_cast<const double*>(s.data), width, runs, area);
    case SampleKind::kUint8:
      break;
  }
  return IntensityOf(static_cast<const uint8_t*>(s.data), width, runs, area);
}

// The axes, orientation and eccentricity of the ellipse with the pixels'
// second central moments, from the inertia tensor [[a, b], [b, c]]: a the
// columns' variance, c the rows', b minus their covariance.
void EllipseColumns(double a, double b, double c, double* row) {
  // The tensor's eigenvalues are mid + half and mid - half. With a = 4, b = 0, c = 1 they are 4
  // and 1, so the axes are 8 and 4 long. Rounding can push the smaller just below zero, which the
  // clamp keeps out of the square root.
  const double mid = (a + c) / 2, half = std::sqrt((a - c) * (a - c) / 4 + b * b);
  const double l1 = std::max(mid + half, 0.0), l2 = std::max(mid - half, 0.0);
  row[kColumn_axis_major_length] = 4 * std::sqrt(l1);
  row[kColumn_axis_minor_length] = 4 * std::sqrt(l2);
  // A single pixel has no variance, and l2 / l1 would be 0 / 0.
  row[kColumn_eccentricity] = l1 == 0 ? 0 : std::sqrt(1 - l2 / l1);
  // Equal variances and no covariance leave the axis undefined: pi / 4.
  const double pi = 3.14159265358979323846;
  // The angle is taken from the row axis: a shape spread only along the rows (a = 0, b = 0) gives
  // 0.
  row[kColumn_orientation] = a == c && b == 0 ? pi / 4 : 0.5 * std::atan2(-2 * b, c - a);
}

// The columns of the pixels themselves: area, centroid, box, moments, shape
// and intensity.
void PixelColumns(const std::vector<PixelRun>& runs, const MeasureFrame& f, MeasureScratch& s,
                  double* row) {
  int64_t area = 0;
  double sum_x = 0, sum_y = 0;
  int32_t x0 = runs[0].begin, x1 = runs[0].end;
  for (const PixelRun& r : runs) {
    const int64_t n = r.end - r.begin;
    area += n;
    // Sum of the run's columns, with end exclusive: begin 3 and end 6 give 3 * 8 / 2 = 12, which
    // is 3 + 4 + 5.
    sum_x += static_cast<double>(n) * (r.begin + r.end - 1) / 2;
    sum_y += static_cast<double>(n) * r.row;
    x0 = std::min(x0, r.begin);
    x1 = std::max(x1, r.end);
  }
  // Runs come in row order, so the first and last bound the rows; columns need the scan above.
  const int32_t y0 = runs.front().row, y1 = runs.back().row + 1;
  const auto a = static_cast<double>(area);
  const double cx = sum_x / a, cy = sum_y / a;
  double xx = 0, yy = 0, xy = 0;
  for (const PixelRun& r : runs) {
    const double n = r.end - r.begin, dy = r.row - cy;
    double sx = 0, sxx = 0;
    // Columns are taken relative to the centroid, so the sums are central moments directly. dy is
    // constant along a run, so the run adds dy times its column sum to xy.
    RunSums(r.begin - cx, n, &sx, &sxx);
    xx += sxx;
    yy += n * dy * dy;
    xy += dy * sx;
  }
  row[kColumn_area] = a;
  row[kColumn_centroid_x] = cx;
  row[kColumn_centroid_y] = cy;
  row[kColumn_bbox_min_x] = x0;
  row[kColumn_bbox_min_y] = y0;
  row[kColumn_bbox_max_x] = x1;
  row[kColumn_bbox_max_y] = y1;
  // x1 and y1 are exclusive, so equality with the frame's size means the last column or row is
  // reached.
  row[kColumn_touches_border] = x0 == 0 || y0 == 0 || x1 == f.width || y1 == f.height;
  EllipseColumns(xx / a, -xy / a, yy / a, row);
  const ConvexShape shape = ShapeOf(runs, s);
  row[kColumn_perimeter] = shape.perimeter;
  row[kColumn_solidity] = a / static_cast<double>(shape.convex_area);
  row[kColumn_feret_diameter_max] = shape.feret_diameter_max;
  const Intensity v = IntensityOf(f.samples, f.width, runs, area);
  row[kColumn_intensity_mean] = v.mean;
  row[kColumn_intensity_min] = v.min;
  row[kColumn_intensity_max] = v.max;
  row[kColumn_intensity_sum] = v.sum;
  row[kColumn_intensity_std] = v.std;
}

}  // namespace

void MeasureObject(const ts_object& o, const WholeLineage& whole, size_t index,
                   OutlineView outline, const MeasureFrame& f, MeasureScratch& s, double* row) {
  std::fill_n(row, kMeasureColumns, kNaN);
  row[kColumn_object] = static_cast<double>(index + 1);
  row[kColumn_kind] = o.dim == 0 ? 0 : 1;
  row[kColumn_birth_level] = o.birth_level;
  row[kColumn_last_level] = o.last_level;
  row[kColumn_peak_level] = o.peak_level;
  // Counted from where the object appears: a dark one with birth 40 and last level 90 lives 50, a
  // light one with peak 200 and last level 120 lives 80.
  row[kColumn_lifetime] =
      o.dim == 0 ? double(o.last_level) - o.birth_level : double(o.peak_level) - o.last_level;
  const std::optional<int32_t> roundness = RoundnessPercent(o.length, o.corners, o.area);
  if (roundness) row[kColumn_roundness] = *roundness;
  row[kColumn_volume] = std::fabs(static_cast<double>(o.sum_area));
  // These replace the record's values so that the table shows the numbers the filters tested.
  if (whole.known) {
    row[kColumn_lifetime] = whole.lifetime;
    row[kColumn_volume] = std::fabs(static_cast<double>(whole.sum_area));
  }
  // An outline that encloses no pixel keeps these zeros, while its other pixel columns stay NaN.
  row[kColumn_area] = 0;
  row[kColumn_touches_border] = 0;
  EnclosedRuns(outline, f.width, f.height, &s.runs);
  // PixelColumns reads the first run and divides by the area, so it must not get an empty set.
  if (!s.runs.empty()) PixelColumns(s.runs, f, s, row);
  for (size_t c = 0; c < kMeasureColumns; ++c) {
    // With a pixel size of 0.5, an area of 12 pixels (power 2) becomes 3. NaN stays NaN.
    if (kColumnInfo[c].scale > 0) row[c] *= std::pow(f.pixel_size, kColumnInfo[c].scale);
  }
}

// Stops at the first run that meets an edge; without runs the answer is false.
bool TouchesBorder(OutlineView outline, int32_t width, int32_t height,
                   std::vector<PixelRun>& runs) {
  EnclosedRuns(outline, width, height, &runs);
  for (const PixelRun& r : runs) {
    if (r.row == 0 || r.row == height - 1 || r.begin == 0 || r.end == width) return true;
  }
  return false;
}

}  // namespace toposweep

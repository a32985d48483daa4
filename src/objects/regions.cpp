#include "objects/regions.h"

#include <algorithm>
#include <numeric>

namespace toposweep {
namespace {

// Indices of the outlines, the largest enclosed area first; equal ones in
// index order.
std::vector<size_t> LargestFirst(const std::vector<OutlineView>& outlines) {
  std::vector<int64_t> areas(outlines.size());
  for (size_t i = 0; i < outlines.size(); ++i) areas[i] = EnclosedArea(outlines[i]);
  std::vector<size_t> order(outlines.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return areas[a] > areas[b]; });
  return order;
}

}  // namespace

void EnclosedRuns(OutlineView outline, int32_t width, int32_t height,
                  std::vector<PixelRun>* runs) {
  runs->clear();
  if (outline.count < 4 || width <= 0 || height <= 0) return;
  // Each vertical unit step is a crossing of the row it spans, at its column;
  // the crossings are gathered in *runs as (row, column) and then paired in
  // place, each pair of a row the run between them.
  ContourPoint prev = outline.points[outline.count - 1];
  for (size_t i = 0; i < outline.count; ++i) {
    const ContourPoint p = outline.points[i];
    if (p.column == prev.column && (p.row - prev.row == 1 || prev.row - p.row == 1)) {
      runs->push_back({std::min(p.row, prev.row), p.column, 0});
    }
    prev = p;
  }
  std::vector<PixelRun>& r = *runs;
  if (r.size() % 2 != 0) {  // not a closed walk
    r.clear();
    return;
  }
  std::sort(r.begin(), r.end(), [](const PixelRun& a, const PixelRun& b) {
    return a.row != b.row ? a.row < b.row : a.begin < b.begin;
  });
  size_t kept = 0;
  for (size_t i = 0; i < r.size(); i += 2) {
    const PixelRun a = r[i], b = r[i + 1];
    if (b.row != a.row) {  // an odd count on a row: not a closed walk
      r.clear();
      return;
    }
    const int32_t begin = std::max(a.begin, 0), end = std::min(b.begin, width);
    if (a.row >= 0 && a.row < height && begin < end) r[kept++] = {a.row, begin, end};
  }
  r.resize(kept);
}

int64_t EnclosedArea(OutlineView outline) {
  int64_t twice = 0;
  ContourPoint prev = outline.count ? outline.points[outline.count - 1] : ContourPoint{};
  for (size_t i = 0; i < outline.count; ++i) {
    const ContourPoint p = outline.points[i];
    twice += int64_t{prev.column} * p.row - int64_t{p.column} * prev.row;
    prev = p;
  }
  return (twice < 0 ? -twice : twice) / 2;
}

std::vector<bool> InsideAnother(const std::vector<OutlineView>& outlines,
                                const std::vector<int32_t>& kinds, int32_t width, int32_t height) {
  std::vector<bool> inside(outlines.size(), false);
  if (width <= 0 || height <= 0) return inside;
  // Per pixel, one bit per kind: covered by an outline of that kind met so
  // far. Outlines of one kind nest or are disjoint, and a larger one comes
  // first, so one pixel of an outline tells whether it lies inside another.
  std::vector<uint8_t> covered(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  std::vector<PixelRun> runs;
  for (const size_t i : LargestFirst(outlines)) {
    EnclosedRuns(outlines[i], width, height, &runs);
    if (runs.empty()) continue;
    const uint8_t bit = kinds[i] == 0 ? 1 : 2;
    const size_t first = static_cast<size_t>(runs[0].row) * width + runs[0].begin;
    if ((covered[first] & bit) != 0) {
      inside[i] = true;
      continue;
    }
    for (const PixelRun& r : runs) {
      uint8_t* row = covered.data() + static_cast<size_t>(r.row) * width;
      for (int32_t c = r.begin; c < r.end; ++c) row[c] |= bit;
    }
  }
  return inside;
}

void DrawLabels(const std::vector<OutlineView>& outlines, int32_t width, int32_t height,
                int32_t* labels) {
  if (width <= 0 || height <= 0) return;
  std::fill_n(labels, static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  std::vector<PixelRun> runs;
  for (const size_t i : LargestFirst(outlines)) {
    EnclosedRuns(outlines[i], width, height, &runs);
    const auto label = static_cast<int32_t>(i + 1);
    for (const PixelRun& r : runs) {
      std::fill(labels + static_cast<size_t>(r.row) * width + r.begin,
                labels + static_cast<size_t>(r.row) * width + r.end, label);
    }
  }
}

}  // namespace toposweep

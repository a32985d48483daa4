// The perimeter, convex region and Feret diameter of a set of pixel runs, as
// scikit-image's regionprops defines them, so that the two can be compared
// number for number.
#include <algorithm>
#include <cmath>

#include "objects/measure.h"

namespace toposweep {
namespace {

// Points in doubled coordinates (so that pixel-side mid-points are whole):
// pairs (row, column) back to back in `v`.
struct Point2 {
  int64_t r, c;
};

int64_t Cross(Point2 o, Point2 a, Point2 b) {
  return (a.r - o.r) * (b.c - o.c) - (a.c - o.c) * (b.r - o.r);
}

// The convex hull of `pts` (modified: sorted), counter-clockwise, without
// collinear points.
std::vector<Point2> Hull(std::vector<Point2>& pts) {
  std::sort(pts.begin(), pts.end(),
            [](Point2 a, Point2 b) { return a.r != b.r ? a.r < b.r : a.c < b.c; });
  pts.erase(std::unique(pts.begin(), pts.end(),
                        [](Point2 a, Point2 b) { return a.r == b.r && a.c == b.c; }),
            pts.end());
  if (pts.size() < 3) return pts;
  std::vector<Point2> h(2 * pts.size());
  size_t k = 0;
  for (size_t i = 0; i < pts.size(); ++i) {
    while (k >= 2 && Cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
    h[k++] = pts[i];
  }
  for (size_t i = pts.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && Cross(h[k - 2], h[k - 1], pts[i]) <= 0) --k;
    h[k++] = pts[i];
  }
  h.resize(k - 1);
  return h;
}

// 0 outside the polygon, else inside, on an edge or at a vertex, by the same
// crossing count (and in the same arithmetic) as scikit-image's test of grid
// points, so that points on the hull's boundary fall the same way.
bool InOrOn(const std::vector<Point2>& poly, double x, double y) {
  const size_t n = poly.size();
  unsigned right = 0, left = 0;
  double x1 = static_cast<double>(poly[n - 1].r) / 2 - x;
  double y1 = static_cast<double>(poly[n - 1].c) / 2 - y;
  for (size_t i = 0; i < n; ++i) {
    const double x0 = static_cast<double>(poly[i].r) / 2 - x;
    const double y0 = static_cast<double>(poly[i].c) / 2 - y;
    if (-1e-12 < x0 && x0 < 1e-12 && -1e-12 < y0 && y0 < 1e-12) return true;
    if ((y0 > 0) != (y1 > 0) && (x0 * y1 - x1 * y0) / (y1 - y0) > 0) ++right;
    if ((y0 < 0) != (y1 < 0) && (x0 * y1 - x1 * y0) / (y1 - y0) < 0) ++left;
    x1 = x0;
    y1 = y0;
  }
  return (right & 1) != (left & 1) || (right & 1) != 0;
}

// Weight of a border pixel by its code 1 + 2 (4-neighbours on the border) +
// 10 (diagonal ones on the border).
double BorderWeight(int code) {
  switch (code) {
    case 5:
    case 7:
    case 15:
    case 17:
    case 25:
    case 27:
      return 1.0;
    case 21:
    case 33:
      return std::sqrt(2.0);
    case 13:
    case 23:
      return (1.0 + std::sqrt(2.0)) / 2.0;
    default:
      return 0.0;
  }
}

// Perimeter of the pixels marked with bit 0 in a mask of w x h with a frame
// of 0 all round: the border pixels (those with a 4-neighbour outside) get
// bit 1 and are weighted by the border pixels around them.
double Perimeter(std::vector<uint8_t>& mask, size_t w, size_t h) {
  for (size_t y = 1; y + 1 < h; ++y) {
    for (size_t x = 1; x + 1 < w; ++x) {
      uint8_t& m = mask[y * w + x];
      const bool inner = (mask[y * w + x - 1] & mask[y * w + x + 1] & mask[(y - 1) * w + x] &
                          mask[(y + 1) * w + x] & 1) != 0;
      if ((m & 1) && !inner) m |= 2;
    }
  }
  double total = 0;
  for (size_t y = 1; y + 1 < h; ++y) {
    for (size_t x = 1; x + 1 < w; ++x) {
      if (!(mask[y * w + x] & 2)) continue;
      const auto on = [&](size_t yy, size_t xx) { return (mask[yy * w + xx] >> 1) & 1; };
      const int sides = on(y - 1, x) + on(y + 1, x) + on(y, x - 1) + on(y, x + 1);
      const int diagonals =
          on(y - 1, x - 1) + on(y - 1, x + 1) + on(y + 1, x - 1) + on(y + 1, x + 1);
      total += BorderWeight(1 + 2 * sides + 10 * diagonals);
    }
  }
  return total;
}

// The columns [first, last] of row y (local) of the convex region: the pixel
// centres in or on the hull; first > last when there are none.
void ConvexRow(const std::vector<Point2>& hull, int64_t y, int64_t width, int32_t* first,
               int32_t* last) {
  double lo = INFINITY, hi = -INFINITY;
  for (size_t i = 0; i < hull.size(); ++i) {
    const Point2 a = hull[i], b = hull[(i + 1) % hull.size()];
    if (2 * y < std::min(a.r, b.r) || 2 * y > std::max(a.r, b.r)) continue;
    if (a.r == b.r) {
      lo = std::min({lo, a.c / 2.0, b.c / 2.0});
      hi = std::max({hi, a.c / 2.0, b.c / 2.0});
    } else {
      const double c = (a.c + (b.c - a.c) * static_cast<double>(2 * y - a.r) / (b.r - a.r)) / 2;
      lo = std::min(lo, c);
      hi = std::max(hi, c);
    }
  }
  *first = 1, *last = 0;
  if (!(lo <= hi)) return;
  const int64_t from = std::max<int64_t>(0, static_cast<int64_t>(std::floor(lo)) - 1);
  const int64_t to = std::min<int64_t>(width - 1, static_cast<int64_t>(std::ceil(hi)) + 1);
  int64_t f = from;
  while (f <= to && !InOrOn(hull, static_cast<double>(y), static_cast<double>(f))) ++f;
  if (f > to) return;
  int64_t l = to;
  while (l > f && !InOrOn(hull, static_cast<double>(y), static_cast<double>(l))) --l;
  *first = static_cast<int32_t>(f);
  *last = static_cast<int32_t>(l);
}

// Adds the top (dy -1) or bottom (dy +1) side mid-points of the columns of
// [f, l] that `other` ([of, ol]) does not cover.
void UncoveredSides(int64_t y, int32_t f, int32_t l, int32_t of, int32_t ol, int64_t dy,
                    std::vector<Point2>& pts) {
  const auto add = [&](int32_t a, int32_t b) {
    if (a > b) return;
    pts.push_back({2 * y + dy, 2 * int64_t{a}});
    pts.push_back({2 * y + dy, 2 * int64_t{b}});
  };
  if (of > ol) return add(f, l);
  add(f, std::min(l, of - 1));
  add(std::max(f, ol + 1), l);
}

}  // namespace

ConvexShape ShapeOf(const std::vector<PixelRun>& runs, MeasureScratch& s) {
  ConvexShape shape;
  int32_t x0 = runs[0].begin, x1 = runs[0].end;
  for (const PixelRun& r : runs) x0 = std::min(x0, r.begin), x1 = std::max(x1, r.end);
  const int32_t y0 = runs.front().row, height = runs.back().row - y0 + 1, width = x1 - x0;
  // The pixel mask, framed by one pixel of 0.
  const size_t w = static_cast<size_t>(width) + 2, h = static_cast<size_t>(height) + 2;
  s.mask.assign(w * h, 0);
  std::vector<Point2> pts;
  for (const PixelRun& r : runs) {
    const int64_t y = r.row - y0;
    std::fill_n(s.mask.begin() + static_cast<std::ptrdiff_t>((y + 1) * w + (r.begin - x0) + 1),
                r.end - r.begin, uint8_t{1});
    for (const int64_t x : {int64_t{r.begin} - x0, int64_t{r.end} - 1 - x0}) {
      pts.push_back({2 * y - 1, 2 * x});
      pts.push_back({2 * y + 1, 2 * x});
      pts.push_back({2 * y, 2 * x - 1});
      pts.push_back({2 * y, 2 * x + 1});
    }
  }
  shape.perimeter = Perimeter(s.mask, w, h);
  const std::vector<Point2> hull = Hull(pts);
  s.first.resize(static_cast<size_t>(height));
  s.last.resize(static_cast<size_t>(height));
  for (int64_t y = 0; y < height; ++y) {
    ConvexRow(hull, y, width, &s.first[y], &s.last[y]);
    if (s.first[y] <= s.last[y]) shape.convex_area += s.last[y] - s.first[y] + 1;
  }
  // The convex region's boundary: the mid-points of its pixels' outer sides.
  pts.clear();
  for (int64_t y = 0; y < height; ++y) {
    const int32_t f = s.first[y], l = s.last[y];
    if (f > l) continue;
    pts.push_back({2 * y, 2 * int64_t{f} - 1});
    pts.push_back({2 * y, 2 * int64_t{l} + 1});
    UncoveredSides(y, f, l, y > 0 ? s.first[y - 1] : 1, y > 0 ? s.last[y - 1] : 0, -1, pts);
    UncoveredSides(y, f, l, y + 1 < height ? s.first[y + 1] : 1, y + 1 < height ? s.last[y + 1] : 0,
                   1, pts);
  }
  const std::vector<Point2> outer = Hull(pts);
  int64_t longest = 0;
  for (size_t i = 0; i < outer.size(); ++i) {
    for (size_t j = i + 1; j < outer.size(); ++j) {
      const int64_t dr = outer[i].r - outer[j].r, dc = outer[i].c - outer[j].c;
      longest = std::max(longest, dr * dr + dc * dc);
    }
  }
  shape.feret_diameter_max = std::sqrt(static_cast<double>(longest)) / 2;
  return shape;
}

}  // namespace toposweep

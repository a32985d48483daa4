// Where along its lineage an object is measured, which objects lie inside
// others, and the label image, on planes whose true answer is known.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

// A blurred disc: its edge falls from `inside` to `outside` as a Gaussian of
// sigma 2 px centred on radius r, so the level half way between the two
// outlines a disc of radius r.
struct Disc {
  double cx, cy, r;
  int inside;
};

constexpr int kField = 128;

struct Plane {
  int32_t width, height;
  std::vector<uint8_t> pixels;
};

// A field of value 128 framed by a 2 px border of 0 (older than every dark
// disc), with the discs on it.
Plane DiscPlane(const std::vector<Disc>& discs) {
  Plane p{160, 120, {}};
  p.pixels.assign(static_cast<size_t>(p.width) * p.height, kField);
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      double v = kField;
      for (const Disc& d : discs) {
        const double dist = std::hypot(x + 0.5 - d.cx, y + 0.5 - d.cy);
        v += (d.inside - kField) * 0.5 * std::erfc((dist - d.r) / (2.0 * std::sqrt(2.0)));
      }
      const bool frame = x < 2 || y < 2 || x >= p.width - 2 || y >= p.height - 2;
      p.pixels[static_cast<size_t>(y) * p.width + x] =
          frame ? 0 : static_cast<uint8_t>(std::lround(v));
    }
  }
  return p;
}

const std::vector<Disc> kDiscs = {{30, 30, 6, 10},   {75, 30, 9, 10},   {125, 35, 12, 10},
                                  {30, 85, 6, 250},  {75, 85, 9, 250},  {125, 85, 12, 250}};

struct Analysis {
  std::vector<ts_object> objects;
  std::vector<int32_t> labels;
};

Analysis Analyse(const Plane& plane, int32_t min_lifetime, int32_t outline_at, int32_t outermost) {
  ts_image* image = nullptr;
  EXPECT_EQ(ts_image_from_gray(plane.pixels.data(), plane.width, plane.height, &image), TS_OK);
  ts_params p;
  ts_params_init(&p);
  p.min_area = 20;
  p.min_lifetime = min_lifetime;
  p.outline_at = outline_at;
  p.outermost = outermost;
  ts_result* r = nullptr;
  EXPECT_EQ(ts_analyze_image(image, &p, &r), TS_OK);
  Analysis a;
  a.objects.resize(ts_result_objects(r, nullptr, 0));
  ts_result_objects(r, a.objects.data(), a.objects.size());
  a.labels.resize(static_cast<size_t>(plane.width) * plane.height);
  EXPECT_EQ(ts_result_labels(r, a.labels.data(), a.labels.size()), TS_OK);
  ts_result_free(r);
  ts_image_free(image);
  return a;
}

// The object of the disc's kind whose centroid lies within 2 px of its centre.
const ts_object* ObjectAt(const std::vector<ts_object>& objects, const Disc& d) {
  const ts_object* found = nullptr;
  for (const ts_object& o : objects) {
    if (o.dim != (d.inside < kField ? 0 : 1) || o.area == 0) continue;
    const double x = static_cast<double>(o.moment_x) / o.area;
    const double y = static_cast<double>(o.moment_y) / o.area;
    if (std::hypot(x - d.cx, y - d.cy) < 2) {
      EXPECT_EQ(found, nullptr) << "two objects on the disc at " << d.cx << ", " << d.cy;
      found = &o;
    }
  }
  return found;
}

TEST(OutlineAt, HalfOutlinesTheHalfHeightDiscWhateverTheLifetimeFilter) {
  const Plane plane = DiscPlane(kDiscs);
  for (const int32_t lifetime : {5, 30, 60, 100}) {
    const Analysis half = Analyse(plane, lifetime, TS_OUTLINE_HALF, 0);
    for (const Disc& d : kDiscs) {
      SCOPED_TRACE("lifetime " + std::to_string(lifetime) + ", disc at " +
                   std::to_string(d.cx) + ", " + std::to_string(d.cy));
      const ts_object* o = ObjectAt(half.objects, d);
      ASSERT_NE(o, nullptr);
      const double truth = M_PI * d.r * d.r;
      EXPECT_NEAR(static_cast<double>(std::llabs(o->area)), truth, 0.08 * truth);
      // Half way between where the disc appears and where it merges into
      // the field: level 11 to 128 for a dark one, 250 to 129 for a light one.
      EXPECT_NEAR(o->last_level, d.inside < kField ? 69 : 189, 1);
    }
  }
}

TEST(OutlineAt, EndIsTheLargestExtentBeforeTheFieldTakesTheDiscIn) {
  const Plane plane = DiscPlane(kDiscs);
  for (const int32_t lifetime : {5, 100}) {
    const Analysis end = Analyse(plane, lifetime, TS_OUTLINE_END, 0);
    for (const Disc& d : kDiscs) {
      const ts_object* last = ObjectAt(end.objects, d);
      ASSERT_NE(last, nullptr);
      // Every pixel darker than the field (level 128) or lighter (129):
      // the blurred edge reaches well beyond the radius.
      EXPECT_EQ(last->last_level, d.inside < kField ? 128 : 129);
      EXPECT_GT(std::llabs(last->area), M_PI * (d.r + 3) * (d.r + 3));
    }
  }
  // The frame lives to the end of the sweep: the whole plane.
  const Analysis end = Analyse(plane, 5, TS_OUTLINE_END, 0);
  EXPECT_EQ(end.objects.back().area, int64_t{plane.width} * plane.height);
}

TEST(OutlineAt, RejectsAnUnknownValue) {
  const uint8_t pixel = 0;
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_from_gray(&pixel, 1, 1, &image), TS_OK);
  ts_params p;
  ts_params_init(&p);
  ts_result* r = nullptr;
  for (const int32_t bad : {-1, 4}) {
    p.outline_at = bad;
    EXPECT_EQ(ts_analyze_image(image, &p, &r), TS_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(r, nullptr);
  }
  ts_params_init(&p);
  for (const int32_t bad : {-1, 2}) {
    p.rules = bad;
    EXPECT_EQ(ts_analyze_image(image, &p, &r), TS_ERR_INVALID_ARGUMENT) << "rules " << bad;
    EXPECT_EQ(r, nullptr);
  }
  ts_params_init(&p);
  for (const int32_t bad : {-1, 128}) {
    p.stability_delta = bad;
    EXPECT_EQ(ts_analyze_image(image, &p, &r), TS_ERR_INVALID_ARGUMENT) << "delta " << bad;
    EXPECT_EQ(r, nullptr);
  }
  ts_image_free(image);
}

}  // namespace
}  // namespace toposweep

namespace toposweep {
namespace {

struct FileAnalysis {
  std::vector<ts_object> objects;
  std::vector<int32_t> labels;
  int32_t width = 0;
};

FileAnalysis AnalyseSample(const char* name, int32_t outermost) {
  ts_params p;
  ts_params_init(&p);
  p.min_area = 1000;
  p.min_lifetime = 30;
  p.roundness_limit = 70;
  p.outermost = outermost;
  ts_result* r = nullptr;
  EXPECT_EQ(ts_analyze_file((std::string(TOPOSWEEP_DATA_DIR) + "/" + name).c_str(), &p, &r), TS_OK);
  FileAnalysis a;
  a.objects.resize(ts_result_objects(r, nullptr, 0));
  ts_result_objects(r, a.objects.data(), a.objects.size());
  a.width = ts_result_width(r);
  a.labels.resize(static_cast<size_t>(a.width) * ts_result_height(r));
  EXPECT_EQ(ts_result_labels(r, a.labels.data(), a.labels.size()), TS_OK);
  ts_result_free(r);
  return a;
}

size_t Light(const std::vector<ts_object>& objects) {
  size_t n = 0;
  for (const ts_object& o : objects) n += o.dim == 1;
  return n;
}

bool SameRecord(const ts_object& a, const ts_object& b) {
  return a.area == b.area && a.moment_x == b.moment_x && a.last_level == b.last_level;
}

TEST(Outermost, OneOutlinePerCoinAndPerCell) {
  struct Case {
    const char* image;
    size_t light_all, light_outermost;
  };
  // 24 coins, three of them outlined twice; one cell outlined five times.
  for (const Case& c : {Case{"coins.png", 27, 24}, Case{"cell.png", 5, 1}}) {
    SCOPED_TRACE(c.image);
    const FileAnalysis all = AnalyseSample(c.image, 0);
    const FileAnalysis kept = AnalyseSample(c.image, 1);
    EXPECT_EQ(Light(all.objects), c.light_all);
    EXPECT_EQ(Light(kept.objects), c.light_outermost);
    EXPECT_EQ(all.objects.size() - Light(all.objects), kept.objects.size() - Light(kept.objects));
    // The kept objects are the original ones, in their order; every dropped
    // one has its centroid inside a kept light object.
    size_t at = 0;
    for (const ts_object& o : all.objects) {
      if (at < kept.objects.size() && SameRecord(o, kept.objects[at])) {
        ++at;
        continue;
      }
      ASSERT_EQ(o.dim, 1);
      const auto x = static_cast<size_t>(o.moment_x / o.area), y = static_cast<size_t>(o.moment_y / o.area);
      const int32_t label = kept.labels[y * kept.width + x];
      ASSERT_GT(label, 0);
      EXPECT_EQ(kept.objects[label - 1].dim, 1);
      EXPECT_GT(std::llabs(kept.objects[label - 1].area), std::llabs(o.area));
    }
    EXPECT_EQ(at, kept.objects.size());
  }
}

TEST(Labels, EachObjectLabelsTheAreaItEnclosesNestedOnesOnTop) {
  const Plane plane = DiscPlane(kDiscs);
  for (const int32_t at : {TS_OUTLINE_START, TS_OUTLINE_HALF, TS_OUTLINE_END}) {
    const Analysis a = Analyse(plane, 5, at, 0);
    std::vector<int64_t> counts(a.objects.size() + 1, 0);
    for (const int32_t label : a.labels) {
      ASSERT_GE(label, 0);
      ASSERT_LE(label, static_cast<int32_t>(a.objects.size()));
      ++counts[static_cast<size_t>(label)];
    }
    // The frame holds the plane; each disc lies on it and labels exactly its
    // own area, however small (a start outline may be too small for a contour).
    int64_t discs = 0;
    for (size_t i = 0; i + 1 < a.objects.size(); ++i) {
      EXPECT_EQ(counts[i + 1], std::llabs(a.objects[i].area)) << "object " << i;
      discs += counts[i + 1];
    }
    EXPECT_EQ(a.objects.back().area, int64_t{plane.width} * plane.height);
    EXPECT_EQ(counts[a.objects.size()], a.objects.back().area - discs);
    EXPECT_EQ(counts[0], 0);
  }
}

TEST(Labels, RefusesASmallBuffer) {
  const uint8_t pixels[4] = {0, 9, 9, 0};
  ts_result* r = nullptr;
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_from_gray(pixels, 2, 2, &image), TS_OK);
  ASSERT_EQ(ts_analyze_image(image, nullptr, &r), TS_OK);
  int32_t labels[4];
  EXPECT_EQ(ts_result_labels(r, labels, 3), TS_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ts_result_labels(r, nullptr, 4), TS_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ts_result_labels(nullptr, labels, 4), TS_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ts_result_labels(r, labels, 4), TS_OK);
  ts_result_free(r);
  ts_image_free(image);
}

}  // namespace
}  // namespace toposweep

namespace toposweep {
namespace {

struct Outcome {
  std::vector<ts_object> objects;
  std::vector<std::vector<ts_point>> contours;
};

Outcome AnalyseRandom(const std::vector<uint8_t>& plane, int32_t side, ts_params p) {
  ts_image* image = nullptr;
  EXPECT_EQ(ts_image_from_gray(plane.data(), side, side, &image), TS_OK);
  ts_result* r = nullptr;
  EXPECT_EQ(ts_analyze_image(image, &p, &r), TS_OK);
  Outcome o;
  o.objects.resize(ts_result_objects(r, nullptr, 0));
  ts_result_objects(r, o.objects.data(), o.objects.size());
  for (size_t i = 0; i < o.objects.size(); ++i) {
    o.contours.emplace_back(ts_result_contour(r, i, nullptr, 0));
    ts_result_contour(r, i, o.contours.back().data(), o.contours.back().size());
  }
  std::vector<int32_t> labels(static_cast<size_t>(side) * side);
  EXPECT_EQ(ts_result_labels(r, labels.data(), labels.size()), TS_OK);
  for (int32_t label : labels) EXPECT_LE(static_cast<size_t>(label), o.objects.size());
  ts_result_free(r);
  ts_image_free(image);
  return o;
}

int64_t ShoelaceArea(const std::vector<ts_point>& points) {
  int64_t twice = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const ts_point& a = points[(i + points.size() - 1) % points.size()];
    const ts_point& b = points[i];
    twice += int64_t{a.x} * b.y - int64_t{b.x} * a.y;
  }
  return std::llabs(twice) / 2;
}

// On random planes, smooth and rough: whichever node is measured, the same
// objects are selected, each keeps the birth level (dark) or peak level
// (light) that defines its lineage, and its contour encloses its area.
TEST(OutlineAt, SameSelectionAlongEachOwnLineageOnRandomPlanes) {
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 40; ++round) {
    const int32_t side = 12 + round % 5 * 6;
    std::vector<uint8_t> plane(static_cast<size_t>(side) * side);
    const int levels = round % 2 ? 256 : 6;  // rough noise, or few levels with plateaus
    for (uint8_t& v : plane) v = static_cast<uint8_t>(next() >> 8) % levels * (255 / (levels - 1));
    ts_params p;
    ts_params_init(&p);
    p.min_area = round % 3 == 0 ? 0 : static_cast<int32_t>(next() % 12);
    p.min_lifetime = static_cast<int32_t>(next() % 40);
    const Outcome start = AnalyseRandom(plane, side, p);
    for (const int32_t at : {TS_OUTLINE_HALF, TS_OUTLINE_END}) {
      p.outline_at = at;
      const Outcome moved = AnalyseRandom(plane, side, p);
      ASSERT_EQ(moved.objects.size(), start.objects.size()) << "round " << round;
      for (size_t i = 0; i < moved.objects.size(); ++i) {
        const ts_object &a = start.objects[i], &b = moved.objects[i];
        ASSERT_EQ(a.dim, b.dim);
        if (a.dim == 0) {
          EXPECT_EQ(a.birth_level, b.birth_level) << "round " << round;
        }
        if (a.dim == 1) {
          EXPECT_EQ(a.peak_level, b.peak_level) << "round " << round;
        }
        if (!moved.contours[i].empty()) {
          EXPECT_EQ(ShoelaceArea(moved.contours[i]), std::llabs(b.area)) << "round " << round;
        }
      }
      p.outermost = 1;
      EXPECT_LE(AnalyseRandom(plane, side, p).objects.size(), start.objects.size());
      p.outermost = 0;
    }
  }
}

}  // namespace
}  // namespace toposweep

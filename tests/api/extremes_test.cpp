// Every filter and the channel at INT_MIN, -1, 0, 1 and INT_MAX, through the
// re-entrant call and the host call. The sanitizer build turns any undefined
// behaviour on the way into a failure.
#include <gtest/gtest.h>

#include <climits>

#include "api/support.h"
#include "engine/sweep_driver.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

const int32_t kExtremes[] = {INT_MIN, -1, 0, 1, INT_MAX};

// A ring, a bar and a blob of noise: dark and light objects of several sizes.
Plane Fixture() {
  Plane p = Uniform(24, 20, 230);
  for (int r = 2; r <= 4; ++r)
    for (int c = 2; c <= 4; ++c)
      if (r != 3 || c != 3) p.at(r, c) = 10;
  for (int c = 8; c < 20; ++c) p.at(3, c) = 40;
  std::mt19937 rng(5);
  for (int r = 8; r < 18; ++r)
    for (int c = 4; c < 20; ++c) p.at(r, c) = static_cast<uint8_t>(60 + rng() % 120);
  return p;
}

struct Outcome {
  int32_t components = 0, holes = 0;
  std::vector<ts_object> objects;
  // Counts, then every field of every object.
  std::vector<long long> Values() const {
    std::vector<long long> v = {components, holes};
    for (const ts_object& o : objects) {
#define TS_FIELD_VALUE_(type, name) o.name,
      v.insert(v.end(), {TS_OBJECT_FIELDS(TS_FIELD_VALUE_) o.contour_unclosed});
#undef TS_FIELD_VALUE_
    }
    return v;
  }
  bool operator==(const Outcome& o) const { return Values() == o.Values(); }
};

// The re-entrant analysis of an image, or of the plane when no image is given.
Outcome Analyse(const Plane& plane, const int32_t (&values)[5], const char* path = nullptr) {
  ts_image* image = nullptr;
  if (path) {
    EXPECT_EQ(ts_image_load(path, 0, &image), TS_OK);
  } else {
    EXPECT_EQ(ts_image_from_gray(plane.pixels.data(), plane.width, plane.height, &image), TS_OK);
  }
  ts_params p;
  ts_params_init(&p);
  p.min_area = values[0], p.min_lifetime = values[1], p.roundness_limit = values[2];
  p.min_volume = values[3], p.channel = values[4];
  ts_result* r = nullptr;
  EXPECT_EQ(ts_analyze_image(image, &p, &r), TS_OK);
  Outcome o;
  o.components = ts_result_components(r);
  o.holes = ts_result_holes(r);
  o.objects.resize(ts_result_objects(r, nullptr, 0));
  ts_result_objects(r, o.objects.data(), o.objects.size());
  ts_result_free(r);
  ts_image_free(image);
  return o;
}

TEST(Extremes, EachParameterAtItsLimits) {
  const Plane plane = Fixture();
  const Outcome off = Analyse(plane, {0, 0, 0, 0, 0});
  ASSERT_GT(off.objects.size(), 2u);
  const char* names[] = {"min_area", "min_lifetime", "roundness_limit", "min_volume", "channel"};
  for (int field = 0; field < 5; ++field) {
    for (int32_t v : kExtremes) {
      SCOPED_TRACE(std::string(names[field]) + " = " + std::to_string(v));
      int32_t values[5] = {0, 0, 0, 0, 0};
      values[field] = v;
      const Outcome o = Analyse(plane, values);
      EXPECT_GE(o.components, 0);
      EXPECT_GE(o.holes, 0);
      if (field == 4 || v <= 0) {
        // The channel never matters; a filter of 0 or less is switched off.
        EXPECT_TRUE(o == off);
      } else if (v == INT_MAX) {
        // Nothing is that large, that long-lived or that round.
        EXPECT_TRUE(o.objects.empty());
        if (field >= 2) {
          EXPECT_EQ(o.components, off.components) << "the sweep does not see this filter";
          EXPECT_EQ(o.holes, off.holes);
        } else {
          EXPECT_EQ(o.components + o.holes, 0);
        }
      }
    }
  }
  // All five at once, at both ends.
  EXPECT_TRUE(Analyse(plane, {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN}) == off);
  const Outcome top = Analyse(plane, {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX});
  EXPECT_EQ(top.components + top.holes, 0);
  EXPECT_TRUE(top.objects.empty());
}

TEST(Extremes, HostCallAtTheLimits) {
  const std::string dir = TempDir("extremes");
  const Plane plane = Fixture();
  const std::string image = dir + "/fixture.png";
  WriteGrayPng(image, plane.width, plane.height, plane.pixels);
  const std::string table = dir + "/t.txt", contours = dir + "/c.txt";
  for (int32_t v : kExtremes) {
    SCOPED_TRACE(v);
    int32_t components = -1, holes = -1;
    AnalysisWrapper(image.c_str(), table.c_str(), contours.c_str(), v, v, v, v, v, &components,
                    &holes, nullptr, nullptr, nullptr, nullptr);
    const Outcome expected = Analyse(plane, {v, v, v, v, v}, image.c_str());
    EXPECT_EQ(components, expected.components);
    EXPECT_EQ(holes, expected.holes);
    const std::vector<long long> t = Lines(ReadFile(table));
    ASSERT_EQ(t.size(), 13 * expected.objects.size());
    long long points = 0;
    for (size_t i = 0; i < expected.objects.size(); ++i) points += t[13 * i + 12];
    EXPECT_EQ(static_cast<long long>(Lines(ReadFile(contours)).size()), 2 * points);
  }
}

}  // namespace
}  // namespace toposweep

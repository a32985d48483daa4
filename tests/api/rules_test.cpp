// The lineage rules: a stricter filter only removes objects and never changes
// a kept one, on real and random images; the sample images' objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

std::string Sample(const char* name) {
  return std::string(TOPOSWEEP_DATA_DIR) + "/" + name;
}

// One object as the results give it: its record and its contour.
struct Row {
  ts_object record;
  std::vector<ts_point> contour;
  bool operator==(const Row& o) const {
    bool same = record.contour_unclosed == o.record.contour_unclosed;
#define TS_SAME_FIELD_(type, name) same = same && record.name == o.record.name;
    TS_OBJECT_FIELDS(TS_SAME_FIELD_)
#undef TS_SAME_FIELD_
    return same && contour.size() == o.contour.size() &&
           std::equal(contour.begin(), contour.end(), o.contour.begin(),
                      [](ts_point a, ts_point b) { return a.x == b.x && a.y == b.y; });
  }
};

std::vector<Row> Rows(const ts_image* image, const ts_params& p) {
  ts_result* r = nullptr;
  EXPECT_EQ(ts_analyze_image(image, &p, &r), TS_OK);
  std::vector<Row> rows;
  if (r == nullptr) return rows;
  std::vector<ts_object> objects(ts_result_objects(r, nullptr, 0));
  ts_result_objects(r, objects.data(), objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    Row row{objects[i], std::vector<ts_point>(ts_result_contour(r, i, nullptr, 0))};
    ts_result_contour(r, i, row.contour.data(), row.contour.size());
    rows.push_back(std::move(row));
  }
  ts_result_free(r);
  return rows;
}

ts_params LineageParams() {
  ts_params p;
  ts_params_init(&p);
  p.rules = TS_RULES_LINEAGE;
  p.outline_at = TS_OUTLINE_STABLE;  // as the command line and the package measure
  return p;
}

ts_image* Load(const std::string& path) {
  const ts_params p = LineageParams();
  ts_image* image = nullptr;
  EXPECT_EQ(ts_image_load_with(path.c_str(), &p, &image), TS_OK) << path;
  return image;
}

// True when `strict` is `loose` with some rows left out, in the same order.
bool Subsequence(const std::vector<Row>& strict, const std::vector<Row>& loose) {
  size_t at = 0;
  for (const Row& row : strict) {
    while (at < loose.size() && !(loose[at] == row)) ++at;
    if (at == loose.size()) return false;
    ++at;
  }
  return true;
}

TEST(LineageRules, AStricterFilterKeepsASubsetWithIdenticalRows) {
  std::vector<std::pair<std::string, ts_image*>> images;
  for (const char* name : {"coins.png", "cell.png"}) images.push_back({name, Load(Sample(name))});
  std::mt19937 rng(2027);
  for (int k = 0; k < 3; ++k) {
    // Noise, and smooth noise whose objects live many levels.
    const int32_t w = 40 + k * 17, h = 30 + k * 11;
    std::vector<uint8_t> plane(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        plane[static_cast<size_t>(y) * w + x] =
            k == 0 ? static_cast<uint8_t>(rng() % 256)
                   : static_cast<uint8_t>(127.5 +
                                          60 * std::sin(x / (2.0 + k)) * std::cos(y / (1.5 + k)) +
                                          static_cast<int>(rng() % 40) - 20);
    ts_image* image = nullptr;
    ASSERT_EQ(ts_image_from_gray(plane.data(), w, h, &image), TS_OK);
    images.push_back({"random " + std::to_string(k), image});
  }
  // The filter's highest values that still keep some objects on these images.
  const struct {
    int32_t ts_params::*field;
    int32_t top;
  } filters[] = {{&ts_params::min_area, 3000},
                 {&ts_params::min_lifetime, 120},
                 {&ts_params::roundness_limit, 157},
                 {&ts_params::min_volume, 100000}};
  for (const auto& [name, image] : images) {
    ASSERT_NE(image, nullptr);
    for (const auto& f : filters) {
      for (int pair = 0; pair < 3; ++pair) {
        ts_params loose = LineageParams();
        // The other filters at random settings (or off), the same on both sides.
        loose.min_area = static_cast<int32_t>(rng() % 3) * 10;
        loose.min_lifetime = static_cast<int32_t>(rng() % 3) * 5;
        loose.outline_at = static_cast<int32_t>(rng() % 4);
        int32_t a = static_cast<int32_t>(rng() % static_cast<uint32_t>(f.top + 1));
        int32_t b = static_cast<int32_t>(rng() % static_cast<uint32_t>(f.top + 1));
        if (a > b) std::swap(a, b);
        loose.*f.field = a;
        ts_params strict = loose;
        strict.*f.field = b;
        // Spread over threads, the lineages are found in ranges of nodes.
        strict.threads = 1 + static_cast<int32_t>(rng() % 4);
        const std::vector<Row> kept = Rows(image, strict), all = Rows(image, loose);
        EXPECT_LE(kept.size(), all.size());
        EXPECT_TRUE(Subsequence(kept, all))
            << name << ": filter " << (&f - filters) << " " << a << " -> " << b << ", outline "
            << loose.outline_at << ": " << kept.size() << " of " << all.size();
      }
    }
  }
  for (auto& entry : images) ts_image_free(entry.second);
}

// Objects of one kind in the results.
std::vector<ts_object> OfKind(const std::vector<Row>& rows, int32_t dim) {
  std::vector<ts_object> out;
  for (const Row& r : rows)
    if (r.record.dim == dim) out.push_back(r.record);
  return out;
}

TEST(LineageRules, TheCellIsOneObjectAndEachCoinOne) {
  ts_params demo = LineageParams();
  demo.min_area = 1000;
  demo.min_lifetime = 30;
  demo.roundness_limit = 70;
  demo.outermost = 1;
  ts_image* cell = Load(Sample("cell.png"));
  const std::vector<ts_object> cells = OfKind(Rows(cell, demo), 1);
  ASSERT_EQ(cells.size(), 1u);
  // Otsu's threshold and a labelling find the cell at 11,746 pixels; its
  // outline at the level of most stable area holds a little more.
  EXPECT_NEAR(static_cast<double>(std::llabs(cells[0].area)), 11746, 0.1 * 11746);
  ts_image_free(cell);

  // The host's selection and --outermost outline each of the 24 coins once:
  // the lineage rules find one light object at each of them, and no other.
  ts_image* coins = Load(Sample("coins.png"));
  demo.outermost = 0;
  const std::vector<ts_object> found = OfKind(Rows(coins, demo), 1);
  ts_params host;
  ts_params_init(&host);
  host.min_area = 1000;
  host.min_lifetime = 30;
  host.roundness_limit = 70;
  host.outermost = 1;
  ts_result* r = nullptr;
  ASSERT_EQ(ts_analyze_file(Sample("coins.png").c_str(), &host, &r), TS_OK);
  std::vector<ts_object> host_objects(ts_result_objects(r, nullptr, 0));
  ts_result_objects(r, host_objects.data(), host_objects.size());
  ts_result_free(r);
  std::vector<ts_object> coins_by_host;
  for (const ts_object& o : host_objects)
    if (o.dim == 1) coins_by_host.push_back(o);
  ASSERT_EQ(coins_by_host.size(), 24u);
  EXPECT_EQ(found.size(), 24u);
  auto centre = [](const ts_object& o) {
    return std::make_pair(static_cast<double>(o.moment_x) / o.area,
                          static_cast<double>(o.moment_y) / o.area);
  };
  for (const ts_object& coin : coins_by_host) {
    const auto [cx, cy] = centre(coin);
    int near = 0;
    for (const ts_object& o : found) {
      const auto [x, y] = centre(o);
      near += std::hypot(x - cx, y - cy) < 5;
    }
    EXPECT_EQ(near, 1) << "coin at " << cx << ", " << cy;
  }
  ts_image_free(coins);
}

TEST(LineageRules, UnknownRulesAreRefusedWhereverParamsAreRead) {
  ts_params p;
  ts_params_init(&p);
  EXPECT_EQ(p.rules, TS_RULES_HOST);
  EXPECT_EQ(p.stability_delta, 10);
  const uint8_t rgb[3] = {4, 4, 4};
  for (const int32_t bad : {-1, 2}) {
    p.rules = bad;
    ts_image* image = nullptr;
    EXPECT_EQ(ts_image_load_with(Sample("coins.png").c_str(), &p, &image), TS_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(ts_image_from_samples(rgb, TS_SAMPLES_UINT8, 1, 1, 3, &p, &image),
              TS_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(image, nullptr);
    ts_result* r = nullptr;
    EXPECT_EQ(ts_analyze_file(Sample("coins.png").c_str(), &p, &r), TS_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(r, nullptr);
  }
  // Each rules' gray for a gray pixel given as three samples: the host's
  // tables move 4 to 3.
  for (const int32_t rules : {TS_RULES_HOST, TS_RULES_LINEAGE}) {
    p.rules = rules;
    ts_image* image = nullptr;
    ASSERT_EQ(ts_image_from_samples(rgb, TS_SAMPLES_UINT8, 1, 1, 3, &p, &image), TS_OK);
    EXPECT_EQ(ts_image_pixels(image)[0], rules == TS_RULES_HOST ? 3 : 4);
    ts_image_free(image);
  }
}

}  // namespace
}  // namespace toposweep

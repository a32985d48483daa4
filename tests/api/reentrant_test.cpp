// The re-entrant API: errors, in-memory planes, threads, the Betti curve.
#include <gtest/gtest.h>

#include <thread>

#include "api/support.h"
#include "engine/sweep_driver.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

const char* const kSamples[] = {"coins.png", "cell.png", "hubble_deep_field.jpg"};

std::string Sample(const char* name) { return std::string(TOPOSWEEP_DATA_DIR) + "/" + name; }

// Everything a result holds, flattened for comparison.
std::vector<long long> Flatten(const ts_result* r) {
  std::vector<long long> v = {ts_result_components(r), ts_result_holes(r), ts_result_width(r),
                              ts_result_height(r)};
  std::vector<ts_object> objects(ts_result_objects(r, nullptr, 0));
  ts_result_objects(r, objects.data(), objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    const ts_object& o = objects[i];
    v.insert(v.end(), {o.birth_level, o.dim, o.last_level, o.area, o.moment_x, o.moment_y,
                       o.length, o.sum_area, o.sum_moment_x, o.sum_moment_y, o.peak_level,
                       o.corners, o.point_count, o.contour_unclosed});
    std::vector<ts_point> pts(ts_result_contour(r, i, nullptr, 0));
    ts_result_contour(r, i, pts.data(), pts.size());
    for (const ts_point& p : pts) v.insert(v.end(), {p.x, p.y});
  }
  int32_t betti[512];
  EXPECT_EQ(ts_result_betti(r, betti, 512), TS_OK);
  v.insert(v.end(), betti, betti + 512);
  return v;
}

std::vector<long long> AnalyseFile(const std::string& path, const ts_params& params) {
  ts_result* r = nullptr;
  EXPECT_EQ(ts_analyze_file(path.c_str(), &params, &r), TS_OK) << path;
  std::vector<long long> v = r ? Flatten(r) : std::vector<long long>{};
  ts_result_free(r);
  return v;
}

ts_params Params(int32_t area, int32_t life, int32_t round, int32_t volume) {
  ts_params p;
  ts_params_init(&p);
  p.min_area = area;
  p.min_lifetime = life;
  p.roundness_limit = round;
  p.min_volume = volume;
  return p;
}

TEST(Reentrant, ThreadsGiveTheSerialResults) {
  const ts_params params = Params(100, 10, 50, 0);
  std::vector<std::vector<long long>> serial;
  for (const char* s : kSamples) serial.push_back(AnalyseFile(Sample(s), params));
  std::vector<std::vector<long long>> parallel(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 8; ++t)
    threads.emplace_back([&, t] { parallel[t] = AnalyseFile(Sample(kSamples[t % 3]), params); });
  for (auto& t : threads) t.join();
  for (size_t t = 0; t < 8; ++t) EXPECT_EQ(parallel[t], serial[t % 3]) << "thread " << t;
}

TEST(Reentrant, ImageErrorsHaveReasons) {
  std::string dir = TempDir("errors");
  std::ofstream(dir + "/text.png") << "plain text, not an image";
  ts_result* r = reinterpret_cast<ts_result*>(1);
  EXPECT_EQ(ts_analyze_file((dir + "/none.png").c_str(), nullptr, &r), TS_ERR_NOT_FOUND);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(ts_analyze_file(dir.c_str(), nullptr, &r), TS_ERR_UNREADABLE);
  EXPECT_EQ(ts_analyze_file((dir + "/text.png").c_str(), nullptr, &r), TS_ERR_UNSUPPORTED);
  EXPECT_EQ(ts_analyze_file(nullptr, nullptr, &r), TS_ERR_INVALID_ARGUMENT);
  EXPECT_STREQ(ts_status_text(TS_ERR_UNSUPPORTED), "unsupported format");
}

TEST(Reentrant, PlaneInMemoryEqualsTheFile) {
  std::string dir = TempDir("plane");
  Plane ring = Ring();
  WriteGrayPng(dir + "/ring.png", ring.width, ring.height, ring.pixels);
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_from_gray(ring.pixels.data(), 7, 7, &image), TS_OK);
  const ts_params params = Params(1, 5, 0, 0);
  ts_result* r = nullptr;
  ASSERT_EQ(ts_analyze_image(image, &params, &r), TS_OK);
  EXPECT_EQ(Flatten(r), AnalyseFile(dir + "/ring.png", params));
  EXPECT_EQ(ts_result_objects(r, nullptr, 0), 2u);
  EXPECT_EQ(ts_result_write_files(r, (dir + "/t.txt").c_str(), (dir + "/no/c.txt").c_str()),
            TS_ERR_CONTOUR_FILE);
  EXPECT_EQ(ts_result_write_files(r, (dir + "/no/t.txt").c_str(), (dir + "/c.txt").c_str()),
            TS_ERR_TABLE_FILE);
  EXPECT_EQ(Lines(ReadFile(dir + "/c.txt")).size(), 24u);
  EXPECT_EQ(ts_result_write_files(r, "/dev/full", (dir + "/c.txt").c_str()), TS_ERR_WRITE);
  EXPECT_EQ(ts_result_write_files(r, (dir + "/t.txt").c_str(), "/dev/full"), TS_ERR_WRITE);
  EXPECT_STREQ(ts_status_text(TS_ERR_WRITE), "a result file could not be written");
  ts_result_free(r);
  ts_image_free(image);
  EXPECT_EQ(ts_image_from_gray(nullptr, 3, 3, &image), TS_ERR_INVALID_ARGUMENT);
}

// b0 and b1 of every level against a labelling of the pixels below the level.
TEST(Reentrant, BettiCurveMatchesLabelling) {
  for (const char* s : kSamples) {
    ts_image* image = nullptr;
    ASSERT_EQ(ts_image_load(Sample(s).c_str(), 0, &image), TS_OK);
    const int32_t w = ts_image_width(image), h = ts_image_height(image);
    const uint8_t* px = ts_image_pixels(image);
    ts_result* r = nullptr;
    const ts_params params = Params(0, 0, 0, 0);
    ASSERT_EQ(ts_analyze_image(image, &params, &r), TS_OK);
    int32_t betti[512];
    ASSERT_EQ(ts_result_betti(r, betti, 512), TS_OK);
    std::vector<uint8_t> filled(static_cast<size_t>(w) * h);
    // Every level on the smallest sample, every 16th level on the others.
    const int step = std::string(s) == "coins.png" ? 1 : 16;
    for (int level = 1; level <= 256; level += (level == 1 && step > 1) ? step - 1 : step) {
      for (size_t i = 0; i < filled.size(); ++i) filled[i] = px[i] < level;
      auto [b0, b1] = BruteForceBetti(filled, w, h);
      EXPECT_EQ(betti[2 * (level - 1)], b0) << s << " level " << level;
      EXPECT_EQ(betti[2 * (level - 1) + 1], b1) << s << " level " << level;
    }
    ts_result_free(r);
    ts_image_free(image);
  }
}

}  // namespace
}  // namespace toposweep

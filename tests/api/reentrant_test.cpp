// The re-entrant API: errors, in-memory planes, threads, the Betti curve.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>

#include "api/support.h"
#include "engine/sweep_driver.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

// The order matters: the thread test stores serial results in this order and finds them again by
// index modulo 3.
const char* const kSamples[] = {"coins.png", "cell.png", "hubble_deep_field.jpg"};

// TOPOSWEEP_DATA_DIR must be defined by the build as a string.
std::string Sample(const char* name) { return std::string(TOPOSWEEP_DATA_DIR) + "/" + name; }

// Everything a result holds, flattened for comparison.
std::vector<long long> Flatten(const ts_result* r) {
  // The order is fixed: counts and size, then each object's fields followed by its contour points,
  // then the level curve. Two results compare equal only if objects and points also come in the
  // same order, so a parallel run that found the same objects in another order would fail.
  std::vector<long long> v = {ts_result_components(r), ts_result_holes(r), ts_result_width(r),
                              ts_result_height(r)};
  // Asking with a null buffer and capacity 0 returns the count, which sizes the buffer for the
  // second call. The contours below are fetched in the same two steps.
  std::vector<ts_object> objects(ts_result_objects(r, nullptr, 0));
  ts_result_objects(r, objects.data(), objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    const ts_object& o = objects[i];
// Each field expands to its value plus a trailing comma, so contour_unclosed can follow directly
// and close the initializer list. A field added to TS_OBJECT_FIELDS joins the comparison without a
// change here.
#define TS_FIELD_VALUE_(type, name) o.name,
    v.insert(v.end(), {TS_OBJECT_FIELDS(TS_FIELD_VALUE_) o.contour_unclosed});
#undef TS_FIELD_VALUE_
    std::vector<ts_point> pts(ts_result_contour(r, i, nullptr, 0));
    ts_result_contour(r, i, pts.data(), pts.size());
    for (const ts_point& p : pts) v.insert(v.end(), {p.x, p.y});
  }
  // 256 levels with two numbers each, b0 then b1, make 512 entries.
  int32_t betti[512];
  EXPECT_EQ(ts_result_betti(r, betti, 512), TS_OK);
  v.insert(v.end(), betti, betti + 512);
  return v;
}

std::vector<long long> AnalyseFile(const std::string& path, const ts_params& params) {
  ts_result* r = nullptr;
  EXPECT_EQ(ts_analyze_file(path.c_str(), &params, &r), TS_OK) << path;
  // EXPECT_EQ does not stop the function, so a failed analysis gets this far with a null result.
  // It then yields an empty vector, which cannot equal a flattened result, since that holds at
  // least the four counts and the curve.
  std::vector<long long> v = r ? Flatten(r) : std::vector<long long>{};
  ts_result_free(r);
  return v;
}

// Starts from the library defaults and overrides four fields, so the rest, such as the thread
// count, keep their default values.
ts_params Params(int32_t area, int32_t life, int32_t round, int32_t volume) {
  ts_params p;
  ts_params_init(&p);
  p.min_area = area;
  p.min_lifetime = life;
  p.roundness_limit = round;
  p.min_volume = volume;
  return p;
}

constexpr int32_t kThreadCounts[] = {1, 2, 4, 8};

// Eight analyses at once, each spread over 1, 2, 4 or 8 threads; half of them
// on analysers that go through all three samples, reusing their memory.
TEST(Reentrant, ThreadsGiveTheSerialResults) {
  const ts_params params = Params(100, 10, 50, 0);
  std::vector<std::vector<long long>> serial;
  for (const char* s : kSamples) serial.push_back(AnalyseFile(Sample(s), params));
  // Sized before any thread starts. Each thread appends only to its own element and the outer
  // vector never grows meanwhile, so no lock is needed.
  std::vector<std::vector<std::vector<long long>>> parallel(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while threads run. The rest is captured
    // by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      ts_params p = params;
      // With t % 4 as index, even t run on 1 or 4 threads through the one-shot call, and odd t on
      // 2 or 8 through an analyser.
      p.threads = kThreadCounts[t % 4];
      if (t % 2 == 0) {
        parallel[t].push_back(AnalyseFile(Sample(kSamples[t % 3]), p));
        return;
      }
      ts_analyzer* a = nullptr;
      // A failed ASSERT returns from this lambda only, not from the test.
      ASSERT_EQ(ts_analyzer_new(&a), TS_OK);
      for (size_t k = 0; k < 3; ++k) {
        ts_result* r = nullptr;
        // The starting sample shifts with t: thread 5 goes through samples 2, 0, 1, so the
        // analysers meet the image sizes in different orders.
        EXPECT_EQ(ts_analyzer_analyze_file(a, Sample(kSamples[(t + k) % 3]).c_str(), &p, &r),
                  TS_OK);
        parallel[t].push_back(r ? Flatten(r) : std::vector<long long>{});
        ts_result_free(r);
      }
      ts_analyzer_free(a);
    });
  }
  // All threads must be joined before their results are read.
  for (auto& t : threads) t.join();
  for (size_t t = 0; t < 8; ++t) {
    // Even t hold one result, for sample t % 3, which is the k = 0 case of the same formula, so
    // one loop checks both kinds.
    for (size_t k = 0; k < parallel[t].size(); ++k)
      EXPECT_EQ(parallel[t][k], serial[(t + k) % 3]) << "thread " << t << ", image " << k;
  }
}

TEST(Reentrant, ImageErrorsHaveReasons) {
  std::string dir = TempDir("errors");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is analysed.
  std::ofstream(dir + "/text.png") << "plain text, not an image";
  // A non-null start value shows that a failing call itself sets the result to null. It is never
  // dereferenced.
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
  // The test never creates the subdirectory "no", so a path through it cannot be opened. Each of
  // the two calls spoils one path, which tells the two error codes apart.
  EXPECT_EQ(ts_result_write_files(r, (dir + "/t.txt").c_str(), (dir + "/no/c.txt").c_str()),
            TS_ERR_CONTOUR_FILE);
  EXPECT_EQ(ts_result_write_files(r, (dir + "/no/t.txt").c_str(), (dir + "/c.txt").c_str()),
            TS_ERR_TABLE_FILE);
  // Only the call just above names c.txt, so this also checks that the contours are written in
  // full although the table could not be opened.
  EXPECT_EQ(Lines(ReadFile(dir + "/c.txt")).size(), 24u);
  // On Linux /dev/full opens normally but fails writes with "no space left", so this reaches the
  // write error rather than the open errors above.
  EXPECT_EQ(ts_result_write_files(r, "/dev/full", (dir + "/c.txt").c_str()), TS_ERR_WRITE);
  EXPECT_EQ(ts_result_write_files(r, (dir + "/t.txt").c_str(), "/dev/full"), TS_ERR_WRITE);
  EXPECT_STREQ(ts_status_text(TS_ERR_WRITE), "a result file could not be written");
  ts_result_free(r);
  ts_image_free(image);
  EXPECT_EQ(ts_image_from_gray(nullptr, 3, 3, &image), TS_ERR_INVALID_ARGUMENT);
}

// b0 and b1 of every level against a labelling of the pixels below the level.
TEST(Reentrant, BettiCurveMatchesLabelling) {
  for (const char* s : {"coins.png", "cell.png"}) {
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
    // With step 16 the first move is 15, giving levels 1, 16, 32 and so on to 256, so both ends of
    // the range are tested.
    for (int level = 1; level <= 256; level += (level == 1 && step > 1) ? step - 1 : step) {
      // Strictly below: level 1 fills only pixels of value 0, and level 256 fills the whole image.
      for (size_t i = 0; i < filled.size(); ++i) filled[i] = px[i] < level;
      auto [b0, b1] = BruteForceBetti(filled, w, h);
      // Level 16, for example, is read from entries 30 and 31, and level 256 from 510 and 511.
      EXPECT_EQ(betti[2 * (level - 1)], b0) << s << " level " << level;
      EXPECT_EQ(betti[2 * (level - 1) + 1], b1) << s << " level " << level;
    }
    ts_result_free(r);
    ts_image_free(image);
  }
}

}  // namespace
}  // namespace toposweep

namespace toposweep {
namespace {

using namespace toposweep::testing;

// Lets unique_ptr release images through the C API, so they are freed even when an ASSERT leaves a
// test early.
struct ImageFree {
  void operator()(ts_image* image) const { ts_image_free(image); }
};
using ImagePtr = std::unique_ptr<ts_image, ImageFree>;

// A null analyser selects the one-shot call, so the same helper gives both the fresh reference and
// the reused run.
std::vector<long long> AnalyseImage(ts_analyzer* analyzer, const ts_image* image,
                                    const ts_params& params) {
  ts_result* r = nullptr;
  const ts_status s = analyzer ? ts_analyzer_analyze_image(analyzer, image, &params, &r)
                               : ts_analyze_image(image, &params, &r);
  EXPECT_EQ(s, TS_OK);
  std::vector<long long> v = r ? Flatten(r) : std::vector<long long>{};
  ts_result_free(r);
  return v;
}

// Two samples (the third takes longer; the test above has it), random planes
// of many sizes and levels, an empty and a one-pixel image, in an order that
// makes the analyser grow and shrink.
std::vector<ImagePtr> MixedImages() {
  // Each of the two rounds adds a sample, six random planes, an empty image and a single pixel, 18
  // images in all.
  std::vector<ImagePtr> images;
  auto add_plane = [&](const Plane& p) {
    ts_image* image = nullptr;
    EXPECT_EQ(ts_image_from_gray(p.pixels.data(), p.width, p.height, &image), TS_OK);
    images.emplace_back(image);
  };
  // The fixed seed repeats the same number sequence on every run, so a failure can be reproduced.
  std::mt19937 rng(15);
  for (const char* s : {"coins.png", "cell.png"}) {
    ts_image* image = nullptr;
    EXPECT_EQ(ts_image_load(Sample(s).c_str(), 0, &image), TS_OK) << s;
    images.emplace_back(image);
    for (int k = 0; k < 6; ++k) add_plane(RandomPlane(rng, 48, k % 2 ? 256 : 5));
    add_plane(Uniform(0, 0, 0));
    add_plane(Uniform(1, 1, 7));
  }
  return images;
}

// One analyser through every image, each on 1, 2, 4 and 8 threads, against a
// fresh analysis on one thread: the same counts, objects, contours and curve.
TEST(Analyzer, ReuseAndThreadsGiveTheFreshSerialResults) {
  const std::vector<ImagePtr> images = MixedImages();
  ts_analyzer* analyzer = nullptr;
  ASSERT_EQ(ts_analyzer_new(&analyzer), TS_OK);
  // The analyser is kept across both parameter sets as well, so anything left over from one set
  // would show up in the other.
  for (const ts_params& params : {Params(1, 0, 0, 0), Params(20, 5, 40, 0)}) {
    for (size_t i = 0; i < images.size(); ++i) {
      const std::vector<long long> fresh = AnalyseImage(nullptr, images[i].get(), params);
      for (int32_t threads : kThreadCounts) {
        ts_params p = params;
        p.threads = threads;
        EXPECT_EQ(AnalyseImage(analyzer, images[i].get(), p), fresh)
            << "image " << i << ", " << threads << " threads";
        // Checks the one-shot call at the highest thread count too, separating a threading fault
        // from one caused by reuse.
        if (threads == 8) {
          EXPECT_EQ(AnalyseImage(nullptr, images[i].get(), p), fresh);
        }
      }
    }
  }
  ts_analyzer_free(analyzer);
}

// A tiny image takes tiny tables; an analyser keeps what a larger image took,
// unless that is far more than the next image can need. Its node pools go as
// each analysis hands its lineage graph over.
TEST(Analyzer, SmallImagesHoldLittleMemory) {
  const Plane tiny = Ring();
  ts_image* raw = nullptr;
  ASSERT_EQ(ts_image_from_gray(tiny.pixels.data(), tiny.width, tiny.height, &raw), TS_OK);
  const ImagePtr small(raw);
  ASSERT_EQ(ts_image_load(Sample("coins.png").c_str(), 0, &raw), TS_OK);
  const ImagePtr coins(raw);
  ts_analyzer* analyzer = nullptr;
  ASSERT_EQ(ts_analyzer_new(&analyzer), TS_OK);
  // A new analyser holds no tables until its first analysis.
  EXPECT_EQ(ts_analyzer_memory(analyzer), 0u);
  const ts_params params = Params(1, 0, 0, 0);
  const std::vector<long long> expected = AnalyseImage(nullptr, small.get(), params);
  EXPECT_EQ(AnalyseImage(analyzer, small.get(), params), expected);
  const uint64_t after_small = ts_analyzer_memory(analyzer);
  EXPECT_GT(after_small, 0u);
  // 256 << 10 bytes is 256 KiB, the ceiling for the 7 by 7 ring.
  EXPECT_LT(after_small, uint64_t{256} << 10);
  AnalyseImage(analyzer, coins.get(), params);
  const uint64_t after_coins = ts_analyzer_memory(analyzer);
  EXPECT_GT(after_coins, after_small);
  EXPECT_EQ(AnalyseImage(analyzer, small.get(), params), expected);
  // Exact equality: the tiny image neither shrinks nor adds to what the sample left behind.
  EXPECT_EQ(ts_analyzer_memory(analyzer), after_coins);
  // Far more than a tiny image needs goes back before it is analysed: the
  // tables of a flat 2300² image, past the 64 MiB kept for any image.
  const std::vector<uint8_t> flat(size_t{2300} * 2300, 128);
  ASSERT_EQ(ts_image_from_gray(flat.data(), 2300, 2300, &raw), TS_OK);
  const ImagePtr large(raw);
  ts_result* r = nullptr;
  ASSERT_EQ(ts_analyzer_analyze_image(analyzer, large.get(), &params, &r), TS_OK);
  ts_result_free(r);
  // 64 << 20 is 67,108,864 bytes, so the 5,290,000 pixels must leave more than 12 bytes each in
  // the analyser. Otherwise the release checked next would not be exercised.
  EXPECT_GT(ts_analyzer_memory(analyzer), uint64_t{64} << 20);
  EXPECT_EQ(AnalyseImage(analyzer, small.get(), params), expected);
  // The excess goes when the next analysis starts, so memory is read only after the tiny image has
  // been run again.
  EXPECT_LT(ts_analyzer_memory(analyzer), uint64_t{256} << 10);
  ts_analyzer_free(analyzer);
}

TEST(Analyzer, ArgumentErrors) {
  ts_params p;
  ts_params_init(&p);
  EXPECT_EQ(p.threads, 1);
  EXPECT_EQ(ts_analyzer_new(nullptr), TS_ERR_INVALID_ARGUMENT);
  const Plane ring = Ring();
  ts_image* raw = nullptr;
  ASSERT_EQ(ts_image_from_gray(ring.pixels.data(), ring.width, ring.height, &raw), TS_OK);
  const ImagePtr image(raw);
  ts_analyzer* analyzer = nullptr;
  ASSERT_EQ(ts_analyzer_new(&analyzer), TS_OK);
  ts_result* r = reinterpret_cast<ts_result*>(1);
  EXPECT_EQ(ts_analyzer_analyze_image(nullptr, image.get(), &p, &r), TS_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(ts_analyzer_analyze_image(analyzer, nullptr, &p, &r), TS_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ts_analyzer_analyze_image(analyzer, image.get(), &p, nullptr), TS_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ts_analyzer_analyze_file(analyzer, "/nonexistent/x.png", &p, &r), TS_ERR_NOT_FOUND);
  EXPECT_EQ(r, nullptr);
  // The thread count is checked by both the one-shot call and the analyser, and each must leave
  // the result null.
  for (int32_t threads : {-1, 4097, INT32_MIN}) {
    p.threads = threads;
    EXPECT_EQ(ts_analyze_image(image.get(), &p, &r), TS_ERR_INVALID_ARGUMENT) << threads;
    EXPECT_EQ(ts_analyzer_analyze_image(analyzer, image.get(), &p, &r), TS_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(r, nullptr);
  }
  // Null params are the defaults; 0 threads is one per core.
  const std::vector<long long> defaults = AnalyseImage(analyzer, image.get(), Params(0, 0, 0, 0));
  // The same analyser has just refused several calls, so this also shows that an error leaves it
  // usable.
  EXPECT_EQ(ts_analyzer_analyze_image(analyzer, image.get(), nullptr, &r), TS_OK);
  EXPECT_EQ(Flatten(r), defaults);
  ts_result_free(r);
  p = Params(0, 0, 0, 0);
  p.threads = 0;
  EXPECT_EQ(AnalyseImage(analyzer, image.get(), p), defaults);
  EXPECT_EQ(ts_analyzer_memory(nullptr), 0u);
  ts_analyzer_free(analyzer);
  // Freeing a null analyser must do nothing, as with free().
  ts_analyzer_free(nullptr);
}

}  // namespace
}  // namespace toposweep

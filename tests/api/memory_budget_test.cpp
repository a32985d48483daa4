// The work memory estimate and the budget: the node count it rests on, its
// honesty against measured peaks, and the refusal through every way in.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <random>

#include "api/child.h"
#include "api/support.h"
#include "api/work_memory.h"
#include "engine/sweep_driver.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

std::string Sample(const char* name) {
  return std::string(TOPOSWEEP_DATA_DIR) + "/" + name;
}

Plane LoadSample(const char* name) {
  ts_image* image = nullptr;
  EXPECT_EQ(ts_image_load(Sample(name).c_str(), 0, &image), TS_OK) << name;
  if (image == nullptr) return {};
  const uint8_t* px = ts_image_pixels(image);
  Plane p{ts_image_width(image), ts_image_height(image), {}};
  p.pixels.assign(px, px + static_cast<size_t>(p.width) * p.height);
  ts_image_free(image);
  return p;
}

// Images far apart in their cycles per pixel.
std::vector<std::pair<std::string, Plane>> Synthetic(int32_t side) {
  std::mt19937 rng(3);
  Plane noise = Uniform(side, side, 0), dots = Uniform(side, side, 255),
        flat = Uniform(side, side, 90);
  for (auto& v : noise.pixels) v = static_cast<uint8_t>(rng());
  for (int r = 0; r < side; r += 2)
    for (int c = 0; c < side; c += 2) dots.at(r, c) = 0;
  return {{"noise", noise}, {"dots", dots}, {"flat", flat}};
}

TEST(WorkMemory, NodeCountIsTheSumOfTheBettiCurve) {
  std::vector<std::pair<std::string, Plane>> planes = Synthetic(37);
  for (const char* s : {"coins.png", "cell.png", "hubble_deep_field.jpg"}) {
    planes.push_back({s, LoadSample(s)});
  }
  planes.push_back({"one pixel", Uniform(1, 1, 0)});
  planes.push_back({"ring", Ring()});
  for (const auto& [name, p] : planes) {
    ts_image* image = nullptr;
    ASSERT_EQ(ts_image_from_gray(p.pixels.data(), p.width, p.height, &image), TS_OK);
    ts_result* r = nullptr;
    ASSERT_EQ(ts_analyze_image(image, nullptr, &r), TS_OK);
    int32_t betti[512];
    ASSERT_EQ(ts_result_betti(r, betti, 512), TS_OK);
    uint64_t sum = 0;
    for (int32_t b : betti) sum += static_cast<uint64_t>(b);
    EXPECT_EQ(CountCycles(p.pixels.data(), p.width, p.height).level_nodes, sum) << name;
    ts_result_free(r);
    ts_image_free(image);
  }
  EXPECT_EQ(CountCycles(nullptr, 0, 0).level_nodes, 0u);
}

// The estimate's run count covers the nodes the sweep keeps (those that live
// through a level end), and never exceeds the level count.
TEST(WorkMemory, RunCountCoversTheNodesKept) {
  std::mt19937 rng(8);
  int exact = 0;
  for (int round = 0; round < 300; ++round) {
    const Plane p = testing::RandomPlane(rng, 30, 2 + round % 6);
    Engine e;
    e.flags_refiltered = true;  // as an analysis with filters: one node per run
    int32_t comps, holes;
    ThresholdSweep(e, p.pixels.data(), p.width, p.height, 1, 0, &comps, &holes);
    uint64_t kept = 0;
    for (NodeId n = 1; n <= e.pool.Count(); ++n) kept += e.Node(n).info != 0 && LastLevel(e, n) > 0;
    const uint64_t runs = RunCount(p.pixels.data(), p.width, p.height);
    EXPECT_GE(runs, kept) << "round " << round;
    EXPECT_LE(runs, CountCycles(p.pixels.data(), p.width, p.height).level_nodes) << "round " << round;
    exact += runs == kept;
  }
  EXPECT_GT(exact, 280) << "the count is meant to be nearly exact";
  EXPECT_EQ(RunCount(nullptr, 0, 0), 0u);
}

// Planes for the node bound: random ones of every shape, from two values (wide
// plateaus) to all 256, regular ones, and ones where the bound is exact.
struct BoundCase {
  std::string name;
  Plane plane;
  bool exact;
};
std::vector<BoundCase> BoundCases() {
  std::vector<BoundCase> cases;
  for (auto& [name, p] : Synthetic(37)) cases.push_back({name, p, name != "noise"});
  cases.push_back({"coins.png", LoadSample("coins.png"), false});
  std::mt19937 rng(11);
  const std::pair<int32_t, int32_t> sizes[] = {{1, 1}, {1, 40}, {40, 1},  {2, 2},
                                               {3, 5}, {17, 9}, {64, 48}, {300, 200}};
  for (auto [w, h] : sizes) {
    for (uint32_t values : {2u, 3u, 16u, 256u}) {
      for (int k = 0; k < 4; ++k) {
        Plane p = Uniform(w, h, 0);
        for (auto& v : p.pixels) v = static_cast<uint8_t>(rng() % values * 255 / (values - 1));
        const std::string name = "random " + std::to_string(w) + "x" + std::to_string(h) + " of " +
                                 std::to_string(values) + " values";
        cases.push_back({name, p, w * h == 1});
      }
    }
  }
  Plane checkers = Uniform(9, 8, 40), ramp = Uniform(30, 20, 0), peak = Uniform(6, 5, 0);
  for (int r = 0; r < checkers.height; ++r)
    for (int c = 0; c < checkers.width; ++c)
      if ((r + c) % 2) checkers.at(r, c) = 200;
  for (int r = 0; r < ramp.height; ++r)
    for (int c = 0; c < ramp.width; ++c)
      ramp.at(r, c) = static_cast<uint8_t>(std::min(255, 3 * r + 9 * c + 7));
  for (int r = 2; r <= 3; ++r)
    for (int c = 2; c <= 3; ++c) peak.at(r, c) = 200;
  cases.push_back({"checkerboard", checkers, false});
  cases.push_back({"ramp: one minimum, no hole", ramp, true});
  cases.push_back({"peak in a flat frame", peak, true});
  cases.push_back({"ring", Ring(), true});
  // One hole that splits in two, one component that does: exact only if no
  // extreme is counted twice.
  Plane peaks = Uniform(7, 5, 0), pits = Uniform(7, 5, 255);
  peaks.at(2, 2) = peaks.at(2, 4) = 200, peaks.at(2, 3) = 100;
  pits.at(2, 2) = pits.at(2, 4) = 0, pits.at(2, 3) = 100;
  cases.push_back({"two peaks over a pass", peaks, true});
  cases.push_back({"two pits under a pass", pits, true});
  return cases;
}

TEST(WorkMemory, NodeBoundCoversTheCount) {
  for (const BoundCase& k : BoundCases()) {
    const Plane& p = k.plane;
    const uint64_t count = CountCycles(p.pixels.data(), p.width, p.height).level_nodes;
    const uint64_t bound = LevelNodeBound(p.pixels.data(), p.width, p.height);
    EXPECT_GE(bound, count) << k.name;
    EXPECT_GE(ExtremesBound(p.pixels.data(), p.width, p.height), bound) << k.name;
    if (k.exact) {
      EXPECT_EQ(bound, count) << k.name;
    }
  }
  EXPECT_EQ(LevelNodeBound(nullptr, 0, 0), 0u);
  EXPECT_EQ(ExtremesBound(nullptr, 0, 0), 0u);
}

// The bound only spares the count: the budget's answer is the exact estimate's,
// and any bound below the count would accept the budget one byte short.
TEST(WorkMemory, BudgetDecisionIsTheExactEstimates) {
  for (const BoundCase& k : BoundCases()) {
    const GrayImage image{k.plane.width, k.plane.height, k.plane.pixels};
    const uint64_t estimate = EstimateWorkMemory(image.plane.data(), image.width, image.height);
    for (uint64_t budget : {uint64_t{1}, estimate - 1, estimate, estimate + 1, 2 * estimate}) {
      EXPECT_EQ(FitsMemoryBudget(image, budget), estimate <= budget) << k.name << " " << budget;
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // they add shadow memory
// The estimate is at least the peak that the command line reaches.
TEST(WorkMemory, EstimateCoversTheMeasuredPeak) {
  const std::string dir = TempDir("estimate");
  std::vector<std::string> images = {Sample("coins.png"), Sample("hubble_deep_field.jpg")};
  for (const auto& [name, p] : Synthetic(300)) {
    images.push_back(dir + "/" + name + ".png");
    WriteGrayPng(images.back(), p.width, p.height, p.pixels);
  }
  // A row and a column, where the vertex table weighs most per pixel and
  // most objects are too small for a contour.
  const Plane noise = Synthetic(300)[0].second;
  for (auto [width, height] : {std::pair{90000, 1}, std::pair{1, 90000}}) {
    images.push_back(dir + "/line" + std::to_string(width) + ".png");
    WriteGrayPng(images.back(), width, height, noise.pixels);
  }
  for (const std::string& path : images) {
    ts_image* image = nullptr;
    ASSERT_EQ(ts_image_load(path.c_str(), 0, &image), TS_OK);
    const uint64_t estimate = ts_image_work_memory(image);
    ts_image_free(image);
    // Measured by time(1): a child forked from this process would count this
    // process's own resident pages in its peak.
    const ChildResult run =
        RunChild({"/usr/bin/time", "-f", "peak %M", TOPOSWEEP_CLI, path, "--min-area", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const size_t at = run.err.rfind("peak ");
    ASSERT_NE(at, std::string::npos) << run.err;
    const uint64_t peak = std::stoull(run.err.substr(at + 5)) * 1024;
    EXPECT_GE(estimate, peak) << path;
    EXPECT_LT(estimate, 5 * peak / 2) << path << ": an estimate far above the need refuses images";
  }
}

// An analyser keeps its memory for the next image: the kept estimate, which
// it is judged by, covers a batch job's peak.
TEST(WorkMemory, KeptEstimateCoversTheMeasuredPeakOfAnAnalyser) {
  const std::string dir = TempDir("kept-estimate");
  std::vector<std::pair<std::string, Plane>> images = {
      {Sample("coins.png"), LoadSample("coins.png")},
      {Sample("hubble_deep_field.jpg"), LoadSample("hubble_deep_field.jpg")}};
  for (const auto& [name, p] : Synthetic(300)) {
    images.push_back({dir + "/" + name + ".png", p});
    WriteGrayPng(images.back().first, p.width, p.height, p.pixels);
  }
  for (const auto& [path, p] : images) {
    const uint64_t kept = EstimateWorkMemory(p.pixels.data(), p.width, p.height, false, true);
    EXPECT_GT(kept, EstimateWorkMemory(p.pixels.data(), p.width, p.height)) << path;
    const ChildResult run = RunChild({"/usr/bin/time", "-f", "peak %M", TOPOSWEEP_CLI, "batch",
                                      "--jobs", "1", "--rules", "host", "--min-area", "1",
                                      "--out", dir + "/out", path});
    ASSERT_EQ(run.status, 0) << run.err;
    const size_t at = run.err.rfind("peak ");
    ASSERT_NE(at, std::string::npos) << run.err;
    const uint64_t peak = std::stoull(run.err.substr(at + 5)) * 1024;
    EXPECT_GE(kept, peak) << path;
  }
}
#endif

TEST(WorkMemory, BudgetRefusesBeforeTheAnalysis) {
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_load(Sample("coins.png").c_str(), 0, &image), TS_OK);
  const uint64_t estimate = ts_image_work_memory(image);
  ts_params p;
  ts_params_init(&p);
  EXPECT_EQ(p.memory_budget, 0u);
  ts_result* r = nullptr;
  for (uint64_t budget : {uint64_t{1}, estimate - 1}) {
    p.memory_budget = budget;
    EXPECT_EQ(ts_analyze_image(image, &p, &r), TS_ERR_MEMORY_BUDGET) << budget;
    EXPECT_EQ(r, nullptr);
  }
  p.memory_budget = estimate;
  EXPECT_EQ(ts_analyze_image(image, &p, &r), TS_OK);
  ts_result_free(r);
  p.memory_budget = 1;
  EXPECT_EQ(ts_analyze_file(Sample("coins.png").c_str(), &p, &r), TS_ERR_MEMORY_BUDGET);
  EXPECT_STREQ(ts_status_text(TS_ERR_MEMORY_BUDGET), "work memory estimate exceeds the budget");
  EXPECT_EQ(ts_memory_budget(12345), 12345u);
  EXPECT_GT(ts_memory_budget(0), 0u);
  ts_image_free(image);

  const std::string mib = std::to_string((estimate + (1 << 19)) >> 20);
  // The host's rules load the plane the estimate above was made for.
  ChildResult run =
      RunChild({TOPOSWEEP_CLI, Sample("coins.png"), "--rules", "host", "--memory-budget", "1M"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, "toposweep: cannot analyse " + Sample("coins.png") + ": it needs about " +
                         mib +
                         " MiB of work memory, more than the budget of 1 MiB (see "
                         "--memory-budget)\ntoposweep: this build analyses a whole plane in "
                         "memory; the tiled engine, which streams a tiled TIFF, BigTIFF or whole "
                         "slide by region, is not available\n");
  run = RunChild({TOPOSWEEP_CLI, Sample("coins.png"), "--memory-budget", "1K"});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("more than the budget of 1024 bytes (see"), std::string::npos) << run.err;
  EXPECT_EQ(RunChild({TOPOSWEEP_CLI, Sample("coins.png"), "--rules", "host", "--memory-budget",
                      std::to_string(estimate)})
                .status,
            0);
  for (const char* bad : {"", "-5", "12X", "99999999999999999999", "20000000000G"}) {
    EXPECT_EQ(RunChild({TOPOSWEEP_CLI, Sample("coins.png"), "--memory-budget", bad}).status, 2)
        << bad;
  }
}

// An image's size alone, before any sample is read: the pixel limit, and the
// budget's part that every image of that size takes (the estimate of a plane
// of one value, whose cycles are fewest); never stricter than the estimate.
TEST(WorkMemory, SizeIsCheckedBeforeAnySampleIsRead) {
  ts_params p;
  ts_params_init(&p);
  const std::vector<uint8_t> flat(300 * 200, 7);
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_from_gray(flat.data(), 300, 200, &image), TS_OK);
  const uint64_t least = ts_image_work_memory(image);
  ts_image_free(image);
  struct Case {
    int64_t width, height;
    uint64_t max_pixels, budget;
    ts_status status;
  } cases[] = {
      {300, 200, 0, 0, TS_OK},
      {-1, 5, 0, 0, TS_ERR_INVALID_ARGUMENT},
      {5, -1, 0, 0, TS_ERR_INVALID_ARGUMENT},
      {16384, 16384, 0, 0, TS_OK},  // 2^28, the default limit
      {16384, 16385, 0, 0, TS_ERR_TOO_LARGE},
      {int64_t{1} << 40, int64_t{1} << 40, 0, 0, TS_ERR_TOO_LARGE},  // no overflow
      {0, int64_t{1} << 40, 0, 0, TS_OK},
      {300, 200, 60000, 0, TS_OK},
      {300, 200, 59999, 0, TS_ERR_TOO_LARGE},
      {300, 200, 0, least, TS_OK},
      {300, 200, 0, 1 << 20, TS_ERR_MEMORY_BUDGET},
      {32768, 32768, uint64_t{1} << 32, uint64_t{1} << 30, TS_ERR_MEMORY_BUDGET},
  };
  for (const Case& c : cases) {
    p.max_pixels = c.max_pixels;
    p.memory_budget = c.budget;
    EXPECT_EQ(ts_check_size(c.width, c.height, &p), c.status) << c.width << " x " << c.height;
  }
  EXPECT_EQ(ts_check_size(16384, 16385, nullptr), TS_ERR_TOO_LARGE);
  // Samples of more pixels than the limit are refused before they are read.
  p.max_pixels = 59999;
  p.memory_budget = 0;
  EXPECT_EQ(ts_image_from_samples(flat.data(), TS_SAMPLES_UINT8, 300, 200, 0, &p, &image),
            TS_ERR_TOO_LARGE);
  EXPECT_EQ(image, nullptr);
  p.max_pixels = 60000;
  ASSERT_EQ(ts_image_from_samples(flat.data(), TS_SAMPLES_UINT8, 300, 200, 0, &p, &image), TS_OK);
  ts_image_free(image);
}

// An image whose analysis could never fit: isolated dots make one component
// per dot at every level, 64 level nodes per pixel, over 35 GiB here. The host
// call analyses it as empty, the command line refuses it with its estimate.
TEST(WorkMemory, HostCallTreatsAnImageBeyondMemoryAsUndecodable) {
  const int32_t side = 3072;
  Plane dots = Uniform(side, side, 255);
  for (int r = 0; r < side; r += 2)
    for (int c = 0; c < side; c += 2) dots.at(r, c) = 0;
  const uint64_t estimate = EstimateWorkMemory(dots.pixels.data(), side, side);
  if (AvailableMemory() >= estimate) GTEST_SKIP() << "memory to spare";
  const std::string dir = TempDir("beyond");
  const std::string image = dir + "/dots.png";
  WriteGrayPng(image, side, side, dots.pixels);
  const std::string table = dir + "/t.txt", contours = dir + "/c.txt";
  std::ofstream(table) << "old\r\n";
  int32_t components = -1, holes = -1;
  AnalysisWrapper(image.c_str(), table.c_str(), contours.c_str(), 1, 0, 0, 0, 0, &components,
                  &holes, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(components, 0);
  EXPECT_EQ(holes, 0);
  EXPECT_EQ(ReadFile(table), "");
  EXPECT_EQ(ReadFile(contours), "");
  const ChildResult run = RunChild({TOPOSWEEP_CLI, image});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("it needs about " + std::to_string((estimate + (1 << 19)) >> 20) +
                         " MiB of work memory, more than the budget of"),
            std::string::npos)
      << run.err;
  EXPECT_LT(run.peak_kib, 512 * 1024) << "refused before the sweep allocates";
}

// The analysis of a width x height plane in a forked child under a budget: its status and the
// child's peak resident memory.
std::pair<ts_status, long> AnalyzeInChild(const uint8_t* pixels, int32_t width, int32_t height,
                                          uint64_t budget) {
  const pid_t pid = fork();
  if (pid == 0) {
    ts_image* image = nullptr;
    ts_status s = ts_image_from_gray(pixels, width, height, &image);
    ts_params params;
    ts_params_init(&params);
    params.memory_budget = budget;
    ts_result* r = nullptr;
    if (s == TS_OK) s = ts_analyze_image(image, &params, &r);
    ts_result_free(r);
    ts_image_free(image);
    _exit(static_cast<int>(s));
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  EXPECT_TRUE(WIFEXITED(status));
  return {static_cast<ts_status>(WIFEXITED(status) ? WEXITSTATUS(status) : -1), usage.ru_maxrss};
}

// An image with no pixels but a huge side is within any budget its estimate allows, and its
// analysis takes no more than that: no table for the vertices along the long side.
TEST(WorkMemory, EmptyImageWithAHugeSideAllocatesNothingLarge) {
  const uint8_t pixel = 7;
  const uint64_t budget = 32 << 20;
  const auto [one_status, baseline_kib] = AnalyzeInChild(&pixel, 1, 1, budget);
  ASSERT_EQ(one_status, TS_OK);
  const int32_t huge = int32_t{1} << 28;
  for (auto [width, height] : {std::pair{0, huge}, std::pair{huge, 0}, std::pair{0, INT32_MAX}}) {
    SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
    ts_image* image = nullptr;
    ASSERT_EQ(ts_image_from_gray(nullptr, width, height, &image), TS_OK);
    EXPECT_LE(ts_image_work_memory(image), budget);
    ts_image_free(image);
    const auto [status, peak_kib] = AnalyzeInChild(nullptr, width, height, budget);
    EXPECT_EQ(status, TS_OK);
    EXPECT_LT(peak_kib - baseline_kib, static_cast<long>(budget >> 10));
  }
}

}  // namespace
}  // namespace toposweep

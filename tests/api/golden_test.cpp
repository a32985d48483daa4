// Results recorded from the literal engine, before any shortcut: the counts
// and both result files of the host call on a fixed set of small planes and
// filter sets, and the trace text on a few tiny ones. Every later change must
// leave them byte for byte as they are. TOPOSWEEP_GOLDEN_WRITE=1 records them
// anew (only ever from a build known to be right).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "api/analysis.h"
#include "api/golden.h"
#include "api/support.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

const std::string kGoldenDir = std::string(TOPOSWEEP_DATA_DIR) + "/../tests/golden";

constexpr size_t kTraceTextLimit = 40000;

bool Recording() { return std::getenv("TOPOSWEEP_GOLDEN_WRITE") != nullptr; }

// One line per analysis: plane, filter set, size, counts, file digests.
std::string SmallCaseLine(int plane, int filters, const std::string& dir) {
  const Plane p = GoldenPlane(plane);
  const std::string image = dir + "/plane.png";
  WriteGrayPng(image, p.width, p.height, p.pixels);
  const auto& f = GoldenFilters()[filters];
  int32_t comps = -7, holes = -7;
  const std::string table = dir + "/table.txt", contours = dir + "/contours.txt";
  AnalysisWrapper(image.c_str(), table.c_str(), contours.c_str(), f[0], f[1], f[2], f[3], 0,
                  &comps, &holes, nullptr, nullptr, nullptr, nullptr);
  std::ostringstream line;
  line << plane << ' ' << filters << ' ' << p.width << 'x' << p.height << ' ' << comps << ' '
       << holes << ' ' << Sha256(ReadFile(table)) << ' ' << Sha256(ReadFile(contours));
  return line.str();
}

TEST(Golden, HostCallOnSmallPlanes) {
  const std::string dir = TempDir("golden");
  std::vector<std::string> lines;
  for (int i = 0; i < kGoldenPlanes; ++i)
    for (int f : GoldenFilterIndices(i)) lines.push_back(SmallCaseLine(i, f, dir));
  const std::string path = kGoldenDir + "/small_cases.txt";
  if (Recording()) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& l : lines) out << l << '\n';
    GTEST_SKIP() << "recorded " << lines.size() << " cases";
  }
  std::istringstream want(ReadFile(path));
  std::string expected;
  size_t i = 0;
  for (; std::getline(want, expected); ++i) {
    ASSERT_LT(i, lines.size()) << "more recorded cases than planes";
    EXPECT_EQ(lines[i], expected) << "case " << i;
  }
  EXPECT_EQ(i, lines.size());
  EXPECT_GE(i, 600u);
  std::filesystem::remove_all(dir);
}

struct TraceCase {
  const char* name;
  Plane plane;
  AnalysisParams params;
};

std::vector<TraceCase> TraceCases() {
  Plane corner = Uniform(3, 3, 200);
  corner.at(0, 0) = 0;
  corner.at(1, 1) = 0;
  corner.at(2, 1) = 90;
  Plane bar = Uniform(4, 3, 255);
  for (int c = 0; c < 4; ++c) bar.at(1, c) = static_cast<uint8_t>(20 * c);
  Plane hole = Uniform(4, 4, 250);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      if (r != 1 || c != 1) hole.at(r, c) = 5;
  Plane noise = GoldenPlane(3);
  noise.width = 3;
  noise.height = 2;
  noise.pixels.resize(6);
  return {{"corner", corner, {1, 0, 0, 0, 0}},
          {"bar", bar, {2, 1, 0, 0, 0}},
          {"hole", hole, {1, 2, 50, 0, 0}},
          {"noise", noise, {-1, 0, 0, 0, 0}}};
}

TEST(Golden, TraceTextOnTinyPlanes) {
  for (const TraceCase& c : TraceCases()) {
    for (int verbosity : {2, 5}) {
      Engine e;
      std::string text;
      CaptureTrace(e.trace, &text);
      e.trace.verbosity = verbosity;
      e.trace.pause_in = nullptr;
      e.trace.key_pause = false;
      AnalysisResult result;
      AnalyzePlane(e, c.plane.pixels.data(), c.plane.width, c.plane.height, c.params, result);
      // Short traces are kept as text, long ones as their digest.
      const std::string stem =
          kGoldenDir + "/trace/" + c.name + ".v" + std::to_string(verbosity);
      if (Recording()) {
        std::filesystem::create_directories(kGoldenDir + "/trace");
        if (text.size() <= kTraceTextLimit) std::ofstream(stem + ".txt", std::ios::binary) << text;
        else std::ofstream(stem + ".sha256", std::ios::binary) << Sha256(text) << '\n';
        continue;
      }
      if (std::filesystem::exists(stem + ".txt")) {
        EXPECT_TRUE(text == ReadFile(stem + ".txt")) << c.name << " at verbosity " << verbosity;
      } else {
        ASSERT_TRUE(std::filesystem::exists(stem + ".sha256")) << stem;
        EXPECT_EQ(Sha256(text) + "\n", ReadFile(stem + ".sha256"))
            << c.name << " at verbosity " << verbosity;
      }
    }
  }
}

}  // namespace
}  // namespace toposweep

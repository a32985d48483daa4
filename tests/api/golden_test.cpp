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

#include "diag/trace_capture.h"
#include "api/analysis.h"
#include "api/golden.h"
#include "api/support.h"
#include "output/result_files.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

const std::string kGoldenDir = std::string(TOPOSWEEP_DATA_DIR) + "/../tests/golden";

bool Recording() { return std::getenv("TOPOSWEEP_GOLDEN_WRITE") != nullptr; }

// A result file as the values it holds, one per line ended by CR LF, or
// empty with `exact` false when the file is written some other way.
std::vector<long long> FileValues(const std::string& text, bool* exact) {
  std::vector<long long> values = Lines(text);
  std::string again;
  for (long long v : values) again += std::to_string(v) + "\r\n";
  *exact = again == text;
  return values;
}

// One block per analysis: a line naming the plane, the filter set, the size
// and the counts; a "table" line of 13 values per object; a "contour" line of
// x,y points per object with points. Values the table does not account for
// go on a last "rest" line, so that the block tells everything the files hold.
std::string SmallCaseBlock(int plane, int filters, const std::string& dir) {
  const Plane p = GoldenPlane(plane);
  const std::string image = dir + "/plane.png";
  WriteGrayPng(image, p.width, p.height, p.pixels);
  const auto& f = GoldenFilters()[filters];
  int32_t comps = -7, holes = -7;
  const std::string table = dir + "/table.txt", contours = dir + "/contours.txt";
  AnalysisWrapper(image.c_str(), table.c_str(), contours.c_str(), f[0], f[1], f[2], f[3], 0,
                  &comps, &holes, nullptr, nullptr, nullptr, nullptr);
  std::ostringstream out;
  out << "case " << plane << " filters " << filters << " size " << p.width << 'x' << p.height
      << " components " << comps << " holes " << holes << '\n';
  bool table_exact = false, contours_exact = false;
  const std::vector<long long> t = FileValues(ReadFile(table), &table_exact);
  const std::vector<long long> c = FileValues(ReadFile(contours), &contours_exact);
  if (!table_exact || !contours_exact) out << "files not written as CR LF lines of integers\n";
  size_t next_point = 0;
  for (size_t at = 0; at < t.size(); at += kRecordFields) {
    out << "table";
    for (size_t k = at; k < std::min(t.size(), at + kRecordFields); ++k) out << ' ' << t[k];
    out << '\n';
    const long long points = at + kRecordFields <= t.size() ? t[at + kRecordFields - 1] : 0;
    if (points <= 0) continue;
    out << "contour";
    for (long long k = 0; k < points && next_point + 1 < c.size(); ++k, next_point += 2)
      out << ' ' << c[next_point] << ',' << c[next_point + 1];
    out << '\n';
  }
  if (next_point < c.size()) {
    out << "rest";
    for (size_t k = next_point; k < c.size(); ++k) out << ' ' << c[k];
    out << '\n';
  }
  return out.str();
}

// The blocks of a small-case file, each from its "case" line to the next.
std::vector<std::string> Blocks(const std::string& text) {
  std::vector<std::string> blocks;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("case ", 0) == 0 || blocks.empty()) blocks.emplace_back();
    blocks.back() += line + '\n';
  }
  return blocks;
}

TEST(Golden, HostCallOnSmallPlanes) {
  const std::string dir = TempDir("golden");
  std::vector<std::string> blocks;
  for (int i = 0; i < kGoldenPlanes; ++i)
    for (int f : GoldenFilterIndices(i)) blocks.push_back(SmallCaseBlock(i, f, dir));
  std::filesystem::remove_all(dir);
  const std::string path = kGoldenDir + "/small_cases.txt";
  if (Recording()) {
    std::ofstream out(path, std::ios::binary);
    for (const auto& b : blocks) out << b;
    GTEST_SKIP() << "recorded " << blocks.size() << " cases";
  }
  const std::vector<std::string> want = Blocks(ReadFile(path));
  ASSERT_EQ(want.size(), blocks.size()) << "recorded cases and planes differ in number";
  EXPECT_GE(want.size(), 600u);
  size_t failures = 0;
  for (size_t i = 0; i < want.size() && failures < 5; ++i) {
    EXPECT_EQ(blocks[i], want[i]) << "case " << i;  // a multi-line diff of the block
    failures += blocks[i] != want[i];
  }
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
  // Its last pixel of value 100 leaves one component, made within the level
  // and not significant: the nesting scan still looks up every boundary edge.
  Plane lookups{6, 5,
                {0,   0, 255, 100, 100, 100, 255, 0,   100, 0, 100, 255, 100, 0,   100,
                 0, 255, 255, 255, 100, 255, 100, 0,   100, 100, 100, 255, 0,   255, 0}};
  return {{"corner", corner, {1, 0, 0, 0, 0}},
          {"bar", bar, {2, 1, 0, 0, 0}},
          {"hole", hole, {1, 2, 50, 0, 0}},
          {"noise", noise, {-1, 0, 0, 0, 0}},
          {"lookups", lookups, {1, 0, 0, 0, 0}}};
}

TEST(Golden, TraceTextOnTinyPlanes) {
  for (const TraceCase& c : TraceCases()) {
    for (int verbosity : {2, 5, 6}) {
      Engine e;
      std::string text;
      CaptureTrace(e.trace, &text);
      e.trace.verbosity = verbosity;
      e.trace.pause_in = nullptr;
      e.trace.key_pause = false;
      AnalysisResult result;
      AnalyzePlane(e, c.plane.pixels.data(), c.plane.width, c.plane.height, c.params, result);
      const std::string path =
          kGoldenDir + "/trace/" + c.name + ".v" + std::to_string(verbosity) + ".txt";
      if (Recording()) {
        std::filesystem::create_directories(kGoldenDir + "/trace");
        std::ofstream(path, std::ios::binary) << text;
        continue;
      }
      ASSERT_TRUE(std::filesystem::exists(path)) << path;
      const std::string want = ReadFile(path);
      // The first line that differs, rather than two long texts.
      size_t at = 0;
      while (at < text.size() && at < want.size() && text[at] == want[at]) ++at;
      const size_t line = want.rfind('\n', at) == std::string::npos ? 0 : want.rfind('\n', at) + 1;
      EXPECT_TRUE(text == want) << c.name << " at verbosity " << verbosity
                                << " differs from byte " << at << ": want \""
                                << want.substr(line, 160) << "\"\n got \""
                                << text.substr(std::min(line, text.size()), 160) << '"';
    }
  }
}

}  // namespace
}  // namespace toposweep

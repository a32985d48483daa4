// The result files from the tiled engine's lineage graph against those of
// the serial sweep: both graphs go through the same objects stage
// (AnalyzeGraph) and the same file writer, and the files must match byte for
// byte over planes × filters × outline choices × threads × tile sizes.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "api/analysis.h"
#include "api/support.h"
#include "engine/tiled/to_graph.h"
#include "engine/tiled_corpus.h"
#include "output/result_files.h"

namespace toposweep {
namespace {

using testing::NamedPlane;
using testing::Plane;

struct Files {
  std::string table, contours;
  int32_t components = 0, holes = 0;
  std::array<int32_t, 512> betti{};
};

Files Written(const AnalysisResult& r, const std::string& name) {
  const std::string dir = testing::TempDir("tiled_files");
  const std::string table = dir + "/" + name + ".table", contours = dir + "/" + name + ".contours";
  EXPECT_EQ(WriteResultFiles(r.points, r.objects, table.c_str(), contours.c_str()), Status::kOk);
  Files f{testing::ReadFile(table), testing::ReadFile(contours), r.components, r.holes, r.betti};
  std::filesystem::remove_all(dir);
  return f;
}

// A plane's graph at the thresholds of `params`: the serial sweep's export
// (tile 0) or the tiled engine's, with the counts and the Betti curve.
struct Graph {
  LineageGraph graph;
  AnalysisResult counts;
};

Graph SerialGraph(const Plane& p, const AnalysisParams& params) {
  Engine e;
  e.trace.verbosity = 0;
  e.trace.out = nullptr;
  e.flags_refiltered = !ReadsFlags(params);
  Graph g;
  ThresholdSweep(e, p.pixels.data(), p.width, p.height, params.min_area, params.min_lifetime,
                 &g.counts.components, &g.counts.holes, g.counts.betti.data());
  HandOverGraph(e, &g.graph);
  return g;
}

Graph TiledGraphOf(const Plane& p, const AnalysisParams& params, int32_t tile) {
  tiled::TiledAnalyzer a;
  Graph g;
  EXPECT_TRUE(tiled::AnalyzeToGraph(a, p.pixels.data(), p.width, p.height, params.min_area,
                                    params.min_lifetime, ReadsFlags(params), tile, params.threads,
                                    &g.graph, &g.counts.components, &g.counts.holes,
                                    g.counts.betti.data()));
  return g;
}

// The files of the objects stage on a copy of the graph (it marks the rows it aggregates).
Files FilesOf(const Plane& p, const Graph& g, const AnalysisParams& params, const char* name) {
  LineageGraph graph = g.graph;
  AnalysisResult r = g.counts;
  r.width = p.width;
  r.height = p.height;
  AnalyzeGraph(graph, p.pixels.data(), p.width, p.height, params, ProgressHook{}, r);
  return Written(r, name);
}

// Filters as (min_area, min_lifetime, roundness_limit, min_volume): none,
// the demo's, each alone, every object, negative values.
constexpr std::array<int32_t, 4> kFilters[] = {
    {0, 0, 0, 0},  {1000, 30, 70, 0}, {40, 0, 0, 0},     {0, 12, 0, 0},
    {0, 0, 70, 0}, {0, 0, 0, 500},    {1, 0, 0, 0},      {-5, -3, -70, -500}};

// Outline choices: where each object is measured, and the outermost only.
struct Outline {
  OutlineAt at;
  bool outermost;
};
constexpr Outline kOutlines[] = {
    {OutlineAt::kStart, false}, {OutlineAt::kHalf, false}, {OutlineAt::kEnd, false},
    {OutlineAt::kStart, true}};

// Threads with tile sizes, the default (0) among them.
constexpr std::pair<int32_t, int32_t> kRuns[] = {{1, 16}, {2, 64}, {4, 256}, {8, 0}};

const std::vector<NamedPlane>& Planes() {
  static const std::vector<NamedPlane> planes = [] {
    std::vector<NamedPlane> out = testing::SyntheticCorpus();
    out.push_back({"ring 7x7", testing::Ring()});
    out.push_back({"coins crop", testing::Crop(testing::Sample("coins.png"), 60, 80, 150, 120)});
    for (const char* file : testing::kSampleFiles) out.push_back({file, testing::Sample(file)});
    return out;
  }();
  return planes;
}

// plane, filters, rules (1: lineage); every outline choice and run inside,
// each graph built once for all outline choices.
using Case = std::tuple<size_t, size_t, int>;

AnalysisParams ParamsOf(const Case& c, size_t outline) {
  const auto& [plane, filters, rules] = c;
  AnalysisParams p;
  p.min_area = kFilters[filters][0];
  p.min_lifetime = kFilters[filters][1];
  p.roundness_limit = kFilters[filters][2];
  p.min_volume = kFilters[filters][3];
  p.outline_at = kOutlines[outline].at;
  p.outermost = kOutlines[outline].outermost;
  p.lineage_rules = rules == 1;
  return p;
}

void ExpectSameFiles(const Case& c) {
  const Plane& p = Planes()[std::get<0>(c)].plane;
  ASSERT_GT(p.pixels.size(), 0u);
  AnalysisParams params = ParamsOf(c, 0);
  const Graph serial = SerialGraph(p, params);
  std::vector<Files> want;
  for (size_t o = 0; o < std::size(kOutlines); ++o)
    want.push_back(FilesOf(p, serial, ParamsOf(c, o), "serial"));
  for (const auto& [threads, tile] : kRuns) {
    params.threads = threads;
    const Graph tiled = TiledGraphOf(p, params, tile);
    for (size_t o = 0; o < std::size(kOutlines); ++o) {
      AnalysisParams at = ParamsOf(c, o);
      at.threads = threads;
      const Files got = FilesOf(p, tiled, at, "tiled");
      SCOPED_TRACE("outline " + std::to_string(o) + ", threads " + std::to_string(threads) +
                   ", tiles of " + std::to_string(tile));
      EXPECT_EQ(got.components, want[o].components);
      EXPECT_EQ(got.holes, want[o].holes);
      EXPECT_EQ(got.betti, want[o].betti);
      EXPECT_EQ(got.table.size(), want[o].table.size());
      EXPECT_TRUE(got.table == want[o].table) << "the tables differ";
      EXPECT_TRUE(got.contours == want[o].contours) << "the contour files differ";
      if (got.table != want[o].table) return;
    }
  }
}

class TiledFiles : public ::testing::TestWithParam<Case> {};

TEST_P(TiledFiles, SameAsSerial) { ExpectSameFiles(GetParam()); }

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const auto& [plane, filters, rules] = info.param;
  std::string name;
  for (char ch : Planes()[plane].name)
    name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name + "_f" + std::to_string(filters) + (rules == 1 ? "_lineage" : "_host");
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (size_t p = 0; p < Planes().size(); ++p)
    for (size_t f = 0; f < std::size(kFilters); ++f)
      for (int rules : {0, 1}) cases.emplace_back(p, f, rules);
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Product, TiledFiles, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace toposweep

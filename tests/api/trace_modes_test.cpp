// The trace observes and never steers: an analysis with the literal steps
// (a trace level of 2 or more) gives what the shortcuts give, objects,
// outlines and curves, whatever the filters and where objects are measured.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "diag/trace_capture.h"
#include "api/analysis.h"
#include "engine/sweep_driver.h"

namespace toposweep {
namespace {

std::vector<long long> Flatten(const AnalysisResult& r) {
  std::vector<long long> v{r.components, r.holes, static_cast<long long>(r.unclosed)};
  for (const ts_object& o : r.objects) {
#define TS_FIELD_VALUE_(type, name) v.push_back(o.name);
    TS_OBJECT_FIELDS(TS_FIELD_VALUE_)
#undef TS_FIELD_VALUE_
  }
  for (const ContourPoint& p : r.points) v.insert(v.end(), {p.column, p.row});
  for (const ContourPoint& p : r.small_points) v.insert(v.end(), {p.column, p.row});
  v.insert(v.end(), r.betti.begin(), r.betti.end());
  return v;
}

std::vector<long long> Analyse(const testing::Plane& p, const AnalysisParams& params,
                               int32_t verbosity) {
  Engine e;
  std::string trace;
  e.trace.verbosity = verbosity;
  CaptureTrace(e.trace, &trace);
  e.trace.pause_in = nullptr;
  e.trace.key_pause = false;
  AnalysisResult r;
  AnalyzePlane(e, p.pixels.data(), p.width, p.height, params, r);
  return Flatten(r);
}

TEST(TraceModes, LiteralStepsGiveTheSameResults) {
  // Among these, parts of one birth level that join, where the lineage a
  // measurement place follows must not depend on the order links meet them.
  std::mt19937 rng(1);
  const int32_t values[] = {-5, -1, 0, 0, 1, 2, 3, 5, 10, 30, 70, 200, 300};
  auto pick = [&] { return values[rng() % std::size(values)]; };
  for (int round = 0; round < 1100; ++round) {
    const testing::Plane p = testing::RandomPlane(rng, 24, 2 + round % 7);
    AnalysisParams params;
    params.min_area = pick();
    params.min_lifetime = pick();
    params.roundness_limit = rng() % 3 ? 0 : pick();
    params.min_volume = rng() % 3 ? 0 : pick();
    params.outline_at = static_cast<OutlineAt>(rng() % 3);
    params.outermost = rng() % 4 == 0;
    params.small_outlines = rng() % 2 != 0;
    ASSERT_EQ(Analyse(p, params, 0), Analyse(p, params, 2))
        << "round " << round << ", " << p.width << "x" << p.height << ", filters "
        << params.min_area << " " << params.min_lifetime << " " << params.roundness_limit << " "
        << params.min_volume << ", outline at " << static_cast<int>(params.outline_at);
  }
}

TEST(TraceModes, LiteralStepsGiveTheSameLineageObjects) {
  // The literal engine makes a node per level where the shortcuts make one
  // per run: the lineages, their places and the filters' verdicts must agree.
  std::mt19937 rng(2);
  const int32_t values[] = {-1, 0, 0, 1, 2, 5, 10, 30, 200};
  auto pick = [&] { return values[rng() % std::size(values)]; };
  for (int round = 0; round < 600; ++round) {
    const testing::Plane p = testing::RandomPlane(rng, 24, 2 + round % 7);
    AnalysisParams params;
    params.lineage_rules = true;
    params.min_area = pick();
    params.min_lifetime = pick();
    params.roundness_limit = rng() % 3 ? 0 : pick();
    params.min_volume = rng() % 3 ? 0 : pick();
    params.outline_at = static_cast<OutlineAt>(rng() % 4);
    params.stability_delta = 1 + static_cast<int32_t>(rng() % 12);
    params.outermost = rng() % 4 == 0;
    ASSERT_EQ(Analyse(p, params, 0), Analyse(p, params, 2))
        << "round " << round << ", " << p.width << "x" << p.height << ", filters "
        << params.min_area << " " << params.min_lifetime << " " << params.roundness_limit << " "
        << params.min_volume << ", outline at " << static_cast<int>(params.outline_at);
  }
}

}  // namespace
}  // namespace toposweep

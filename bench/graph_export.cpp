// The cost of handing the sweep's lineage graph to the objects stage: one
// sweep as an analysis makes it, then ExportGraph repeated, its median time
// and the bytes the graph holds, per pixel, beside the engine's own; then
// HandOverGraph after a sweep of its own each time, its median time.
// Usage: bench_graph_export IMAGE|noise:SIDE MIN_AREA REPEAT
// One line of key=value pairs goes to standard output.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_source.h"
#include "engine/engine.h"
#include "engine/graph.h"
#include "intake/intake.h"
#include "objects/aggregation.h"

int main(int argc, char** argv) {
  using namespace toposweep;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IMAGE|noise:SIDE MIN_AREA REPEAT\n", argv[0]);
    return 2;
  }
  const std::string source = argv[1];
  const int32_t min_area = std::atoi(argv[2]);
  const int repeat = std::max(1, std::atoi(argv[3]));
  GrayImage img;
  if (!bench::LoadSource(source, &img)) {
    std::fprintf(stderr, "cannot read %s\n", source.c_str());
    return 3;
  }
  const double pixels = static_cast<double>(img.width) * img.height;
  Engine e;
  e.trace.verbosity = 0;
  e.trace.out = nullptr;
  // As an analysis with an active filter: the selection refilters every row.
  e.flags_refiltered = min_area > 0;
  int32_t comps = 0, holes = 0;
  const auto sweep_start = std::chrono::steady_clock::now();
  ThresholdSweep(e, img.plane.data(), img.width, img.height, min_area, 0, &comps, &holes);
  const double sweep =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sweep_start).count();
  std::vector<double> export_s, aggregate_s;
  LineageGraph g;
  for (int run = 0; run < repeat; ++run) {
    const auto start = std::chrono::steady_clock::now();
    ExportGraph(e, &g);
    const auto exported = std::chrono::steady_clock::now();
    AggregateHoles(g);
    const auto end = std::chrono::steady_clock::now();
    export_s.push_back(std::chrono::duration<double>(exported - start).count());
    aggregate_s.push_back(std::chrono::duration<double>(end - exported).count());
  }
  const double engine_bytes = static_cast<double>(e.pool.Touched() + e.infos.Touched());
  const uint32_t nodes = e.pool.Count();
  // The hand-over as an analysis makes it consumes the sweep: one sweep each.
  std::vector<double> hand_over_s;
  for (int run = 0; run < repeat; ++run) {
    ThresholdSweep(e, img.plane.data(), img.width, img.height, min_area, 0, &comps, &holes);
    const auto start = std::chrono::steady_clock::now();
    HandOverGraph(e, &g);
    hand_over_s.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf(
      "pixels=%.0f nodes=%u rows=%u links=%zu sweep_s=%.4f export_s=%.4f export_ns_px=%.1f "
      "hand_over_s=%.4f hand_over_ns_px=%.1f aggregate_s=%.4f graph_b_px=%.1f "
      "engine_pools_b_px=%.1f\n",
      pixels, nodes, g.Rows(), g.preds.size() + g.succs.size(), sweep, bench::Median(export_s),
      bench::Median(export_s) * 1e9 / pixels, bench::Median(hand_over_s),
      bench::Median(hand_over_s) * 1e9 / pixels, bench::Median(aggregate_s),
      static_cast<double>(GraphBytes(g)) / pixels, engine_bytes / pixels);
  return 0;
}

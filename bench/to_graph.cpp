// A gray plane to its lineage graph: the serial sweep with ExportGraph, or
// the tiled engine with AnalyzeToGraph, as the objects stage receives it.
// Usage: bench_to_graph IMAGE|noise:SIDE serial|tiles THREADS TILE REPEAT
// Prints one line of key=value pairs: the medians of REPEAT runs in seconds
// (serial: sweep, export; tiles: tile_pass, merge, shapes, origins, links,
// significance, rows, and anchors, the part of rows that the anchor walk's
// fields take), total, ns_px, peak_kb (the process's peak resident
// memory), b_px (that per pixel) and rows, the graph's.
#include "engine/tiled/to_graph.h"

#include <sys/resource.h>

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

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s IMAGE|noise:SIDE serial|tiles THREADS TILE REPEAT\n", argv[0]);
    return 2;
  }
  const std::string source = argv[1], engine = argv[2];
  const int32_t threads = std::atoi(argv[3]), tile = std::atoi(argv[4]);
  const int repeat = std::max(1, std::atoi(argv[5]));
  toposweep::GrayImage img;
  if (!bench::LoadSource(source, &img)) {
    std::fprintf(stderr, "cannot read %s\n", source.c_str());
    return 3;
  }
  if (engine != "serial" && engine != "tiles") {
    std::fprintf(stderr, "unknown engine %s\n", engine.c_str());
    return 2;
  }
  const double pixels = static_cast<double>(img.width) * img.height;
  std::vector<double> stage[8], total;
  toposweep::LineageGraph graph;
  toposweep::tiled::TiledAnalyzer tiled;
  toposweep::Engine serial;
  serial.trace.verbosity = 0;
  serial.trace.out = nullptr;
  int32_t b0_b1[512], comps = 0, holes = 0;
  for (int run = 0; run < repeat; ++run) {
    // The graph of the run before is not held through this one's peak.
    graph = toposweep::LineageGraph{};
    const auto start = std::chrono::steady_clock::now();
    if (engine == "serial") {
      toposweep::ThresholdSweep(serial, img.plane.data(), img.width, img.height, 0, 0, &comps,
                                &holes, b0_b1);
      stage[0].push_back(bench::Since(start));
      const auto exported = std::chrono::steady_clock::now();
      toposweep::HandOverGraph(serial, &graph);
      stage[1].push_back(bench::Since(exported));
    } else {
      if (!toposweep::tiled::AnalyzeToGraph(tiled, img.plane.data(), img.width, img.height, 0, 0,
                                            true, tile, threads, &graph, &comps, &holes, b0_b1)) {
        std::fprintf(stderr, "tile size %d refused\n", tile);
        return 2;
      }
      const auto& s = tiled.engine.seconds;
      const auto& g = tiled.seconds;
      const double parts[8] = {s.tile_pass, s.merge, s.shapes, g.origins,
                               g.links,     g.significance, g.rows, g.anchors};
      for (int k = 0; k < 8; ++k) stage[k].push_back(parts[k]);
    }
    total.push_back(bench::Since(start));
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("engine=%s threads=%d tile=%d pixels=%.0f", engine.c_str(), threads, tile, pixels);
  if (engine == "serial") {
    std::printf(" sweep=%.4f export=%.4f", bench::Median(stage[0]), bench::Median(stage[1]));
  } else {
    std::printf(
        " tile_pass=%.4f merge=%.4f shapes=%.4f origins=%.4f links=%.4f significance=%.4f"
        " rows=%.4f anchors=%.4f",
        bench::Median(stage[0]), bench::Median(stage[1]), bench::Median(stage[2]),
        bench::Median(stage[3]), bench::Median(stage[4]), bench::Median(stage[5]),
        bench::Median(stage[6]), bench::Median(stage[7]));
  }
  const double t = bench::Median(total);
  std::printf(" total=%.4f ns_px=%.1f peak_kb=%ld b_px=%.1f rows=%u\n", t, t * 1e9 / pixels,
              usage.ru_maxrss, static_cast<double>(usage.ru_maxrss) * 1024 / pixels, graph.Rows());
  return 0;
}

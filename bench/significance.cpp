// The tiled engine's significance pass beside its earlier stages, on one gray
// plane, for thresholds given as AREA:LIFETIME pairs.
// Usage: bench_significance IMAGE|noise:SIDE THREADS TILE REPEAT SERIAL AREA:LIFETIME[:0]...
// Prints one line per pair: the medians of REPEAT runs in seconds of the
// tile pass, merge and shapes (one analysis per run), of the link pass whose
// lineages it reads and of the significance pass, the two counts, and with SERIAL 1 the serial sweep's counts for the
// pair (one run); then the process's peak resident memory. A pair written
// AREA:LIFETIME:0 leaves the flags unread (no nesting scan), as when a
// filter is active.
#include "engine/tiled/significance.h"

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
#include "intake/intake.h"

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr,
                 "usage: %s IMAGE|noise:SIDE THREADS TILE REPEAT SERIAL AREA:LIFETIME[:0]...\n",
                 argv[0]);
    return 2;
  }
  const std::string source = argv[1];
  const int32_t threads = std::atoi(argv[2]), tile = std::atoi(argv[3]);
  const int repeat = std::max(1, std::atoi(argv[4]));
  const bool serial = std::atoi(argv[5]) != 0;
  toposweep::GrayImage img;
  if (!bench::LoadSource(source, &img)) {
    std::fprintf(stderr, "cannot read %s\n", source.c_str());
    return 3;
  }
  toposweep::tiled::TiledEngine e;
  toposweep::tiled::RecordLineage links;
  toposweep::tiled::Significance s;
  for (int k = 6; k < argc; ++k) {
    int32_t area = 0, life = 0, read = 1;
    if (std::sscanf(argv[k], "%d:%d:%d", &area, &life, &read) < 2) {
      std::fprintf(stderr, "not AREA:LIFETIME: %s\n", argv[k]);
      return 2;
    }
    const bool flags = read != 0;
    std::vector<double> stage[5];
    for (int run = 0; run < repeat; ++run) {
      if (!toposweep::tiled::AnalyzeTiled(e, img.plane.data(), img.width, img.height, tile,
                                          threads)) {
        std::fprintf(stderr, "tile size %d refused\n", tile);
        return 2;
      }
      stage[0].push_back(e.seconds.tile_pass);
      stage[1].push_back(e.seconds.merge);
      stage[2].push_back(e.seconds.shapes);
      auto start = std::chrono::steady_clock::now();
      if (!toposweep::tiled::LinkRecords(e, threads, &links)) return 4;
      stage[3].push_back(bench::Since(start));
      start = std::chrono::steady_clock::now();
      toposweep::tiled::FindSignificance(e, links, area, life, flags, threads, s);
      stage[4].push_back(bench::Since(start));
    }
    std::printf(
        "min_area=%d min_lifetime=%d flags=%d threads=%d tile_pass=%.4f merge=%.4f shapes=%.4f "
        "links=%.4f significance=%.4f records=%zu withdrawn=%zu components=%d holes=%d",
        area, life, flags ? 1 : 0, threads, bench::Median(stage[0]), bench::Median(stage[1]),
        bench::Median(stage[2]), bench::Median(stage[3]), bench::Median(stage[4]),
        e.dark_records.Size() + e.light_records.Size(), s.withdrawn.size(), s.components, s.holes);
    if (serial) {
      toposweep::Engine ref;
      ref.trace.verbosity = 0;
      ref.trace.out = nullptr;
      int32_t comps = 0, holes = 0;
      const auto start = std::chrono::steady_clock::now();
      toposweep::ThresholdSweep(ref, img.plane.data(), img.width, img.height, area, life, &comps,
                                &holes);
      std::printf(" serial_sweep=%.4f serial_components=%d serial_holes=%d", bench::Since(start),
                  comps, holes);
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak_kb=%ld\n", usage.ru_maxrss);
  return 0;
}

// The tiled engine's link pass beside its other stages, on one gray plane.
// Usage: bench_links IMAGE|noise:SIDE THREADS TILE REPEAT
// Prints one line of key=value pairs: the medians of REPEAT runs of each
// stage in seconds and in nanoseconds per pixel, and the candidate links made.
#include "engine/tiled/links.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_source.h"
#include "intake/intake.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s IMAGE|noise:SIDE THREADS TILE REPEAT\n", argv[0]);
    return 2;
  }
  const std::string source = argv[1];
  const int32_t threads = std::atoi(argv[2]), tile = std::atoi(argv[3]);
  const int repeat = std::max(1, std::atoi(argv[4]));
  toposweep::GrayImage img;
  if (!bench::LoadSource(source, &img)) {
    std::fprintf(stderr, "cannot read %s\n", source.c_str());
    return 3;
  }
  const double pixels = static_cast<double>(img.width) * img.height;
  std::vector<double> stage[4];
  toposweep::tiled::TiledEngine e;
  toposweep::tiled::RecordLineage lineage;
  for (int run = 0; run < repeat; ++run) {
    if (!toposweep::tiled::AnalyzeTiled(e, img.plane.data(), img.width, img.height, tile,
                                        threads)) {
      std::fprintf(stderr, "tile size %d refused\n", tile);
      return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!toposweep::tiled::LinkRecords(e, threads, &lineage)) return 4;
    stage[3].push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    stage[0].push_back(e.seconds.tile_pass);
    stage[1].push_back(e.seconds.merge);
    stage[2].push_back(e.seconds.shapes);
  }
  const char* names[4] = {"tile_pass", "merge", "shapes", "links"};
  std::printf("threads=%d tile=%d pixels=%.0f records=%zu", threads, tile, pixels,
              e.dark_records.Size() + e.light_records.Size());
  for (int s = 0; s < 4; ++s) {
    const double t = bench::Median(stage[s]);
    std::printf(" %s=%.4f %s_ns_px=%.1f", names[s], t, names[s], t * 1e9 / pixels);
  }
  std::printf(" links_made=%zu\n", lineage.predecessors.to.size() + lineage.successors.to.size());
  return 0;
}

// The serial and the tiled engine on one gray plane, for the side-by-side
// table of bench/engines.py: the Betti curve of every level from each, with
// the time of every stage.
// Usage: bench_engines IMAGE|noise:SIDE serial|tiles THREADS TILE REPEAT
// Prints one line of key=value pairs: the medians of REPEAT runs in seconds
// (serial: sweep; tiles: tile_pass, merge, shapes, origins), total, peak_kb (the
// process's peak resident memory) and betti, a digest of the curve; for the
// tiled engine also the kilobytes its arrays hold after the last run, by
// part (held_*_kb), in all (held_kb) and once its trees are released
// (released_kb).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_source.h"
#include "engine/engine.h"
#include "engine/tiled/origins.h"
#include "engine/tiled/tiled.h"
#include "intake/intake.h"

namespace {

template <class T>
uint64_t Digest(const T* values, size_t n) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<uint64_t>(values[i]);
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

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
  const double pixels = static_cast<double>(img.width) * img.height;
  std::vector<double> stage[4], total;
  uint64_t betti = 0;
  toposweep::tiled::TiledEngine tiled;
  toposweep::tiled::RecordNodes dark_nodes, light_nodes;
  toposweep::tiled::OriginScratch origin_scratch;
  toposweep::Engine serial;
  serial.trace.verbosity = 0;
  serial.trace.out = nullptr;
  for (int run = 0; run < repeat; ++run) {
    const auto start = std::chrono::steady_clock::now();
    if (engine == "serial") {
      int32_t b0_b1[512], comps = 0, holes = 0;
      toposweep::ThresholdSweep(serial, img.plane.data(), img.width, img.height, 0, 0, &comps,
                                &holes, b0_b1);
      betti = Digest(b0_b1, 512);
    } else if (engine == "tiles") {
      if (!toposweep::tiled::AnalyzeTiled(tiled, img.plane.data(), img.width, img.height, tile,
                                          threads)) {
        std::fprintf(stderr, "tile size %d refused\n", tile);
        return 2;
      }
      stage[0].push_back(tiled.seconds.tile_pass);
      stage[1].push_back(tiled.seconds.merge);
      stage[2].push_back(tiled.seconds.shapes);
      const auto origins = std::chrono::steady_clock::now();
      toposweep::tiled::FindOrigins(tiled, threads, dark_nodes, light_nodes, origin_scratch);
      stage[3].push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - origins).count());
      betti = Digest(tiled.betti.data(), 512);
    } else {
      std::fprintf(stderr, "unknown engine %s\n", engine.c_str());
      return 2;
    }
    total.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // The bytes the tiled engine holds after the last run, with its trees and
  // once they are released.
  toposweep::tiled::HeldBytes held, released;
  if (engine == "tiles") {
    held = toposweep::tiled::BytesHeld(tiled);
    toposweep::tiled::ReleaseTrees(tiled);
    released = toposweep::tiled::BytesHeld(tiled);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("engine=%s threads=%d tile=%d pixels=%.0f", engine.c_str(), threads, tile, pixels);
  if (engine == "tiles")
    std::printf(
        " tile_pass=%.4f merge=%.4f shapes=%.4f origins=%.4f held_tiles_kb=%zu"
        " held_merges_kb=%zu held_records_kb=%zu held_scratch_kb=%zu held_kb=%zu released_kb=%zu",
        bench::Median(stage[0]), bench::Median(stage[1]), bench::Median(stage[2]),
        bench::Median(stage[3]), held.tiles >> 10, held.merges >> 10, held.records >> 10,
        held.scratch >> 10, held.Total() >> 10, released.Total() >> 10);
  std::printf(" total=%.4f peak_kb=%ld betti=%016llx\n", bench::Median(total), usage.ru_maxrss,
              static_cast<unsigned long long>(betti));
  return 0;
}

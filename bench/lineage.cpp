// The lineage replay beside the serial sweep on one image: the cell table
// learned from synthetic planes (time, signatures), the replay learning what
// that table lacks from windows of the image (time, signatures learned,
// windows and their cells), then the replay by the completed table, and the
// serial sweep, each in ns per pixel. Every replay is compared node for
// node with the sweep; a difference is reported and fails the run.
// Usage: bench_lineage IMAGE [SYNTHETIC_PLANES]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "engine/tiled/lineage.h"
#include "intake/intake.h"

namespace {

using namespace toposweep;

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The number of nodes whose made level, dim, links or record differ.
int64_t Differences(const Engine& e, const std::vector<LineageNode>& nodes) {
  int64_t differing = nodes.size() - 1 == e.pool.Count() ? 0 : 1;
  for (NodeId n = 1; n <= e.pool.Count() && n < nodes.size(); ++n) {
    const CycleNode& s = e.Node(n);
    const LineageNode& r = nodes[n];
    differing += r.made_level != MadeLevel(e, n) || r.dim != s.dim || r.pred_a != s.pred_a ||
                 r.pred_b != s.pred_b || r.succ_a != s.succ_a || r.succ_b != s.succ_b ||
                 r.kept != (s.info != 0) ||
                 (s.info != 0 && !(r.origin == Origin(e.Info(n))));
  }
  return differing;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s IMAGE [SYNTHETIC_PLANES]\n", argv[0]);
    return 2;
  }
  GrayImage image;
  if (ImageIntake(argv[1], image) != Status::kOk) {
    std::fprintf(stderr, "%s: cannot be read\n", argv[1]);
    return 3;
  }
  const int32_t planes = argc == 3 ? std::atoi(argv[2]) : 12000;
  const PlaneView plane{image.plane.data(), image.width, image.height};
  const double pixels = static_cast<double>(image.width) * image.height;

  auto start = std::chrono::steady_clock::now();
  LearnStats learned;
  CellTable table = GenerateCellTable(11, planes, &learned);
  const double generation = Since(start);

  start = std::chrono::steady_clock::now();
  Engine e;
  ThresholdSweep(e, image.plane.data(), image.width, image.height, 0, 0, nullptr, nullptr);
  const double sweep = Since(start);

  std::vector<LineageNode> nodes;
  ReplayStats stats;
  start = std::chrono::steady_clock::now();
  const bool replayed = ReplayLearning(plane, &table, &nodes, &stats);
  const double learning = Since(start);
  const int64_t first = Differences(e, nodes);

  ReplayStats again;
  start = std::chrono::steady_clock::now();
  ReplayLineage(plane, table, &nodes, &again);
  const double replay = Since(start);
  const int64_t second = Differences(e, nodes);

  std::printf(
      "synthetic: %d planes, %lld cells, %zu signatures before the image, %lld conflicts, %.2f s\n"
      "replay learning: %s, %lld signatures learned from %lld windows of %lld cells, %.0f ns/px\n"
      "replay: %.0f ns/px; serial sweep: %.0f ns/px; %u nodes, %lld and %lld differ\n",
      planes, static_cast<long long>(learned.cells), table.size() - stats.learned,
      static_cast<long long>(learned.conflicts), generation,
      replayed ? "done" : stats.first_problem.c_str(), static_cast<long long>(stats.learned),
      static_cast<long long>(stats.windows), static_cast<long long>(stats.window_cells),
      learning * 1e9 / pixels, replay * 1e9 / pixels, sweep * 1e9 / pixels, e.pool.Count(),
      static_cast<long long>(first), static_cast<long long>(second));
  return replayed && first == 0 && second == 0 ? 0 : 1;
}

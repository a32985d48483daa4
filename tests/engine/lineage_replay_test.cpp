// The lineage replayed from the rank trees and the learned cell table equals
// the serial engine's, node for node: the same nodes in the same order, each
// with its made level, dim, links, record kept or not and kAbsorbed mark, and
// the origin of every node that keeps a record.
#include <gtest/gtest.h>

#include "engine/tiled/lineage.h"
#include "engine/tiled_corpus.h"

namespace toposweep {
namespace {

using testing::NamedPlane;
using testing::Plane;

const CellTable& Table() {
  static const CellTable table = [] {
    LearnStats stats;
    CellTable t = GenerateCellTable(7, 20000, 9, 5, &stats);
    return t;
  }();
  return table;
}

struct Differences {
  int64_t nodes = 0, recorded = 0, differing = 0;
  std::string first;
};

// Compares the replay of a plane with its serial sweep.
Differences Compare(const Plane& plane, const std::string& name, ReplayStats* stats) {
  Differences d;
  Engine e;
  ThresholdSweep(e, plane.pixels.data(), plane.width, plane.height, 0, 0, nullptr, nullptr);
  std::vector<LineageNode> nodes;
  const bool replayed =
      ReplayLineage({plane.pixels.data(), plane.width, plane.height}, Table(), &nodes, stats);
  EXPECT_TRUE(replayed) << name << ": " << stats->first_problem;
  const uint64_t count = e.pool.Count();
  d.nodes = static_cast<int64_t>(count);
  if (nodes.size() - 1 != count) {
    d.first = name + ": " + std::to_string(nodes.size() - 1) + " nodes replayed, " +
              std::to_string(count) + " made";
  }
  for (NodeId n = 1; n <= count && n < nodes.size(); ++n) {
    const CycleNode& s = e.Node(n);
    const LineageNode& r = nodes[n];
    const bool kept = s.info != 0;
    d.recorded += kept;
    std::string what;
    if (r.made_level != MadeLevel(e, n)) what += " made level";
    if (r.dim != s.dim) what += " dim";
    if (r.pred_a != s.pred_a || r.pred_b != s.pred_b) what += " predecessors";
    if (r.succ_a != s.succ_a || r.succ_b != s.succ_b) what += " successors";
    if (r.kept != kept) what += " record";
    if (kept && r.listed != HasMark(e, n, kListed)) what += " listed";
    if (kept && r.absorbed != HasMark(e, n, kAbsorbed)) what += " absorbed";
    if (kept && !(r.origin == Origin(e.Info(n)))) what += " origin";
    if (what.empty()) continue;
    if (d.differing++ == 0 && d.first.empty()) d.first = name + ": node " + std::to_string(n) + what;
  }
  std::printf("%s: %lld nodes (%lld recorded), %lld differ, %lld cells replayed\n", name.c_str(),
              static_cast<long long>(d.nodes), static_cast<long long>(d.recorded),
              static_cast<long long>(d.differing), static_cast<long long>(stats->cells));
  return d;
}

TEST(LineageReplay, EqualsTheSerialEngineOnTheCorpus) {
  std::vector<NamedPlane> corpus = testing::SyntheticCorpus();
  for (const char* file : testing::kSampleFiles) corpus.push_back({file, testing::Sample(file)});
  int64_t nodes = 0, differing = 0;
  for (const NamedPlane& named : corpus) {
    ASSERT_GT(named.plane.pixels.size(), 0u) << named.name;
    ReplayStats stats;
    const Differences d = Compare(named.plane, named.name, &stats);
    EXPECT_EQ(d.differing, 0) << d.first;
    EXPECT_TRUE(d.first.empty()) << d.first;
    nodes += d.nodes;
    differing += d.differing;
  }
  std::printf("all: %lld nodes, %lld differ; table of %zu signatures\n",
              static_cast<long long>(nodes), static_cast<long long>(differing), Table().size());
}

}  // namespace
}  // namespace toposweep

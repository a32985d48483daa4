// The lineage replayed from the rank trees and the learned cell table equals
// the serial engine's, node for node: the same nodes in the same order, each
// with its made level, dim, links and record kept or not, and for every node
// that keeps a record its origin, kAbsorbed mark and place on the current
// list. Two tables: the one learned from synthetic planes alone, on planes
// whose every signature it meets; and that one with the plane's own cells
// learned too, on the whole corpus, which checks what the replay itself
// adds: that the trees name each cycle's node at every cell.
#include <gtest/gtest.h>

#include "engine/tiled/lineage.h"
#include "engine/tiled_corpus.h"

namespace toposweep {
namespace {

using testing::NamedPlane;
using testing::Plane;

struct Differences {
  int64_t nodes = 0, recorded = 0, differing = 0;
  std::string first;
};

// Compares the replay of a plane with its serial sweep.
Differences Compare(const Plane& plane, const std::string& name, const CellTable& table,
                    ReplayStats* stats) {
  Differences d;
  Engine e;
  ThresholdSweep(e, plane.pixels.data(), plane.width, plane.height, 0, 0, nullptr, nullptr);
  std::vector<LineageNode> nodes;
  const bool replayed =
      ReplayLineage({plane.pixels.data(), plane.width, plane.height}, table, &nodes, stats);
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

TEST(LineageReplay, ByTheSyntheticTable) {
  int64_t nodes = 0;
  for (const NamedPlane& named : testing::Corpus()) {
    // Planes with signatures the synthetic planes never show are left out
    // (the cell-table test counts them).
    if (named.name.rfind("smooth", 0) != 0 && named.name.rfind("binary", 0) != 0 &&
        named.name.rfind("one ", 0) != 0 && named.name != "cell.png")
      continue;
    ASSERT_GT(named.plane.pixels.size(), 0u) << named.name;
    ReplayStats stats;
    const Differences d = Compare(named.plane, named.name, testing::SyntheticTable(), &stats);
    EXPECT_EQ(d.differing, 0) << d.first;
    EXPECT_TRUE(d.first.empty()) << d.first;
    nodes += d.nodes;
  }
  EXPECT_GT(nodes, 100000);
}

TEST(LineageReplay, EveryCellLearned) {
  int64_t nodes = 0, differing = 0;
  for (const NamedPlane& named : testing::Corpus()) {
    ASSERT_GT(named.plane.pixels.size(), 0u) << named.name;
    CellTable table = testing::SyntheticTable();
    LearnStats learned;
    LearnCells({named.plane.pixels.data(), named.plane.width, named.plane.height}, &table, &learned);
    EXPECT_EQ(learned.conflicts, 0) << learned.first_conflict;
    ReplayStats stats;
    const Differences d = Compare(named.plane, named.name, table, &stats);
    EXPECT_EQ(d.differing, 0) << d.first;
    EXPECT_TRUE(d.first.empty()) << d.first;
    nodes += d.nodes;
    differing += d.differing;
  }
  std::printf("all: %lld nodes, %lld differ\n", static_cast<long long>(nodes),
              static_cast<long long>(differing));
}

}  // namespace
}  // namespace toposweep

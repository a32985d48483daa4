// The lineage replayed from the rank trees and the learned cell table equals
// the serial engine's, node for node: the same nodes in the same order, each
// with its made level, dim, links and record kept or not, and for every node
// that keeps a record its origin, kAbsorbed mark and place on the current
// list. Two ways: by the table learned from synthetic planes alone, on
// planes whose every signature it meets; and on the whole corpus by that
// table learning the signatures it lacks from windows around the cells
// that need them.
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
// The replay by `table`, learning into it what it lacks when `learning`.
Differences Compare(const Plane& plane, const std::string& name, CellTable* table, bool learning,
                    ReplayStats* stats) {
  Differences d;
  Engine e;
  ThresholdSweep(e, plane.pixels.data(), plane.width, plane.height, 0, 0, nullptr, nullptr);
  std::vector<LineageNode> nodes;
  const PlaneView view{plane.pixels.data(), plane.width, plane.height};
  const bool replayed = learning ? ReplayLearning(view, table, &nodes, stats)
                                 : ReplayLineage(view, *table, &nodes, stats);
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
  std::printf(
      "%s: %lld nodes (%lld recorded), %lld differ, %lld cells replayed; %lld signatures "
      "learned from %lld windows of %lld cells\n",
      name.c_str(), static_cast<long long>(d.nodes), static_cast<long long>(d.recorded),
      static_cast<long long>(d.differing), static_cast<long long>(stats->cells),
      static_cast<long long>(stats->learned), static_cast<long long>(stats->windows),
      static_cast<long long>(stats->window_cells));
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
    CellTable table = testing::SyntheticTable();
    const Differences d = Compare(named.plane, named.name, &table, false, &stats);
    EXPECT_EQ(d.differing, 0) << d.first;
    EXPECT_TRUE(d.first.empty()) << d.first;
    nodes += d.nodes;
  }
  EXPECT_GT(nodes, 100000);
}

// The smallest planes, the empty one included, learned from nothing.
TEST(LineageReplay, SmallestPlanes) {
  const Plane planes[] = {testing::Uniform(0, 0, 0), testing::Uniform(1, 1, 7),
                          {2, 1, {0, 0}}, {2, 1, {0, 1}}, {1, 2, {3, 0}}, {2, 2, {0, 9, 9, 0}}};
  for (const Plane& plane : planes) {
    const std::string name = std::to_string(plane.width) + "x" + std::to_string(plane.height);
    CellTable table;
    ReplayStats stats;
    const Differences d = Compare(plane, name, &table, true, &stats);
    EXPECT_EQ(d.differing, 0) << d.first;
    EXPECT_TRUE(d.first.empty()) << d.first;
  }
}

TEST(LineageReplay, LearningWhatTheTableLacks) {
  int64_t nodes = 0, differing = 0, learned = 0;
  // The largest sample, whose signatures need the widest windows, by a
  // quarter of it.
  std::vector<NamedPlane> corpus;
  for (NamedPlane& named : testing::Corpus()) {
    if (named.name.rfind("hubble", 0) == 0)
      named = {named.name + " 400x400", testing::Crop(named.plane, 300, 200, 400, 400)};
    corpus.push_back(std::move(named));
  }
  for (const NamedPlane& named : corpus) {
    ASSERT_GT(named.plane.pixels.size(), 0u) << named.name;
    CellTable table = testing::SyntheticTable();
    ReplayStats stats;
    const Differences d = Compare(named.plane, named.name, &table, true, &stats);
    EXPECT_EQ(d.differing, 0) << d.first;
    EXPECT_TRUE(d.first.empty()) << d.first;
    nodes += d.nodes;
    differing += d.differing;
    learned += stats.learned;
  }
  std::printf("all: %lld nodes, %lld differ, %lld signatures learned on the way\n",
              static_cast<long long>(nodes), static_cast<long long>(differing),
              static_cast<long long>(learned));
}

}  // namespace
}  // namespace toposweep

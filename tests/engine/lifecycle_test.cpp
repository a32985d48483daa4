// Node making, lookup, list upkeep and continuation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "diag/trace_capture.h"
#include "engine/engine.h"
#include "engine/expect_fault.h"

namespace toposweep {
namespace {

struct Fixture {
  Engine e;
  std::string text;
  Fixture() {
    CaptureTrace(e.trace, &text);
    e.trace.pause_in = nullptr;
    BeginSweep(e, 4, 4, 0, 0);
  }
  NodeId Make(int32_t x, int32_t y) {
    NodeId n = CreateCycleNode(e, {x, y, 0, 1});
    SetDim(e, n, 0);
    return n;
  }
  std::vector<NodeId> List() {
    std::vector<NodeId> out;
    for (NodeId n = CurrentListHead(e); n; n = NextOnCurrentList(e, n)) out.push_back(n);
    return out;
  }
};

TEST(Lifecycle, DisconnectLeavesTheRestOfTheList) {
  for (int which = 0; which < 3; ++which) {
    Fixture f;
    NodeId a = f.Make(0, 0), b = f.Make(1, 0), c = f.Make(2, 0);  // list: c b a
    std::vector<NodeId> order = {c, b, a};
    NodeId gone = order[which];
    SetLastLevel(f.e, gone, 5);  // lived through a level end: keeps its record
    f.e.passed_level = 5;
    EXPECT_TRUE(DisconnectCurrNode(f.e, gone));
    order.erase(order.begin() + which);
    EXPECT_EQ(f.List(), order);
    EXPECT_NE(f.e.Node(gone).info, 0u);
    EXPECT_FALSE(OnCurrentList(f.e, gone));
    EXPECT_FALSE(IsLive(f.e, gone));
    EXPECT_EQ(f.e.list_dim_count[0], 2);
  }
}

TEST(Lifecycle, NodeThatNeverLivedIsRetired) {
  Fixture f;
  NodeId a = f.Make(0, 0);
  EXPECT_TRUE(DisconnectCurrNode(f.e, a));
  EXPECT_EQ(f.e.Node(a).info, 0u);
  EXPECT_EQ(f.text, "");
  EXPECT_EQ(f.e.trace.faults, 0);
}

// Disconnecting a retired node, no node or a node of undetermined dim breaks
// the list's invariants: refused and reported as a fault.
TEST(LifecycleDeathTest, DisconnectingWhatIsNotListedIsAFault) {
  Fixture f;
  NodeId retired = f.Make(0, 0);
  ASSERT_TRUE(DisconnectCurrNode(f.e, retired));
  NodeId undetermined = CreateCycleNode(f.e, {1, 0, 0, 1});
  for (NodeId n : {retired, NodeId{0}, undetermined})
    testing::ExpectFault(f.e, f.text, [&] { return DisconnectCurrNode(f.e, n); });
  EXPECT_EQ(f.List(), std::vector<NodeId>{undetermined});
}

TEST(Lifecycle, LookupFollowsTheWholeSuccessorChain) {
  Fixture f;
  const GridEdge edge{1, 1, 0, 1};
  EXPECT_EQ(GetCycleNode(f.e, edge), 0u);
  NodeId first = CreateCycleNode(f.e, edge);
  NodeId last = first;
  for (int i = 0; i < 3; ++i) {
    NodeId next = f.e.pool.New();
    SetSuccB(f.e, last, next);
    last = next;
  }
  GiveCycleNode(f.e, edge, first);
  EXPECT_EQ(GetCycleNode(f.e, edge), last);
  EXPECT_TRUE(HasCycleNode(f.e, edge));
}

TEST(Lifecycle, ContinuationReadsTheSameInEitherMode) {
  // The literal engine continues a node with a copy that has a record of its
  // own; otherwise the node itself stands for the next level too. Either way
  // the cycle reads the same at both levels.
  for (int32_t verbosity : {0, 2}) {
    Fixture f;
    f.e.mode = ModeFor(verbosity);
    f.e.current_level = 3;
    NodeId old = f.Make(2, 2);
    CycleInfo& o = f.e.Info(old);
    o.area = 7;
    o.length = 12;
    o.birth_level = 2;
    SetLastLevel(f.e, old, 3);
    f.e.passed_level = 3;
    SetSums(f.e, old, {-21, 5, 6});
    SetMark(f.e, old, kEverSignificant, true);
    f.e.current_level = 4;
    LevelNode before{old, 3}, after{old, 4};
    if (f.e.mode.literal) {
      const NodeId n = ContinueCycleNode(f.e, old);
      EXPECT_EQ(f.List(), (std::vector<NodeId>{n, old}));
      EXPECT_EQ(f.e.Node(old).succ_b, n);
      EXPECT_EQ(f.e.Node(n).pred_a, old);
      EXPECT_TRUE(HasMark(f.e, n, kEverSignificant));
      EXPECT_EQ(GetCycleNode(f.e, {2, 2, 0, 1}), n);
      SetLastLevel(f.e, n, 4);
      after = {n, 4};
    } else {
      // The level pass leaves a live node's level alone; its end sets it.
      f.e.passed_level = 4;
      EXPECT_EQ(LiveLastLevel(f.e, old), 4);
      SetLastLevel(f.e, old, 4);
      EXPECT_EQ(FirstLevel(f.e, old), 3);
      EXPECT_EQ(GetCycleNode(f.e, {2, 2, 0, 1}), old);
    }
    EXPECT_EQ(SuccB(f.e, before), after) << verbosity;
    EXPECT_EQ(PredA(f.e, after), before) << verbosity;
    const NodeView c = ViewLevel(f.e, after);
    EXPECT_EQ(c.area, 7);
    EXPECT_EQ(c.length, 12);
    EXPECT_EQ(c.birth_level, 2);
    EXPECT_EQ(c.last_level, 4);
    EXPECT_EQ(c.peak_level, 4) << verbosity;
    // Through its level end the component's sums drop by its area; the
    // level before keeps its own.
    EXPECT_EQ(c.sum_area, -28) << verbosity;
    EXPECT_EQ(c.sum_moment_y, 6) << verbosity;
    EXPECT_EQ(ViewLevel(f.e, before).sum_area, -21) << verbosity;
    EXPECT_EQ(ViewLevel(f.e, before).peak_level, 3) << verbosity;
    EXPECT_LT(ListKey(f.e, before), ListKey(f.e, after)) << verbosity;
  }
}

TEST(Lifecycle, CornerCorrectionNeedsNoWalk) {
  Fixture f;
  AddVertex(f.e, {1, 1, 0, 0});
  AddVertex(f.e, {1, 2, 0, 0});
  EXPECT_EQ(CornerCorrection(f.e, {1, 1, 0, 1}), 2) << "into an isolated vertex";
  AddCell(f.e, 0, 0);
  EXPECT_EQ(CornerCorrection(f.e, {1, 2, 0, -1}), 0) << "straight on, nothing on the left";
  int32_t turn = 0;
  GridEdge next = StepForward(f.e, {0, 0, 0, 1}, &turn);
  EXPECT_EQ(next, (GridEdge{0, 1, 1, 0}));
  EXPECT_EQ(turn, -1);
  next = StepForward(f.e, {3, 3, 0, 1}, &turn);
  EXPECT_EQ(next, (GridEdge{3, 4, 0, 0})) << "no edge leaves the head vertex";
  EXPECT_EQ(turn, 999);
}

// Once the graph holds the nodes, a one-off engine gives their memory back;
// one that keeps its memory for the next sweep keeps them. Both keep the counts.
TEST(Lifecycle, ReleasingKeepsTheCountsAndTheKeptMemory) {
  for (bool keep : {false, true}) {
    Engine e;
    e.trace.out = nullptr;
    e.keep_memory = keep;
    const std::vector<uint8_t> ring = {9, 9, 9, 9, 0, 9, 9, 9, 9};
    int32_t comps = 0, holes = 0;
    ThresholdSweep(e, ring.data(), 3, 3, 0, 0, &comps, &holes);
    const uint32_t nodes = e.pool.Count();
    const size_t records = e.infos.Live();
    ASSERT_GT(nodes, 0u);
    ReleaseRecords(e);
    ReleaseNodes(e);
    EXPECT_EQ(e.swept_nodes, nodes) << keep;
    EXPECT_EQ(e.swept_records, records) << keep;
    EXPECT_EQ(e.pool.Count(), keep ? nodes : 0u) << keep;
    EXPECT_EQ(e.pool.Touched() > 0, keep) << keep;
    EXPECT_EQ(e.infos.Touched() > 0, keep) << keep;
  }
}

}  // namespace
}  // namespace toposweep

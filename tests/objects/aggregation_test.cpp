#include "objects/aggregation.h"

#include <gtest/gtest.h>

#include "objects/lineage_graph.h"

namespace toposweep {
namespace {

// The lineage graph of the hand-made engine with `n` alone on the current
// list, aggregated.
ExportedGraph AggregateAlone(Engine& e, NodeId n) {
  SetCurrentList(e, {n});
  ExportedGraph g = GraphOf(e);
  AggregateHoles(g);
  return g;
}

// The graph of the hand-made engine, aggregated.
ExportedGraph Aggregated(const Engine& e) {
  ExportedGraph g = GraphOf(e);
  AggregateHoles(g);
  return g;
}

// The sums and peak of node n's row at its last level.
GraphSums Sums(const ExportedGraph& g, NodeId n) {
  return SumsAt(g, AtLast(g, RowOf(g, n)));
}
int32_t Peak(const ExportedGraph& g, NodeId n) {
  return PeakAt(g, AtLast(g, RowOf(g, n)));
}
bool MarkedAggregated(const ExportedGraph& g, NodeId n) {
  return g.Has(RowOf(g, n), kRowAggregated);
}

NodeId Hole(Engine& e, int64_t area, int32_t peak = 1) {
  const NodeId n = AddNode(e, {.dim = 1, .area = area});
  // The moments are fixed multiples of the area, so a total area of -12 must come with moments of
  // -120 and -1200, and swapped fields show up.
  e.Info(n).moment_x = 10 * area;
  e.Info(n).moment_y = 100 * area;
  e.Info(n).sum_area = 999;                           // the sweep's own sum, to be replaced
  SetMadeLevel(e, n, peak);  // a first node's peak
  return n;
}

TEST(AggregateHoles, LoneHoleTakesItsOwnMeasurements) {
  Engine e;
  const NodeId h = Hole(e, -3, 40);
  const ExportedGraph g = AggregateAlone(e, h);
  const GraphSums s = Sums(g, h);
  EXPECT_EQ(s.area, -3);
  EXPECT_EQ(s.moment_x, -30);
  EXPECT_EQ(s.moment_y, -300);
  EXPECT_EQ(Peak(g, h), 40);
  EXPECT_TRUE(MarkedAggregated(g, h));
}

TEST(AggregateHoles, SumsHoleSuccessorsExactly) {
  Engine e;
  // -5 -> (succ_a) -7; the large pair must not wrap at 32 bits.
  const NodeId h = Hole(e, -5), s = Hole(e, -7);
  e.Node(h).succ_a = s;
  const ExportedGraph g = AggregateAlone(e, h);
  EXPECT_EQ(Sums(g, h).area, -12);
  EXPECT_EQ(Sums(g, h).moment_x, -120);
  EXPECT_EQ(Sums(g, h).moment_y, -1200);

  const NodeId big = Hole(e, -3000000000LL), big2 = Hole(e, -3000000000LL);
  e.Node(big).succ_b = big2;
  EXPECT_EQ(Sums(AggregateAlone(e, big), big).area, -6000000000LL);
}

TEST(AggregateHoles, AggregatedSuccessorIsTakenWhole) {
  Engine e;
  const NodeId h = Hole(e, -5), s = Hole(e, -7), deeper = Hole(e, -100, 99);
  e.Node(h).succ_a = s;
  e.Node(s).succ_b = deeper;
  SetCurrentList(e, {h});
  ExportedGraph g = GraphOf(e);
  const GraphRow sr = RowOf(g, s);
  g.marks[sr] |= kRowAggregated;  // its sums are its aggregates
  g.totals.push_back({-20, -1, -2, 0, 0});
  g.aggregate[sr] = 1;
  AggregateHoles(g);
  EXPECT_EQ(Sums(g, h).area, -25);
  EXPECT_EQ(Sums(g, h).moment_x, -51);
  EXPECT_EQ(Sums(g, h).moment_y, -502);
  EXPECT_EQ(Peak(g, h), 1) << "the successor below the aggregated one was visited";
}

TEST(AggregateHoles, LooksThroughNodesWithoutInfoAndSkipsComponents) {
  Engine e;
  const NodeId h = Hole(e, -5);
  const NodeId gone = AddNode(e, {.dim = 1, .info = false});
  const NodeId after = Hole(e, -7);
  const NodeId component = AddNode(e, {.dim = 0, .area = 50});
  e.Node(h).succ_a = component;
  e.Node(h).succ_b = gone;
  e.Node(gone).succ_a = after;
  EXPECT_EQ(Sums(AggregateAlone(e, h), h).area, -12);
}

TEST(AggregateHoles, PeakLevelOnlyRises) {
  struct Case {
    int32_t own, successor, expected;
  };
  for (const Case& c : {Case{10, 30, 30}, Case{30, 10, 30}, Case{5, 1, 5}}) {
    Engine e;
    const NodeId h = Hole(e, -1, c.own), s = Hole(e, -1, c.successor);
    e.Node(h).succ_b = s;
    EXPECT_EQ(Peak(AggregateAlone(e, h), h), c.expected) << c.own << " " << c.successor;
  }
}

TEST(AggregateHoles, ComponentKeepsItsRecord) {
  Engine e;
  const NodeId c = AddNode(e, {.dim = 0, .area = 9});
  const NodeId s = Hole(e, -4, 80);
  e.Node(c).succ_a = s;
  CycleInfo& info = e.Info(c);
  info.sum_area = -70;
  info.sum_moment_x = -220;
  info.sum_moment_y = -240;
  SetMadeLevel(e, c, 20);
  const ExportedGraph g = AggregateAlone(e, c);
  EXPECT_EQ(Sums(g, c).area, -70);
  EXPECT_EQ(Sums(g, c).moment_x, -220);
  EXPECT_EQ(Sums(g, c).moment_y, -240);
  EXPECT_EQ(Peak(g, c), 20);
  EXPECT_TRUE(MarkedAggregated(g, c));
}

TEST(AggregateHoles, RepeatedCallGivesTheSameSums) {
  Engine e;
  const NodeId h = Hole(e, -5), s = Hole(e, -7);
  e.Node(h).succ_a = s;
  ExportedGraph g = AggregateAlone(e, h);
  AggregateHoles(g);
  EXPECT_EQ(Sums(g, h).area, -12);
}

TEST(AggregateHoles, WalksTheWholeListFromTheHead) {
  Engine e;
  // t is off the list; s is aggregated before h, which then takes s whole.
  const NodeId h = Hole(e, -1);
  const NodeId c = AddNode(e, {.dim = 0, .area = 3});
  const NodeId s = Hole(e, -2), t = Hole(e, -4, 9);
  e.Node(h).succ_a = s;
  e.Node(s).succ_a = t;
  SetCurrentList(e, {s, c, h});
  const ExportedGraph g = Aggregated(e);
  EXPECT_EQ(Sums(g, s).area, -6);
  EXPECT_EQ(Sums(g, h).area, -7);
  EXPECT_EQ(Peak(g, h), 9);
  for (NodeId n : {s, c, h}) EXPECT_TRUE(MarkedAggregated(g, n)) << n;
  EXPECT_FALSE(MarkedAggregated(g, t));
}

TEST(AggregateHoles, CountsEveryPathThroughSharedRetiredNodes) {
  // Two listed holes lead into a chain of three retired diamonds (a split
  // into two retired nodes that merge again) ending at hole t, off the list:
  // t is reached along 2^3 paths from each of them, and its peak rises both.
  Engine e;
  const NodeId a = Hole(e, -1, 5), b = Hole(e, -2, 6);
  NodeId top = AddNode(e, {.dim = 1, .info = false});
  e.Node(a).succ_b = top;
  e.Node(b).succ_a = top;
  for (int i = 0; i < 3; ++i) {
    const NodeId l = AddNode(e, {.dim = 1, .info = false});
    const NodeId r = AddNode(e, {.dim = 1, .info = false});
    const NodeId m = AddNode(e, {.dim = 1, .info = false});
    e.Node(top).succ_a = l;
    e.Node(top).succ_b = r;
    e.Node(l).succ_b = m;
    e.Node(r).succ_b = m;
    top = m;
  }
  const NodeId t = Hole(e, -4, 70);
  e.Node(top).succ_b = t;
  SetCurrentList(e, {b, a});
  ExportedGraph g = Aggregated(e);
  EXPECT_EQ(Sums(g, a).area, -1 - 8 * 4);
  EXPECT_EQ(Sums(g, b).area, -2 - 8 * 4);
  EXPECT_EQ(Sums(g, b).moment_y, -200 - 8 * 400);
  EXPECT_EQ(Peak(g, a), 70);
  EXPECT_EQ(Peak(g, b), 70);
  AggregateHoles(g);
  EXPECT_EQ(Sums(g, a).area, -1 - 8 * 4) << "a second pass gives the same sums";
}

}  // namespace
}  // namespace toposweep

/*
 * Checks how nodes of a lineage graph are picked as objects: the roundness measure, the per-node
 * filter verdict, the test for active filters, and the selection that walks the current list. The
 * tests build small graphs by hand in an Engine, export them with GraphOf and compare the answers
 * with tables or expected nodes. Selection tests set links, marks and the current list before
 * exporting, then read the result through the vector that the context points to.
 */
#include "objects/selection.h"

#include <gtest/gtest.h>

#include <vector>

#include "objects/lineage_graph.h"

namespace toposweep {
namespace {

TEST(RoundnessPercent, Examples) {
  struct Case {
    int32_t length, corners;
    int64_t area;
    std::optional<int32_t> expected;
  };
  // The first four results fit 100·4π·|area|/p², rounded, with p = length − corners·(1 − 1/√2).
  // For {4, 4, 1}, p is 2√2, p² is 8, and 1256.6/8 gives 157. The sign of the area has no effect.
  const Case cases[] = {
      {80, 4, 400, 81},
      {36, 12, 80, 95},
      {4, 4, 1, 157},
      {4, 4, -1, 157},
      {0, 0, 5, std::nullopt},          // no perimeter
      {4, 0, 1LL << 40, std::nullopt},  // beyond 32 bits
      {-1, 0, 1, 0},                    // length is read as unsigned: a huge perimeter
      {4, -1, 1, 0},                    // so are corners: a huge negative perimeter
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundnessPercent(c.length, c.corners, c.area), c.expected)
        << c.length << " " << c.corners << " " << c.area;
  }
}

struct FilterCase {
  const char* what;
  NodeView info;
  SelectionContext ctx;
  int32_t expected;
};

NodeView Info(int32_t dim, int64_t area, int32_t birth, int32_t last, int32_t peak,
              int64_t sum_area, int32_t length = 4, int32_t corners = 4) {
  // Fields without a parameter stay zero, so a case's verdict depends just on the values it names
  // and the length and corners defaults.
  NodeView i{};
  i.dim = dim;
  i.area = area;
  i.birth_level = birth;
  i.last_level = last;
  i.peak_level = peak;
  i.sum_area = sum_area;
  i.length = length;
  i.corners = corners;
  return i;
}

TEST(FilterVerdict, EachTestAtItsBoundary) {
  // A value equal to its limit passes, and a limit of zero or less is off. Components live last −
  // birth (15 − 10 = 5), holes peak − last (also 15 − 10), which is why the hole rows carry
  // unrelated birth levels. Areas and volumes count by magnitude. The 1LL << 32 rows would become
  // 0 and fail if cut to 32 bits.
  const FilterCase cases[] = {
      {"area equal", Info(0, -5, 0, 0, 0, 0), {.min_area = 5}, 1},
      {"area below", Info(0, 4, 0, 0, 0, 0), {.min_area = 5}, 0},
      {"area exact 64-bit", Info(0, 1LL << 32, 0, 0, 0, 0), {.min_area = 5}, 1},
      {"area off", Info(0, 0, 0, 0, 0, 0), {.min_area = -3}, 1},
      {"component lifetime equal", Info(0, 1, 10, 15, 0, 0), {.min_lifetime = 5}, 1},
      {"component lifetime short", Info(0, 1, 11, 15, 0, 0), {.min_lifetime = 5}, 0},
      {"hole lifetime from peak", Info(1, -1, 99, 10, 15, 0), {.min_lifetime = 5}, 1},
      {"hole lifetime short", Info(1, -1, 0, 11, 15, 0), {.min_lifetime = 5}, 0},
      {"undetermined has no lifetime", Info(99, 1, 0, 0, 0, 0), {.min_lifetime = 5}, 1},
      {"roundness equal", Info(0, 400, 0, 0, 0, 0, 80, 4), {.roundness_limit = 81}, 1},
      {"roundness below", Info(0, 400, 0, 0, 0, 0, 80, 4), {.roundness_limit = 82}, 0},
      {"roundness without perimeter", Info(0, 1, 0, 0, 0, 0, 0, 0), {.roundness_limit = 1}, 0},
      {"volume equal", Info(1, -1, 0, 0, 0, -6), {.min_volume = 6}, 1},
      {"volume below", Info(1, -1, 0, 0, 0, -5), {.min_volume = 6}, 0},
      {"volume exact 64-bit", Info(1, -1, 0, 0, 0, -(1LL << 32)), {.min_volume = 6}, 1},
      {"area fails first", Info(0, 1, 0, 100, 0, -9), {.min_area = 2, .min_volume = 1}, 0},
  };
  for (const FilterCase& c : cases) {
    Engine e;
    const NodeId n = AddNode(e);
    SetNode(e, n, c.info);
    const ExportedGraph g = GraphOf(e);
    EXPECT_EQ(FilterVerdict(g, AtLast(g, RowOf(g, n)), c.ctx), c.expected != 0) << c.what;
  }
}

TEST(FiltersActive, AnyPositiveValue) {
  EXPECT_FALSE(FiltersActive({}));
  // Positional order is the four limits, then the output pointer; negative limits count as off,
  // just like zero.
  EXPECT_FALSE(FiltersActive({-1, -1, -1, -1, nullptr}));
  EXPECT_TRUE(FiltersActive({.min_area = 1}));
  EXPECT_TRUE(FiltersActive({.min_lifetime = 1}));
  EXPECT_TRUE(FiltersActive({.roundness_limit = 1}));
  EXPECT_TRUE(FiltersActive({.min_volume = 1}));
}

// A node of one level (1: the level pass flags no node at level 0) with the
// given flag and dim.
NodeId Flagged(Engine& e, int32_t dim, int32_t significant, bool info = true) {
  // The magnitude of 9 clears the area limits used below unless a test shrinks it; the sign
  // follows the convention of positive components and negative holes.
  const NodeId n =
      AddNode(e, {.dim = dim, .info = info, .area = dim == 0 ? 9 : -9, .last_level = 1});
  // Without a record no mark is set, so `significant` has no effect when `info` is false.
  if (info) SetMark(e, n, kSignificant, significant != 0);
  return n;
}

// Whether SelectObjects picks n, put alone on the current list.
bool Selected(Engine& e, NodeId n, SelectionContext ctx = {}) {
  SetCurrentList(e, {n});
  const ExportedGraph g = GraphOf(e);
  std::vector<GraphAt> objects;
  // The context is a by-value copy, so pointing it at this local vector leaves the caller's
  // context untouched.
  ctx.objects = &objects;
  SelectObjects(g, ctx);
  // Comparing the whole vector makes an empty result, a different node or an extra entry all count
  // as not selected.
  return NodesAt(g, objects) == std::vector<LevelNode>{AtLast(e, n)};
}

TEST(SelectObjects, AComponentWithASignificantPredecessorIsNotAnObject) {
  {
    Engine e;  // a significant pred_b
    const NodeId a = Flagged(e, 0, 0), b = Flagged(e, 0, 1), n = Flagged(e, 0, 1);
    // A predecessor that is not significant does not block n; adding the significant one as pred_b
    // below does.
    e.Node(n).pred_a = a;
    EXPECT_TRUE(Selected(e, n));
    e.Node(n).pred_b = b;
    EXPECT_FALSE(Selected(e, n));
  }
  {
    Engine e;  // non-significant predecessors hide theirs
    const NodeId old = Flagged(e, 0, 1), a = Flagged(e, 0, 0), n = Flagged(e, 0, 1);
    e.Node(a).pred_a = old;
    // The search stops at `a`, which has a record, so the significant `old` behind it is not
    // reached.
    e.Node(n).pred_a = a;
    EXPECT_TRUE(Selected(e, n));
  }
  {
    Engine e;  // a predecessor without a record is looked through
    const NodeId old = Flagged(e, 0, 1), gone = Flagged(e, 0, 0, false), n = Flagged(e, 0, 1);
    e.Node(gone).pred_b = old;
    e.Node(n).pred_a = gone;
    EXPECT_FALSE(Selected(e, n));
  }
  {
    Engine e;  // relatives of another dim are not followed
    const NodeId hole = Flagged(e, 1, 1), n = Flagged(e, 0, 1);
    e.Node(n).pred_a = hole;
    EXPECT_TRUE(Selected(e, n));
  }
}

// Holes are judged by their successors where components are judged by their predecessors; one
// significant successor on either link is enough to reject.
TEST(SelectObjects, AHoleWithASignificantSuccessorIsNotAnObject) {
  Engine e;
  const NodeId n = Flagged(e, 1, 1), a = Flagged(e, 1, 0), b = Flagged(e, 1, 1);
  e.Node(n).succ_a = a;
  EXPECT_TRUE(Selected(e, n));
  e.Node(n).succ_b = b;
  EXPECT_FALSE(Selected(e, n));
}

TEST(SelectObjects, ActiveFiltersDecideInsteadOfTheFlags) {
  Engine e;
  // The sweep flagged the small predecessor; the filter withdraws that,
  // without writing the flag.
  const NodeId small = Flagged(e, 0, 1), n = Flagged(e, 0, 0);
  // With min_area 3, the area of 2 fails and no longer blocks n, whose own area of 9 passes
  // although its flag is off.
  e.Info(small).area = 2;
  e.Node(n).pred_a = small;
  EXPECT_FALSE(Selected(e, n)) << "by the sweep's flags";
  EXPECT_TRUE(Selected(e, n, {.min_area = 3}));
  EXPECT_TRUE(HasMark(e, small, kSignificant));
}

TEST(SelectObjects, FlagsOfTheSweepWhenNoFilterIsActive) {
  Engine e;
  const NodeId c = Flagged(e, 0, 1), quiet = Flagged(e, 0, 0);
  const NodeId h = Flagged(e, 1, 1), u = Flagged(e, 99, 1);
  SetCurrentList(e, {u, h, quiet, c});
  // The stale entry must vanish: the selection replaces the vector's contents and does not append
  // to them.
  std::vector<GraphAt> objects = {{77, 1}};
  SelectionContext ctx{.min_area = -1, .objects = &objects};
  const ExportedGraph g = GraphOf(e);
  SelectObjects(g, ctx);
  // Results keep the list's order, hole before component. The flagged node of dim 99 is left out,
  // and so is the unflagged component.
  EXPECT_EQ(NodesAt(g, objects), (std::vector<LevelNode>{AtLast(e, h), AtLast(e, c)}));
  EXPECT_FALSE(HasMark(e, quiet, kSignificant)) << "a filter with every test off passes all";
  EXPECT_TRUE(HasMark(e, u, kSignificant));
}

TEST(SelectObjects, WalkEndsBeforeTheFirstShortLivedNode) {
  // Holes that live 50 levels past last_level pass every test. The list runs
  // newest first, its levels falling as a sweep leaves them.
  auto build = [](Engine& e, int32_t second_last) {
    std::vector<NodeId> nodes;
    for (int32_t last : {2, second_last, 30}) {  // oldest first
      // The flag is off, so a hole can be picked here only through the active lifetime filter.
      const NodeId n = Flagged(e, 1, 0);
      SetLastLevel(e, n, last);
      SetMadeLevel(e, n, last + 50);  // a first node's peak
      // Inserting at the front turns the oldest-first loop into a newest-first list, with last
      // levels 30, second_last, 2.
      nodes.insert(nodes.begin(), n);
    }
    SetCurrentList(e, {nodes[0], nodes[1], nodes[2]});
    return nodes;
  };
  struct Case {
    int32_t second_last, min_lifetime;
    size_t objects;  // the first ones of the list
  };
  // The head is looked at whatever its level.
  for (const Case& c : {Case{4, 5, 1}, Case{5, 5, 2}, Case{5, 40, 1}}) {
    Engine e;
    const std::vector<NodeId> nodes = build(e, c.second_last);
    std::vector<GraphAt> objects;
    SelectionContext ctx{.min_lifetime = c.min_lifetime, .objects = &objects};
    const ExportedGraph g = GraphOf(e);
    SelectObjects(g, ctx);
    std::vector<LevelNode> expected;
    // The expected objects are a prefix of the list, since nothing after the stopping node may
    // appear.
    for (size_t i = 0; i < c.objects; ++i) expected.push_back(AtLast(e, nodes[i]));
    EXPECT_EQ(NodesAt(g, objects), expected) << "second node's last_level " << c.second_last
                                 << ", min_lifetime " << c.min_lifetime;
  }
}

TEST(SelectObjects, EmptyListGivesNoObjects) {
  Engine e;
  // Leftover entries show that the output is cleared even when there is no node to walk.
  std::vector<GraphAt> objects = {{1, 1}, {2, 1}};
  SelectionContext ctx{.min_area = 1, .objects = &objects};
  SelectObjects(GraphOf(e), ctx);
  EXPECT_TRUE(objects.empty());
}

}  // namespace
}  // namespace toposweep

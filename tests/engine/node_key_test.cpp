// The canonical key of a node, (made level, rank of the cell whose side is
// its origin, side, edge before reverse), sorts the nodes that keep a record
// as the serial engine's ids do, on every plane of the corpus: every such
// node has a key, and the keys rise strictly with the ids. Ties between
// nodes of one cell are common; they must fall to the side and direction.
#include <gtest/gtest.h>

#include "engine/tiled/key.h"
#include "engine/tiled_corpus.h"

namespace toposweep {
namespace {

using testing::NamedPlane;
using testing::Plane;

struct OrderCount {
  int64_t nodes = 0, keyless = 0, out_of_order = 0, same_cell = 0, same_side = 0;
};

OrderCount CheckOrder(const Plane& p, const std::string& name) {
  Engine e;
  ThresholdSweep(e, p.pixels.data(), p.width, p.height, 0, 0, nullptr, nullptr);
  const PlaneView view{p.pixels.data(), p.width, p.height};
  OrderCount count;
  bool have_before = false;
  NodeKey before;
  NodeId before_id = 0;
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    if (e.Node(n).info == 0) continue;
    ++count.nodes;
    NodeKey key;
    if (!RecordedNodeKey(e, view, n, &key)) {
      ++count.keyless;
      ADD_FAILURE() << name << ": node " << n << " has no key";
      continue;
    }
    if (have_before) {
      if (!(before < key)) {
        ++count.out_of_order;
        if (count.out_of_order <= 3)
          ADD_FAILURE() << name << ": node " << n << " (level " << key.made_level << ", cell "
                        << key.cell.index << ", side " << key.side << ", reverse " << key.reverse
                        << ") does not sort after node " << before_id << " (level "
                        << before.made_level << ", cell " << before.cell.index << ", side "
                        << before.side << ", reverse " << before.reverse << ")";
      }
      if (before.made_level == key.made_level && before.cell == key.cell) {
        ++count.same_cell;
        if (before.side == key.side) ++count.same_side;
      }
    }
    before = key;
    before_id = n;
    have_before = true;
  }
  std::printf(
      "%s: %lld recorded nodes, %lld without a key, %lld out of order, %lld same-cell ties "
      "(%lld of one side)\n",
      name.c_str(), static_cast<long long>(count.nodes), static_cast<long long>(count.keyless),
      static_cast<long long>(count.out_of_order), static_cast<long long>(count.same_cell),
      static_cast<long long>(count.same_side));
  return count;
}

TEST(NodeKey, SortsRecordedNodesAsTheirIds) {
  OrderCount total;
  for (const NamedPlane& named : testing::Corpus()) {
    ASSERT_GT(named.plane.pixels.size(), 0u) << named.name;
    const OrderCount c = CheckOrder(named.plane, named.name);
    EXPECT_GT(c.nodes, 0) << named.name;
    total.nodes += c.nodes;
    total.same_cell += c.same_cell;
    total.same_side += c.same_side;
  }
  std::printf("all: %lld recorded nodes, %lld same-cell ties, %lld of one side\n",
              static_cast<long long>(total.nodes), static_cast<long long>(total.same_cell),
              static_cast<long long>(total.same_side));
  // The side and direction decide between nodes of one cell, and the corpus
  // has many of them: without them the key would not be total.
  EXPECT_GT(total.same_cell, 100);
}

// The cell and side a key names, on planes small enough to follow by hand.
TEST(NodeKey, NamesTheCellAndSide) {
  // One dark pixel: its one node is made when its top side closes the
  // square, for the reverse of that side.
  Plane dot = testing::Uniform(3, 3, 9);
  dot.at(1, 1) = 0;
  const PlaneView view{dot.pixels.data(), 3, 3};
  struct Case {
    GridEdge origin;
    int32_t level;
    bool keyed;
    uint64_t index;
    int32_t side;
    bool reverse;
  };
  const Case cases[] = {
      {Reverse(CellSide(1, 1, 3)), 1, true, 4, 3, true},
      {CellSide(1, 1, 0), 1, true, 4, 0, false},
      {CellSide(1, 1, 2), 1, true, 4, 2, false},
      // The same edge read at a level its pixels did not enter at.
      {CellSide(1, 1, 0), 2, false, 0, 0, false},
      // The edge between (1, 0) and (1, 1) at level 10: only (1, 0) entered then.
      {CellSide(1, 0, 2), 10, true, 3, 2, false},
      {CellSide(1, 1, 0), 10, true, 3, 2, true},
      // Between (0, 0) and (0, 1), which both entered at 10: the first owns it.
      {CellSide(0, 1, 0), 10, true, 0, 2, true},
      {GridEdge{1, 1, 0, 0}, 1, false, 0, 0, false},
      {GridEdge{0, 0, 0, 1}, 10, true, 0, 3, true},
  };
  for (const Case& c : cases) {
    NodeKey key;
    SCOPED_TRACE(::testing::Message() << c.origin.x << " " << c.origin.y << " " << c.origin.dx
                                      << " " << c.origin.dy << " at " << c.level);
    ASSERT_EQ(KeyOf(view, c.level, c.origin, &key), c.keyed);
    if (!c.keyed) continue;
    EXPECT_EQ(key.made_level, c.level);
    EXPECT_EQ(key.cell.index, c.index);
    EXPECT_EQ(key.cell.value, c.level - 1);
    EXPECT_EQ(key.side, c.side);
    EXPECT_EQ(key.reverse, c.reverse);
  }
  Engine e;
  ThresholdSweep(e, dot.pixels.data(), 3, 3, 0, 0, nullptr, nullptr);
  NodeKey key;
  ASSERT_TRUE(RecordedNodeKey(e, view, 1, &key));
  EXPECT_EQ(key, (NodeKey{1, {0, 4}, 3, true}));
}

}  // namespace
}  // namespace toposweep

// The lineage graph against the engine it was filled from: every recorded
// node at every level it stands for, with its values, flag, place in the
// current list and the relatives its links reach through nodes without a
// record, on fast and literal sweeps, with and without thresholds.
#include "engine/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/sweep_driver.h"
#include "engine/tiled_corpus.h"
#include "objects/lineage_graph.h"

namespace toposweep {
namespace {

using testing::Plane;

void Sweep(Engine& e, const Plane& p, int32_t verbosity, int32_t area, int32_t life,
           bool flags_read) {
  e.trace.verbosity = verbosity;
  e.trace.out = nullptr;
  e.trace.pause_in = nullptr;
  e.trace.key_pause = false;
  e.flags_refiltered = !flags_read;
  int32_t comps = 0, holes = 0;
  ThresholdSweep(e, p.pixels.data(), p.width, p.height, area, life, &comps, &holes);
}

// The recorded nodes of dim `dim` that the links from `at` reach through
// nodes without a record, once per path, sorted: the engine's own walk.
std::vector<LevelNode> EngineRelatives(const Engine& e, const LevelNode& at, bool forward) {
  const int32_t dim = e.Node(at.node).dim;
  std::vector<LevelNode> queue{at}, found;
  for (size_t head = 0; head < queue.size(); ++head) {
    const LevelNode p = queue[head];
    const LevelNode links[2] = {forward ? SuccA(e, p) : PredA(e, p),
                                forward ? SuccB(e, p) : PredB(e, p)};
    for (const LevelNode& r : links) {
      if (r.node == 0) continue;
      // Within a run the one relative is the run's next level, whatever its dim.
      if (r.node == at.node) {
        found.push_back(r);
      } else if (e.Node(r.node).dim == dim) {
        (e.Node(r.node).info != 0 ? found : queue).push_back(r);
      }
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<LevelNode> GraphRelatives(const ExportedGraph& g, const GraphAt& at, bool forward) {
  std::vector<LevelNode> found;
  ForEachRelative(g, at, forward,
                  [&](const GraphAt& r) { found.push_back({g.source[r.row], r.level}); });
  std::sort(found.begin(), found.end());
  return found;
}

// Compares the graph with the engine; returns the first difference, or "".
std::string Difference(const Engine& e, const ExportedGraph& g, bool flags_read) {
  GraphRow row = 0;
  std::vector<std::pair<uint64_t, LevelNode>> by_key;
  std::vector<std::pair<ListPlace, LevelNode>> by_place;
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    if (e.Node(n).info == 0) continue;
    const GraphRow r = ++row;
    const std::string at_row = "node " + std::to_string(n) + " row " + std::to_string(r);
    if (r > g.Rows()) return at_row + ": no row";
    if (LastListedLevel(e, n) != LastListedLevel(g, r)) return at_row + ": last listed level";
    if (AbsorbedAt(e, AtFirst(e, n)) != AbsorbedAt(g, AtFirst(g, r))) return at_row + ": absorbed";
    if (FirstLevel(e, n) != FirstLevel(g, r) || LastLevel(e, n) != LastLevel(g, r))
      return at_row + ": levels";
    const NodeId parent = e.Node(n).pred_a, next = e.Node(n).succ_b;
    if (g.first_parent[r] != 0 ? g.source[g.first_parent[r]] != parent
                               : parent != 0 && e.Node(parent).info != 0)
      return at_row + ": first parent";
    if (g.continuation[r] != 0 ? g.source[g.continuation[r]] != next
                               : next != 0 && e.Node(next).info != 0)
      return at_row + ": continuation";
    if (g.Has(r, kRowSecondParent) != (e.Node(n).pred_b != 0)) return at_row + ": second parent";
    for (int32_t level = FirstLevel(e, n); level <= LastLevel(e, n); ++level) {
      const LevelNode at{n, level};
      const GraphAt ga{r, level};
      const std::string where = at_row + " level " + std::to_string(level);
      const NodeView v = ViewLevel(e, at);
      const GraphView w = ViewAt(g, ga);
      const int64_t ev[] = {v.dim,        v.birth_level, v.last_level,   v.length,
                            v.corners,    v.peak_level,  v.area,         v.moment_x,
                            v.moment_y,   v.sum_area,    v.sum_moment_x, v.sum_moment_y,
                            v.origin.x,   v.origin.y,    v.origin.dx,    v.origin.dy,
                            v.listed};
      const GridEdge o = g.origin[r];
      const int64_t gv[] = {w.dim,      w.birth_level, w.last_level,   w.length,
                            w.corners,  w.peak_level,  w.area,         w.moment_x,
                            w.moment_y, w.sum_area,    w.sum_moment_x, w.sum_moment_y,
                            o.x,        o.y,           o.dx,           o.dy,
                            ListedAt(g, ga)};
      if (!std::equal(std::begin(ev), std::end(ev), std::begin(gv))) return where + ": values";
      if (flags_read && FlagAt(e, at) != FlagAt(g, ga)) return where + ": flag";
      if (((e.Node(n).state & kSmallArea) != 0) != g.Has(r, kRowSmallArea))
        return where + ": small area";
      for (bool forward : {false, true}) {
        if (EngineRelatives(e, at, forward) != GraphRelatives(g, ga, forward))
          return where + (forward ? ": successors" : ": predecessors");
      }
      by_key.push_back({ListKey(e, at), at});
      by_place.push_back({ListPlaceOf(g, ga), at});
    }
  }
  if (row != g.Rows()) return "rows without a node";
  std::sort(by_key.begin(), by_key.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::sort(by_place.begin(), by_place.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = 0; i < by_key.size(); ++i) {
    if (!(by_key[i].second == by_place[i].second))
      return "list order differs at place " + std::to_string(i);
  }
  return "";
}

struct SweepCase {
  int32_t verbosity, area, life;
  bool flags_read;
};
// Fast and literal steps; thresholds off, with flags read (the nesting scan
// withdraws flags) and refiltered.
constexpr SweepCase kSweeps[] = {
    {0, 0, 0, true}, {0, 2, 3, true}, {0, 1, 1, false}, {2, 0, 0, true}, {2, 2, 3, true}};

TEST(LineageGraph, EqualsTheEngineOnRandomPlanes) {
  std::mt19937 rng(424242);
  for (int round = 0; round < 60; ++round) {
    const Plane p = testing::RandomPlane(rng, round < 40 ? 12 : 32, 2 + round % 5);
    for (const SweepCase& c : kSweeps) {
      Engine e;
      Sweep(e, p, c.verbosity, c.area, c.life, c.flags_read);
      EXPECT_EQ(Difference(e, GraphOf(e), c.flags_read), "")
          << "round " << round << " " << p.width << "x" << p.height << ", verbosity "
          << c.verbosity << ", area " << c.area << ", lifetime " << c.life;
    }
  }
}

TEST(LineageGraph, EqualsTheEngineOnTheCorpus) {
  for (const testing::NamedPlane& np : testing::SyntheticCorpus()) {
    for (const SweepCase& c : {kSweeps[0], kSweeps[1], kSweeps[3]}) {
      Engine e;
      Sweep(e, np.plane, c.verbosity, c.area, c.life, c.flags_read);
      EXPECT_EQ(Difference(e, GraphOf(e), c.flags_read), "") << np.name << ", verbosity " << c.verbosity;
    }
  }
  // One bundled image, cropped to keep the literal relatives' walks short.
  const Plane p = testing::Crop(testing::Sample("coins.png"), 40, 60, 96, 80);
  Engine e;
  Sweep(e, p, 0, 0, 0, true);
  EXPECT_EQ(Difference(e, GraphOf(e), true), "") << "coins crop";
}

// Every array of a graph as bytes, in one list.
std::vector<std::string> ArraysOf(const LineageGraph& g) {
  std::vector<std::string> out;
  auto add = [&](const auto& v) {
    out.emplace_back(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0]));
  };
  LineageGraph::ForEachRowArray(g, add);
  add(g.pred_begin), add(g.succ_begin), add(g.preds), add(g.succs), add(g.withdrawn);
  return out;
}

// The hand-over keeps its scratch in the nodes and gives the pools' pages back
// as it passes them: its graph is the one the engine gives, whether the
// pools go or stay, and a kept engine's next sweep starts clean.
TEST(LineageGraph, HandOverGivesTheExportedGraph) {
  std::mt19937 rng(77);
  // Noise of some 60,000 records: they span several of the chunks that go at once.
  Plane p{256, 256, std::vector<uint8_t>(256 * 256)};
  for (auto& px : p.pixels) px = static_cast<uint8_t>(rng());
  struct Keep {
    bool memory, pools;
  };
  for (const Keep k : {Keep{false, false}, Keep{true, false}, Keep{true, true}}) {
    for (const SweepCase& c : {kSweeps[0], kSweeps[1], kSweeps[2]}) {
      Engine e;
      e.keep_memory = k.memory;
      e.keep_pools = k.pools;
      Sweep(e, p, c.verbosity, c.area, c.life, c.flags_read);
      LineageGraph exported, handed;
      ExportGraph(e, &exported);
      ASSERT_GT(e.infos.Live(), size_t{3} << 14);
      HandOverGraph(e, &handed);
      const std::string where = "keep " + std::to_string(k.memory) + std::to_string(k.pools) +
                                ", verbosity " + std::to_string(c.verbosity);
      EXPECT_TRUE(ArraysOf(handed) == ArraysOf(exported)) << where;
      Sweep(e, p, c.verbosity, c.area, c.life, c.flags_read);
      ExportGraph(e, &handed);
      EXPECT_TRUE(ArraysOf(handed) == ArraysOf(exported)) << where << ", swept again";
    }
  }
}

// Discarding the pages below an id, across a block's end, leaves every record
// from that id on as it was; records handed out again come zeroed.
TEST(BlockPool, DiscardBelowKeepsTheRecordsAbove) {
  BlockPool<uint32_t> pool;
  pool.Reset(false);
  const uint32_t count = (uint32_t{5} << 20) / 2;
  for (uint32_t i = 1; i <= count; ++i) pool[pool.New()] = i;
  for (const uint32_t below : {uint32_t{5000}, uint32_t{5001}, (uint32_t{1} << 20) + 3,
                               (uint32_t{2} << 20) + 40000}) {
    pool.DiscardBelow(below);
    for (uint32_t i = below; i <= count; ++i) ASSERT_EQ(pool[i], i) << below << " " << i;
    if (kReservedIsZero) {
      EXPECT_EQ(pool[1024], 0u) << below;
    }
  }
  pool.Reset(false, true);
  for (uint32_t i = 1; i <= count; ++i) ASSERT_EQ(pool[pool.New()], 0u) << i;
}

TEST(LineageGraph, AnEmptyEngineGivesNoRows) {
  Engine e;
  LineageGraph g;
  ExportGraph(e, &g);
  EXPECT_EQ(g.Rows(), 0u);
  EXPECT_EQ(g.pred_begin.size(), 2u);
}

}  // namespace
}  // namespace toposweep

// The serial engine's node behind every tiled record: on every plane, tile
// size and thread count, the records grouped by the key FindOrigins gives
// them are the serial engine's recorded nodes, each with the same key,
// origin, dim, levels and shape; and the records at their levels, sorted by
// their place in the current list, come in the serial engine's ListKey order.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <string>
#include <tuple>

#include "engine/node_rows.h"
#include "engine/tiled/origins.h"
#include "engine/tiled_corpus.h"

namespace toposweep {
namespace {

using testing::NamedPlane;
using testing::Plane;

using testing::NodeRow;
using testing::ShowRow;
using Listed = std::pair<NodeKey, int32_t>;  // a node at a level, in list order

struct Reference {
  std::vector<NodeRow> nodes;  // sorted
  std::vector<Listed> order;  // every recorded node at every level, by ListKey
};

Reference Serial(const Plane& p) {
  Engine e;
  e.trace.verbosity = 0;
  e.trace.out = nullptr;
  ThresholdSweep(e, p.pixels.data(), p.width, p.height, 0, 0, nullptr, nullptr);
  const PlaneView view{p.pixels.data(), p.width, p.height};
  Reference ref;
  ref.nodes = testing::SerialNodeRows(e, view);
  std::vector<std::pair<uint64_t, Listed>> keyed;
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    NodeKey key;
    if (e.Node(n).info == 0) continue;
    EXPECT_TRUE(RecordedNodeKey(e, view, n, &key)) << "node " << n;
    for (int32_t level = FirstLevel(e, n); level <= LastLevel(e, n); ++level)
      keyed.push_back({ListKey(e, {n, level}), {key, level}});
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& k : keyed) ref.order.push_back(k.second);
  return ref;
}

// A nest: a component around a hole holding an island with a hole of its
// own, the island's hole filling while the hole around it stays; a second
// nest on the border; a hole that shrinks by its islands alone.
Plane Nests() {
  Plane p = testing::Uniform(16, 11, 0);
  for (int32_t r = 1; r <= 9; ++r)
    for (int32_t c = 1; c <= 9; ++c) p.at(r, c) = 200;
  for (int32_t r = 3; r <= 7; ++r)
    for (int32_t c = 3; c <= 7; ++c)
      if (r == 3 || r == 7 || c == 3 || c == 7) p.at(r, c) = 40;
  p.at(5, 5) = 90;
  p.at(2, 2) = 120;  // an island born later in the outer hole
  p.at(8, 8) = 120;
  for (int32_t r = 2; r <= 8; ++r)
    for (int32_t c = 11; c <= 15; ++c) p.at(r, c) = 230;
  p.at(5, 15) = 0;
  p.at(5, 13) = 70;
  return p;
}

const std::vector<NamedPlane>& Planes() {
  static const std::vector<NamedPlane> planes = [] {
    std::vector<NamedPlane> out = testing::SyntheticCorpus();
    out.push_back({"nests 16x11", Nests()});
    out.push_back({"ring 7x7", testing::Ring()});
    out.push_back({"one pixel", testing::Uniform(1, 1, 42)});
    for (const char* file : testing::kSampleFiles) out.push_back({file, testing::Sample(file)});
    return out;
  }();
  return planes;
}

const NamedPlane& PlaneNamed(const std::string& name) {
  for (const NamedPlane& p : Planes())
    if (p.name == name) return p;
  throw std::runtime_error("no plane " + name);
}

const Reference& SerialOf(const std::string& name) {
  static std::map<std::string, Reference> cache;
  auto it = cache.find(name);
  if (it == cache.end()) it = cache.emplace(name, Serial(PlaneNamed(name).plane)).first;
  return it->second;
}

using Case = std::tuple<std::string, int32_t, int32_t>;  // plane, tile size, threads

class TiledOrigins : public ::testing::TestWithParam<Case> {};

TEST_P(TiledOrigins, RecordsAreTheSerialNodes) {
  const auto& [name, tile, threads] = GetParam();
  const Plane& p = PlaneNamed(name).plane;
  ASSERT_GT(p.pixels.size(), 0u);
  const Reference& ref = SerialOf(name);
  tiled::TiledEngine e;
  ASSERT_TRUE(tiled::AnalyzeTiled(e, p.pixels.data(), p.width, p.height, tile, threads));
  tiled::RecordNodes nodes[2];
  tiled::OriginScratch scratch;
  tiled::FindOrigins(e, threads, nodes[0], nodes[1], scratch);
  const tiled::Records* records[2] = {&e.dark_records, &e.light_records};

  // The records of one node put together, one after the other in levels,
  // of one origin and shape: the serial engine's recorded nodes.
  const tiled::RecordNodes* node_arrays[2] = {&nodes[0], &nodes[1]};
  std::string fault;
  const std::vector<NodeRow> joined = testing::TiledNodeRows(records, node_arrays, &fault);
  ASSERT_TRUE(fault.empty()) << fault;
  if (joined != ref.nodes) {
    std::vector<NodeRow> missing, extra;
    std::set_difference(ref.nodes.begin(), ref.nodes.end(), joined.begin(), joined.end(),
                        std::back_inserter(missing));
    std::set_difference(joined.begin(), joined.end(), ref.nodes.begin(), ref.nodes.end(),
                        std::back_inserter(extra));
    FAIL() << ref.nodes.size() << " serial nodes, " << joined.size() << " tiled; "
           << missing.size() << " missing, first "
           << (missing.empty() ? std::string("-") : ShowRow(missing[0])) << "; " << extra.size()
           << " extra, first " << (extra.empty() ? std::string("-") : ShowRow(extra[0]));
  }

  // Every record at each of its levels (and a node made at level 1 at
  // level 0 too), sorted by its place in the current list.
  std::vector<std::pair<tiled::ListPlace, Listed>> placed;
  for (int tree = 0; tree < 2; ++tree) {
    const tiled::Records& r = *records[tree];
    for (size_t i = 0; i < r.Size(); ++i)
      for (int32_t level = r.lo[i] == 1 ? 0 : r.lo[i]; level <= r.hi[i]; ++level)
        placed.push_back({nodes[tree].PlaceAt(i, level), {nodes[tree].Key(i), level}});
  }
  std::vector<Listed> order;
  std::sort(placed.begin(), placed.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& pl : placed) order.push_back(pl.second);
  ASSERT_EQ(order.size(), ref.order.size());
  for (size_t k = 0; k < order.size(); ++k)
    ASSERT_EQ(order[k], ref.order[k]) << "list place " << k << ": level " << order[k].second
                                      << " cell " << order[k].first.cell.index << " side "
                                      << order[k].first.side << " where the serial engine has cell "
                                      << ref.order[k].first.cell.index << " side "
                                      << ref.order[k].first.side << " at level "
                                      << ref.order[k].second;
}

// Records and their nodes on planes small enough to follow by hand, each
// record as (tree, first and last level, made level, cell, side): a node is
// made for the last side of the highest-rank cell of its level on its cycle,
// and a record no cell touched goes on as the node of the one before.
TEST(TiledOrigins, FollowTheLastCellOnTheCycle) {
  using Expected = std::array<int64_t, 6>;
  Plane dot = testing::Uniform(3, 3, 9);
  dot.at(1, 1) = 0;
  Plane ring = testing::Uniform(3, 3, 0);
  ring.at(1, 1) = 1;
  // A frame of 0 around 9s with an island of 5 at the centre.
  Plane frame = testing::Uniform(5, 5, 0);
  for (int32_t r = 1; r <= 3; ++r)
    for (int32_t c = 1; c <= 3; ++c) frame.at(r, c) = r == 2 && c == 2 ? 5 : 9;
  const std::vector<std::pair<Plane, std::vector<Expected>>> cases = {
      // The dot's node is made for its top side; at level 10 the whole
      // plane's, for the right side of the last pixel.
      {dot, {{0, 1, 9, 1, 4, 3}, {0, 10, 256, 10, 8, 2}}},
      // Filling the ring's hole leaves its outer cycle as it was.
      {ring, {{0, 1, 1, 1, 8, 2}, {0, 2, 256, 1, 8, 2}, {1, 1, 1, 1, 7, 3}}},
      // The island leaves the frame's hole its node, and the plane filled
      // at level 10 keeps the frame's outer cycle and its node.
      {frame,
       {{0, 1, 9, 1, 24, 2}, {0, 6, 9, 6, 12, 3}, {0, 10, 256, 1, 24, 2}, {1, 1, 5, 1, 23, 3},
        {1, 6, 9, 1, 23, 3}}},
  };
  for (const auto& [plane, want] : cases) {
    for (int32_t tile : {1, 2, 64}) {
      tiled::TiledEngine e;
      ASSERT_TRUE(tiled::AnalyzeTiled(e, plane.pixels.data(), plane.width, plane.height, tile, 2));
      tiled::RecordNodes nodes[2];
      tiled::OriginScratch scratch;
      tiled::FindOrigins(e, 2, nodes[0], nodes[1], scratch);
      std::vector<Expected> got;
      const tiled::Records* records[2] = {&e.dark_records, &e.light_records};
      for (int tree = 0; tree < 2; ++tree)
        for (size_t i = 0; i < records[tree]->Size(); ++i) {
          const NodeKey key = nodes[tree].Key(i);
          got.push_back({tree, records[tree]->lo[i], records[tree]->hi[i], key.made_level,
                         static_cast<int64_t>(key.cell.index), key.side});
        }
      std::sort(got.begin(), got.end());
      EXPECT_EQ(got, want) << plane.width << "x" << plane.height << " on tiles of " << tile;
    }
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = std::get<0>(info.param);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name + "_tile" + std::to_string(std::get<1>(info.param)) + "_threads" +
         std::to_string(std::get<2>(info.param));
}

// The small planes at every tile size (1 makes every pixel a tile; most do
// not divide the plane), on 1, 2 and 4 threads.
INSTANTIATE_TEST_SUITE_P(Synthetic, TiledOrigins,
                         ::testing::Combine(::testing::Values("noise 64x64", "smooth 96x96",
                                                              "binary 57x40", "few levels 70x48",
                                                              "one row 61x1", "one column 1x53",
                                                              "nests 16x11", "ring 7x7",
                                                              "one pixel"),
                                            ::testing::Values(1, 2, 3, 7, 16, 64, 256),
                                            ::testing::Values(1, 2, 4)),
                         CaseName);
// The bundled images whole, on a few tile sizes (0 the default).
INSTANTIATE_TEST_SUITE_P(Bundled, TiledOrigins,
                         ::testing::Combine(::testing::Values("cell.png", "coins.png",
                                                              "hubble_deep_field.jpg"),
                                            ::testing::Values(7, 64, 0), ::testing::Values(1, 4)),
                         CaseName);

}  // namespace
}  // namespace toposweep

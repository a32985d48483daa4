// The tiled engine against the serial one on small planes with random tile
// sizes and thread counts: the Betti curves equal, and at every level the
// serial sweep's records and the tiled shapes the same multiset of (dim,
// area, moments, length, corners); the records with the nodes FindOrigins
// gives them are the serial engine's recorded nodes, key, origin, levels and
// shape; and with its third and fourth parameters as min_area and
// min_lifetime, both counts equal, and at every level the serial nodes and
// the tiled records the same multiset of (dim, shape, birth, flag,
// small-area mark). The inputs are those of fuzz_analysis: its first
// parameter picks the tile size, its second the threads. The links join
// each record to records that end (component) or begin (hole) next to its
// first or last level, births are no later than the first level, and none
// of it depends on the threads.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/engine/node_rows.h"
#include "analysis_target.h"
#include "engine/tiled/links.h"
#include "engine/tiled/origins.h"
#include "engine/tiled/significance.h"
#include "engine/tiled/tiled.h"

namespace {

using Shape = std::array<int64_t, 6>;
using ShapesByLevel = std::vector<std::vector<Shape>>;

ShapesByLevel SerialShapes(const toposweep::Engine& e) {
  ShapesByLevel out(257);
  for (toposweep::NodeId n = 1; n <= e.pool.Count(); ++n) {
    if (e.Node(n).info == 0) continue;
    for (int32_t level = std::max(1, FirstLevel(e, n)); level <= LastLevel(e, n); ++level) {
      const toposweep::NodeView v = ViewLevel(e, {n, level});
      out[static_cast<size_t>(level)].push_back(
          {v.dim, v.area, v.moment_x, v.moment_y, v.length, v.corners});
    }
  }
  for (auto& s : out) std::sort(s.begin(), s.end());
  return out;
}

ShapesByLevel TiledShapes(const toposweep::tiled::TiledEngine& e) {
  ShapesByLevel out(257);
  const toposweep::tiled::Records* trees[2] = {&e.dark_records, &e.light_records};
  for (int dim = 0; dim < 2; ++dim)
    for (size_t i = 0; i < trees[dim]->Size(); ++i) {
      const toposweep::tiled::Measure& m = trees[dim]->shape[i];
      for (int32_t level = trees[dim]->lo[i]; level <= trees[dim]->hi[i]; ++level)
        out[static_cast<size_t>(level)].push_back(
            {dim, m.area, m.moment_x, m.moment_y, m.length, m.corners});
    }
  for (auto& s : out) std::sort(s.begin(), s.end());
  return out;
}

using Entry = std::array<int64_t, 9>;  // the shape's six, birth, flag, small area
using EntriesByLevel = std::vector<std::vector<Entry>>;

EntriesByLevel SerialEntries(const toposweep::Engine& e) {
  EntriesByLevel out(257);
  for (toposweep::NodeId n = 1; n <= e.pool.Count(); ++n) {
    if (e.Node(n).info == 0) continue;
    const bool small = HasMark(e, n, toposweep::kSmallArea);
    for (int32_t level = std::max(1, FirstLevel(e, n)); level <= LastLevel(e, n); ++level) {
      const toposweep::NodeView v = ViewLevel(e, {n, level});
      out[static_cast<size_t>(level)].push_back({v.dim, v.area, v.moment_x, v.moment_y, v.length,
                                                 v.corners, v.birth_level,
                                                 FlagAt(e, {n, level}), small});
    }
  }
  for (auto& s : out) std::sort(s.begin(), s.end());
  return out;
}

EntriesByLevel TiledEntries(const toposweep::tiled::TiledEngine& e,
                            const toposweep::tiled::Significance& s) {
  EntriesByLevel out(257);
  const toposweep::tiled::Records* trees[2] = {&e.dark_records, &e.light_records};
  for (int dim = 0; dim < 2; ++dim)
    for (size_t i = 0; i < trees[dim]->Size(); ++i) {
      const toposweep::tiled::Measure& m = trees[dim]->shape[i];
      for (int32_t level = trees[dim]->lo[i]; level <= trees[dim]->hi[i]; ++level)
        out[static_cast<size_t>(level)].push_back(
            {dim, m.area, m.moment_x, m.moment_y, m.length, m.corners, s.birth[dim][i],
             toposweep::tiled::FlagAt(s, dim, i, level), s.small_area[dim][i]});
    }
  for (auto& v : out) std::sort(v.begin(), v.end());
  return out;
}

// Whether every link of `links` (per record of `from`) names a record of
// `from` whose life ends the level before (forward: begins the level after).
bool NextToEachOther(const toposweep::tiled::RecordLinks& links,
                     const toposweep::tiled::Records& from, bool forward) {
  for (size_t i = 0; i + 1 < links.start.size(); ++i)
    for (uint64_t k = links.start[i]; k < links.start[i + 1]; ++k) {
      const uint64_t j = links.to[k];
      if (j >= from.Size() || links.paths[k] != 1) return false;
      if (forward ? from.lo[j] != from.hi[i] + 1 : from.hi[j] + 1 != from.lo[i]) return false;
    }
  return links.start.size() == from.Size() + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using toposweep::fuzz::Require;
  const toposweep::fuzz::AnalysisInput in = toposweep::fuzz::ReadAnalysisInput(data, size);
  if (in.width == 0 || in.height == 0) return 0;
  const int32_t tile = 1 + static_cast<int32_t>(static_cast<uint32_t>(in.params[0]) % 48);
  const int32_t threads = 1 + static_cast<int32_t>(static_cast<uint32_t>(in.params[1]) % 4);
  toposweep::Engine serial;
  std::string trace;
  toposweep::fuzz::Quiet(serial, &trace);
  int32_t betti[512], comps = 0, holes = 0;
  const int32_t min_area = in.params[2], min_lifetime = in.params[3];
  toposweep::ThresholdSweep(serial, in.plane.data(), in.width, in.height, min_area, min_lifetime,
                            &comps, &holes, betti);
  static toposweep::tiled::TiledEngine tiled;  // reused, as an analyser would
  Require(toposweep::tiled::AnalyzeTiled(tiled, in.plane.data(), in.width, in.height, tile,
                                         threads),
          "the tiled engine takes every tile size from 1 up");
  Require(std::equal(betti, betti + 512, tiled.betti.begin()),
          "tiled and serial Betti curves are equal");
  Require(SerialShapes(serial) == TiledShapes(tiled),
          "every level's tiled shapes are the serial records");
  static toposweep::tiled::RecordLineage lineage, one_thread;
  Require(toposweep::tiled::LinkRecords(tiled, threads, &lineage) &&
              toposweep::tiled::LinkRecords(tiled, 1, &one_thread),
          "an analysed engine is linked");
  Require(lineage.predecessors.to == one_thread.predecessors.to &&
              lineage.successors.to == one_thread.successors.to &&
              lineage.birth == one_thread.birth,
          "the links do not depend on the threads");
  Require(NextToEachOther(lineage.predecessors, tiled.dark_records, false) &&
              NextToEachOther(lineage.successors, tiled.light_records, true),
          "links join records next to each other's levels");
  for (size_t i = 0; i < tiled.dark_records.Size(); ++i)
    Require(lineage.birth[i] >= 1 && lineage.birth[i] <= tiled.dark_records.lo[i],
            "a component is born by its first level");
  static toposweep::tiled::RecordNodes nodes[2];
  static toposweep::tiled::OriginScratch scratch;
  toposweep::tiled::FindOrigins(tiled, threads, nodes[0], nodes[1], scratch);
  const toposweep::tiled::Records* records[2] = {&tiled.dark_records, &tiled.light_records};
  const toposweep::tiled::RecordNodes* node_arrays[2] = {&nodes[0], &nodes[1]};
  std::string fault;
  const auto rows = toposweep::testing::TiledNodeRows(records, node_arrays, &fault);
  Require(fault.empty(), "the records of one node follow each other with one origin and shape");
  Require(rows == toposweep::testing::SerialNodeRows(
                      serial, {in.plane.data(), in.width, in.height}),
          "the tiled records' nodes are the serial recorded nodes");
  static toposweep::tiled::Significance significance;
  toposweep::tiled::FindSignificance(tiled, lineage, min_area, min_lifetime, true, threads,
                                     significance);
  Require(significance.holes == holes, "tiled and serial hole counts are equal");
  Require(significance.components == comps, "tiled and serial component counts are equal");
  Require(SerialEntries(serial) == TiledEntries(tiled, significance),
          "every level's tiled births and flags are the serial nodes'");
  return 0;
}

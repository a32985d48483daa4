// The lineage replay against the serial engine on small planes (the inputs
// of fuzz_analysis, whose parameters it ignores), by one table that grows
// from input to input, starting from a few synthetic planes. Each input is
// replayed from the rank trees alone, the table learning the signatures it
// lacks from windows around the cells that need them, and every node
// compared with the serial sweep's (made level, dim, links, record, and for
// a recorded node origin, mark and listing); the canonical keys of the
// recorded nodes must rise with their ids. Then all the input's cells are
// learned: a cell seen with the signature of an earlier one but other
// operations, or whose corner edges do not lead to one node per cycle
// label, is a finding.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis_input.h"
#include "engine/tiled/key.h"
#include "engine/tiled/lineage.h"

namespace {

using namespace toposweep;

[[noreturn]] void Fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "lineage_fuzz: %s %s\n", what, detail.c_str());
  std::abort();
}

CellTable& Table() {
  static CellTable table = [] {
    LearnStats stats;
    return GenerateCellTable(11, 300, &stats);
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::AnalysisInput in = fuzz::ReadAnalysisInput(data, size);
  if (in.width == 0 || in.height == 0) return 0;
  const PlaneView plane{in.plane.data(), in.width, in.height};
  Engine e;
  ThresholdSweep(e, in.plane.data(), in.width, in.height, 0, 0, nullptr, nullptr);
  std::vector<LineageNode> nodes;
  ReplayStats stats;
  if (!ReplayLearning(plane, &Table(), &nodes, &stats)) Fail("replay stopped:", stats.first_problem);
  if (nodes.size() - 1 != e.pool.Count()) Fail("node counts differ", "");
  bool have_before = false;
  NodeKey before;
  for (NodeId n = 1; n <= e.pool.Count(); ++n) {
    const CycleNode& s = e.Node(n);
    const LineageNode& r = nodes[n];
    const bool kept = s.info != 0;
    if (r.made_level != MadeLevel(e, n) || r.dim != s.dim || r.pred_a != s.pred_a ||
        r.pred_b != s.pred_b || r.succ_a != s.succ_a || r.succ_b != s.succ_b || r.kept != kept)
      Fail("node differs:", std::to_string(n));
    if (!kept) continue;
    if (r.listed != HasMark(e, n, kListed) || r.absorbed != HasMark(e, n, kAbsorbed) ||
        !(r.origin == Origin(e.Info(n))))
      Fail("recorded node differs:", std::to_string(n));
    NodeKey key;
    if (!RecordedNodeKey(e, plane, n, &key)) Fail("recorded node without a key:", std::to_string(n));
    if (have_before && !(before < key)) Fail("key out of id order at node", std::to_string(n));
    before = key;
    have_before = true;
  }
  LearnStats learned;
  LearnCells(plane, &Table(), &learned);
  if (learned.conflicts != 0) Fail("signature with two outcomes:", learned.first_conflict);
  if (learned.inconsistent != 0 || learned.foreign != 0)
    Fail("cell not told by its picture:", learned.first_inconsistent);
  return 0;
}

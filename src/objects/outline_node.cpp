#include "objects/outline_node.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace toposweep {
namespace {

// Most rows a step looks through: rows at level 0 lie between two levels'
// rows only where a run made at level 1 is met at its first level.
constexpr size_t kStepLimit = size_t{1} << 20;

// The rows at a level of n's dim met first from n in one direction, looking
// through level 0: the previous or next level's rows that n came out of or
// went into. Into *found, each once, in row order (the callers weigh them by
// area and place, never by order).
void NextRecords(const LineageGraph& g, const GraphAt& n, bool forward,
                 std::vector<GraphAt>* queue, std::vector<GraphAt>* found) {
  const int8_t dim = g.dim[n.row];
  queue->assign(1, n);
  found->clear();
  for (size_t head = 0; head < queue->size() && queue->size() < kStepLimit; ++head) {
    const GraphAt at = (*queue)[head];  // a copy: the visit grows the queue
    ForEachRelative(g, at, forward, [&](const GraphAt& r) {
      if (g.dim[r.row] != dim) return;
      // A row that never lived through a level end is not of the lineage.
      (r.level == 0 ? queue : found)->push_back(r);
    });
  }
  std::sort(found->begin(), found->end());
  found->erase(std::unique(found->begin(), found->end()), found->end());
}

uint64_t Magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// |area| of a row at a level.
uint64_t AreaOf(const LineageGraph& g, const GraphAt& n) {
  return Magnitude(g.area[n.row]);
}

}  // namespace

void LineageWalk::Reset(const GraphAt& member) {
  dim_ = g_.dim[member.row];
  birth_ = g_.birth_level[member.row];
  peak_ = PeakAt(g_, member);
}

GraphAt LineageWalk::Step(const GraphAt& n, bool forward) {
  // Within a run the one next node is the run's own next level, of the
  // same record, which the object goes on into as into a node it came out
  // of alone (level 0 aside, which the links look through).
  const int32_t to = forward ? n.level + 1 : n.level - 1;
  if (n.level >= 1 && to >= 1 && to >= FirstLevel(g_, n.row) && to <= LastLevel(g_, n.row)) {
    const GraphAt r{n.row, to};
    return Own(r) ? r : GraphAt{};
  }
  NextRecords(g_, n, forward, &queue_, &next_);
  GraphAt best{};
  uint64_t best_area = 0;
  ListPlace best_key{};
  // Stepping towards where the object appears, n is the grown node for
  // every candidate: its test is made once.
  const bool grown_is_n = forward != (dim_ == 0);
  int32_t n_continues = -1;
  for (const GraphAt& r : next_) {
    if (!Own(r)) continue;
    if (grown_is_n && n_continues < 0) n_continues = Continues(n) ? 1 : 0;
    if (grown_is_n ? n_continues == 0 : !Continues(r)) continue;
    const uint64_t area = AreaOf(g_, r);
    const ListPlace key = ListPlaceOf(g_, r);
    if (best.row == 0 || area > best_area || (area == best_area && key < best_key)) {
      best = r;
      best_area = area;
      best_key = key;
    }
  }
  return best;
}

// Dark objects keep their birth level along their own lineage, light ones
// their peak level.
bool LineageWalk::Own(const GraphAt& r) const {
  return dim_ == 0 ? g_.birth_level[r.row] == birth_ : PeakAt(g_, r) == peak_;
}

// Whether the object goes on into `grown`, the node of the level after in
// the order the object grows: when what joined it at that level, besides
// the nodes it came out of, is no larger than they are together. Where more
// joins it, it has merged into a larger one (a flooding background).
bool LineageWalk::Continues(const GraphAt& grown) {
  NextRecords(g_, grown, dim_ != 0, &queue_, &parts_);
  uint64_t parts = 0;
  for (const GraphAt& p : parts_) parts += AreaOf(g_, p);
  return AreaOf(g_, grown) <= 2 * parts;
}

GraphAt PlaceOnLineage(const LineageGraph& g, const std::vector<GraphAt>& lineage, int32_t appears,
                       OutlineAt at, int32_t stability_delta) {
  const GraphAt oldest = lineage.front(), newest = lineage.back();
  const bool dark = g.dim[oldest.row] == 0;
  if (at == OutlineAt::kStart) return dark ? oldest : newest;
  if (at == OutlineAt::kEnd) return dark ? newest : oldest;
  const int32_t ends = dark ? newest.level : oldest.level;
  const int32_t half = (appears + ends) / 2;
  if (at == OutlineAt::kStable && stability_delta >= 1) {
    const auto d = static_cast<size_t>(stability_delta);
    // The area at every level from the oldest to the newest.
    std::vector<uint64_t> area(static_cast<size_t>(newest.level - oldest.level + 1), 0);
    std::vector<size_t> index(area.size(), 0);
    for (size_t i = 0, k = 0; k < area.size(); ++k) {
      while (i + 1 < lineage.size() &&
             lineage[i + 1].level - oldest.level <= static_cast<int32_t>(k))
        ++i;
      area[k] = AreaOf(g, lineage[i]);
      index[k] = i;
    }
    // Between the half level and the end: nearer where it appears, a small
    // bright or dark speck can keep its few pixels over many levels.
    const auto h =
        static_cast<size_t>(std::clamp(half - oldest.level, 0, int32_t(area.size()) - 1));
    const size_t from = std::max(d, dark ? h : 0), to = dark ? area.size() : h + 1;
    size_t best = area.size();
    double best_q = 0;
    for (size_t k = from; k < to && k + d < area.size(); ++k) {
      const uint64_t hi = area[k + d], lo = area[k - d];
      const double change = static_cast<double>(hi > lo ? hi - lo : lo - hi);
      const double q = area[k] == 0 ? change : change / static_cast<double>(area[k]);
      if (best == area.size() || q < best_q) best = k, best_q = q;
    }
    if (best != area.size()) return lineage[index[best]];
  }
  GraphAt best = oldest;
  for (const GraphAt& n : lineage) {
    if (std::abs(n.level - half) < std::abs(best.level - half)) best = n;
  }
  return best;
}

GraphAt OutlineNode(const LineageGraph& g, const GraphAt& selected, OutlineAt at,
                    int32_t stability_delta) {
  if (at == OutlineAt::kStart || selected.row == 0) return selected;
  if (!IsDeterminedDim(g.dim[selected.row])) return selected;
  LineageWalk walk(g);
  walk.Reset(selected);
  std::vector<GraphAt> lineage;
  for (GraphAt n = selected; (n = walk.Step(n, false)).row != 0;) lineage.push_back(n);
  std::reverse(lineage.begin(), lineage.end());
  lineage.push_back(selected);
  for (GraphAt n = selected; (n = walk.Step(n, true)).row != 0;) lineage.push_back(n);
  return PlaceOnLineage(g, lineage, walk.appears(), at, stability_delta);
}

}  // namespace toposweep

#include "objects/outline_node.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace toposweep {
namespace {

// Most nodes a step looks through: retired nodes lie between two levels'
// nodes only for the cells of one level that touched the cycle.
constexpr size_t kStepLimit = size_t{1} << 20;

// The nodes at a level of n's dim met first from n in one direction, through
// retired nodes of that dim: the previous or next level's nodes that n came
// out of or went into. Into *found, each once, in id order (the callers
// weigh them by area and key, never by order).
void NextRecords(const Engine& e, const LevelNode& n, bool forward, std::vector<LevelNode>* queue,
                 std::vector<LevelNode>* found) {
  const int8_t dim = e.pool[n.node].dim;
  queue->assign(1, n);
  found->clear();
  // The nodes taken are dropped from the queue's front now and then, so that
  // it holds what is still to be looked at; `dropped` keeps the count that
  // the step limit bounds.
  constexpr size_t kCompactAt = 4096;
  size_t dropped = 0;
  for (size_t head = 0; head < queue->size() && dropped + queue->size() < kStepLimit; ++head) {
    if (head >= kCompactAt && 2 * head >= queue->size()) {
      queue->erase(queue->begin(), queue->begin() + static_cast<std::ptrdiff_t>(head));
      dropped += head;
      head = 0;
    }
    const LevelNode at = (*queue)[head];
    const LevelNode links[2] = {forward ? SuccA(e, at) : PredA(e, at),
                                forward ? SuccB(e, at) : PredB(e, at)};
    for (const LevelNode& r : links) {
      if (r.node == 0 || e.pool[r.node].dim != dim) continue;
      // A node that never lived through a level end is not of the lineage.
      if (e.pool[r.node].info == 0 || r.level == 0) {
        queue->push_back(r);
      } else {
        found->push_back(r);
      }
    }
  }
  std::sort(found->begin(), found->end());
  found->erase(std::unique(found->begin(), found->end()), found->end());
}

uint64_t Magnitude(int64_t v) {
  return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// |area| of a node at a level.
uint64_t AreaOf(const Engine& e, const LevelNode& n) {
  return Magnitude(e.infos[e.pool[n.node].info].area);
}

}  // namespace

void LineageWalk::Reset(const LevelNode& member) {
  dim_ = e_.pool[member.node].dim;
  birth_ = e_.infos[e_.pool[member.node].info].birth_level;
  peak_ = PeakAt(e_, member);
}

LevelNode LineageWalk::Step(const LevelNode& n, bool forward) {
  // Within a run the one next node is the run's own next level, of the
  // same record, which the object goes on into as into a node it came out
  // of alone (level 0 aside, which the links look through).
  const int32_t to = forward ? n.level + 1 : n.level - 1;
  if (n.level >= 1 && to >= 1 && to >= FirstLevel(e_, n.node) && to <= LastLevel(e_, n.node)) {
    const LevelNode r{n.node, to};
    return Own(r) ? r : LevelNode{};
  }
  NextRecords(e_, n, forward, &queue_, &next_);
  LevelNode best{};
  uint64_t best_area = 0, best_key = 0;
  // Stepping towards where the object appears, n is the grown node for
  // every candidate: its test is made once.
  const bool grown_is_n = forward != (dim_ == 0);
  int32_t n_continues = -1;
  for (const LevelNode& r : next_) {
    if (!Own(r)) continue;
    if (grown_is_n && n_continues < 0) n_continues = Continues(n) ? 1 : 0;
    if (grown_is_n ? n_continues == 0 : !Continues(r)) continue;
    const uint64_t area = AreaOf(e_, r);
    const uint64_t key = ListKey(e_, r);
    if (best.node == 0 || area > best_area || (area == best_area && key < best_key)) {
      best = r;
      best_area = area;
      best_key = key;
    }
  }
  return best;
}

// Dark objects keep their birth level along their own lineage, light ones
// their peak level.
bool LineageWalk::Own(const LevelNode& r) const {
  return dim_ == 0 ? e_.infos[e_.pool[r.node].info].birth_level == birth_ : PeakAt(e_, r) == peak_;
}

// Whether the object goes on into `grown`, the node of the level after in
// the order the object grows: when what joined it at that level, besides
// the nodes it came out of, is no larger than they are together. Where more
// joins it, it has merged into a larger one (a flooding background).
bool LineageWalk::Continues(const LevelNode& grown) {
  NextRecords(e_, grown, dim_ != 0, &queue_, &parts_);
  uint64_t parts = 0;
  for (const LevelNode& p : parts_) parts += AreaOf(e_, p);
  return AreaOf(e_, grown) <= 2 * parts;
}

LevelNode PlaceOnLineage(const Engine& e, const std::vector<LevelNode>& lineage, int32_t appears,
                         OutlineAt at, int32_t stability_delta) {
  const LevelNode oldest = lineage.front(), newest = lineage.back();
  const bool dark = e.pool[oldest.node].dim == 0;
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
      area[k] = AreaOf(e, lineage[i]);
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
  LevelNode best = oldest;
  for (const LevelNode& n : lineage) {
    if (std::abs(n.level - half) < std::abs(best.level - half)) best = n;
  }
  return best;
}

LevelNode OutlineNode(const Engine& e, const LevelNode& selected, OutlineAt at,
                      int32_t stability_delta) {
  if (at == OutlineAt::kStart || selected.node == 0 || e.pool[selected.node].info == 0)
    return selected;
  const int32_t dim = e.pool[selected.node].dim;
  if (dim != 0 && dim != 1) return selected;
  LineageWalk walk(e);
  walk.Reset(selected);
  std::vector<LevelNode> lineage;
  for (LevelNode n = selected; (n = walk.Step(n, false)).node != 0;) lineage.push_back(n);
  std::reverse(lineage.begin(), lineage.end());
  lineage.push_back(selected);
  for (LevelNode n = selected; (n = walk.Step(n, true)).node != 0;) lineage.push_back(n);
  return PlaceOnLineage(e, lineage, walk.appears(), at, stability_delta);
}

}  // namespace toposweep

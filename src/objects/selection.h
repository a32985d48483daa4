// Object selection: one node per significant lineage, by the area, lifetime,
// roundness and volume filters.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/engine.h"

namespace toposweep {

// Filter values (0 or less switches a test off) and the list to fill.
struct SelectionContext {
  int32_t min_area = 0;
  int32_t min_lifetime = 0;
  int32_t roundness_limit = 0;
  int32_t min_volume = 0;
  std::vector<NodeId>* objects = nullptr;
  // When given, the verdict of the filters (1 or 0) on every node of the
  // current list, by node id (FilterVerdict, found beforehand): the walk takes
  // it instead of filtering these nodes itself.
  const std::vector<uint8_t>* verdicts = nullptr;
};

// True when at least one filter value is greater than 0.
bool FiltersActive(const SelectionContext& ctx);

// Roundness percentage of a cycle: 100 |4 pi' area| / P^2 with the perimeter
// estimate P = length - 0.2929 corners and pi' = 3.1417, rounded half to
// even. Empty when P is 0 or the value is not a finite 32-bit integer.
std::optional<int32_t> RoundnessPercent(int32_t length, int32_t corners, int64_t area);

// The object filter's verdict on a node that has a CycleInfo: true when it
// passes every active test. Reads the engine only.
bool FilterVerdict(const Engine& e, NodeId node, const SelectionContext& ctx);

// Runs the object filter on a node and stores the verdict (1 or 0) in its
// significant flag. Does nothing for a node without a CycleInfo.
void FilterCycleNode(Engine& e, NodeId node, const SelectionContext& ctx);

// Empties ctx.objects and appends, in current-list order, every significant
// component node without a significant component predecessor and every
// significant hole node without a significant hole successor: a breadth-first
// search over relatives of the node's dim, looking through relatives without
// a CycleInfo and ending a branch at one with a CycleInfo (filtered first when
// the filters are active). The walk stops
// before the first node after the head whose last_level is below min_lifetime.
void SelectObjects(Engine& e, SelectionContext& ctx);

}  // namespace toposweep

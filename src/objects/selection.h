// Object selection: one node at a level per significant lineage, by the
// area, lifetime, roundness and volume filters.
#pragma once

#include <algorithm>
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
  std::vector<LevelNode>* objects = nullptr;
};

// True when at least one filter value is greater than 0.
bool FiltersActive(const SelectionContext& ctx);

// Roundness percentage of a cycle: 100 |4 pi' area| / P^2 with the perimeter
// estimate P = length - 0.2929 corners and pi' = 3.1417, rounded half to
// even. Empty when P is 0 or the value is not a finite 32-bit integer.
std::optional<int32_t> RoundnessPercent(int32_t length, int32_t corners, int64_t area);

// The object filter's verdict on a node with a record at one of its levels:
// true when it passes every active test. Reads the engine only.
bool FilterVerdict(const Engine& e, const LevelNode& at, const SelectionContext& ctx);

// A selected object and its place in the current list (ListKey).
struct KeyedObject {
  uint64_t key;
  LevelNode at;
};

// The key of the current list's head, its newest node at a level, which the
// selection looks at whatever its level: 0 for an empty list, and when
// ctx.min_lifetime is 0 or less, as every level is looked at then.
uint64_t CurrentListHeadKey(const Engine& e, const SelectionContext& ctx);

// Appends to *out the objects among the nodes with ids in [first, last), in
// no particular order: every significant component level without a
// significant component predecessor and every significant hole level
// without a significant hole successor, found by a breadth-first search over
// relatives of its dim that looks through nodes without a record and ends a
// branch at a node with one. Significant: passing the filters when they are
// active, else the flag of the sweep. Levels below min_lifetime are passed
// over, except the list's head (head_key). Reads the engine only, so ranges
// may be searched side by side.
void SelectInRange(const Engine& e, const SelectionContext& ctx, uint64_t head_key, NodeId first,
                   NodeId last, std::vector<KeyedObject>* out);

// Puts objects in current-list order, head first, into ctx.objects.
void ListInOrder(std::vector<KeyedObject>& found, const SelectionContext& ctx);

// The selection stage: SelectInRange side by side on `threads` threads over
// ranges of node ids (each reads the engine and fills its own list), then
// ListInOrder: empties ctx.objects and fills it with the objects in
// current-list order, the same on any number of threads. Does nothing when
// ctx.objects is null.
void SelectObjects(const Engine& e, SelectionContext& ctx, unsigned threads = 1);

// Node ids [1, ids) cut into ranges searched side by side: one range on one
// thread, ranges of 2^16 ids otherwise.
struct IdRanges {
  NodeId ids;
  size_t count;
  NodeId First(size_t r) const { return count == 1 ? 1 : static_cast<NodeId>(r * kSize); }
  NodeId Last(size_t r) const {
    return count == 1 ? ids : static_cast<NodeId>(std::min<size_t>(ids, (r + 1) * kSize));
  }
  static constexpr NodeId kSize = NodeId{1} << 16;
};
IdRanges IdRangesFor(const Engine& e, unsigned threads);

// Joins the objects each range found and lists them with ListInOrder.
void JoinInOrder(std::vector<std::vector<KeyedObject>>& found, const SelectionContext& ctx);

}  // namespace toposweep

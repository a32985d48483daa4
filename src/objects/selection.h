// Object selection: one node at a level per significant lineage, by the
// area, lifetime, roundness and volume filters.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/graph.h"

namespace toposweep {

// Filter values (0 or less switches a test off) and the list to fill.
struct SelectionContext {
  int32_t min_area = 0;
  int32_t min_lifetime = 0;
  int32_t roundness_limit = 0;
  int32_t min_volume = 0;
  std::vector<GraphAt>* objects = nullptr;
  // When set, filled beside objects with each one's lineage end (under the
  // lineage rules; {0, 0} otherwise).
  std::vector<GraphAt>* ends = nullptr;
};

// True when at least one filter value is greater than 0.
bool FiltersActive(const SelectionContext& ctx);

// Roundness percentage of a cycle: 100 |4 pi' area| / P^2 with the perimeter
// estimate P = length - 0.2929 corners and pi' = 3.1417, rounded half to
// even. Empty when P is 0 or the value is not a finite 32-bit integer.
std::optional<int32_t> RoundnessPercent(int32_t length, int32_t corners, int64_t area);

// What the lifetime filter tests of a row of dim 0 or 1 at one of its
// levels: from its birth to that level (dark), from that level to its peak
// (light), in 32-bit arithmetic that wraps.
int32_t LifetimeAt(const LineageGraph& g, const GraphAt& at);

// The object filter's verdict on a row at one of its levels: true when it
// passes every active test. Reads the graph only.
bool FilterVerdict(const LineageGraph& g, const GraphAt& at, const SelectionContext& ctx);

// A selected object and its place in the current list (ListPlaceOf).
struct KeyedObject {
  ListPlace key;
  GraphAt at;
  GraphAt end{};  // where its lineage ends, under the lineage rules
};

// The place of the current list's head, its newest row at a level, which
// the selection looks at whatever its level: ListPlace{} (no row's) for an
// empty list, and when ctx.min_lifetime is 0 or less, as every level is
// looked at then.
ListPlace CurrentListHeadKey(const LineageGraph& g, const SelectionContext& ctx);

// Appends to *out the objects among the rows [first, last), in no
// particular order: every significant component level without a
// significant component predecessor and every significant hole level
// without a significant hole successor, among the relatives of its dim
// (ForEachRelative). Significant: passing the filters when they are active,
// else the flag of the sweep. Levels below min_lifetime are passed over,
// except the list's head (head_key). Reads the graph only, so ranges may be
// searched side by side.
void SelectInRange(const LineageGraph& g, const SelectionContext& ctx, const ListPlace& head_key,
                   GraphRow first, GraphRow last, std::vector<KeyedObject>* out);

// Puts objects in current-list order, head first, into ctx.objects (and
// their ends into ctx.ends when set).
void ListInOrder(std::vector<KeyedObject>& found, const SelectionContext& ctx);

// The selection stage: SelectInRange side by side on `threads` threads over
// ranges of rows (each reads the graph and fills its own list), then
// ListInOrder: empties ctx.objects and fills it with the objects in
// current-list order, the same on any number of threads. Does nothing when
// ctx.objects is null.
void SelectObjects(const LineageGraph& g, SelectionContext& ctx, unsigned threads = 1);

// Rows [1, rows) cut into ranges searched side by side: one range on one
// thread, ranges of 2^16 rows otherwise.
struct RowRanges {
  GraphRow rows;
  size_t count;
  GraphRow First(size_t r) const { return count == 1 ? 1 : static_cast<GraphRow>(r * kSize); }
  GraphRow Last(size_t r) const {
    return count == 1 ? rows : static_cast<GraphRow>(std::min<size_t>(rows, (r + 1) * kSize));
  }
  static constexpr GraphRow kSize = GraphRow{1} << 16;
};
RowRanges RowRangesFor(const LineageGraph& g, unsigned threads);

// Joins the objects each range found and lists them with ListInOrder.
void JoinInOrder(std::vector<std::vector<KeyedObject>>& found, const SelectionContext& ctx);

}  // namespace toposweep

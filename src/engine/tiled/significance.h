// Significance: the two counts the sweep returns and the flag of every
// record at every level it lives through, from the records, their shapes,
// the trees' parent links and the lineage links (links.h).
//
// A record stands for one boundary cycle of the serial engine at its levels:
// a component's outer cycle, a hole's cycle. The cycle keeps its birth level
// and its lineage's "counted" mark while it is unchanged, even where the set
// around it changes (an island taken into its component, a hole's island
// growing). So:
//  - a component goes on from its predecessors in the lineage links: the
//    components of the level before whose outer cycles merged into its own,
//    the order within the level applied (one that joins it from inside a
//    hole, even a hole closed earlier in the same level, ends there). Its
//    birth is the links' birth; it has the mark when any predecessor has it.
//    None: born now, unmarked.
//  - a hole goes on from the hole holding its first pixel at the level
//    before when its filled shape is the same (its cycle untouched);
//    otherwise it is born now, unmarked.
// A record passes the level pass's test from max(lo, birth + min_lifetime)
// on, when |area| >= min_area and the shape test passes; it is counted
// there unless it has the mark, and has it from then on.
//
// The components' births, marks and count are as exact as their links.
//
// The nesting scan, where it runs (a threshold set; a pixel entered or a
// lineage first counted at the level), withdraws a flag by this relation on
// the enclosure tree (a component's parent is the hole or unbounded region
// around it, a hole's the component around it): a flagged component whose
// nearest flagged ancestor is a component, a flagged hole whose nearest
// flagged ancestor is a hole or who has none.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/tiled/links.h"
#include "engine/tiled/tiled.h"

namespace toposweep::tiled {

// A level at which the nesting scan withdrew a record's flag. A record is
// named as in ShapeScratch: its index times two, plus 1 for the light tree.
struct Withdrawal {
  uint64_t record;
  int32_t level;
  friend auto operator<=>(const Withdrawal&, const Withdrawal&) = default;
};

constexpr int16_t kNeverFlag = INT16_MAX;

// What the significance pass leaves, per tree (0 dark, 1 light) and record,
// and its work arrays, kept from one analysis to the next.
struct Significance {
  int32_t min_area = 0, min_lifetime = 0;
  int32_t components = 0, holes = 0;  // the sweep's two counts
  std::vector<int16_t> birth[2];      // the birth level its lifetime counts from
  // The first level the level pass flags it at, kNeverFlag for none in its life.
  std::vector<int16_t> flagged_from[2];
  std::vector<uint8_t> small_area[2];  // |area| below min_area
  std::vector<Withdrawal> withdrawn;   // sorted
  // Work arrays.
  std::vector<uint8_t> ever[2];     // the lineage counted by the end of its life
  std::vector<uint64_t> previous;   // per hole: the hole holding it at the level before its first
  std::vector<uint64_t> parent[2];  // per record: its parent at the level the scan is at
  std::vector<int16_t> stamp[2];    // per record: the level climbed past at, and above whom
  std::vector<int16_t> until[2];    // and the last level that holds through
  std::vector<int16_t> next_gift;   // per component: the level of its next parent hole
  std::vector<int16_t> run_end;     // per component: the last level its successors stay flagged
  std::vector<uint64_t> run_last;   // and the successor that is then
  std::vector<int16_t> gift_after;  // per gift: the level of its child's next
  std::vector<uint64_t> flagged;    // the flagged records the scan looks at next
  std::vector<uint64_t> climb;
  // Per level: the records first flagged then, and those to look at again.
  std::vector<std::vector<uint64_t>> starting, waking;
};

// Derives the counts, births, flags and withdrawals of `e`'s records, as a
// serial sweep of the same plane with min_area and min_lifetime leaves them,
// using up to `threads` threads (0: one per core). `links` must be
// LinkRecords' result on the same analysis. With flags_read false
// (the serial engine's flags_refiltered: the objects stage reads no flag)
// the nesting scan is left out: the counts and births are the same, no
// flag is withdrawn. `e` must hold a finished AnalyzeTiled. Throws
// std::bad_alloc when memory runs out.
void FindSignificance(const TiledEngine& e, const RecordLineage& links, int32_t min_area,
                      int32_t min_lifetime, bool flags_read, int32_t threads, Significance& out);

// The flag of record `index` of `tree` at `level`, one of the levels of its
// life: flagged by the level pass and not withdrawn.
bool FlagAt(const Significance& s, int tree, uint64_t index, int32_t level);

}  // namespace toposweep::tiled

// Significance: the two counts the sweep returns and the flag of every
// record at every level it lives through, from the records, their shapes
// and the trees' parent links.
//
// A record stands for one boundary cycle of the serial engine at its levels:
// a component's outer cycle, a hole's cycle. The cycle keeps its birth level
// and its lineage's "counted" mark while it is unchanged, even where the set
// around it changes (an island taken into its component, a hole's island
// growing). So:
//  - a component's birth and mark come from the components whose outer
//    cycles merged into its own: those of the level before whose outer
//    region is the one its own outer region was part of then (a component
//    taken in from inside one of its holes ends there). None: born now.
//  - a hole goes on from the hole holding its first pixel at the level
//    before when its filled shape is the same (its cycle untouched);
//    otherwise it is born now, uncounted.
// A record passes the level pass's test from max(lo, birth + min_lifetime)
// on, when |area| >= min_area and the shape test passes.
//
// Not exact yet: a component's outer cycle ends in a hole's where, within
// one level, a ring closes around it before it joins the ring: by an
// earlier pixel of the level (the 5 x 5 plane of 10 with a gap of 50 at the
// top middle, around 200 with 50 below a centre of 5: 1 component counted
// here, 2 by the serial sweep), or by an earlier side of the very pixel that
// joins them (a ring of 10 with a gap, light till later, beside the joining
// pixel). Then its birth and mark do not go on; the rule above sees the
// level's end and lets them. Following it takes the cell operations in rank
// order, side by side. The holes (births, marks, count), the small-area
// marks and, with min_lifetime <= 0, every flag hold without it.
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
  std::vector<uint8_t> joins;       // per component: its outer cycle goes on in the next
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
// using up to `threads` threads (0: one per core). With flags_read false
// (the serial engine's flags_refiltered: the objects stage reads no flag)
// the nesting scan is left out: the counts and births are the same, no
// flag is withdrawn. `e` must hold a finished AnalyzeTiled. Throws
// std::bad_alloc when memory runs out.
void FindSignificance(const TiledEngine& e, int32_t min_area, int32_t min_lifetime, bool flags_read,
                      int32_t threads, Significance& out);

// The flag of record `index` of `tree` at `level`, one of the levels of its
// life: flagged by the level pass and not withdrawn.
bool FlagAt(const Significance& s, int tree, uint64_t index, int32_t level);

}  // namespace toposweep::tiled

// The work memory of one analysis, estimated from the gray plane before the
// sweep allocates anything, and the budget it has to fit in.
#pragma once

#include <cstdint>

#include "engine/engine.h"
#include "intake/intake.h"

namespace toposweep {

// The runs of levels through which a cycle stays unchanged: one per
// component at each level where a pixel enters it, one per hole at each
// level where a pixel leaves it. Never above the level nodes of CountCycles.
uint64_t RunCount(const uint8_t* plane, int32_t width, int32_t height);

// Both counts of one pass over the plane (UINT64_MAX each for 2^32 pixels or
// more): the runs, and b0 + b1 summed over the level ends 1..256, the number
// of nodes the literal engine's level passes make, one per live cycle per
// level. Counted by union-find over the pixels in value order (components
// through sides and corners, holes through sides), with 12 bytes per pixel
// that are released before it returns.
struct CycleCounts {
  uint64_t level_nodes = 0, runs = 0;
};
CycleCounts CountCycles(const uint8_t* plane, int32_t width, int32_t height);

// An upper bound on the level nodes of CountCycles from one pass over the plane, with three rows of memory.
uint64_t LevelNodeBound(const uint8_t* plane, int32_t width, int32_t height);

// A looser bound, never below LevelNodeBound: the least and greatest pixels
// alone, each counted at every level it can stand for a cycle. About a third
// of the work.
uint64_t ExtremesBound(const uint8_t* plane, int32_t width, int32_t height);

// Bytes the analysis of the plane needs at its peak, the plane included,
// under the host's rules or (lineage_rules) the lineage rules, on an engine
// that gives its nodes back as the lineage graph takes them or (kept) one
// that keeps its memory.
uint64_t EstimateWorkMemory(const uint8_t* plane, int32_t width, int32_t height,
                            bool lineage_rules = false, bool kept = false);

// False when the work memory that `pixels` pixels take whatever their values
// exceeds MemoryBudget(requested): the first test of FitsMemoryBudget.
bool SizeFitsMemoryBudget(uint64_t pixels, uint64_t requested);

// True when the analysis of the image (on an engine that keeps its memory:
// kept) fits in MemoryBudget(requested). Images
// that fit with ExtremesBound or LevelNodeBound in place of the count skip the
// count; false
// when the count's own memory cannot be had.
bool FitsMemoryBudget(const GrayImage& image, uint64_t requested, bool lineage_rules = false,
                      bool kept = false);

// Bytes an engine that keeps its memory holds between analyses: the pages
// its pools have reached and its largest tables.
uint64_t HeldMemory(const Engine& e);

// Before an analysis of a width x height image on an engine that keeps its
// memory: far more memory than the image can need goes back to the system
// first, so that an engine that met one large image does not keep it from
// the analyses beside it; the trace state stays. Does nothing to other engines.
void TrimHeldMemory(Engine& e, int32_t width, int32_t height);

// The budget of an analysis on `e` asked for none: the memory available and
// what the engine holds for it.
uint64_t BudgetOn(const Engine& e);

// MemAvailable of /proc/meminfo in bytes; 0 when it cannot be read.
uint64_t AvailableMemory();

// The budget in force: `requested` when not 0, else the available memory
// (no limit when that cannot be read).
uint64_t MemoryBudget(uint64_t requested);

}  // namespace toposweep

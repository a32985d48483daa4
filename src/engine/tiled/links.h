// Lineage links between records, what the selection's searches read: a
// component's predecessors at its first level (the components of the level
// before whose outer boundary goes on into its own), a hole's successors at
// its last level (the holes of the level after whose boundary comes from its
// own), each with the number of lineage paths that reach it; and the birth
// level of every component, the peak level of every hole.
//
// A record at any other level of its life links to itself at the level
// before (component) or after (hole); a record first seen at level 1 stands
// for level 0 as well, so its predecessor there is itself at level 0, which
// no record names: its list is empty.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/tiled/tiled.h"

namespace toposweep::tiled {

// One tree's links: record i's are [start[i], start[i + 1]) of `to` (records
// of the same tree) and `paths` (how many lineage paths reach each).
struct RecordLinks {
  std::vector<uint64_t> start;
  std::vector<uint64_t> to;
  std::vector<uint32_t> paths;
};

struct RecordLineage {
  RecordLinks predecessors;  // per component (dark record)
  RecordLinks successors;    // per hole (light record)
  std::vector<int16_t> birth;  // per component: the level its oldest lineage was born at
  std::vector<int16_t> peak;   // per hole: its peak level at its last level
  std::vector<uint64_t> target;  // scratch: per record, the one it links to, or kNoRecord
};

// Links the records of e (after AnalyzeTiled) on up to `threads` threads
// (0: one per core) into *out. The result does not depend on the threads.
// Returns false, leaving *out empty, when e holds no analysis.
bool LinkRecords(const TiledEngine& e, int32_t threads, RecordLineage* out);

}  // namespace toposweep::tiled

// Lineage links between records as the level ends tell them, for what the
// selection's searches read: a component's predecessors at its first level
// and a hole's successors at its last, each with the number of lineage
// paths that reach it; the birth level of every component, the peak level
// of every hole.
//
// The links are candidates: every relative the lineage has is among them,
// with one path each (as many as the lineage has on every plane checked),
// but a level's own order can drop one. A component of the level before
// joins the new one through a hole when, within the level, a region around
// it closes before it joins, though its outer region at the level before
// holds the new one's; a hole of the level after is an island's own when
// the island closes it before joining the component around, though it lies
// in the old hole and that component holds the old one's. Births follow the
// candidates, so they are exact wherever the candidates are.
//
// The exact rule is one of rank order (tests/engine/tiled_links_test.cpp
// replays it): a pixel that joins dark sets drops the lineage of every one
// but the set around its light region (the set holding the pixel above the
// region's first pixel), when that set is among them; a pixel that splits a
// hole's region passes the hole's boundary to every piece when it joins the
// set around, else only to the piece that keeps the region's first pixel.
// It needs the light region of each such pixel at its rank, which the
// merge keeps only at level ends for the sets that span tiles, and at a
// pixel that both joins sets and splits its region the order of its own
// sides decides.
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
  RecordLinks predecessors;      // per component (dark record): candidates of the level before
  RecordLinks successors;        // per hole (light record): candidates of the level after
  std::vector<int16_t> birth;    // per component: the level its oldest lineage was born at
  std::vector<int16_t> peak;     // per hole: its peak level at its last level
  std::vector<uint64_t> target;  // scratch: per record, the one it links to, or kNoRecord
  std::vector<uint64_t> fill;    // scratch: per record, the next free place of its links
};

// Links the records of e (after AnalyzeTiled) on up to `threads` threads
// (0: one per core) into *out, whose arrays keep their memory from one call
// to the next. The result does not depend on the threads. Returns false,
// with *out's arrays empty, when e holds no analysis.
bool LinkRecords(const TiledEngine& e, int32_t threads, RecordLineage* out);

}  // namespace toposweep::tiled

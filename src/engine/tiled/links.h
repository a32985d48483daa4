// Lineage links between records, for what the selection's searches read: a
// component's predecessors at its first level and a hole's successors at
// its last, each with the number of lineage paths that reach it (one); the
// birth level of every component, the peak level of every hole.
//
// The level ends give candidates: the components of the level before that
// make up a component, the holes of the level after that lie in a hole and
// whose enclosing component holds the old one's. The order within a level
// then drops some (RankSets names the sets at any rank), at the pixels that
// join dark sets or split a light region: such a pixel's sides, added in
// the serial insertion's order, join its corners' components' cycles or
// split one, and a set whose outer boundary joins the hole boundary of the
// set around the region ends its lineage; a piece cut off the region keeps
// the region's hole boundary when the component holding the set around the
// region cuts it off, or when it is the region's outer piece. Births follow
// the links. Exact.
//
// A record at any other level of its life links to itself at the level
// before (component) or after (hole); a record first seen at level 1 stands
// for level 0 as well, so its predecessor there is itself at level 0, which
// no record names: its list is empty.
#pragma once

#include <cstdint>
#include <utility>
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

// The dark sets whose lineage ends at one tile's pixels: nodes of its tree,
// and merged sets as (root element, rank), each the set just after that rank.
struct Marks {
  std::vector<uint32_t> local;
  std::vector<std::pair<uint64_t, uint64_t>> merged;
};

struct RecordLineage {
  RecordLinks predecessors;      // per component (dark record): its relatives of the level before
  RecordLinks successors;        // per hole (light record): its relatives of the level after
  std::vector<int16_t> birth;    // per component: the level its oldest lineage was born at
  std::vector<int16_t> peak;     // per hole: its peak level at its last level
  std::vector<uint64_t> target;  // scratch: per component, the one it links to, or kNoRecord
  std::vector<uint64_t> hole_target;  // scratch: the same per hole
  std::vector<std::vector<uint64_t>> drops;  // scratch: per tile, the candidate holes dropped there
  std::vector<Marks> marks;                  // scratch: per tile
  std::vector<std::pair<uint64_t, uint64_t>> merged_marks;  // scratch: every tile's, sorted
  std::vector<uint64_t> fill;    // scratch: per record, the next free place of its links
};

// Links the records of e (after AnalyzeTiled) on up to `threads` threads
// (0: one per core) into *out, whose arrays keep their memory from one call
// to the next. The result does not depend on the threads. Returns false,
// with *out's arrays empty, when e holds no analysis.
bool LinkRecords(const TiledEngine& e, int32_t threads, RecordLineage* out);

}  // namespace toposweep::tiled

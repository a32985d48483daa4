// Grid elements, cycle records and the pools that hand them out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/large_memory.h"

namespace toposweep {

// A grid element: x = row, y = column of the start vertex, (dx, dy) the step
// to the end vertex. dx = dy = 0 names the vertex itself.
struct GridEdge {
  int32_t x = 0, y = 0, dx = 0, dy = 0;
  friend bool operator==(const GridEdge&, const GridEdge&) = default;
};

inline GridEdge Reverse(GridEdge e) {
  return {e.x + e.dx, e.y + e.dy, -e.dx, -e.dy};
}

// A cycle's dim: the outer boundary of a component, the boundary of a hole,
// or not known (a new node before its caller sets it, or a walk abandoned).
enum CycleDim : int8_t { kComponentDim = 0, kHoleDim = 1, kUndeterminedDim = 99 };
// True for the dim of a component or a hole: a node whose dim is still
// undetermined is never significant, counted or led to an anchor.
inline bool IsDeterminedDim(int32_t dim) {
  return dim == kComponentDim || dim == kHoleDim;
}

// Records are named by 32-bit ids; 0 means "none".
using NodeId = uint32_t;
using InfoId = uint32_t;

// One cycle at one stage of its life, with its lineage links.
struct CycleNode {
  NodeId succ_a, succ_b;  // children of a split / successor (split, merge, continuation)
  NodeId pred_a, pred_b;  // first parent (or continued node) / split or second merge parent
  InfoId info;            // measurement record, shared with continuations; 0 once retired
  NodeId forward;         // where lookups go on from here: succ_b, or after a split
                          // that walked its second cycle, the first child
  int8_t dim;             // copy of the record's dim (a CycleDim)
  uint8_t made;           // the level the node was made at, less 1 (see MadeLevel)
  uint16_t state;         // last level (kLevelMask) and the marks below
};

// Marks in CycleNode::state.
constexpr uint16_t kLevelMask = 0x1ff;          // last level: 0 until a level end is lived through
constexpr uint16_t kListed = 1 << 9;            // on the current list
constexpr uint16_t kLive = 1 << 10;             // live: listed and not yet superseded
constexpr uint16_t kEverSignificant = 1 << 11;  // the lineage was counted significant
constexpr uint16_t kSignificant = 1 << 13;      // flag of the last level pass or nesting scan
constexpr uint16_t kSmallArea = 1 << 14;        // |area| below the sweep's min_area, as the level
                                                // pass found; reliable on every node with a last
                                                // level (unset on others: not tested)
constexpr uint16_t kAbsorbed = 1 << 15;         // took over the operations that followed it within
                                                // its level (see FoldIntoNewest): it stands for the
                                                // last node they made, a split child, and its links
                                                // lead on past the nodes between, all retired

// Measurements of a cycle, made with its node. Outside the literal mode one
// node stands for the cycle at every level it lives through unchanged (a
// run); what differs between those levels (sums, peak) follows from the
// level. Area, moments and sums are exact 64-bit values; levels run from 0
// to 257.
struct CycleInfo {
  int64_t area, moment_x, moment_y;
  int64_t sum_area, sum_moment_x, sum_moment_y;  // sums the first node was made with
  int32_t length, corners;
  int32_t origin_x, origin_y;  // the grid element the first node was made for (see Origin)
  int16_t flagged_from;        // outside the literal mode, with the flags read: the first
                               // level the level pass flags the node at (kNeverFlagged)
  int16_t birth_level;
  int8_t dim;  // a CycleDim
  int8_t origin_dx, origin_dy;
};

// What hole aggregation found for a hole at its last level: its sums and
// peak, from which the sums at its earlier levels follow (see the lineage
// graph's SumsAt).
struct HoleAggregate {
  int64_t area, moment_x, moment_y;
  int32_t peak_level, last_level;
};

// A node at one of the levels it lived through: what the objects stage
// selects, measures and outlines. In the literal mode a node lives through
// one level end only; outside it, a node stands for its cycle at every level
// from its first (see FirstLevel) to its last.
struct LevelNode {
  NodeId node = 0;
  int32_t level = 0;
  friend bool operator==(const LevelNode&, const LevelNode&) = default;
  friend auto operator<=>(const LevelNode&, const LevelNode&) = default;
};

// All that is known of a node at one level, put together from the record
// and the node (see ViewLevel).
struct NodeView {
  int32_t dim, birth_level, last_level, length, corners, peak_level;
  int64_t area, moment_x, moment_y;
  int64_t sum_area, sum_moment_x, sum_moment_y;
  GridEdge origin;
  bool listed, live;
};

static_assert(sizeof(CycleInfo) == 72, "measurement records are packed");
static_assert(sizeof(CycleNode) == 28, "nodes are packed");

constexpr int16_t kNeverFlagged = INT16_MAX;

inline GridEdge Origin(const CycleInfo& info) {
  return {info.origin_x, info.origin_y, info.origin_dx, info.origin_dy};
}
inline void SetOrigin(CycleInfo& info, GridEdge edge) {
  info.origin_x = edge.x;
  info.origin_y = edge.y;
  info.origin_dx = static_cast<int8_t>(edge.dx);
  info.origin_dy = static_cast<int8_t>(edge.dy);
}

// Hands out zero-filled records from blocks that never move, each of 2^20
// records: an id names its block by its high bits and its place by the low
// ones, so that reaching a record costs a shift, a mask and one load on the
// way. A block is address space whose pages the system supplies only when a
// record first reaches them: a small image touches a page or two of small
// pages, a large one the huge pages it fills (see ReserveLarge). Id 0 is
// never handed out, so it can stand for "none".
template <class T>
class BlockPool {
 public:
  static constexpr uint32_t kShift = 20;
  static constexpr uint32_t kMask = (uint32_t{1} << kShift) - 1;
  static constexpr size_t kBlockBytes = sizeof(T) << kShift;

  T& operator[](uint32_t id) { return blocks_[id >> kShift].get()[id & kMask]; }
  const T& operator[](uint32_t id) const { return blocks_[id >> kShift].get()[id & kMask]; }

  uint32_t New() {
    // The top two ids stand for a lone vertex and an unmade square, never nodes.
    if (next_ >= UINT32_MAX - 1) throw std::bad_alloc();
    // A block is raw memory; each record is zeroed when handed out.
    if ((next_ >> kShift) >= blocks_.size()) {
      blocks_.emplace_back(static_cast<T*>(ReserveLarge(kBlockBytes, huge_pages_)));
    }
    new (&(*this)[next_]) T{};
    if (next_ >= reached_) reached_ = next_ + 1;
    return next_++;
  }
  // Gives the pages that hold only records with ids below `id` back to the
  // system, for a reader done with them: they read as zeros (or anything off
  // Linux) until New hands them out again, zeroed. Touched() still counts them.
  void DiscardBelow(uint32_t id) {
    while (discarded_ < id && (discarded_ >> kShift) < blocks_.size()) {
      const uint32_t block = discarded_ >> kShift;
      const uint64_t block_end = uint64_t{block + 1} << kShift;
      const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(id, block_end));
      // From the page the last discard stopped in: its records are done now too.
      const size_t from = (size_t{discarded_ & kMask} * sizeof(T)) & ~(kSmallPageBytes - 1);
      const size_t to = end == block_end ? kBlockBytes : size_t{end & kMask} * sizeof(T);
      DiscardLarge(reinterpret_cast<char*>(blocks_[block].get()) + from, to - from);
      discarded_ = end;
    }
  }
  // Number of ids handed out since the last reset (the ids are 1..Count()).
  uint32_t Count() const { return next_ - 1; }
  // Hands out ids from 1 again; new blocks take huge pages when huge_pages.
  // With keep, the blocks already there stay, with the pages their records
  // reached: nothing goes back to the system and nothing is zeroed anew until
  // the ids pass them.
  void Reset(bool huge_pages = true, bool keep = false) {
    // Blocks of small pages would slow a large image: they go.
    if (!keep || (huge_pages && !huge_pages_)) {
      blocks_.clear();
      reached_ = 0;
    }
    if (blocks_.empty()) huge_pages_ = huge_pages;
    next_ = 1;
    discarded_ = 0;
  }
  // Bytes of the pages that records have reached in the blocks there, whole
  // pages of the size the blocks were given.
  size_t Touched() const {
    const size_t page = huge_pages_ ? kHugePageBytes : kSmallPageBytes;
    return (static_cast<size_t>(reached_) * sizeof(T) + page - 1) / page * page;
  }

 private:
  struct Release {
    void operator()(T* p) const { ReleaseReserved(p, kBlockBytes); }
  };
  static_assert(std::is_trivially_destructible_v<T>);
  std::vector<std::unique_ptr<T, Release>> blocks_;
  uint32_t next_ = 1;
  uint32_t reached_ = 0;    // one past the highest id handed out since the blocks were made
  uint32_t discarded_ = 0;  // ids below it have had their pages discarded since the reset
  bool huge_pages_ = true;  // the pages of the blocks there, or of the next ones
};

// Measurement records; released records are reused for later nodes.
class InfoPool {
 public:
  CycleInfo& operator[](InfoId id) { return pool_[id]; }
  const CycleInfo& operator[](InfoId id) const { return pool_[id]; }
  InfoId New() {
    ++made_;
    if (free_.empty()) return pool_.New();
    InfoId id = free_.back();
    free_.pop_back();
    pool_[id] = CycleInfo{};
    return id;
  }
  void Release(InfoId id) { free_.push_back(id); }
  // Records made since the last reset; the trace's serial for a new record.
  uint32_t Made() const { return made_; }
  size_t Live() const { return pool_.Count() - free_.size(); }
  // As BlockPool::Reset; with keep, the list of released records keeps its
  // memory too.
  void Reset(bool huge_pages = true, bool keep = false) {
    pool_.Reset(huge_pages, keep);
    free_.clear();
    if (!keep) free_.shrink_to_fit();
    made_ = 0;
  }
  size_t Touched() const { return pool_.Touched(); }
  // As BlockPool::DiscardBelow, for records no longer read (nor released).
  void DiscardBelow(InfoId id) { pool_.DiscardBelow(id); }

 private:
  BlockPool<CycleInfo> pool_;
  std::vector<InfoId> free_;
  uint32_t made_ = 0;
};

}  // namespace toposweep

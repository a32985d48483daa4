#include "engine/tiled/links.h"

#include <algorithm>
#include <cassert>

#include "api/parallel.h"

namespace toposweep::tiled {

namespace {

// Records are named as the shape stage names them: index times two, plus 1
// for the light tree.
constexpr uint64_t kUnbounded = kNoRecord;

class Linker {
 public:
  explicit Linker(const TiledEngine& e) : e_(e), width_(static_cast<uint64_t>(e.grid.width)) {}

  // Of the components of the level before that make up component c (c's
  // list in `parts`), those whose outer region does not hold c's lose their
  // target: they join through a hole of another. A lone one keeps it: c's
  // first pixel is its own or one that was in its outer region.
  void KeepOuter(size_t c, const RecordLinks& parts, std::vector<uint64_t>& target) const {
    const uint64_t first = parts.start[c], last = parts.start[c + 1];
    if (last - first < 2) return;
    const Records& dark = e_.dark_records;
    const int32_t level = dark.lo[c] - 1;
    const uint64_t outer = OuterRegion(dark.top_left[c], level);
    for (uint64_t k = first; k < last; ++k) {
      const uint64_t d = parts.to[k];
      if (OuterRegion(dark.top_left[d], level) != outer) target[d] = kNoRecord;
    }
  }

  // The hole that light record h's boundary came from at the level before
  // its first, or kNoRecord: the hole holding its set then, when the
  // component around h holds the one around that hole.
  uint64_t Successor(size_t h) const {
    const Records& light = e_.light_records;
    const int32_t level = light.lo[h] - 1;
    if (level < 1) return kNoRecord;
    const uint64_t from = RecordAt(1, light.top_left[h], level);
    if (from == kUnbounded) return kNoRecord;
    assert(light.hi[from >> 1] == level);
    const uint64_t around = e_.scratch.down[from >> 1];
    const uint64_t now = e_.scratch.up[1][h];
    return Continued(around, level + 1) == now ? from >> 1 : kNoRecord;
  }

 private:
  // The light record holding the pixel above `first` at `level`, or
  // kUnbounded for the unbounded region (the first row included).
  uint64_t OuterRegion(uint64_t first, int32_t level) const {
    return first < width_ ? kUnbounded : RecordAt(1, first - width_, level);
  }

  // The component that dark record ref x stands for at `level`, a level of
  // its life or the one after its last.
  uint64_t Continued(uint64_t x, int32_t level) const {
    if (x == kNoRecord || e_.dark_records.hi[x >> 1] >= level) return x;
    return e_.scratch.after[x >> 1];
  }

  // The record of `tree` holding pixel q (in the tree's set) at `level`, or
  // kUnbounded for the light set holding the outside.
  uint64_t RecordAt(int tree, uint64_t q, int32_t level) const {
    const TileGrid& g = e_.grid;
    const bool dark = tree == 0;
    const int64_t qr = static_cast<int64_t>(q / width_), qc = static_cast<int64_t>(q % width_);
    const size_t ti = static_cast<size_t>((qr / g.tile) * g.across + qc / g.tile);
    const Tile& t = e_.tiles[ti];
    const TileTree& x = dark ? t.dark : t.light;
    const uint32_t local = static_cast<uint32_t>((qr - t.row) * t.width + (qc - t.column));
    const uint32_t node = NodeAtLevel(t, x, dark, local, level);
    if (node == kNoNode) return kUnbounded;
    if (x.rep[node] == kNoNode)
      return (e_.scratch.base[tree][ti] + e_.scratch.record_of[tree][ti][node]) << 1 |
             static_cast<uint64_t>(tree);
    const Merged& m = dark ? e_.dark : e_.light;
    const uint64_t root = RootAt(m, RepElement(t, g, x.rep[node]), level);
    if (root == g.outside) return kUnbounded;
    return (e_.scratch.base[tree][e_.tiles.size()] + StateAt(m, root, level)) << 1 |
           static_cast<uint64_t>(tree);
  }

  const TiledEngine& e_;
  const uint64_t width_;
};

// Groups the records that link somewhere by the record they link to: one
// path each. `fill` is scratch.
void Group(const std::vector<uint64_t>& target, size_t records, std::vector<uint64_t>& fill,
           RecordLinks& out) {
  out.start.assign(records + 1, 0);
  for (uint64_t t : target)
    if (t != kNoRecord) ++out.start[t + 1];
  for (size_t i = 1; i <= records; ++i) out.start[i] += out.start[i - 1];
  out.to.resize(out.start[records]);
  out.paths.assign(out.start[records], 1);
  fill.assign(out.start.begin(), out.start.end() - 1);
  for (size_t i = 0; i < target.size(); ++i)
    if (target[i] != kNoRecord) out.to[fill[target[i]]++] = i;
}

// Runs link(i) into target[i] for every record, in chunks on the threads.
constexpr size_t kChunk = 4096;

template <class F>
void ForEachRecord(size_t records, unsigned threads, std::vector<uint64_t>& target, F link) {
  target.resize(records);
  ParallelFor((records + kChunk - 1) / kChunk, threads, [&](size_t c) {
    const size_t last = std::min(records, (c + 1) * kChunk);
    for (size_t i = c * kChunk; i < last; ++i) target[i] = link(i);
  });
}

}  // namespace

bool LinkRecords(const TiledEngine& e, int32_t threads, RecordLineage* out) {
  const size_t dark = e.dark_records.Size(), light = e.light_records.Size();
  if (e.grid.width <= 0 || e.scratch.after.size() != dark || e.scratch.down.size() != light) {
    for (RecordLinks* links : {&out->predecessors, &out->successors}) {
      links->start.clear();
      links->to.clear();
      links->paths.clear();
    }
    out->birth.clear();
    out->peak.clear();
    return false;
  }
  const unsigned workers = ThreadCount(threads);
  const Linker linker(e);
  // A component's predecessors are the records whose outer boundary goes on
  // into it; a hole's successors those whose boundary came from it.
  ForEachRecord(dark, workers, out->target, [&](size_t d) {
    const uint64_t c = e.scratch.after[d];
    return c == kNoRecord ? kNoRecord : c >> 1;
  });
  Group(out->target, dark, out->fill, out->predecessors);
  ParallelFor((dark + kChunk - 1) / kChunk, workers, [&](size_t k) {
    for (size_t c = k * kChunk; c < std::min(dark, (k + 1) * kChunk); ++c)
      linker.KeepOuter(c, out->predecessors, out->target);
  });
  Group(out->target, dark, out->fill, out->predecessors);
  ForEachRecord(light, workers, out->target, [&](size_t h) { return linker.Successor(h); });
  Group(out->target, light, out->fill, out->successors);
  // The oldest birth goes on where outer boundaries merge; a component with
  // no predecessor is born at its first level. Predecessors end the level
  // before, so the records in ascending first level have theirs ready.
  out->birth.resize(dark);
  for (uint64_t ref : e.scratch.by_lo) {
    if ((ref & 1) != 0) continue;
    const size_t c = ref >> 1;
    int16_t birth = e.dark_records.lo[c];
    for (uint64_t k = out->predecessors.start[c]; k < out->predecessors.start[c + 1]; ++k)
      birth = std::min(birth, out->birth[out->predecessors.to[k]]);
    out->birth[c] = birth;
  }
  // Before hole aggregation a hole peaks at the level it is seen at: its
  // node at the last level is made then or goes on from before it.
  out->peak.assign(e.light_records.hi.begin(), e.light_records.hi.end());
  return true;
}

}  // namespace toposweep::tiled

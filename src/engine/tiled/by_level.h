// A stable counting sort by level on the threads, for the stages that put
// the tiles' or the records' items in level order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/parallel.h"

namespace toposweep::tiled {

// Part c's items are those for_part(c, emit) emits, in order, each with its
// level (0..257); they go to `out` by level, each level's part by part, and
// `start` (if given) gets level L's first place at [L], 259 entries, the
// last past every item. after_part(c) is called once part c's items are in
// `out` (to free them, say). Throws std::bad_alloc when memory runs out.
template <class T, class ForPart, class AfterPart>
void SortByLevel(size_t parts, unsigned threads, ForPart for_part, AfterPart after_part,
                 std::vector<T>& out, std::vector<uint64_t>* start) {
  std::vector<std::array<uint64_t, 259>> place(parts);
  ParallelFor(parts, threads, [&](size_t c) {
    place[c].fill(0);
    for_part(c, [&](const T&, int32_t level) { ++place[c][static_cast<size_t>(level)]; });
  });
  // Level by level, part by part: each part's first place at each level.
  uint64_t at = 0;
  std::array<uint64_t, 259> first{};
  for (size_t level = 0; level < 259; ++level) {
    first[level] = at;
    for (size_t c = 0; c < parts; ++c) {
      const uint64_t n = place[c][level];
      place[c][level] = at;
      at += n;
    }
  }
  out.resize(at);
  ParallelFor(parts, threads, [&](size_t c) {
    for_part(c, [&](const T& item, int32_t level) {
      out[place[c][static_cast<size_t>(level)]++] = item;
    });
    after_part(c);
  });
  if (start != nullptr) start->assign(first.begin(), first.end());
}

}  // namespace toposweep::tiled

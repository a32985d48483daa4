/*
 * A stable counting sort: tallies become running totals, which then place each pixel index.
 */
#include "engine/pixel_order.h"

#include <cassert>
#include <cstring>

namespace toposweep {

void CountPixelsByValue(const uint8_t* plane, size_t pixels, size_t start[257]) {
  std::memset(start, 0, 257 * sizeof(size_t));
  // Counted one slot up, so values {2, 0, 2} sum to start[2] = 1 and start[3] = 3.
  for (size_t i = 0; i < pixels; ++i) ++start[plane[i] + 1];
  for (int v = 1; v <= 256; ++v) start[v] += start[v - 1];
}

void OrderPixelsByValue(const uint8_t* plane, size_t pixels, const size_t start[257],
                        uint32_t* order) {
  assert(pixels <= UINT32_MAX && start[256] == pixels);
  size_t fill[256];
  for (int v = 0; v < 256; ++v) fill[v] = start[v];
  // Ascending i keeps equal values in row-major order.
  for (size_t i = 0; i < pixels; ++i) order[fill[plane[i]]++] = static_cast<uint32_t>(i);
}

}  // namespace toposweep

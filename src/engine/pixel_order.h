// Pixels ordered by value, row-major within a value: the order in which the
// sweep inserts them, and the memory model counts its nodes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace toposweep {

// start[v] = the number of pixels of value below v, for v = 0..256
// (start[256] = pixels).
void CountPixelsByValue(const uint8_t* plane, size_t pixels, size_t start[257]);

// Fills order[0..pixels) so that order[start[v]..start[v + 1]) holds the
// indices of the pixels of value v, ascending; `start` is CountPixelsByValue's.
// The indices must fit in 32 bits.
void OrderPixelsByValue(const uint8_t* plane, size_t pixels, const size_t start[257],
                        uint32_t* order);

}  // namespace toposweep

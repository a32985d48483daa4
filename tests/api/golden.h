// Golden fixtures: the deterministic set of
// small planes and filter sets whose results are recorded in tests/golden/.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/sweep_driver.h"

namespace toposweep::testing {

// splitmix64: the same numbers on every platform and library.
struct GoldenRng {
  // The whole state. It advances with each draw, so adding, dropping or reordering draws changes
  // all later numbers.
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1; n must be positive, as 0 would divide by zero.
  int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint64_t>(n)); }
};

// Filter sets: min_area, min_lifetime, roundness_limit, min_volume.
inline const std::vector<std::array<int32_t, 4>>& GoldenFilters() {
  // Position counts: GoldenFilterIndices picks by index modulo the size, so a set added, removed
  // or moved changes which planes it is applied to.
  static const std::vector<std::array<int32_t, 4>> sets = {
      {0, 0, 0, 0},  {1, 0, 0, 0},   {1, 5, 0, 0},  {4, 2, 60, 0},
      {-3, -1, 0, -2}, {0, 3, 0, 8}, {2, 0, 80, 5}, {-1, 1, -50, 3}};
  return sets;
}

// Plane number `i` of the golden set: noise, a few gray levels, smooth
// blobs or dark marks on white, 1 to 28 pixels a side.
inline Plane GoldenPlane(int i) {
  // Seeded by `i` alone, so any plane can be built without the ones before it.
  GoldenRng rng{0x5eed0000u + static_cast<uint64_t>(i)};
  const int kind = i % 4;
  // Braces fix the order of the two draws, left to right. Every seventh plane has a first side of
  // 1 to 4 and every fifth a second side of 1 to 3, to reach very thin shapes; plane 35 has both.
  Plane p{1 + rng.Below(i % 7 == 0 ? 4 : 28), 1 + rng.Below(i % 5 == 0 ? 3 : 28), {}};
  p.pixels.resize(static_cast<size_t>(p.width) * p.height);
  if (kind == 0) {
    for (auto& v : p.pixels) v = static_cast<uint8_t>(rng.Below(256));
  } else if (kind == 1) {
    // Two to six values, which may coincide, so large areas of equal gray are likely.
    const int levels = 2 + rng.Below(5);
    std::vector<uint8_t> values(levels);
    for (auto& v : values) v = static_cast<uint8_t>(rng.Below(256));
    for (auto& v : p.pixels) v = values[rng.Below(levels)];
  } else if (kind == 2) {
    const int blobs = 1 + rng.Below(4);
    std::vector<std::array<int32_t, 4>> b(blobs);  // row, column, radius, depth
    for (auto& s : b) s = {rng.Below(p.height), rng.Below(p.width), 2 + rng.Below(8), 40 + rng.Below(200)};
    for (int32_t r = 0; r < p.height; ++r)
      for (int32_t c = 0; c < p.width; ++c) {
        int32_t v = 255;
        for (const auto& s : b) {
          // City-block distance, so the blobs are diamonds.
          const int32_t d = std::abs(r - s[0]) + std::abs(c - s[1]);
          // The depth fades linearly to the rim: with radius 4 and depth 100 the centre drops by
          // 100, distance 1 by 75, distance 3 by 25.
          if (d < s[2]) v -= s[3] * (s[2] - d) / s[2];
        }
        // Overlapping blobs add up and can pass below 0; without the clamp the cast would wrap
        // them to light values.
        p.at(r, c) = static_cast<uint8_t>(std::max(0, v));
      }
  } else {
    for (auto& v : p.pixels) v = 255;
    const int marks = 1 + rng.Below(12);
    for (int m = 0; m < marks; ++m) {
      // At most 199, so a mark is always darker than the white ground; a later mark overwrites an
      // earlier one.
      const uint8_t v = static_cast<uint8_t>(rng.Below(200));
      const int32_t r = rng.Below(p.height), c = rng.Below(p.width);
      const int32_t len = 1 + rng.Below(6);
      const bool across = rng.Below(2) == 0;
      for (int32_t k = 0; k < len; ++k) {
        const int32_t rr = across ? r : r + k, cc = across ? c + k : c;
        // Cuts a mark off at the right or lower edge. Its first pixel is always inside, so each
        // mark leaves at least one.
        if (rr < p.height && cc < p.width) p.at(rr, cc) = v;
      }
    }
  }
  return p;
}

inline constexpr int kGoldenPlanes = 240;

// The filter sets that plane `i` is analysed with.
inline std::array<int, 3> GoldenFilterIndices(int i) {
  const int n = static_cast<int>(GoldenFilters().size());
  // The offsets 0, 3 and 5 differ modulo 8, so a plane gets three different sets: plane 6 gets 6,
  // 1 and 3.
  return {i % n, (i + 3) % n, (i + 5) % n};
}

}  // namespace toposweep::testing

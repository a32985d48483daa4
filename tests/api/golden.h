// Golden fixtures: a SHA-256 of result files, and the deterministic set of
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

// SHA-256 of a byte string, as 64 lowercase hex digits.
inline std::string Sha256(const std::string& data) {
  static constexpr uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4,
      0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe,
      0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f,
      0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7,
      0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc,
      0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
      0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116,
      0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
      0xc67178f2};
  uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  // Padded on a copy, so the caller's string stays as it is.
  std::string m = data;
  const uint64_t bits = static_cast<uint64_t>(data.size()) * 8;
  // One 0x80 byte, zeros up to 56 modulo 64, then 8 length bytes fill whole blocks. 3 bytes of
  // data take 52 zeros and make one block; 56 bytes no longer leave room for the length and make
  // two.
  m.push_back(static_cast<char>(0x80));
  while (m.size() % 64 != 56) m.push_back(0);
  // The length in bits, high byte first.
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<char>(bits >> (8 * i)));
  // Needs n from 1 to 31; 0 would shift by 32, which is undefined.
  auto rotr = [](uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t at = 0; at < m.size(); at += 64) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Read as unsigned, because a signed char of 0x80 or more would spread its sign over the
      // higher bits. Assembling by shifts gives the same words on any byte order.
      const auto* p = reinterpret_cast<const unsigned char*>(m.data() + at + 4 * i);
      w[i] = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    }
    for (int i = 16; i < 64; ++i) {
      const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                          k[i] + w[i];
      const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The order matters: each variable takes its neighbour's old value, and t1 and t2 were
      // computed before any of them changed.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    const uint32_t add[8] = {a, b, c, d, e, f, g, hh};
    for (int i = 0; i < 8; ++i) h[i] += add[i];
  }
  std::string hex;
  char buf[9];
  for (uint32_t v : h) {
    // Zero padding keeps 8 digits per word; without it a small word would shorten the hash.
    std::snprintf(buf, sizeof buf, "%08x", v);
    hex += buf;
  }
  return hex;
}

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

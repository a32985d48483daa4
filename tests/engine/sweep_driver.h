// Test-side drivers and independent references for the engine tests.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "engine/engine.h"

namespace toposweep::testing {

// Pixels are stored row by row; at() takes the row first and checks no bounds, whereas Uniform
// takes the width first.
struct Plane {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  uint8_t& at(int32_t r, int32_t c) { return pixels[static_cast<size_t>(r) * width + c]; }
};

inline Plane Uniform(int32_t w, int32_t h, uint8_t v) {
  return {w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h, v)};
}

// 7 x 7 of 255 with the eight pixels around the centre at 10.
inline Plane Ring() {
  Plane p = Uniform(7, 7, 255);
  for (int r = 2; r <= 4; ++r)
    for (int c = 2; c <= 4; ++c)
      if (r != 3 || c != 3) p.at(r, c) = 10;
  return p;
}

inline Plane RandomPlane(std::mt19937& rng, int32_t max_side, int values) {
  std::uniform_int_distribution<int32_t> side(1, max_side);
  // Braces evaluate left to right, so the width is drawn before the height and a seed gives the
  // same plane everywhere the distribution does.
  Plane p{side(rng), side(rng), {}};
  std::uniform_int_distribution<int> v(0, values - 1);
  p.pixels.resize(static_cast<size_t>(p.width) * p.height);
  // Integer division spaces the values evenly: with 4 values the step is 62, giving 3, 65, 127 and
  // 189. No pixel is 0, so none enters at level 1.
  for (auto& px : p.pixels) px = static_cast<uint8_t>(v(rng) * (250 / values) + 3);
  return p;
}

// Live nodes, newest first: in the literal mode in live-list order;
// otherwise, where no live list is kept, by id.
inline std::vector<NodeId> LiveNodes(const Engine& e) {
  std::vector<NodeId> out;
  if (!e.mode.literal) {
    // Ids start at 1 and 0 means no node, so the countdown ends there.
    for (NodeId n = e.pool.Count(); n != 0; --n)
      if (IsLive(e, n)) out.push_back(n);
    return out;
  }
  // Nodes in fresh are newer than those in live, so they come first; entries that are no longer
  // live are skipped.
  for (auto it = e.fresh.rbegin(); it != e.fresh.rend(); ++it)
    if (IsLive(e, *it)) out.push_back(*it);
  for (auto it = e.live.rbegin(); it != e.live.rend(); ++it)
    if (IsLive(e, *it)) out.push_back(*it);
  return out;
}

// The current list, head first.
inline std::vector<NodeId> CurrentList(const Engine& e) {
  std::vector<NodeId> out;
  for (NodeId n = CurrentListHead(e); n != 0; n = NextOnCurrentList(e, n)) out.push_back(n);
  return out;
}

// The sweep through the library's stages, with hooks after every cell, after
// the level pass when the nesting scan is due (before it runs), and after
// every level end. Pixels enter as ThresholdSweep adds them: row-major within
// each level.
inline void SweepWithHooks(Engine& e, const Plane& p, int32_t min_area, int32_t min_lifetime,
                           const std::function<void(int32_t, int32_t)>& after_cell,
                           const std::function<void(int32_t)>& after_level,
                           const std::function<void(int32_t)>& before_scan = nullptr) {
  BeginSweep(e, p.width, p.height, min_area, min_lifetime);
  for (int32_t level = 1; level <= 256; ++level) {
    e.current_level = level;
    bool inserted = false;
    for (int32_t r = 0; r < p.height; ++r)
      for (int32_t c = 0; c < p.width; ++c)
        if (p.pixels[static_cast<size_t>(r) * p.width + c] == level - 1) {
          AddCell(e, r, c);
          inserted = true;
          if (after_cell) after_cell(r, c);
        }
    if (before_scan) {
      const bool counted = LevelPass(e, level);
      if (NestingScanDue(e, inserted || counted)) {
        before_scan(level);
        NestingScan(e);
      }
    } else {
      FinishLevel(e, level, inserted);
    }
    if (after_level) after_level(level);
  }
  e.current_level = 257;
  EndSweep(e);
}

// Components (8-connected) of the filled pixels and holes (4-connected
// unfilled regions touching no border), by flood fill.
inline std::pair<int32_t, int32_t> BruteForceBetti(const std::vector<uint8_t>& filled, int32_t w,
                                                   int32_t h) {
  std::vector<int> label(filled.size(), 0);
  auto flood = [&](int32_t r0, int32_t c0, uint8_t want, bool eight, bool* touches) {
    std::vector<std::pair<int32_t, int32_t>> stack{{r0, c0}};
    label[static_cast<size_t>(r0) * w + c0] = 1;
    while (!stack.empty()) {
      auto [r, c] = stack.back();
      stack.pop_back();
      if (r == 0 || c == 0 || r == h - 1 || c == w - 1) *touches = true;
      for (int dr = -1; dr <= 1; ++dr)
        for (int dc = -1; dc <= 1; ++dc) {
          // Filled regions join across corners and unfilled ones do not, so a ring closed only
          // diagonally still encloses its hole.
          if ((dr == 0 && dc == 0) || (!eight && dr != 0 && dc != 0)) continue;
          int32_t rr = r + dr, cc = c + dc;
          if (rr < 0 || cc < 0 || rr >= h || cc >= w) continue;
          size_t i = static_cast<size_t>(rr) * w + cc;
          if (label[i] || filled[i] != want) continue;
          // Marked when pushed, not when popped, so no pixel is stacked twice.
          label[i] = 1;
          stack.push_back({rr, cc});
        }
    }
  };
  int32_t b0 = 0, b1 = 0;
  for (int32_t r = 0; r < h; ++r)
    for (int32_t c = 0; c < w; ++c) {
      size_t i = static_cast<size_t>(r) * w + c;
      if (label[i]) continue;
      bool touches = false;
      // The flood matches the exact value, so filled pixels must all hold the same nonzero value,
      // or one component would be counted as several.
      flood(r, c, filled[i], filled[i] != 0, &touches);
      if (filled[i])
        ++b0;
      else if (!touches)
        ++b1;
    }
  return {b0, b1};
}

}  // namespace toposweep::testing

// The tiled engine's sets at any rank against a flood fill of the plane:
// for every pixel, the light set just after it enters is bounded exactly
// when the fill of the pixels of rank >= its own reaches no border, and
// then its first pixel is the fill's least index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/tiled/rank_sets.h"
#include "engine/tiled_corpus.h"

namespace toposweep {
namespace {

using testing::Plane;

// The least index of the 4-connected pixels of rank >= `rank` around pixel
// q, or UINT64_MAX when they reach the border.
uint64_t FloodFirst(const Plane& p, const tiled::RankSets& sets, uint64_t q, uint64_t rank,
                    std::vector<uint32_t>& seen, uint32_t stamp, std::vector<uint64_t>& queue) {
  queue.assign(1, q);
  seen[q] = stamp;
  uint64_t first = q;
  bool border = false;
  for (size_t k = 0; k < queue.size(); ++k) {
    const int64_t r = static_cast<int64_t>(queue[k] / p.width),
                  c = static_cast<int64_t>(queue[k] % p.width);
    first = std::min(first, queue[k]);
    border |= r == 0 || c == 0 || r + 1 == p.height || c + 1 == p.width;
    const int64_t next[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
    for (const auto& [rr, cc] : next) {
      if (rr < 0 || cc < 0 || rr >= p.height || cc >= p.width) continue;
      const uint64_t y = static_cast<uint64_t>(rr * p.width + cc);
      if (seen[y] != stamp && sets.Rank(y) >= rank) seen[y] = stamp, queue.push_back(y);
    }
  }
  return border ? UINT64_MAX : first;
}

// A plateau of value 10 inside a dark frame, dotted with more single bright
// pixels near its top than the lookup tries: most of its pixels come after
// many holes of the level after that have already left their set.
Plane DottedPlateau() {
  Plane p = testing::Uniform(64, 64, 0);
  for (int32_t r = 1; r < 63; ++r)
    for (int32_t c = 1; c < 63; ++c) p.at(r, c) = 10;
  for (int32_t r = 3; r <= 12; r += 3)
    for (int32_t c = 3; c <= 60; c += 3) p.at(r, c) = 20;
  p.at(60, 60) = 20;
  return p;
}

struct Case {
  std::string name;
  Plane plane;
  int32_t tile;
};

TEST(TiledRankSets, LightSetsAndTheirFirstPixelsEqualAFloodFill) {
  std::vector<Case> cases;
  for (const auto& [name, plane] : testing::SyntheticCorpus())
    for (int32_t tile : {8, 24}) cases.push_back({name, plane, tile});
  cases.push_back({"dotted plateau", DottedPlateau(), 16});
  const Plane coins = testing::Sample("coins.png");
  ASSERT_FALSE(coins.pixels.empty());
  cases.push_back({"coins crop", testing::Crop(coins, 100, 120, 90, 70), 16});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ", tile " + std::to_string(c.tile));
    const Plane& p = c.plane;
    tiled::TiledEngine e;
    ASSERT_TRUE(tiled::AnalyzeTiled(e, p.pixels.data(), p.width, p.height, c.tile, 2));
    const tiled::RankSets sets(e, 2);
    std::vector<uint32_t> seen(p.pixels.size(), 0);
    std::vector<uint64_t> queue, stack;
    int failures = 0;
    for (uint64_t q = 0; q < p.pixels.size() && failures < 5; ++q) {
      if (p.pixels[q] == 0) continue;  // never light
      const uint64_t rank = sets.Rank(q);
      const uint64_t want = FloodFirst(p, sets, q, rank, seen, static_cast<uint32_t>(q + 1), queue);
      const uint64_t set = sets.LightAt(q, rank);
      const uint64_t got = set == tiled::kUnbounded ? UINT64_MAX : sets.FirstLightPixel(set, rank, stack);
      if (got != want) {
        ++failures;
        ADD_FAILURE() << "pixel " << q << ": first pixel " << got << ", the fill's " << want;
      }
    }
  }
}

}  // namespace
}  // namespace toposweep

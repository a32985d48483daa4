// The nesting scan visits the vertical boundary edges that the per-row bitset
// names, or walks the significant cycles. On random planes the bitset must
// match the filled pixels after every cell, and the two scans must clear the
// same flags (the sweep takes either, by the cost it expects).
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "engine/sweep_driver.h"

namespace toposweep {
namespace {

using testing::Plane;
using testing::RandomPlane;

std::map<NodeId, int> LiveFlags(Engine& e) {
  std::map<NodeId, int> flags;
  for (NodeId n : testing::LiveNodes(e)) flags[n] = HasMark(e, n, kSignificant);
  return flags;
}

void SetFlags(Engine& e, const std::map<NodeId, int>& flags) {
  for (const auto& [n, f] : flags) SetMark(e, n, kSignificant, f != 0);
}

TEST(NestingScan, RowAndCycleScansClearTheSameFlags) {
  std::mt19937 rng(77);
  int64_t cleared = 0;
  for (int round = 0; round < 150; ++round) {
    const Plane p = RandomPlane(rng, round < 100 ? 12 : 70, 2 + round % 4);
    std::vector<uint8_t> filled(p.pixels.size(), 0);
    // Literal nodes, and runs of levels with the withdrawals kept by level.
    Engine e;
    e.trace.verbosity = round % 2 == 0 ? 2 : 0;
    e.trace.out = nullptr;
    e.trace.pause_in = nullptr;
    e.trace.key_pause = false;
    auto check_row_bits = [&](int32_t r, int32_t c) {
      filled[static_cast<size_t>(r) * p.width + c] = 1;
      for (int32_t line = 0; line <= p.width; ++line) {
        const bool left = line > 0 && filled[static_cast<size_t>(r) * p.width + line - 1];
        const bool right = line < p.width && filled[static_cast<size_t>(r) * p.width + line];
        const uint64_t word = e.row_bits[static_cast<size_t>(r) * e.row_words + line / 64];
        ASSERT_EQ((word >> (line % 64)) & 1, uint64_t{left != right})
            << "round " << round << " row " << r << " line " << line;
      }
    };
    // Where the sweep scans: both scans from the same flags, which are put
    // back for the sweep's own scan.
    auto compare_scans = [&](int32_t level) {
      const size_t withdrawn = e.withdrawn.size();
      if (!e.mode.literal) GatherFlagged(e);
      const std::map<NodeId, int> before = LiveFlags(e);
      const int64_t significant = e.live_significant;
      NestingScanByRows(e);
      const std::map<NodeId, int> want = LiveFlags(e);
      SetFlags(e, before);
      e.live_significant = significant;
      ASSERT_TRUE(NestingScanByCycles(e)) << "round " << round << " level " << level;
      ASSERT_EQ(LiveFlags(e), want) << "cycles, round " << round << " level " << level;
      for (const auto& [n, f] : before) cleared += f - want.at(n);
      SetFlags(e, before);
      e.live_significant = significant;
      e.withdrawn.resize(withdrawn);
    };
    testing::SweepWithHooks(e, p, 1 + round % 3, round % 3 == 0, check_row_bits, nullptr,
                            compare_scans);
  }
  EXPECT_GT(cleared, 0) << "the planes never made the scan withdraw a flag";
}

}  // namespace
}  // namespace toposweep

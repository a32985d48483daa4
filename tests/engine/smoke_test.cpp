/*
 * Sweeps two tiny planes whole, with a smallest area of 1 and no lifetime filter, and checks the
 * final counts, which start at -1 so that an unwritten result fails.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"

namespace toposweep {
namespace {

TEST(Sweep, UniformImageIsOneComponent) {
  Engine e;
  std::vector<uint8_t> plane(25, 255);
  int32_t comps = -1, holes = -1;
  ThresholdSweep(e, plane.data(), 5, 5, 1, 0, &comps, &holes);
  EXPECT_EQ(comps, 1);
  EXPECT_EQ(holes, 0);
}

}  // namespace
}  // namespace toposweep
namespace toposweep {
namespace {
TEST(Sweep, RingQuick) {
  Engine e;
  std::vector<uint8_t> plane(49, 255);
  // The centre (3, 3) stays at 255, so the eight pixels at 10 enclose it.
  for (int r = 2; r <= 4; ++r)
    for (int c = 2; c <= 4; ++c)
      if (r != 3 || c != 3) plane[r * 7 + c] = 10;
  int32_t comps = -1, holes = -1;
  ThresholdSweep(e, plane.data(), 7, 7, 1, 0, &comps, &holes);
  EXPECT_EQ(comps, 1);
  EXPECT_EQ(holes, 1);
}
}  // namespace
}  // namespace toposweep

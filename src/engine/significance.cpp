// Whether a live cycle counts as significant at the end of a level.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/engine.h"

namespace toposweep {

double ShapeAllowance(int32_t width, int32_t height) {
  const int32_t m = std::min(width, height);
  return std::pow(0.0 - 100.0, 11.0) * static_cast<double>(1 - m) + 1.0;
}

bool ShapeTestPasses(int32_t length, int64_t area, double allowance) {
  const int64_t len = length;
  const double l2 = static_cast<double>(static_cast<uint64_t>(len * len));
  const double a4 = static_cast<double>(area * 4);
  const double ratio = std::fabs(l2 / (a4 * 3.1417));
  return !(allowance < 1e22 * ratio);
}

int64_t SignificantFrom(const Engine& e, NodeId node) {
  if (node == 0 || e.Node(node).info == 0) return kNeverSignificant;
  const CycleInfo& info = e.Info(node);
  if (!HasMark(e, node, kListed)) return kNeverSignificant;
  if (std::llabs(info.area) < e.min_area) return kNeverSignificant;
  if (!ShapeTestPasses(info.length, info.area, e.shape_allowance)) return kNeverSignificant;
  // The lifetime is the one test that a later level may pass.
  return std::max<int64_t>(e.current_level, int64_t{info.birth_level} + e.min_lifetime);
}

bool TestSignificance(Engine& e, NodeId node) {
  return SignificantFrom(e, node) <= e.current_level;
}

}  // namespace toposweep

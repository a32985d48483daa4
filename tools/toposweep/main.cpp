// Placeholder until the command line lands: prints the engine's counts for a
// built-in test pattern.
#include <cstdio>
#include <vector>

#include "engine/engine.h"

int main() {
  toposweep::Engine e;
  std::vector<uint8_t> plane(49, 255);
  for (int i : {16, 17, 18, 23, 25, 30, 31, 32}) plane[i] = 10;
  int32_t comps = 0, holes = 0;
  toposweep::ThresholdSweep(e, plane.data(), 7, 7, 1, 0, &comps, &holes);
  std::printf("components %d holes %d\n", comps, holes);
  return 0;
}

// The seconds of each stage of one analysis, from the progress it reports
// (ts_params.progress, or Engine::progress): a stage lasts from its first
// report to the next stage's, the last one to its report of being done.
#pragma once

#include <chrono>
#include <cstdint>

#include "toposweep/toposweep.h"

namespace bench {

struct StageClock {
  double sweep = 0, select = 0, contours = 0;

  // For ts_params.progress or Engine::progress, with this as the user.
  static void Report(void* user, int32_t stage, double done) {
    static_cast<StageClock*>(user)->At(stage, done);
  }

 private:
  void At(int32_t stage, double done) {
    const auto now = std::chrono::steady_clock::now();
    if (stage != stage_ || (stage == TS_STAGE_CONTOURS && done >= 1)) {
      if (double* lap = Lap(stage_)) *lap += std::chrono::duration<double>(now - last_).count();
      last_ = now;
      stage_ = stage;
    }
  }
  double* Lap(int32_t stage) {
    switch (stage) {
      case TS_STAGE_SWEEP:
        return &sweep;
      case TS_STAGE_SELECT:
        return &select;
      case TS_STAGE_CONTOURS:
        return &contours;
      default:
        return nullptr;
    }
  }

  int32_t stage_ = 0;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace bench

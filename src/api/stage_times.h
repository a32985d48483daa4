// An internal timing hook for benchmarks: when a StageTimes record is set,
// the host call and AnalyzePlane add the seconds of each stage to it. Off
// (null) by default; a few clock reads per analysis when on.
#pragma once

#include <chrono>
#include <cstdint>

namespace toposweep {

struct StageTimes {
  double decode = 0, sweep = 0, select = 0, contours = 0, files = 0;
  uint64_t nodes = 0;    // cycle nodes the sweep made
  uint64_t records = 0;  // measurement records they hold when it ends
};

// The record being filled, or null.
StageTimes* ActiveStageTimes();
void SetStageTimes(StageTimes* times);

// Adds the time since the last lap (or the start) to a field of the active
// record; does nothing when none is set.
class StageClock {
 public:
  StageClock() : times_(ActiveStageTimes()) {
    if (times_) last_ = std::chrono::steady_clock::now();
  }
  void Lap(double StageTimes::*field) {
    if (!times_) return;
    const auto now = std::chrono::steady_clock::now();
    times_->*field += std::chrono::duration<double>(now - last_).count();
    last_ = now;
  }
  StageTimes* times() const { return times_; }

 private:
  StageTimes* times_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace toposweep

// What the engine benchmarks share: the image they read (a file, or uniform
// noise of a given side from a fixed seed, so every run sweeps the same
// plane), the median of repeated timings and a stopwatch.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "intake/intake.h"

namespace bench {

// Fills *img from `source`: "noise:SIDE" or an image file. Returns false
// when the file cannot be read.
inline bool LoadSource(const std::string& source, toposweep::GrayImage* img) {
  if (source.rfind("noise:", 0) == 0) {
    img->width = img->height = std::atoi(source.c_str() + 6);
    img->plane.resize(static_cast<size_t>(img->width) * img->height);
    std::mt19937 rng(20240501);
    for (auto& p : img->plane) p = static_cast<uint8_t>(rng());
    return true;
  }
  return toposweep::ImageIntake(source.c_str(), *img) == toposweep::Status::kOk;
}

// The median of timings (at least one).
inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Seconds since `start`.
inline double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench

// Planes that the tiled engine's stages are checked on against the serial
// engine: noise, smooth, binary, a few levels with many ties, one row, one
// column, and the bundled sample images.
#pragma once

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cell_table_file.h"
#include "engine/sweep_driver.h"
#include "engine/tiled/cell_table.h"
#include "intake/intake.h"

namespace toposweep::testing {

struct NamedPlane {
  std::string name;
  Plane plane;
};

// Uniform noise of `values` levels spread over 0 to 255.
inline Plane Noise(int32_t w, int32_t h, int values, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> v(0, values - 1);
  Plane p = Uniform(w, h, 0);
  for (auto& px : p.pixels) px = static_cast<uint8_t>(values == 256 ? v(rng) : v(rng) * (250 / (values - 1)));
  return p;
}

// Noise blurred by three box passes of radius `radius`, stretched to 0..255.
inline Plane Smooth(int32_t w, int32_t h, int32_t radius, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> n(0, 1);
  std::vector<double> a(static_cast<size_t>(w) * h), b(a.size());
  for (auto& x : a) x = n(rng);
  for (int pass = 0; pass < 3; ++pass) {
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) {
        double s = 0;
        int k = 0;
        for (int32_t d = -radius; d <= radius; ++d) {
          const int32_t cc = c + d;
          if (cc >= 0 && cc < w) s += a[static_cast<size_t>(r) * w + cc], ++k;
        }
        b[static_cast<size_t>(r) * w + c] = s / k;
      }
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) {
        double s = 0;
        int k = 0;
        for (int32_t d = -radius; d <= radius; ++d) {
          const int32_t rr = r + d;
          if (rr >= 0 && rr < h) s += b[static_cast<size_t>(rr) * w + c], ++k;
        }
        a[static_cast<size_t>(r) * w + c] = s / k;
      }
  }
  double lo = a[0], hi = a[0];
  for (double x : a) lo = std::min(lo, x), hi = std::max(hi, x);
  Plane p = Uniform(w, h, 0);
  for (size_t i = 0; i < a.size(); ++i)
    p.pixels[i] = static_cast<uint8_t>((a[i] - lo) / (hi - lo + 1e-12) * 255.0);
  return p;
}

// The synthetic planes: small enough to check node by node in a moment.
inline std::vector<NamedPlane> SyntheticCorpus() {
  return {{"noise 64x64", Noise(64, 64, 256, 1)},
          {"smooth 96x96", Smooth(96, 96, 3, 2)},
          {"binary 57x40", Noise(57, 40, 2, 3)},
          {"few levels 70x48", Noise(70, 48, 6, 4)},
          {"one row 61x1", Noise(61, 1, 5, 5)},
          {"one column 1x53", Noise(1, 53, 5, 6)}};
}

// A bundled sample image as its gray plane (empty when it cannot be read).
inline Plane Sample(const std::string& file) {
  GrayImage image;
  if (ImageIntake((std::string(TOPOSWEEP_DATA_DIR) + "/" + file).c_str(), image) != Status::kOk)
    return {};
  return {image.width, image.height, image.plane};
}

inline const char* const kSampleFiles[] = {"cell.png", "coins.png", "hubble_deep_field.jpg"};

// A window of a plane.
inline Plane Crop(const Plane& p, int32_t top, int32_t left, int32_t width, int32_t height) {
  Plane out = Uniform(width, height, 0);
  for (int32_t r = 0; r < height; ++r)
    for (int32_t c = 0; c < width; ++c)
      out.at(r, c) = p.pixels[static_cast<size_t>(top + r) * p.width + left + c];
  return out;
}

inline std::vector<NamedPlane> Corpus() {
  std::vector<NamedPlane> corpus = SyntheticCorpus();
  for (const char* file : kSampleFiles) corpus.push_back({file, Sample(file)});
  return corpus;
}

// The cell table learned from synthetic planes alone, and the stats of that
// learning. The build learns it once (tests/engine/gen) into the file
// TOPOSWEEP_SYNTHETIC_TABLE; a test process reads it once.
constexpr uint32_t kSyntheticSeed = 11;
constexpr int32_t kSyntheticPlanes = 12000;
struct SyntheticLearning {
  CellTable table;
  LearnStats stats;
};
#ifdef TOPOSWEEP_SYNTHETIC_TABLE
inline const SyntheticLearning& Synthetic() {
  static const SyntheticLearning learned = [] {
    SyntheticLearning l;
    if (!ReadCellTable(TOPOSWEEP_SYNTHETIC_TABLE, &l.table, &l.stats))
      throw std::runtime_error("cannot read the synthetic cell table " +
                               std::string(TOPOSWEEP_SYNTHETIC_TABLE) + ": rebuild the tests");
    return l;
  }();
  return learned;
}
inline const CellTable& SyntheticTable() { return Synthetic().table; }
#endif

}  // namespace toposweep::testing

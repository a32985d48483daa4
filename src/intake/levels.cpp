// The mappings of samples onto levels, and the bands.
#include "intake/levels.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "intake/decoder.h"

namespace toposweep {
namespace {

// Which channels of a pixel of `channels` the band reads: [first, first + count).
void BandChannels(int32_t channels, Band band, size_t& first, size_t& count) {
  const bool colour = channels >= 3;
  const bool all = band == Band::kGray || band == Band::kLuma;
  first = colour && !all ? static_cast<size_t>(band) - 1 : 0;
  count = colour && all ? 3 : 1;
}

// The least and greatest sample that the band reads; lo > hi when there is none.
template <typename T>
void SampleExtremes(const T* s, size_t pixels, int32_t channels, Band band, double& lo,
                    double& hi) {
  size_t first = 0, count = 0;
  BandChannels(channels, band, first, count);
  const auto step = static_cast<size_t>(channels);
  lo = std::numeric_limits<double>::infinity();
  hi = -lo;
  for (size_t i = 0; i < pixels; ++i, s += step) {
    for (size_t c = first; c < first + count; ++c) {
      const auto v = static_cast<double>(s[c]);
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
}

// lo and hi of a stretch or range rule; for a stretch over no finite sample, 0 and 0.
void Bounds(const LevelRule& rule, double seen_lo, double seen_hi, LevelsUsed& used) {
  used.mode = rule.mode == LevelMode::kRange ? LevelMode::kRange : LevelMode::kStretch;
  if (used.mode == LevelMode::kRange) {
    used.low = rule.low, used.high = rule.high;
  } else if (seen_lo <= seen_hi) {
    used.low = seen_lo, used.high = seen_hi;
  } else {
    used.low = used.high = 0;
  }
}

}  // namespace

const char kNoHighByteMapping[] =
    "its samples have no high-byte mapping onto levels; choose stretch, auto or a range";

bool ValidRule(const LevelRule& rule) {
  switch (rule.mode) {
    case LevelMode::kHighByte:
    case LevelMode::kStretch:
    case LevelMode::kAuto:
      return true;
    case LevelMode::kRange:
      return std::isfinite(rule.low) && std::isfinite(rule.high) && rule.low < rule.high;
  }
  return false;
}

uint8_t MapSample(double v, double lo, double hi) {
  if (!(hi > lo)) return 0;
  double x = (v - lo) * 255.0 / (hi - lo);
  // Near the largest doubles the difference or its product with 255
  // overflows: the operands scaled by 2^-9 (exact at such magnitudes) give
  // the fraction of the span, which stays finite.
  if (std::isinf(x) || std::isnan(x)) {
    constexpr double kScale = 1.0 / 512;
    x = (v * kScale - lo * kScale) / (hi * kScale - lo * kScale) * 255.0;
  }
  if (!(x > 0)) return 0;  // NaN too
  if (x >= 255) return 255;
  return static_cast<uint8_t>(std::floor(x + 0.5));
}

uint8_t LevelOf(Band band, uint8_t red, uint8_t green, uint8_t blue) {
  switch (band) {
    case Band::kRed:
      return red;
    case Band::kGreen:
      return green;
    case Band::kBlue:
      return blue;
    case Band::kLuma:
      return LumaOf(red, green, blue);
    case Band::kGray:
      break;
  }
  return GrayOf(red, green, blue);
}

void MapDeep(const DeepSamples& deep, size_t pixels, const LevelRule& rule, Band band,
             uint8_t* plane, LevelsUsed& used) {
  const auto channels = static_cast<size_t>(deep.channels);
  double lo = 0, hi = 0;
  SampleExtremes(deep.samples.data(), pixels, deep.channels, band, lo, hi);
  used.bits = 16;
  if (rule.mode == LevelMode::kHighByte) {
    used.mode = LevelMode::kHighByte, used.low = 0, used.high = 65535;
  } else {
    Bounds(rule, lo, hi, used);
  }
  // Colours by the mapping, alpha by its depth; then the 8-bit conversion of the band.
  auto colour = std::make_unique<uint8_t[]>(65536);
  for (uint32_t v = 0; v < 65536; ++v) {
    colour[v] = rule.mode == LevelMode::kHighByte ? Reduce16(static_cast<uint16_t>(v))
                                                  : MapSample(v, used.low, used.high);
  }
  const bool alpha = channels == 2 || channels == 4;
  // Rows of this many pixels are made 8-bit and converted together.
  constexpr size_t kChunk = 4096;
  auto eight = std::make_unique<uint8_t[]>(kChunk * channels);
  RowLayout layout;
  layout.channels = layout.step = deep.channels;
  layout.premultiplied = deep.premultiplied;
  // A gray image's mapped sample is its level: the gray tables would merge
  // some of the levels that the mapping spread out. High-byte keeps them, as
  // the host call's reduction does.
  const bool gray_source = channels <= 2;
  layout.band = gray_source && rule.mode != LevelMode::kHighByte ? Band::kRed : band;
  const uint16_t* s = deep.samples.data();
  for (size_t done = 0; done < pixels;) {
    const size_t n = std::min(kChunk, pixels - done);
    for (size_t i = 0; i < n * channels; ++i) {
      const bool is_alpha = alpha && i % channels == channels - 1;
      eight[i] = is_alpha ? Reduce16(s[i]) : colour[s[i]];
    }
    if (deep.plain) {
      std::copy(eight.get(), eight.get() + n, plane + done);
    } else {
      GrayRow(layout, eight.get(), n, plane + done);
    }
    s += n * channels;
    done += n;
  }
}

void MapPlane(uint8_t* plane, size_t pixels, const LevelRule& rule, LevelsUsed& used) {
  if (rule.mode != LevelMode::kStretch && rule.mode != LevelMode::kRange) return;
  double lo = 0, hi = 0;
  SampleExtremes(plane, pixels, 1, Band::kGray, lo, hi);
  Bounds(rule, lo, hi, used);
  uint8_t lut[256];
  for (int v = 0; v < 256; ++v) lut[v] = MapSample(v, used.low, used.high);
  for (size_t i = 0; i < pixels; ++i) plane[i] = lut[plane[i]];
}

template <typename Float>
void MapFloat(const Float* samples, size_t pixels, int32_t channels, const LevelRule& rule,
              Band band, uint8_t* plane, LevelsUsed& used) {
  const int32_t stored = channels == 0 ? 1 : channels;
  const auto step = static_cast<size_t>(stored);
  double lo = 0, hi = 0;
  SampleExtremes(samples, pixels, stored, band, lo, hi);
  Bounds(rule, lo, hi, used);
  used.bits = 8 * static_cast<int32_t>(sizeof(Float));
  used.nan_samples = 0;
  for (size_t i = 0; i < pixels * step; ++i) used.nan_samples += std::isnan(samples[i]) ? 1 : 0;
  const auto level = [&](Float v) { return MapSample(static_cast<double>(v), used.low, used.high); };
  if (channels == 0) {
    for (size_t i = 0; i < pixels; ++i) plane[i] = level(samples[i]);
    return;
  }
  for (size_t i = 0; i < pixels; ++i, samples += step) {
    plane[i] = stored == 1 ? LevelOf(band, level(samples[0]), level(samples[0]), level(samples[0]))
                           : LevelOf(band, level(samples[0]), level(samples[1]), level(samples[2]));
  }
}

template void MapFloat<float>(const float*, size_t, int32_t, const LevelRule&, Band, uint8_t*,
                              LevelsUsed&);
template void MapFloat<double>(const double*, size_t, int32_t, const LevelRule&, Band, uint8_t*,
                               LevelsUsed&);

void FinishLevels(GrayImage& out, const IntakeOptions& opt) {
  const size_t pixels = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
  if (out.deep.channels != 0) {
    if (out.deep.samples.size() != pixels * static_cast<size_t>(out.deep.channels)) {
      out.plane.clear();  // rows missing: the caller finds the plane incomplete
      out.deep = DeepSamples{};
      return;
    }
    out.plane.resize(pixels);
    const LevelRule rule =
        opt.levels.mode == LevelMode::kAuto ? LevelRule{LevelMode::kStretch} : opt.levels;
    MapDeep(out.deep, pixels, rule, opt.band, out.plane.data(), out.levels);
    if (opt.keep_samples && out.deep.channels == 1) out.words.swap(out.deep.samples);
    out.deep = DeepSamples{};
    return;
  }
  if (out.levels.bits > 8) return;  // reduced by its depth as it was read
  MapPlane(out.plane.data(), std::min(pixels, out.plane.size()), opt.levels, out.levels);
  // Stored samples are kept only where the plane does not hold them already.
  if (out.bytes.size() != pixels || out.plane.size() != pixels ||
      std::equal(out.bytes.begin(), out.bytes.end(), out.plane.begin()))
    std::vector<uint8_t>().swap(out.bytes);
}

}  // namespace toposweep

// Gray conversion by the three fixed tables, drawing over black, depth reduction, and the
// plane every decoder fills.
#include <cstdint>
#include <limits>
#include <new>
#include <stdexcept>

#include "intake/decoder.h"

namespace toposweep {
namespace {

// Nearest integer of a non-negative x, halves to the even neighbour.
constexpr uint8_t RoundHalfEven(double x) {
  // The cast truncates toward zero, which equals the floor only because x is never negative.
  const auto whole = static_cast<int64_t>(x);
  const double fraction = x - static_cast<double>(whole);
  // An exact half goes up only from an odd whole part: 2.5 stays 2, while 3.5 becomes 4.
  const bool up = fraction > 0.5 || (fraction == 0.5 && whole % 2 == 1);
  return static_cast<uint8_t>(up ? whole + 1 : whole);
}

struct GrayTables {
  uint8_t red[256] = {}, green[256] = {}, blue[256] = {};
  uint8_t gray[256] = {};  // red[i] + green[i] + blue[i], for pixels that are gray already
};

// Runs at compile time, so the tables are constants and need no initialisation order. Each channel
// is rounded on its own before the sum, so an equal triple can shift: 4 gives 1 + 2 + 0 = 3, and 6
// gives 2 + 4 + 1 = 7.
constexpr GrayTables MakeTables() {
  GrayTables t;
  for (int i = 0; i < 256; ++i) {
    t.red[i] = RoundHalfEven(i * 0.299);
    t.green[i] = RoundHalfEven(i * 0.587);
    t.blue[i] = RoundHalfEven(i * 0.114);
    t.gray[i] = static_cast<uint8_t>(t.red[i] + t.green[i] + t.blue[i]);
  }
  return t;
}

constexpr GrayTables kTables = MakeTables();
// The three largest entries add up to exactly 255 and no table ever decreases, so a sum of one
// entry from each always fits in a byte.
static_assert(kTables.red[255] == 76 && kTables.green[255] == 150 && kTables.blue[255] == 29);
static_assert(kTables.blue[250] == 28, "28.5 rounds to the even neighbour");
static_assert(kTables.gray[4] == 3 && kTables.gray[6] == 7 && kTables.gray[250] == 250);

// The same tables indexed by 16-bit samples, with the reduction to 8 bits folded in, so that
// a 16-bit pixel costs the same three reads and two additions.
struct WideTables {
  uint8_t reduce[65536], red[65536], green[65536], blue[65536];
};

// Filled on first use; static storage, so nothing is allocated (or thrown) while decoding.
const WideTables& Wide() {
  static WideTables tables;
  // The initialiser of a function-local static runs once, even when several threads arrive
  // together, and later callers wait for it to end. The fill therefore hangs on this flag, and the
  // tables are returned only after it.
  static const bool filled = [] {
    for (uint32_t v = 0; v < 65536; ++v) {
      const uint8_t v8 = Reduce16(static_cast<uint16_t>(v));
      tables.reduce[v] = v8;
      tables.red[v] = kTables.red[v8];
      tables.green[v] = kTables.green[v8];
      tables.blue[v] = kTables.blue[v8];
    }
    return true;
  }();
  (void)filled;
  return tables;
}

// round(c * a / 255); c * a / 255 never falls on a half.
inline uint8_t Over(uint32_t c, uint32_t a) {
  // A half would need 2 * c * a to be an odd multiple of 255, and an even number cannot be odd.
  // Adding 127 is therefore enough to round: c = 3, a = 128 is 384 / 255 = 1.51, and (384 + 127) /
  // 255 gives 2.
  return static_cast<uint8_t>((c * a + 127) / 255);
}

// The channel count and alpha kind are template arguments so that the choice is made at compile
// time and not for each pixel. The step counts samples, not bytes, and may exceed the channel
// count, in which case the extra samples are skipped.
template <int kChannels, bool kPremultiplied>
void ConvertRow(const uint8_t* s, size_t step, size_t width, uint8_t* gray) {
  const GrayTables& t = kTables;
  for (size_t i = 0; i < width; ++i, s += step) {
    if constexpr (kChannels == 1) {
      gray[i] = t.gray[s[0]];
    } else if constexpr (kChannels == 2) {
      // The sample is drawn over black first and looked up second; the tables round, so the other
      // order could give another gray.
      gray[i] = t.gray[kPremultiplied ? s[0] : Over(s[0], s[1])];
    } else if constexpr (kChannels == 3) {
      gray[i] = static_cast<uint8_t>(t.red[s[0]] + t.green[s[1]] + t.blue[s[2]]);
    } else {
      uint8_t r = s[0], g = s[1], b = s[2];
      if (!kPremultiplied) r = Over(r, s[3]), g = Over(g, s[3]), b = Over(b, s[3]);
      gray[i] = static_cast<uint8_t>(t.red[r] + t.green[g] + t.blue[b]);
    }
  }
}

template <int kChannels, bool kPremultiplied>
void ConvertRow(const uint16_t* s, size_t step, size_t width, uint8_t* gray) {
  const GrayTables& t = kTables;
  const WideTables& w = Wide();
  for (size_t i = 0; i < width; ++i, s += step) {
    if constexpr (kChannels == 1) {
      // The wide tables already hold the reduction, so this equals the 8-bit gray table read at
      // the reduced sample.
      gray[i] = static_cast<uint8_t>(w.red[s[0]] + w.green[s[0]] + w.blue[s[0]]);
    } else if constexpr (kChannels == 2) {
      // Colour and alpha are each reduced to 8 bits before they are multiplied, as the decoding
      // rules ask. Multiplying at 16 bits and reducing afterwards would round differently.
      const uint8_t v = w.reduce[s[0]];
      gray[i] = t.gray[kPremultiplied ? v : Over(v, w.reduce[s[1]])];
    } else if constexpr (kChannels == 3) {
      gray[i] = static_cast<uint8_t>(w.red[s[0]] + w.green[s[1]] + w.blue[s[2]]);
    } else {
      uint8_t r = w.reduce[s[0]], g = w.reduce[s[1]], b = w.reduce[s[2]];
      if (!kPremultiplied) {
        const uint8_t a = w.reduce[s[3]];
        r = Over(r, a), g = Over(g, a), b = Over(b, a);
      }
      gray[i] = static_cast<uint8_t>(t.red[r] + t.green[g] + t.blue[b]);
    }
  }
}

// This overload pair lets BandRow and LumaRow share one body for both sample widths: 8-bit samples
// pass through and 16-bit ones are reduced.
inline uint8_t Eight(uint8_t v) {
  return v;
}
inline uint8_t Eight(uint16_t v) {
  return Wide().reduce[v];
}

// One channel of each pixel (the gray sample of gray images), reduced and drawn over black.
template <typename T>
void BandRow(const RowLayout& l, const T* s, size_t width, uint8_t* out) {
  const auto step = static_cast<size_t>(l.step);
  // The band's numeric value less one is the sample index, so the colour bands must be numbered
  // from 1 in the order of the samples. ConvertRowOf has already taken out kGray and kLuma, which
  // name no single sample.
  const size_t channel = l.channels >= 3 ? static_cast<size_t>(l.band) - 1 : 0;
  const bool alpha = l.channels == 2 || l.channels == 4;
  // Alpha is the last of the channels, at index 1 or 3. With one or three channels this index
  // points at a colour, so it is read only when the alpha flag is set.
  const size_t a = static_cast<size_t>(l.channels) - 1;
  for (size_t i = 0; i < width; ++i, s += step) {
    const uint8_t v = Eight(s[channel]);
    out[i] = alpha && !l.premultiplied ? Over(v, Eight(s[a])) : v;
  }
}

// Each pixel reduced and drawn over black, then made gray by the luma weights (a gray
// image's sample as it is).
template <typename T>
void LumaRow(const RowLayout& l, const T* s, size_t width, uint8_t* out) {
  const auto step = static_cast<size_t>(l.step);
  const bool alpha = l.channels == 2 || l.channels == 4;
  const size_t a = static_cast<size_t>(l.channels) - 1;
  for (size_t i = 0; i < width; ++i, s += step) {
    const uint8_t al = alpha && !l.premultiplied ? Eight(s[a]) : 255;
    auto over = [&](T v) { return alpha && !l.premultiplied ? Over(Eight(v), al) : Eight(v); };
    // LumaOf rounds the weighted sum once, so (4, 4, 4) stays 4 here where the three tables give
    // 3.
    out[i] = l.channels >= 3 ? LumaOf(over(s[0]), over(s[1]), over(s[2])) : over(s[0]);
  }
}

template <typename T>
void ConvertRowOf(const RowLayout& l, const T* s, size_t width, uint8_t* gray) {
  const auto step = static_cast<size_t>(l.step);
  // Luma and single bands leave first, so the switch below serves only the table-based gray.
  if (l.band == Band::kLuma) return LumaRow(l, s, width, gray);
  if (l.band != Band::kGray) return BandRow(l, s, width, gray);
  switch (l.channels) {
    case 1:
      return ConvertRow<1, false>(s, step, width, gray);
    case 2:
      return l.premultiplied ? ConvertRow<2, true>(s, step, width, gray)
                             : ConvertRow<2, false>(s, step, width, gray);
    case 3:
      return ConvertRow<3, false>(s, step, width, gray);
    // Every count other than 1, 2 or 3 lands here and reads four samples per pixel, so a layout
    // must not claim more channels than its step covers.
    default:
      return l.premultiplied ? ConvertRow<4, true>(s, step, width, gray)
                             : ConvertRow<4, false>(s, step, width, gray);
  }
}

}  // namespace

uint8_t GrayOf(uint8_t red, uint8_t green, uint8_t blue) {
  return static_cast<uint8_t>(kTables.red[red] + kTables.green[green] + kTables.blue[blue]);
}

// round(v * 255 / 65535); the quotient never falls on a half, so adding 32767 before the
// integer division rounds it exactly.
uint8_t Reduce16(uint16_t v) {
  // The largest numerator, 65535 * 255 + 32767, fits in 32 bits. For v = 255 the quotient is 97792
  // / 65535 = 1, where taking the high byte would give 0.
  return static_cast<uint8_t>((v * 255u + 32767u) / 65535u);
}

// Wide samples are read through a uint16_t pointer, so the buffer must be aligned for that type;
// SampleBuffer allocates words for this reason.
void GrayRow(const RowLayout& layout, const void* samples, size_t width, uint8_t* gray) {
  if (layout.wide) {
    ConvertRowOf(layout, static_cast<const uint16_t*>(samples), width, gray);
  } else {
    ConvertRowOf(layout, static_cast<const uint8_t*>(samples), width, gray);
  }
}

namespace {

// Keeps one row of deep samples, packed to their channels.
IntakeStatus KeepRow(GrayImage& out, const RowLayout& layout, const uint16_t* s) {
  DeepSamples& deep = out.deep;
  const auto width = static_cast<size_t>(out.width);
  const auto channels = static_cast<size_t>(layout.channels);
  // A channel count of zero marks the first row. The room for the whole image is reserved then,
  // and the count is set only after that has succeeded.
  if (deep.channels == 0) {
    size_t total = 0;
    if (!SizeProduct(width, static_cast<size_t>(out.height), channels, total)) {
      return IntakeStatus::kTooLarge;
    }
    try {
      deep.samples.reserve(total);
    } catch (const std::bad_alloc&) {
      return IntakeStatus::kTooLarge;
    } catch (const std::length_error&) {
      return IntakeStatus::kTooLarge;
    }
    deep.channels = layout.channels;
    deep.premultiplied = layout.premultiplied;
  }
  // Never grows past the reserved room, so this cannot allocate (or throw).
  if (deep.channels != layout.channels ||
      deep.samples.capacity() - deep.samples.size() < width * channels) {
    return IntakeStatus::kCorrupt;
  }
  const auto step = static_cast<size_t>(layout.step);
  const size_t at = deep.samples.size();
  deep.samples.resize(at + width * channels);
  uint16_t* kept = deep.samples.data() + at;
  for (size_t i = 0; i < width; ++i, s += step, kept += channels) {
    // Only the layout's channels are copied; samples between them and the next step are dropped.
    for (size_t c = 0; c < channels; ++c) kept[c] = s[c];
  }
  return IntakeStatus::kOk;
}

}  // namespace

void KeepStoredRow(GrayImage& out, const IntakeOptions& opt, const RowLayout& layout,
                   const void* samples) {
  // Only 8-bit gray samples converted through the gray tables are kept here, since those tables
  // can change a value, such as 4 to 3.
  if (!opt.keep_samples || layout.wide || layout.channels != 1 || opt.band != Band::kGray) return;
  const auto width = static_cast<size_t>(out.width);
  const size_t pixels = width * static_cast<size_t>(out.height);
  std::vector<uint8_t>& kept = out.bytes;
  if (kept.capacity() < pixels) {
    if (!kept.empty()) return;  // given up on earlier
    try {
      kept.reserve(pixels);
    } catch (const std::exception&) {
      return;
    }
  }
  // Checking the room first keeps push_back from reallocating, and so from throwing.
  if (kept.capacity() - kept.size() < width) return;
  const auto* s = static_cast<const uint8_t*>(samples);
  const auto step = static_cast<size_t>(layout.step);
  for (size_t i = 0; i < width; ++i) kept.push_back(s[i * step]);
}

namespace {

template <typename Float>
void KeepFloats(const IntakeOptions& opt, const Float* samples, size_t pixels,
                std::vector<Float>& kept) {
  if (!opt.keep_samples) return;
  try {
    kept.assign(samples, samples + pixels);
  } catch (const std::exception&) {
    // Swapping with an empty vector also releases its storage, so a failed copy reads as not kept.
    // The decode itself goes on.
    std::vector<Float>().swap(kept);
  }
}

}  // namespace

void KeepStoredFloats(GrayImage& out, const IntakeOptions& opt, const float* samples,
                      size_t pixels) {
  KeepFloats(opt, samples, pixels, out.floats);
}

void KeepStoredFloats(GrayImage& out, const IntakeOptions& opt, const double* samples,
                      size_t pixels) {
  KeepFloats(opt, samples, pixels, out.doubles);
}

// Such rows go to the deep samples instead of the plane, because their mapping is applied later by
// FinishLevels.
bool KeepsDeep(const IntakeOptions& opt, const RowLayout& layout) {
  return layout.wide && opt.levels.mode != LevelMode::kHighByte;
}

IntakeStatus PutRow(GrayImage& out, const IntakeOptions& opt, const RowLayout& layout,
                    const void* samples) {
  // This comes before the deep branch so that kept rows are recorded as 16-bit too.
  if (layout.wide && out.levels.bits == 8) out.levels = {LevelMode::kHighByte, 16, 0, 65535, 0};
  if (KeepsDeep(opt, layout)) {
    return KeepRow(out, layout, static_cast<const uint16_t*>(samples));
  }
  uint8_t* gray = AppendRow(out);
  // No reserved room for another row means that ReservePlane was not called or that the decoder
  // delivered too many rows.
  if (gray == nullptr) return IntakeStatus::kCorrupt;
  // The band comes from the options, whatever the decoder put in its layout.
  RowLayout banded = layout;
  banded.band = opt.band;
  GrayRow(banded, samples, static_cast<size_t>(out.width), gray);
  KeepStoredRow(out, opt, layout, samples);
  return IntakeStatus::kOk;
}

IntakeStatus CheckSize(int64_t width, int64_t height, const IntakeOptions& opt) {
  if (width <= 0 || height <= 0) return IntakeStatus::kCorrupt;
  constexpr int64_t kMaxSide = std::numeric_limits<int32_t>::max();
  if (width > kMaxSide || height > kMaxSide) return IntakeStatus::kTooLarge;
  // Both sides are below 2^31, so the product fits; decoders also need up to 8 bytes per
  // pixel, which must stay addressable.
  const auto pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (pixels > opt.max_pixels) return IntakeStatus::kTooLarge;
  if (pixels > static_cast<uint64_t>(std::numeric_limits<ptrdiff_t>::max() / 8)) {
    return IntakeStatus::kTooLarge;
  }
  return IntakeStatus::kOk;
}

// The builtins return true on overflow, so the result in bytes counts only when this returns true.
bool SizeProduct(size_t a, size_t b, size_t c, size_t& bytes) {
  size_t ab = 0;
  return !__builtin_mul_overflow(a, b, &ab) && !__builtin_mul_overflow(ab, c, &bytes);
}

bool SampleBuffer::Allocate(size_t bytes) {
  // The extra word covers an odd byte count and keeps a request for zero bytes valid: 5 bytes take
  // 3 words. The contents start uninitialised.
  words_.reset(new (std::nothrow) uint16_t[bytes / 2 + 1]);
  return words_ != nullptr;
}

// Only room is reserved; the plane's size stays zero and grows by a row with each AppendRow.
// Finish later compares that size with width * height, which is how missing rows are noticed.
bool ReservePlane(GrayImage& out, int32_t width, int32_t height) {
  out.width = width;
  out.height = height;
  out.plane.clear();
  try {
    out.plane.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

uint8_t* AppendRow(GrayImage& out) {
  const size_t used = out.plane.size();
  const auto width = static_cast<size_t>(out.width);
  // Never grows past the reserved room, so this cannot allocate (or throw).
  if (out.plane.capacity() - used < width) return nullptr;
  out.plane.resize(used + width);
  // The pointer stays valid while further rows are appended, because the storage does not move
  // within the reserved room.
  return out.plane.data() + used;
}

bool BlackPlane(GrayImage& out, int32_t width, int32_t height) {
  if (!ReservePlane(out, width, height)) return false;
  // Within the reserved room: no allocation.
  out.plane.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  return true;
}

}  // namespace toposweep

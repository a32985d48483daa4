// Levels: how decoded samples become the 256 gray levels that the sweep runs on, and which
// colour band is swept.
//
// Mappings (a sample v onto a level):
// - High-byte: round(v * 255 / max), max the largest value of the sample's depth (65535 for 16
//   bits), so 8-bit samples stay as they are. The intake's default and the host call's rule.
// - Stretch: the image's least (lo) to greatest (hi) sample onto 0..255.
// - Range: lo and hi given. Both: round((v - lo) * 255 / (hi - lo)) with halves up, clamped to
//   0..255; an image whose lo equals its hi is 0 everywhere.
// - Auto: stretch for samples deeper than 8 bits, high-byte (8-bit samples as they are) else.
// Where the mapping acts:
// - Samples deeper than 8 bits are kept at full depth by the decoder (DeepSamples), and each
//   colour sample (gray, or red, green and blue) is mapped onto 8 bits before the pixel is drawn
//   over black and made gray; alpha is reduced by its depth, never mapped. So high-byte gives
//   exactly the host call's reduction. Stretch takes lo and hi over the colour samples that the
//   band reads (all of a pixel's colours for gray), whatever their alpha.
// - Images of 8 bits or fewer per sample are made gray (or their band) first; a stretch or range
//   then maps those levels (stretch: lo and hi are the least and greatest level).
// - Float samples (arrays only): stretch takes lo and hi over the finite samples; range maps the
//   values as given; high-byte has no meaning for them. NaN becomes level 0 and is counted;
//   infinities clamp to 0 and 255.
// Bands: gray is the three gray tables; luma is round(0.299 r + 0.587 g + 0.114 b) once, so a
// gray pixel keeps its value; red, green and blue take that channel's sample alone (drawn over
// black). A gray image's red, green and blue are its gray sample itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace toposweep {

enum class LevelMode : int32_t { kHighByte = 0, kStretch = 1, kRange = 2, kAuto = 3 };
// kLuma is the gray value by the luma weights, rounded once (a pixel whose three samples are
// equal keeps its value); the public bands stop at kBlue, and the lineage rules make kGray kLuma.
enum class Band : int32_t { kGray = 0, kRed = 1, kGreen = 2, kBlue = 3, kLuma = 4 };

struct LevelRule {
  LevelMode mode = LevelMode::kHighByte;
  double low = 0, high = 0;  // of kRange: low < high, both finite
};

// How an image's samples became its levels: the mapping applied (kAuto resolved), the depth of
// the decoded samples (8, 16, or 32 and 64 for float arrays), the sample values put at 0 and 255
// (for high-byte, 0 and the depth's maximum), and the number of NaN samples made 0. A decoder
// of deep samples records kHighByte, 16, 0 and the maximum as it reads them.
struct LevelsUsed {
  LevelMode mode = LevelMode::kHighByte;
  int32_t bits = 8;
  double low = 0, high = 255;
  uint64_t nan_samples = 0;
};

// Samples deeper than 8 bits kept by a decoder until the levels are made.
struct DeepSamples {
  int32_t channels = 0;        // 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA; 0 when nothing is kept
  bool premultiplied = false;  // colours already multiplied by alpha
  bool plain = false;          // one sample per pixel whose level is taken as it is, no tables
  std::vector<uint16_t> samples;  // width * height * channels, rows one after the other
};

// The reason given when a file's samples (floats, scaled FITS values) are refused under
// high-byte, which has no meaning for them; the other mappings read them.
extern const char kNoHighByteMapping[];

// True when the rule is well formed (a known mode; for kRange, finite low < high).
bool ValidRule(const LevelRule& rule);

// Level of one sample between lo and hi; 0 when hi <= lo or v is NaN.
uint8_t MapSample(double v, double lo, double hi);

// The level of one 8-bit pixel in a band: the gray tables, the luma weights, or the one
// channel.
uint8_t LevelOf(Band band, uint8_t red, uint8_t green, uint8_t blue);

// Makes the 8-bit plane of `width * height` levels from deep samples by `rule` and `band`;
// fills `used`. `plane` must hold width * height bytes.
void MapDeep(const DeepSamples& deep, size_t pixels, const LevelRule& rule, Band band,
             uint8_t* plane, LevelsUsed& used);

// Maps a plane of 8-bit levels in place by a stretch or range rule; others leave it as it is.
// Fills `used`.
void MapPlane(uint8_t* plane, size_t pixels, const LevelRule& rule, LevelsUsed& used);

// Makes levels from interleaved float samples (channels 1 or 3; 0 for one sample per pixel
// taken as the level itself) by a stretch or range rule and the band. Fills `used`.
template <typename Float>
void MapFloat(const Float* samples, size_t pixels, int32_t channels, const LevelRule& rule,
              Band band, uint8_t* plane, LevelsUsed& used);

}  // namespace toposweep

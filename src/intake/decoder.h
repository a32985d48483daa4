// What every format decoder shares: the decoder signature, the size check, the row
// conversion to gray and the building of the plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "intake/intake.h"
#include "intake/levels.h"

namespace toposweep {

// A decoder reads one format from memory and fills `out` (width, height and the full
// plane) on success. It may leave `out` in any state on failure; the caller clears it.
using DecodeFn = IntakeStatus (*)(const uint8_t* data, size_t size, const IntakeOptions& opt,
                                  GrayImage& out);

IntakeStatus DecodePng(const uint8_t* data, size_t size, const IntakeOptions& opt, GrayImage& out);
IntakeStatus DecodeJpeg(const uint8_t* data, size_t size, const IntakeOptions& opt, GrayImage& out);
IntakeStatus DecodeTiff(const uint8_t* data, size_t size, const IntakeOptions& opt, GrayImage& out);
IntakeStatus DecodeGif(const uint8_t* data, size_t size, const IntakeOptions& opt, GrayImage& out);
IntakeStatus DecodeWebp(const uint8_t* data, size_t size, const IntakeOptions& opt, GrayImage& out);
IntakeStatus DecodeBmp(const uint8_t* data, size_t size, const IntakeOptions& opt, GrayImage& out);

// How the samples of one decoded row are laid out.
struct RowLayout {
  int32_t channels = 3;        // 1 gray, 2 gray + alpha, 3 RGB, 4 RGBA (alpha last)
  int32_t step = 3;            // samples from one pixel to the next (>= channels)
  bool wide = false;           // 16-bit samples in host order, else 8-bit
  bool premultiplied = false;  // colours already multiplied by alpha
  Band band = Band::kGray;     // the band made into levels
};

// Converts `width` pixels of `samples` to gray: depth reduction, drawing over black, then
// the three tables (or the one channel of the layout's band).
void GrayRow(const RowLayout& layout, const void* samples, size_t width, uint8_t* gray);

// True when rows of this layout are kept at full depth under `opt`.
bool KeepsDeep(const IntakeOptions& opt, const RowLayout& layout);

// Appends one row of out.width pixels to a plane made by ReservePlane: made into levels at
// once, or kept at full depth when the levels of a deep image depend on the whole image (any
// mapping but high-byte); FinishLevels then makes them. Takes the band from `opt`. kTooLarge
// when the memory for kept samples cannot be had, kCorrupt when the plane is already full.
IntakeStatus PutRow(GrayImage& out, const IntakeOptions& opt, const RowLayout& layout,
                    const void* samples);

// Reduces a 16-bit sample to 8 bits: round(v * 255 / 65535).
uint8_t Reduce16(uint16_t v);

// Scratch memory for decoded samples, left uninitialised. It is typed for 16-bit samples so
// that wide rows can be read as uint16_t; bytes() serves 8-bit ones.
class SampleBuffer {
 public:
  bool Allocate(size_t bytes);  // false when the memory cannot be had
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words_.get()); }
  uint16_t* words() { return words_.get(); }

 private:
  std::unique_ptr<uint16_t[]> words_;
};

// kOk when a width x height image may be decoded under `opt`, kTooLarge when it is bigger
// than opt.max_pixels or cannot be addressed, kCorrupt when a side is 0 or negative.
IntakeStatus CheckSize(int64_t width, int64_t height, const IntakeOptions& opt);

// bytes = a * b * c, false when that overflows size_t.
bool SizeProduct(size_t a, size_t b, size_t c, size_t& bytes);

// Gives `out` its size and room for the whole plane without touching it, so rows can be
// appended one after the other. False when the memory cannot be had.
bool ReservePlane(GrayImage& out, int32_t width, int32_t height);

// Appends one row to a plane made by ReservePlane and returns where its pixels go.
uint8_t* AppendRow(GrayImage& out);

// Gives `out` its size and a plane that is black everywhere, for decoders that write rows
// out of order. False when the memory cannot be had.
bool BlackPlane(GrayImage& out, int32_t width, int32_t height);

}  // namespace toposweep

// What every format decoder shares: the decoder signature, the size check, the row
// conversion to gray and the building of the plane.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "intake/intake.h"
#include "intake/levels.h"

namespace toposweep {

// The bytes of an image: a block of memory, or a regular file read through a buffer as the
// decoder asks for them, so that no more of a file is read than its decoding needs.
class Source {
 public:
  Source(const uint8_t* data, size_t size);
  Source(int fd, uint64_t size);  // a regular file open for reading; not closed here

  uint64_t size() const { return size_; }
  uint64_t position() const { return pos_; }
  // All the bytes when the source is memory, else null.
  const uint8_t* memory() const { return memory_; }
  // True once a read of the file has failed; the decoder then saw a short file.
  bool failed() const { return failed_; }

  // Copies up to n bytes from the position on and moves past them; fewer only at the end of
  // the bytes (a file may have shrunk) or when a read fails.
  size_t Read(void* dst, size_t n);
  // Moves to pos, or to the end when pos lies past it.
  void Seek(uint64_t pos);

  // The first min(n, size()) bytes in memory, for decoders that need them whole: `data`
  // points at them, held by `storage` when they come from a file. False when the memory
  // cannot be had.
  bool ReadPrefix(uint64_t n, std::unique_ptr<uint8_t[]>& storage, const uint8_t*& data,
                  size_t& length);

 private:
  const uint8_t* memory_ = nullptr;
  int fd_ = -1;
  uint64_t size_ = 0, pos_ = 0;
  bool failed_ = false;
  std::unique_ptr<uint8_t[]> buffer_;  // file bytes [buffer_start_, + buffer_length_)
  uint64_t buffer_start_ = 0;
  size_t buffer_length_ = 0;
};

// A decoder reads one format from its source, positioned at the start, and fills `out`
// (width, height and the full plane) on success. It may leave `out` in any state on failure;
// the caller clears it.
using DecodeFn = IntakeStatus (*)(Source& src, const IntakeOptions& opt, GrayImage& out);

IntakeStatus DecodePng(Source& src, const IntakeOptions& opt, GrayImage& out);
IntakeStatus DecodeJpeg(Source& src, const IntakeOptions& opt, GrayImage& out);
IntakeStatus DecodeTiff(Source& src, const IntakeOptions& opt, GrayImage& out);
IntakeStatus DecodeGif(Source& src, const IntakeOptions& opt, GrayImage& out);
IntakeStatus DecodeWebp(Source& src, const IntakeOptions& opt, GrayImage& out);
IntakeStatus DecodeBmp(Source& src, const IntakeOptions& opt, GrayImage& out);
IntakeStatus DecodePnm(Source& src, const IntakeOptions& opt, GrayImage& out);
IntakeStatus DecodeFits(Source& src, const IntakeOptions& opt, GrayImage& out);

// Reads pyramid level opt.slide_level of a whole-slide file whole, through the slide reader
// (see region.h). kOk, or a failure with out.reason saying why.
IntakeStatus DecodeSlide(const char* path, const IntakeOptions& opt, GrayImage& out);

// kInvalidArgument, with out.reason saying that `page` is beyond the out.pages of the file.
IntakeStatus NoSuchPage(int32_t page, GrayImage& out);

// Bytes that a decoder may take beyond what max_pixels allows it: a file it
// needs whole, a buffer, or its library's own memory.
constexpr uint64_t kDecoderMemoryFloor = uint64_t{32} << 20;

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

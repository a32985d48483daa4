// Netpbm images, the first of the file: PBM, PGM and PPM, plain (P1, P2, P3) and raw (P4, P5,
// P6), with any maxval from 1 to 65535. Samples of a maxval below 255 are scaled to 8 bits,
// above it to 16 bits like the other deep images, so that the default levels reduce every
// sample to round(v * 255 / maxval); kept for another mapping, deep samples stay as stored, so
// that a stretch or range works on the file's own values.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "intake/decoder.h"

namespace toposweep {
namespace {

// The source's bytes one at a time, through a buffer.
class Reader {
 public:
  explicit Reader(Source& src) : src_(src) {}

  int Get() {
    if (pos_ == length_) {
      length_ = src_.Read(buffer_, sizeof buffer_);
      pos_ = 0;
      if (length_ == 0) return -1;
    }
    return buffer_[pos_++];
  }
  void Unget() { --pos_; }  // only right after a Get that gave a byte

  // n bytes, or false when the source ends first.
  bool Bytes(uint8_t* dst, size_t n) {
    const size_t buffered = std::min(n, length_ - pos_);
    std::memcpy(dst, buffer_ + pos_, buffered);
    pos_ += buffered;
    return buffered == n || src_.Read(dst + buffered, n - buffered) == n - buffered;
  }

 private:
  Source& src_;
  uint8_t buffer_[4096];
  size_t pos_ = 0, length_ = 0;
};

bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Skips white space and comments (from # to the end of the line); the next byte, or -1.
int SkipToToken(Reader& in) {
  int c = in.Get();
  for (;;) {
    if (c == '#') {
      while (c != '\n' && c != '\r' && c != -1) c = in.Get();
    } else if (IsSpace(c)) {
      c = in.Get();
    } else {
      return c;
    }
  }
}

// A decimal number up to `max` after white space and comments. The one white-space byte that
// ends it is taken; any other byte is left. False when there is no number or it is too big.
bool Number(Reader& in, uint32_t max, uint32_t& value, bool* space_after = nullptr) {
  int c = SkipToToken(in);
  if (c < '0' || c > '9') return false;
  uint64_t v = 0;
  for (; c >= '0' && c <= '9'; c = in.Get()) {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > max) return false;
  }
  if (space_after != nullptr) *space_after = IsSpace(c);
  if (c != -1 && !IsSpace(c)) in.Unget();
  value = static_cast<uint32_t>(v);
  return true;
}

struct PnmHeader {
  int kind = 0;  // 1 to 6, the digit after P
  uint32_t width = 0, height = 0, maxval = 1;
  int channels() const { return kind == 3 || kind == 6 ? 3 : 1; }
  bool plain() const { return kind <= 3; }
  bool bitmap() const { return kind == 1 || kind == 4; }
};

IntakeStatus ReadHeader(Reader& in, PnmHeader& h) {
  if (in.Get() != 'P') return IntakeStatus::kUnsupported;
  h.kind = in.Get() - '0';
  const int next = in.Get();
  if (next == -1) return IntakeStatus::kCorrupt;  // cut off after the signature
  if (h.kind < 1 || h.kind > 6 || !(IsSpace(next) || next == '#')) {
    return IntakeStatus::kUnsupported;
  }
  in.Unget();
  constexpr uint32_t kMaxSide = 0x7FFFFFFF;
  bool space = true;
  if (!Number(in, kMaxSide, h.width) || !Number(in, kMaxSide, h.height, &space)) {
    return IntakeStatus::kCorrupt;
  }
  if (!h.bitmap() && (!Number(in, 65535, h.maxval, &space) || h.maxval == 0)) {
    return IntakeStatus::kCorrupt;
  }
  // A raw raster starts after exactly one white-space byte.
  return h.plain() || space ? IntakeStatus::kOk : IntakeStatus::kCorrupt;
}

// Sample values as the gray conversion takes them: 8-bit for a maxval up to 255, else 16-bit
// ones that reduce to round(v * 255 / maxval).
struct Scale {
  bool wide = false;
  std::vector<uint16_t> table;  // by sample value
};

Scale MakeScale(const PnmHeader& h) {
  Scale s;
  const uint64_t max = h.bitmap() ? 1 : h.maxval;
  s.wide = max > 255;
  s.table.resize(max + 1);
  for (uint64_t v = 0; v <= max; ++v) {
    // PBM: 1 is black.
    const uint64_t level = h.bitmap() ? 1 - v : v;
    if (!s.wide) {
      s.table[v] = static_cast<uint16_t>((level * 255 + max / 2) / max);  // halves up
      continue;
    }
    // The nearest 16-bit value. As 65535 = 255 * 257, reducing it to 8 bits again gives v8:
    // rounding twice never crosses a half.
    s.table[v] = static_cast<uint16_t>((level * 65535 + max / 2) / max);
  }
  return s;
}

// One row of samples, `count` of them, as stored; false when the file ends early or a sample
// exceeds the maxval.
bool ReadPlainRow(Reader& in, const PnmHeader& h, size_t count, uint32_t* samples) {
  for (size_t i = 0; i < count; ++i) {
    if (h.bitmap()) {  // single digits, white space between them optional
      const int c = SkipToToken(in);
      if (c != '0' && c != '1') return false;
      samples[i] = static_cast<uint32_t>(c - '0');
    } else if (!Number(in, h.maxval, samples[i])) {
      return false;
    }
  }
  return true;
}

bool ReadRawRow(Reader& in, const PnmHeader& h, size_t count, uint8_t* bytes, uint32_t* samples) {
  const bool two_bytes = h.maxval > 255;
  const size_t n = h.bitmap() ? (count + 7) / 8 : count * (two_bytes ? 2 : 1);
  if (!in.Bytes(bytes, n)) return false;
  for (size_t i = 0; i < count; ++i) {
    if (h.bitmap()) {
      samples[i] = (bytes[i / 8] >> (7 - i % 8)) & 1u;
    } else {
      samples[i] = two_bytes ? uint32_t{bytes[2 * i]} << 8 | bytes[2 * i + 1] : bytes[i];
      if (samples[i] > h.maxval) return false;
    }
  }
  return true;
}

}  // namespace

IntakeStatus DecodePnm(Source& src, const IntakeOptions& opt, GrayImage& out) {
  Reader in(src);
  PnmHeader h;
  const IntakeStatus header = ReadHeader(in, h);
  if (header != IntakeStatus::kOk) return header;
  const IntakeStatus size_status = CheckSize(h.width, h.height, opt);
  if (size_status != IntakeStatus::kOk) return size_status;

  const Scale scale = MakeScale(h);
  RowLayout layout;
  layout.channels = layout.step = h.channels();
  layout.wide = scale.wide;
  const size_t width = h.width, count = width * static_cast<size_t>(h.channels());
  std::vector<uint32_t> samples;
  SampleBuffer stored, row;
  try {
    samples.resize(count);
  } catch (const std::bad_alloc&) {
    return IntakeStatus::kTooLarge;
  }
  const bool keep = KeepsDeep(opt, layout);
  if (!stored.Allocate(count * 2) || !row.Allocate(count * 2) ||
      !ReservePlane(out, static_cast<int32_t>(h.width), static_cast<int32_t>(h.height))) {
    return IntakeStatus::kTooLarge;
  }
  for (uint32_t y = 0; y < h.height; ++y) {
    const bool read = h.plain() ? ReadPlainRow(in, h, count, samples.data())
                                : ReadRawRow(in, h, count, stored.bytes(), samples.data());
    if (!read) return IntakeStatus::kCorrupt;
    for (size_t i = 0; i < count; ++i) {
      const auto v = static_cast<uint16_t>(keep ? samples[i] : scale.table[samples[i]]);
      if (scale.wide) {
        row.words()[i] = v;
      } else {
        row.bytes()[i] = static_cast<uint8_t>(v);
      }
    }
    const IntakeStatus status = PutRow(out, opt, layout, row.bytes());
    if (status != IntakeStatus::kOk) return status;
  }
  if (scale.wide) out.levels.high = h.maxval;  // high-byte reduced by the maxval
  return IntakeStatus::kOk;
}

}  // namespace toposweep

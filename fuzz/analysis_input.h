// How the analysis fuzz target reads its input: a small plane and the five
// parameters, so that a seed can be written by hand or by a script.
//
//   byte 0        width  (value % 41, so 0 to 40)
//   byte 1        height (value % 41)
//   5 parameters  min_area, min_lifetime, roundness_limit, min_volume, channel;
//                 each is one mode byte and its value:
//                   mode % 4 == 0: one byte, the value as a signed 8-bit number
//                   mode % 4 == 1: one byte, an index into kExtremes
//                   mode % 4 == 2: four bytes, a little-endian 32-bit value
//                   mode % 4 == 3: no byte, the value 0
//   the rest      the plane, row by row; missing pixels are 255
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace toposweep::fuzz {

inline constexpr int32_t kExtremes[] = {INT_MIN, INT_MIN + 1, -100, -1,  0,           1,      2,
                                        30,      100,         255,  256, INT_MAX - 1, INT_MAX};

struct AnalysisInput {
  int32_t width = 0, height = 0;
  int32_t params[5] = {};  // min_area, min_lifetime, roundness_limit, min_volume, channel
  std::vector<uint8_t> plane;
};

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Next() { return at_ < size_ ? data_[at_++] : 0; }
  size_t Left() const { return size_ - at_; }
  const uint8_t* Here() const { return data_ + at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

inline int32_t ReadParam(ByteReader& in) {
  switch (in.Next() % 4) {
    case 0:
      return static_cast<int8_t>(in.Next());
    case 1:
      return kExtremes[in.Next() % std::size(kExtremes)];
    case 2: {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(in.Next()) << (8 * i);
      return static_cast<int32_t>(v);
    }
    default:
      return 0;
  }
}

inline AnalysisInput ReadAnalysisInput(const uint8_t* data, size_t size) {
  ByteReader in(data, size);
  AnalysisInput a;
  a.width = in.Next() % 41;
  a.height = in.Next() % 41;
  for (int32_t& p : a.params) p = ReadParam(in);
  const size_t pixels = static_cast<size_t>(a.width) * static_cast<size_t>(a.height);
  a.plane.assign(pixels, 255);
  const size_t given = in.Left() < pixels ? in.Left() : pixels;
  for (size_t i = 0; i < given; ++i) a.plane[i] = in.Here()[i];
  return a;
}

}  // namespace toposweep::fuzz

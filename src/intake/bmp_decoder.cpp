// BMP: 1, 4, 8, 16, 24 and 32 bits, top-down and bottom-up, uncompressed or with bit fields.
// The header is checked here first, because the decoder library reads a file that ends early
// as if the missing pixels were black. Palette images are read here: the library takes its
// palette size from the pixel offset and leaves entries unset (and reads them) when the offset
// falls short of the headers or the palette, or when the old core header is used. 16, 24 and
// 32 bits go through stb_image.
#include <stb/stb_image.h>

#include <climits>
#include <cstring>
#include <memory>

#include "intake/decoder.h"

namespace toposweep {
namespace {

uint32_t U16(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8);
}
uint32_t U32(const uint8_t* p) {
  return U16(p) | (U16(p + 2) << 16);
}

struct BmpHeader {
  int64_t width = 0, height = 0;  // height is negative for top-down rows
  uint32_t bits = 0, compression = 0, pixel_offset = 0;
  uint32_t info_size = 0;
};

constexpr size_t kFileHeader = 14;
constexpr uint32_t kRgb = 0, kBitFields = 3;

IntakeStatus ReadHeader(const uint8_t* data, size_t size, BmpHeader& h) {
  if (size < kFileHeader + 12) return IntakeStatus::kCorrupt;
  h.pixel_offset = U32(data + 10);
  h.info_size = U32(data + 14);
  const uint8_t* info = data + kFileHeader;
  if (h.info_size == 12) {  // the old core header: 16-bit sides, bottom-up only
    h.width = U16(info + 4);
    h.height = U16(info + 6);
    h.bits = U16(info + 10);
    return IntakeStatus::kOk;
  }
  // The info headers the decoder knows: 40, 56 (with bit masks), 108 and 124 bytes.
  if (h.info_size != 40 && h.info_size != 56 && h.info_size != 108 && h.info_size != 124) {
    return IntakeStatus::kUnsupported;
  }
  if (size < kFileHeader + 40) return IntakeStatus::kCorrupt;
  h.width = static_cast<int32_t>(U32(info + 4));
  h.height = static_cast<int32_t>(U32(info + 8));
  h.bits = U16(info + 14);
  h.compression = U32(info + 16);
  return IntakeStatus::kOk;
}

// Where the headers end: the file header, the info header and, after a 40-byte info header
// with bit fields, the three colour masks.
uint64_t HeadersEnd(const BmpHeader& h) {
  const bool masks = h.info_size == 40 && h.compression == kBitFields;
  return kFileHeader + uint64_t{h.info_size} + (masks ? 12 : 0);
}

uint64_t RowBytes(const BmpHeader& h) {
  return (static_cast<uint64_t>(h.width) * h.bits + 31) / 32 * 4;
}

int64_t Rows(const BmpHeader& h) {
  return h.height < 0 ? -h.height : h.height;
}

IntakeStatus CheckHeader(const BmpHeader& h, size_t size, const IntakeOptions& opt) {
  if (h.compression != kRgb && h.compression != kBitFields) return IntakeStatus::kUnsupported;
  switch (h.bits) {
    case 1:
    case 4:
    case 8:
    case 24:
      if (h.compression == kBitFields) return IntakeStatus::kCorrupt;
      break;
    case 16:
    case 32:
      break;
    default:
      return IntakeStatus::kUnsupported;
  }
  const IntakeStatus size_status = CheckSize(h.width, Rows(h), opt);
  if (size_status != IntakeStatus::kOk) return size_status;
  // The file is read whole up to its last pixel: no more than a palette and kDecoderMemoryFloor
  // before the pixels.
  if (h.pixel_offset > HeadersEnd(h) + 1024 + kDecoderMemoryFloor) return IntakeStatus::kTooLarge;
  // The pixels start after the headers; a palette image has at least one colour between.
  const uint64_t palette_entry = h.info_size == 12 ? 3 : 4;
  const uint64_t first_pixel = HeadersEnd(h) + (h.bits <= 8 ? palette_entry : 0);
  if (h.pixel_offset < first_pixel) return IntakeStatus::kCorrupt;
  // Rows are padded to 4 bytes; the file must hold all of them.
  uint64_t pixel_bytes = 0, end = 0;
  if (__builtin_mul_overflow(RowBytes(h), static_cast<uint64_t>(Rows(h)), &pixel_bytes) ||
      __builtin_add_overflow(pixel_bytes, uint64_t{h.pixel_offset}, &end) || end > size) {
    return IntakeStatus::kCorrupt;
  }
  return end > INT_MAX ? IntakeStatus::kTooLarge : IntakeStatus::kOk;
}

// The bytes up to the last pixel row.
uint64_t FileEnd(const BmpHeader& h) {
  return h.pixel_offset + RowBytes(h) * static_cast<uint64_t>(Rows(h));
}

// 1, 4 and 8 bits: the palette lies between the headers and the pixels (blue, green, red and,
// after an info header, a spare byte per entry). An index past it is corrupt.
IntakeStatus DecodePalette(const uint8_t* data, const BmpHeader& h, Band band, GrayImage& out) {
  const uint64_t entry = h.info_size == 12 ? 3 : 4;
  const uint64_t colours = (h.pixel_offset - HeadersEnd(h)) / entry;
  const uint64_t used = colours < (uint64_t{1} << h.bits) ? colours : uint64_t{1} << h.bits;
  uint8_t gray[256];
  const uint8_t* palette = data + HeadersEnd(h);
  for (uint64_t i = 0; i < used; ++i) {
    const uint8_t* c = palette + i * entry;
    gray[i] = LevelOf(band, c[2], c[1], c[0]);
  }
  const auto width = static_cast<size_t>(h.width);
  const auto rows = static_cast<size_t>(Rows(h));
  const auto row_bytes = static_cast<size_t>(RowBytes(h));
  const unsigned mask = (1u << h.bits) - 1;
  if (!ReservePlane(out, static_cast<int32_t>(width), static_cast<int32_t>(rows))) {
    return IntakeStatus::kTooLarge;
  }
  for (size_t y = 0; y < rows; ++y) {
    const size_t stored = h.height < 0 ? y : rows - 1 - y;
    const uint8_t* src = data + h.pixel_offset + stored * row_bytes;
    uint8_t* dst = AppendRow(out);
    if (dst == nullptr) return IntakeStatus::kCorrupt;
    for (size_t x = 0; x < width; ++x) {
      const size_t bit = x * h.bits;
      const unsigned index = (src[bit >> 3] >> (8 - h.bits - (bit & 7))) & mask;
      if (index >= used) return IntakeStatus::kCorrupt;
      dst[x] = gray[index];
    }
  }
  return IntakeStatus::kOk;
}

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

}  // namespace

IntakeStatus DecodeBmp(Source& src, const IntakeOptions& opt, GrayImage& out) {
  std::unique_ptr<uint8_t[]> storage;
  const uint8_t* data = nullptr;
  size_t size = 0;
  constexpr uint64_t kLongestHeaders = kFileHeader + 124;
  if (!src.ReadPrefix(kLongestHeaders, storage, data, size)) return IntakeStatus::kTooLarge;
  BmpHeader header;
  IntakeStatus status = ReadHeader(data, size, header);
  // The header and the file's size tell whether it is whole, before the pixels are read.
  if (status == IntakeStatus::kOk) status = CheckHeader(header, src.size(), opt);
  if (status != IntakeStatus::kOk) return status;
  if (!src.ReadPrefix(FileEnd(header), storage, data, size)) return IntakeStatus::kTooLarge;
  if (size < FileEnd(header)) return IntakeStatus::kCorrupt;  // the file shrank
  if (header.bits <= 8) return DecodePalette(data, header, opt.band, out);

  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 0));
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    return reason != nullptr && std::strcmp(reason, "outofmem") == 0 ? IntakeStatus::kTooLarge
                                                                     : IntakeStatus::kCorrupt;
  }
  if (width != header.width || height != Rows(header) || channels < 1 || channels > 4)
    return IntakeStatus::kCorrupt;
  if (!ReservePlane(out, width, height)) return IntakeStatus::kTooLarge;
  RowLayout layout;
  layout.channels = layout.step = channels;
  layout.band = opt.band;
  const size_t stride = static_cast<size_t>(width) * static_cast<size_t>(channels);
  for (int y = 0; y < height; ++y) {
    uint8_t* gray = AppendRow(out);
    if (gray == nullptr) return IntakeStatus::kCorrupt;
    GrayRow(layout, pixels.get() + static_cast<size_t>(y) * stride, static_cast<size_t>(width),
            gray);
  }
  return IntakeStatus::kOk;
}

}  // namespace toposweep

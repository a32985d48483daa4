// BMP through stb_image: 1, 4, 8, 16, 24 and 32 bits, top-down and bottom-up, uncompressed
// or with bit fields. The header is checked here first, because the decoder reads a file
// that ends early as if the missing pixels were black.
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
};

constexpr size_t kFileHeader = 14;

IntakeStatus ReadHeader(const uint8_t* data, size_t size, BmpHeader& h) {
  if (size < kFileHeader + 12) return IntakeStatus::kCorrupt;
  h.pixel_offset = U32(data + 10);
  const uint32_t info_size = U32(data + 14);
  const uint8_t* info = data + kFileHeader;
  if (info_size == 12) {  // the old core header: 16-bit sides, bottom-up only
    h.width = U16(info + 4);
    h.height = U16(info + 6);
    h.bits = U16(info + 10);
    return IntakeStatus::kOk;
  }
  // The info headers the decoder knows: 40, 56 (with bit masks), 108 and 124 bytes.
  if (info_size != 40 && info_size != 56 && info_size != 108 && info_size != 124) {
    return IntakeStatus::kUnsupported;
  }
  if (size < kFileHeader + 40) return IntakeStatus::kCorrupt;
  h.width = static_cast<int32_t>(U32(info + 4));
  h.height = static_cast<int32_t>(U32(info + 8));
  h.bits = U16(info + 14);
  h.compression = U32(info + 16);
  return IntakeStatus::kOk;
}

IntakeStatus CheckHeader(const BmpHeader& h, size_t size, const IntakeOptions& opt) {
  constexpr uint32_t kRgb = 0, kBitFields = 3;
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
  const int64_t rows = h.height < 0 ? -h.height : h.height;
  const IntakeStatus size_status = CheckSize(h.width, rows, opt);
  if (size_status != IntakeStatus::kOk) return size_status;
  // Rows are padded to 4 bytes; the file must hold all of them.
  const uint64_t row_bytes = (static_cast<uint64_t>(h.width) * h.bits + 31) / 32 * 4;
  uint64_t pixel_bytes = 0, end = 0;
  if (__builtin_mul_overflow(row_bytes, static_cast<uint64_t>(rows), &pixel_bytes) ||
      __builtin_add_overflow(pixel_bytes, uint64_t{h.pixel_offset}, &end) || end > size) {
    return IntakeStatus::kCorrupt;
  }
  return size > INT_MAX ? IntakeStatus::kTooLarge : IntakeStatus::kOk;
}

struct StbFree {
  void operator()(stbi_uc* p) const { stbi_image_free(p); }
};

}  // namespace

IntakeStatus DecodeBmp(const uint8_t* data, size_t size, const IntakeOptions& opt, GrayImage& out) {
  BmpHeader header;
  IntakeStatus status = ReadHeader(data, size, header);
  if (status == IntakeStatus::kOk) status = CheckHeader(header, size, opt);
  if (status != IntakeStatus::kOk) return status;

  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, StbFree> pixels(
      stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 0));
  if (!pixels) {
    const char* reason = stbi_failure_reason();
    return reason != nullptr && std::strcmp(reason, "outofmem") == 0 ? IntakeStatus::kTooLarge
                                                                     : IntakeStatus::kCorrupt;
  }
  if (width != header.width || height != (header.height < 0 ? -header.height : header.height) ||
      channels < 1 || channels > 4)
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

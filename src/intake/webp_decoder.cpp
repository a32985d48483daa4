// WebP through libwebp: lossy and lossless, with or without alpha. Animations are not read.
#include <webp/decode.h>

#include <algorithm>
#include <memory>

#include "intake/decoder.h"

namespace toposweep {
namespace {

// Codes without a case of their own, such as truncated data or a bitstream error, fall to the
// default and count as corrupt.
IntakeStatus StatusOf(VP8StatusCode code) {
  switch (code) {
    case VP8_STATUS_OK:
      return IntakeStatus::kOk;
    case VP8_STATUS_OUT_OF_MEMORY:
      return IntakeStatus::kTooLarge;
    case VP8_STATUS_UNSUPPORTED_FEATURE:
      return IntakeStatus::kUnsupported;
    default:
      return IntakeStatus::kCorrupt;
  }
}

// libwebp decodes from memory: the RIFF chunk is read whole (bytes after it are never looked
// at), when it is no larger than the pixels max_pixels allows could take in any encoding.
IntakeStatus ReadRiff(Source& src, const IntakeOptions& opt, std::unique_ptr<uint8_t[]>& storage,
                      const uint8_t*& data, size_t& size) {
  uint8_t header[8];
  if (src.Read(header, sizeof header) != sizeof header) return IntakeStatus::kCorrupt;
  // The chunk size is stored lowest byte first and leaves out the 8 bytes of tag and size field:
  // bytes 24 00 00 00 in hex give 36 + 8 = 44. Widening before the shift keeps a top byte of 0x80
  // or more out of an int's sign bit.
  const uint64_t riff = 8 + (header[4] | uint64_t{header[5]} << 8 | uint64_t{header[6]} << 16 |
                             uint64_t{header[7]} << 24);
  // Dividing first tests for overflow, so a huge max_pixels means no limit instead of a small
  // wrapped one.
  const uint64_t limit = opt.max_pixels > (UINT64_MAX - kDecoderMemoryFloor) / 8
                             ? UINT64_MAX
                             : kDecoderMemoryFloor + opt.max_pixels * 8;
  // A source shorter than its header claims is measured by the bytes it has, not by the claim.
  const uint64_t needed = std::min(riff, src.size());
  if (needed > limit) return IntakeStatus::kTooLarge;
  return src.ReadPrefix(needed, storage, data, size) ? IntakeStatus::kOk : IntakeStatus::kTooLarge;
}

}  // namespace

IntakeStatus DecodeWebp(Source& src, const IntakeOptions& opt, GrayImage& out) {
  std::unique_ptr<uint8_t[]> storage;
  const uint8_t* data = nullptr;
  size_t size = 0;
  const IntakeStatus read = ReadRiff(src, opt, storage, data, size);
  if (read != IntakeStatus::kOk) return read;
  WebPBitstreamFeatures features;
  const IntakeStatus header = StatusOf(WebPGetFeatures(data, size, &features));
  if (header != IntakeStatus::kOk) return header;
  if (features.has_animation) return IntakeStatus::kUnsupported;
  // The dimensions come from the headers alone, so an oversized image is turned away before pixel
  // memory is requested.
  const IntakeStatus size_status = CheckSize(features.width, features.height, opt);
  if (size_status != IntakeStatus::kOk) return size_status;

  RowLayout layout;
  // Decoded rows are packed without padding: 5 pixels take 20 bytes with alpha and 15 without.
  layout.channels = layout.step = features.has_alpha ? 4 : 3;
  layout.band = opt.band;
  const auto width = static_cast<size_t>(features.width);
  const auto height = static_cast<size_t>(features.height);
  const size_t stride = width * static_cast<size_t>(layout.step);
  SampleBuffer pixels;
  if (!pixels.Allocate(stride * height) || !ReservePlane(out, features.width, features.height)) {
    return IntakeStatus::kTooLarge;
  }
  // The call chosen must agree with layout.step, from which stride and the buffer size were
  // computed. Both return null on failure.
  const uint8_t* decoded = features.has_alpha
                               ? WebPDecodeRGBAInto(data, size, pixels.bytes(), stride * height,
                                                    static_cast<int>(stride))
                               : WebPDecodeRGBInto(data, size, pixels.bytes(), stride * height,
                                                   static_cast<int>(stride));
  if (decoded == nullptr) return IntakeStatus::kCorrupt;
  for (size_t y = 0; y < height; ++y) {
    uint8_t* gray = AppendRow(out);
    if (gray == nullptr) return IntakeStatus::kCorrupt;
    GrayRow(layout, pixels.bytes() + y * stride, width, gray);
  }
  return IntakeStatus::kOk;
}

}  // namespace toposweep

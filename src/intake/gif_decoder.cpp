// GIF through giflib: the first frame, placed on the logical screen. Its transparent colour
// and everything outside the frame are black.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "intake/decoder.h"

namespace toposweep {
namespace {

int ReadBytes(GifFileType* gif, GifByteType* dst, int n) {
  auto* src = static_cast<Source*>(gif->UserData);
  return static_cast<int>(src->Read(dst, static_cast<size_t>(std::max(n, 0))));
}

struct GifCloser {
  void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

IntakeStatus StatusOf(int error) {
  return error == D_GIF_ERR_NOT_ENOUGH_MEM ? IntakeStatus::kTooLarge : IntakeStatus::kCorrupt;
}

// Skips extension blocks up to the first image descriptor, keeping the transparent colour
// of the last graphic control block.
IntakeStatus FindFirstFrame(GifFileType* gif, int& transparent) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return StatusOf(gif->Error);
    if (type == IMAGE_DESC_RECORD_TYPE) {
      return DGifGetImageDesc(gif) == GIF_ERROR ? StatusOf(gif->Error) : IntakeStatus::kOk;
    }
    if (type != EXTENSION_RECORD_TYPE) return IntakeStatus::kCorrupt;  // no frame at all
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return StatusOf(gif->Error);
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
      GraphicsControlBlock gcb;
      if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) {
        transparent = gcb.TransparentColor;
      }
    }
    while (block != nullptr) {
      if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return StatusOf(gif->Error);
    }
  }
}

// Row of the screen that the frame's n-th stored line belongs to.
int64_t FrameRow(int64_t n, int64_t height, bool interlaced) {
  if (!interlaced) return n;
  static constexpr int64_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const int64_t lines =
        kStart[pass] < height ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
    if (n < lines) return kStart[pass] + n * kStep[pass];
    n -= lines;
  }
  return height;
}

IntakeStatus ReadFrame(GifFileType* gif, int transparent, const IntakeOptions& opt,
                       GrayImage& out) {
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  if (colors == nullptr || colors->Colors == nullptr) return IntakeStatus::kCorrupt;
  if (frame.Width <= 0 || frame.Height <= 0) return IntakeStatus::kCorrupt;
  const IntakeStatus size_status = CheckSize(frame.Width, frame.Height, opt);
  if (size_status != IntakeStatus::kOk) return size_status;

  uint8_t lut[256] = {};  // indexes past the colour map, and the transparent one, are black
  for (int i = 0; i < std::min(colors->ColorCount, 256); ++i) {
    const GifColorType& c = colors->Colors[i];
    if (i != transparent) lut[i] = LevelOf(opt.band, c.Red, c.Green, c.Blue);
  }
  SampleBuffer line;
  if (!line.Allocate(static_cast<size_t>(frame.Width))) return IntakeStatus::kTooLarge;
  const int64_t width = gif->SWidth, height = gif->SHeight;
  const int64_t first = std::clamp<int64_t>(frame.Left, 0, width);
  const int64_t last = std::clamp<int64_t>(int64_t{frame.Left} + frame.Width, 0, width);
  for (int64_t n = 0; n < frame.Height; ++n) {
    const int64_t row = frame.Top + FrameRow(n, frame.Height, frame.Interlace);
    if (!frame.Interlace && row >= height) break;  // the rest lies below the screen
    if (DGifGetLine(gif, line.bytes(), frame.Width) == GIF_ERROR) return StatusOf(gif->Error);
    // The black screen is made once a line has decoded, so a file that declares a large
    // screen but holds no pixel data fails before it is filled.
    if (out.plane.empty() && !BlackPlane(out, gif->SWidth, gif->SHeight)) {
      return IntakeStatus::kTooLarge;
    }
    if (row < 0 || row >= height) continue;
    uint8_t* gray = out.plane.data() + row * width;
    for (int64_t x = first; x < last; ++x) gray[x] = lut[line.bytes()[x - frame.Left]];
  }
  if (out.plane.empty() && !BlackPlane(out, gif->SWidth, gif->SHeight)) {
    return IntakeStatus::kTooLarge;
  }
  return IntakeStatus::kOk;
}

}  // namespace

IntakeStatus DecodeGif(Source& src, const IntakeOptions& opt, GrayImage& out) {
  int error = 0;
  GifHandle gif(DGifOpen(&src, ReadBytes, &error));
  if (!gif) return StatusOf(error);
  const IntakeStatus size_status = CheckSize(gif->SWidth, gif->SHeight, opt);
  if (size_status != IntakeStatus::kOk) return size_status;
  int transparent = NO_TRANSPARENT_COLOR;
  const IntakeStatus status = FindFirstFrame(gif.get(), transparent);
  if (status != IntakeStatus::kOk) return status;
  return ReadFrame(gif.get(), transparent, opt, out);
}

}  // namespace toposweep

/*
 * Manages a bitmap whose pixels can be drawn on through a device context and also reached directly
 * in memory. The surface is created first, drawn on by the caller, turned gray in place, and then
 * copied into a plane without its row padding. A non-null bitmap marks a live surface, and release
 * relies on the context being set along with it.
 */
#include "intake/windows/surface.h"

#include <cstdint>
#include <new>
#include <stdexcept>

namespace toposweep {

bool CreateSurface(RenderSurface& s, int32_t width, int32_t height) {
  ReleaseSurface(s);
  if (width <= 0 || height <= 0 || width > (INT32_MAX - 3) / 3) return false;  // stride fits
  s.header.biSize = sizeof(BITMAPINFOHEADER);
  s.header.biWidth = width;
  s.header.biHeight = -height;  // negative: the first row in memory is the top row
  s.header.biPlanes = 1;
  s.header.biBitCount = 24;
  s.header.biCompression = BI_RGB;
  BITMAPINFO info{};
  info.bmiHeader = s.header;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap) DeleteObject(bitmap);
    s = RenderSurface{};
    return false;
  }
  const HDC screen = GetDC(nullptr);
  const HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  if (dc == nullptr) {
    DeleteObject(bitmap);
    s = RenderSurface{};
    return false;
  }
  // The fields are filled only once both bitmap and context exist, so a failure leaves nothing
  // half owned. A width of 5 gives a stride of 18 & ~3 = 16.
  s.width = width;
  s.height = height;
  s.stride = (3 * width + 3) & ~3;
  s.dc = dc;
  s.pixels = static_cast<uint8_t*>(bits);
  s.bitmap = bitmap;
  s.previous = SelectObject(dc, bitmap);
  return true;
}

void ReleaseSurface(RenderSurface& s) {
  if (s.bitmap) {
    // A bitmap cannot be deleted while selected into a context, so the previous one goes back
    // first.
    SelectObject(s.dc, s.previous);
    DeleteObject(s.bitmap);
    DeleteDC(s.dc);
  }
  s = RenderSurface{};
}

bool MakeSurfaceGray(RenderSurface& s, Band band) {
  if (s.bitmap == nullptr) return false;
  for (int32_t r = 0; r < s.height; ++r) {
    uint8_t* p = s.pixels + static_cast<size_t>(r) * static_cast<size_t>(s.stride);
    // The level is computed from all three bytes before any is overwritten.
    for (int32_t c = 0; c < s.width; ++c, p += 3) p[0] = p[1] = p[2] = LevelOf(band, p[2], p[1], p[0]);
  }
  return true;
}

bool CutPlane(const RenderSurface& s, GrayImage& out) {
  const size_t width = static_cast<size_t>(s.width);
  try {
    out.plane.resize(width * static_cast<size_t>(s.height));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  // Dimensions are set only after the resize succeeds.
  out.width = s.width;
  out.height = s.height;
  for (int32_t r = 0; r < s.height; ++r) {
    const uint8_t* p = s.pixels + static_cast<size_t>(r) * static_cast<size_t>(s.stride);
    uint8_t* row = out.plane.data() + static_cast<size_t>(r) * width;
    for (size_t c = 0; c < width; ++c) row[c] = p[3 * c + 2];
  }
  return true;
}

}  // namespace toposweep

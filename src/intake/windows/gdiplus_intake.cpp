// The Windows intake: the platform's image decoder (GDI+ flat interface)
// draws the image unscaled over black onto a 24-bit surface, which is then
// made gray by the shared tables and cut into the plane. Only files are
// read: DecodeImageMemory belongs to the Linux intake.
// The platform headers build on windows.h, and gdiplus.h on oleauto.h.
// clang-format off
#include <windows.h>
#include <oleauto.h>
#include <gdiplus.h>
// clang-format on

#include <cstdint>
#include <new>

#include "intake/decoder.h"
#include "intake/windows/surface.h"

namespace toposweep {
namespace {

namespace gp = Gdiplus::DllExports;
using Gdiplus::GpStatus;

// Everything one intake holds, released in the decoder's order.
struct Drawing {
  ULONG_PTR token = 0;
  Gdiplus::GpBitmap* bitmap = nullptr;
  Gdiplus::GpGraphics* graphics = nullptr;
  RenderSurface surface;
};

void StartDecoder(Drawing& d) {
  // Version 1, no debug callback, background thread and external codecs allowed.
  const Gdiplus::GdiplusStartupInput input;
  Gdiplus::GdiplusStartup(&d.token, &input, nullptr);
}

// Drawing object, bitmap, decoder, then the surface.
void Release(Drawing& d) {
  if (d.graphics) gp::GdipDeleteGraphics(d.graphics);
  if (d.bitmap) gp::GdipDisposeImage(d.bitmap);
  if (d.token) Gdiplus::GdiplusShutdown(d.token);
  ReleaseSurface(d.surface);
  d = Drawing{};
}

IntakeStatus FromDecoder(GpStatus s) {
  switch (s) {
    case Gdiplus::Ok:
      return IntakeStatus::kOk;
    case Gdiplus::FileNotFound:
      return IntakeStatus::kNotFound;
    case Gdiplus::Win32Error:
    case Gdiplus::AccessDenied:
      return IntakeStatus::kUnreadable;
    case Gdiplus::ValueOverflow:
      return IntakeStatus::kTooLarge;
    default:  // the decoder says "out of memory" for a file it cannot read
      return IntakeStatus::kUnsupported;
  }
}

// A missing file and a folder are told apart from a file the decoder rejects.
IntakeStatus CheckFile(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? IntakeStatus::kNotFound
               : IntakeStatus::kUnreadable;
  }
  return attributes & FILE_ATTRIBUTE_DIRECTORY ? IntakeStatus::kUnreadable : IntakeStatus::kOk;
}

// The path, in the system's ANSI code page, as a UTF-16 system string.
BSTR WidePath(const char* path) {
  const int length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  if (length <= 0) return nullptr;
  BSTR wide = SysAllocStringLen(nullptr, static_cast<UINT>(length - 1));
  if (wide && MultiByteToWideChar(CP_ACP, 0, path, -1, wide, length) != length) {
    SysFreeString(wide);
    return nullptr;
  }
  return wide;
}

// Size, surface, unscaled drawing, gray conversion and the plane.
IntakeStatus DrawGray(Drawing& d, const IntakeOptions& opt, GrayImage& out) {
  UINT width = 0, height = 0;
  gp::GdipGetImageWidth(d.bitmap, &width);
  gp::GdipGetImageHeight(d.bitmap, &height);
  const IntakeStatus size = CheckSize(width, height, opt);
  if (size != IntakeStatus::kOk) return size;
  const auto w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  if (!CreateSurface(d.surface, w, h)) return IntakeStatus::kTooLarge;
  if (gp::GdipCreateFromHDC(d.surface.dc, &d.graphics) == Gdiplus::Ok) {
    gp::GdipDrawImageRectI(d.graphics, d.bitmap, 0, 0, w, h);  // errors keep what was drawn
  }
  MakeSurfaceGray(d.surface, opt.band);
  if (!CutPlane(d.surface, out)) return IntakeStatus::kTooLarge;
  try {
    FinishLevels(out, opt);
  } catch (const std::bad_alloc&) {
    return IntakeStatus::kTooLarge;
  }
  return IntakeStatus::kOk;
}

IntakeStatus Finish(Drawing& d, IntakeStatus status, GrayImage& out) {
  Release(d);
  if (status != IntakeStatus::kOk) out = GrayImage{};
  return status;
}

}  // namespace

IntakeStatus ImageIntake(const char* path, GrayImage& out, const IntakeOptions& opt) {
  out = GrayImage{};
  if (path == nullptr || *path == '\0') return IntakeStatus::kNotFound;
  Drawing d;
  StartDecoder(d);
  const BSTR wide = WidePath(path);
  if (wide == nullptr) return Finish(d, IntakeStatus::kNotFound, out);
  IntakeStatus status = CheckFile(wide);
  if (status == IntakeStatus::kOk) {
    status = FromDecoder(gp::GdipCreateBitmapFromFile(wide, &d.bitmap));
  }
  SysFreeString(wide);
  if (status == IntakeStatus::kOk) status = DrawGray(d, opt, out);
  return Finish(d, status, out);
}

}  // namespace toposweep

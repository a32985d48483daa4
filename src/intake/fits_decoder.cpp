// FITS through cfitsio: one image HDU (the first that holds an image, or the one asked for)
// and one plane of it (the first, or the page asked for, of a cube). Rows keep their stored
// order: the first row of the file is row 0, as numpy reads it. cfitsio applies BSCALE and
// BZERO; BLANK pixels and NaN become level 0.
#include <fitsio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <string>

#include "intake/decoder.h"
#include "intake/dynamic_library.h"

namespace toposweep {
namespace {

// The cfitsio functions used, by their short names: open a file in memory, close it, a
// status's text, clear the message stack, count HDUs, move to one, its type, its image's
// size, its scaled type, where its data lie, read pixels.
#define TS_FITS_FUNCTIONS(X) \
  X(ffomem) X(ffclos) X(ffgerr) X(ffcmsg) X(ffthdu) X(ffmahd) X(ffghdt) X(ffgiprll) X(ffgiet) \
  X(ffghadll) X(ffgpv)

// cfitsio, loaded on the first FITS file.
TS_DYNAMIC_LIBRARY(FitsLibrary, Fits, TS_FITS_FUNCTIONS, TOPOSWEEP_CFITSIO_SONAME)

struct FitsCloser {
  void operator()(fitsfile* f) const {
    int status = 0;
    Fits().ffclos(f, &status);
  }
};
using FitsHandle = std::unique_ptr<fitsfile, FitsCloser>;

// cfitsio's text for a status, after what went wrong; its message stack is cleared.
IntakeStatus FitsError(GrayImage& out, IntakeStatus status, const char* what, int fits_status) {
  char text[FLEN_STATUS] = "";
  Fits().ffgerr(fits_status, text);
  Fits().ffcmsg();
  out.reason = std::string(what) + " (" + text + ")";
  return status;
}

IntakeStatus Refuse(GrayImage& out, IntakeStatus status, const std::string& reason) {
  out.reason = reason;
  return status;
}

constexpr int kMaxAxes = 9;
constexpr size_t kBlock = 2880;  // FITS files are made of blocks of this many bytes

// The image of the current HDU: its axes (0 when it holds none) and its sizes.
int ImageAxes(fitsfile* f, LONGLONG sizes[kMaxAxes], int& bitpix) {
  int status = 0, type = 0, naxis = 0;
  if (Fits().ffghdt(f, &type, &status) || type != IMAGE_HDU) return 0;
  if (Fits().ffgiprll(f, kMaxAxes, &bitpix, &naxis, sizes, &status)) return 0;
  return naxis;
}

// Moves to the HDU asked for (0 the primary), or to the first holding an image of two or more
// axes. HDUs are counted from 0 here and from 1 by cfitsio.
IntakeStatus MoveToImage(fitsfile* f, int32_t hdu, GrayImage& out) {
  int status = 0, count = 0;
  if (Fits().ffthdu(f, &count, &status)) return FitsError(out, IntakeStatus::kCorrupt,
                                                              "its HDUs cannot be read", status);
  LONGLONG sizes[kMaxAxes];
  int bitpix = 0;
  if (hdu >= 0) {
    if (hdu >= count) {
      return Refuse(out, IntakeStatus::kInvalidArgument,
                    "HDU " + std::to_string(hdu) + " asked for; the file holds " +
                        std::to_string(count) + " (0 the primary)");
    }
    if (Fits().ffmahd(f, hdu + 1, nullptr, &status)) {
      return FitsError(out, IntakeStatus::kCorrupt, "its HDU cannot be read", status);
    }
    if (ImageAxes(f, sizes, bitpix) < 2) {
      return Refuse(out, IntakeStatus::kUnsupported,
                    "HDU " + std::to_string(hdu) + " holds no image of two or more axes");
    }
    return IntakeStatus::kOk;
  }
  for (int n = 1; n <= count; ++n) {
    if (Fits().ffmahd(f, n, nullptr, &status)) {
      return FitsError(out, IntakeStatus::kCorrupt, "an HDU cannot be read", status);
    }
    if (ImageAxes(f, sizes, bitpix) >= 2) return IntakeStatus::kOk;
  }
  return Refuse(out, IntakeStatus::kUnsupported, "no HDU holds an image of two or more axes");
}

// Reads `count` values of `type` from element `first` (from 1) into `dst`, BLANK pixels as
// `blank` (null: not checked).
IntakeStatus ReadValues(fitsfile* f, int type, LONGLONG first, LONGLONG count, void* blank,
                        void* dst, GrayImage& out) {
  int status = 0, any_blank = 0;
  if (Fits().ffgpv(f, type, first, count, blank, dst, &any_blank, &status)) {
    return FitsError(out, IntakeStatus::kCorrupt, "its pixels cannot be read; the file is cut short "
                     "or damaged", status);
  }
  return IntakeStatus::kOk;
}

// Reads `pixels` values as `Value` (cfitsio's `type`) from element `first`, BLANK ones as NaN,
// and maps them onto out.plane by `rule` as float arrays are.
template <typename Value>
IntakeStatus MapValues(fitsfile* f, int type, LONGLONG first, size_t pixels, const LevelRule& rule,
                       const IntakeOptions& opt, GrayImage& out) {
  std::unique_ptr<Value[]> values(new (std::nothrow) Value[pixels]);
  if (!values) return IntakeStatus::kTooLarge;
  Value blank = std::numeric_limits<Value>::quiet_NaN();
  const IntakeStatus read = ReadValues(f, type, first, static_cast<LONGLONG>(pixels), &blank,
                                       values.get(), out);
  if (read != IntakeStatus::kOk) return read;
  MapFloat(values.get(), pixels, 0, rule, opt.band, out.plane.data(), out.levels);
  KeepStoredFloats(out, opt, values.get(), pixels);
  return IntakeStatus::kOk;
}

// The depth of the values of an equivalent BITPIX; signed bytes as 16 bits, which are more
// than 8, so that FinishLevels does not map their levels a second time.
int32_t StoredBits(int equivalent) {
  switch (equivalent) {
    case SBYTE_IMG:
      return 16;
    case ULONG_IMG:
      return 32;
    case ULONGLONG_IMG:
      return 64;
    default:
      return std::abs(equivalent);
  }
}

}  // namespace

IntakeStatus DecodeFits(Source& src, const IntakeOptions& opt, GrayImage& out) {
  if (!Fits().missing.empty()) {
    return Refuse(out, IntakeStatus::kUnsupported,
                  "FITS files need cfitsio: " + Fits().missing);
  }
  // cfitsio reads the file from memory; no image under the pixel limit needs a larger one
  // than its pixels at 8 bytes each, beside headers and other HDUs within the floor.
  const uint64_t most = kDecoderMemoryFloor +
                        std::min<uint64_t>(opt.max_pixels, UINT64_MAX / 16) * 8;
  if (src.size() > most) {
    return Refuse(out, IntakeStatus::kTooLarge,
                  "the FITS file of " + std::to_string(src.size()) +
                      " bytes is larger than an image within the pixel limit can need");
  }
  // cfitsio reads whole blocks of 2880 bytes, so the copy ends with zeros up to the next one;
  // a plane whose bytes are not all in the file is refused before it is read.
  const auto padded = static_cast<size_t>((src.size() + kBlock - 1) / kBlock * kBlock);
  std::unique_ptr<uint8_t[]> file(new (std::nothrow) uint8_t[std::max(padded, kBlock)]);
  if (!file) return IntakeStatus::kTooLarge;
  src.Seek(0);
  const size_t length = src.Read(file.get(), static_cast<size_t>(src.size()));
  std::memset(file.get() + length, 0, padded - length);
  void* memory = file.get();
  size_t size = padded;
  fitsfile* raw = nullptr;
  int status = 0;
  if (Fits().ffomem(&raw, "image", READONLY, &memory, &size, 0, nullptr, &status)) {
    return FitsError(out, IntakeStatus::kCorrupt, "its header cannot be read", status);
  }
  FitsHandle f(raw);
  IntakeStatus moved = MoveToImage(f.get(), opt.hdu, out);
  if (moved != IntakeStatus::kOk) return moved;

  LONGLONG sizes[kMaxAxes];
  int bitpix = 0;
  const int naxis = ImageAxes(f.get(), sizes, bitpix);
  // Planes beyond the first two axes, of a cube (or more): the pages.
  LONGLONG planes = 1;
  for (int a = 2; a < std::min(naxis, kMaxAxes); ++a) {
    if (sizes[a] <= 0 || planes > std::numeric_limits<int32_t>::max() / sizes[a]) {
      return Refuse(out, IntakeStatus::kCorrupt, "its axes are out of range");
    }
    planes *= sizes[a];
  }
  if (naxis > kMaxAxes) return Refuse(out, IntakeStatus::kUnsupported, "it has over 9 axes");
  out.pages = static_cast<int32_t>(planes);
  const int32_t page = std::max(opt.page, 1);
  if (page > planes) {
    return Refuse(out, IntakeStatus::kInvalidArgument,
                  "page " + std::to_string(page) + " asked for; the image holds " +
                      std::to_string(planes) + " plane" + (planes == 1 ? "" : "s"));
  }
  const IntakeStatus size_status = CheckSize(sizes[0], sizes[1], opt);
  if (size_status != IntakeStatus::kOk) return size_status;
  out.width = static_cast<int32_t>(sizes[0]);
  out.height = static_cast<int32_t>(sizes[1]);
  const auto pixels = static_cast<size_t>(sizes[0]) * static_cast<size_t>(sizes[1]);
  const LONGLONG first = (page - 1) * static_cast<LONGLONG>(pixels) + 1;
  // The plane's bytes must be in the file before memory is taken for its pixels.
  LONGLONG header = 0, data_start = 0, data_end = 0;
  if (Fits().ffghadll(f.get(), &header, &data_start, &data_end, &status)) {
    return FitsError(out, IntakeStatus::kCorrupt, "its data cannot be found", status);
  }
  const auto needed = static_cast<uint64_t>(data_start) + (static_cast<uint64_t>(first) - 1 + pixels) *
                                                        static_cast<uint64_t>(std::abs(bitpix) / 8);
  if (needed > length) {
    return Refuse(out, IntakeStatus::kCorrupt,
                  "the file is cut short: its image needs " + std::to_string(needed) +
                      " bytes, the file holds " + std::to_string(length));
  }

  int equivalent = bitpix;
  if (Fits().ffgiet(f.get(), &equivalent, &status)) {
    return FitsError(out, IntakeStatus::kCorrupt, "its scaling cannot be read", status);
  }
  // Unscaled bytes are the levels as they are; unsigned 16-bit values go the way of 16-bit
  // files; every other kind is mapped as float arrays are.
  if (equivalent == BYTE_IMG) {
    if (!BlackPlane(out, out.width, out.height)) return IntakeStatus::kTooLarge;
    return ReadValues(f.get(), TBYTE, first, pixels, nullptr, out.plane.data(), out);
  }
  if (equivalent == USHORT_IMG) {
    try {
      out.deep.samples.resize(pixels);
    } catch (const std::bad_alloc&) {
      return IntakeStatus::kTooLarge;
    }
    out.deep.channels = 1;
    out.deep.plain = true;
    return ReadValues(f.get(), TUSHORT, first, pixels, nullptr, out.deep.samples.data(), out);
  }
  if (opt.levels.mode == LevelMode::kHighByte) {
    return Refuse(out, IntakeStatus::kUnsupported, kNoHighByteMapping);
  }
  if (!BlackPlane(out, out.width, out.height)) return IntakeStatus::kTooLarge;
  LevelRule rule = opt.levels;
  if (rule.mode == LevelMode::kAuto) rule.mode = LevelMode::kStretch;
  // Stored floats are read as floats, every other kind as doubles.
  const IntakeStatus read = equivalent == FLOAT_IMG && bitpix == FLOAT_IMG
                                ? MapValues<float>(f.get(), TFLOAT, first, pixels, rule, opt, out)
                                : MapValues<double>(f.get(), TDOUBLE, first, pixels, rule, opt, out);
  if (read != IntakeStatus::kOk) return read;
  out.levels.bits = StoredBits(equivalent);
  return IntakeStatus::kOk;
}

}  // namespace toposweep

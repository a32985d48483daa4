// Reading the image file and choosing its decoder by the file's first bytes.
#include "intake/intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "intake/decoder.h"
#include "intake/region.h"

namespace toposweep {
namespace {

// A format's signature; -1 stands for any byte. `name` is said in errors; `streams` when the
// format can be read by region (see region.h) rather than only whole.
struct Format {
  int16_t magic[12];
  size_t length;
  DecodeFn decode;
  const char* name = "";
  bool streams = false;
};

constexpr int16_t kAny = -1;
const Format kFormats[] = {
    {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 8, DecodePng, "PNG"},
    {{0xFF, 0xD8, 0xFF}, 3, DecodeJpeg, "JPEG"},
    {{'I', 'I', 0x2A, 0x00}, 4, DecodeTiff, "TIFF", true},
    {{'M', 'M', 0x00, 0x2A}, 4, DecodeTiff, "TIFF", true},
    {{'I', 'I', 0x2B, 0x00}, 4, DecodeTiff, "BigTIFF", true},
    {{'M', 'M', 0x00, 0x2B}, 4, DecodeTiff, "BigTIFF", true},
    {{'G', 'I', 'F', '8', '7', 'a'}, 6, DecodeGif, "GIF"},
    {{'G', 'I', 'F', '8', '9', 'a'}, 6, DecodeGif, "GIF"},
    {{'R', 'I', 'F', 'F', kAny, kAny, kAny, kAny, 'W', 'E', 'B', 'P'}, 12, DecodeWebp, "WebP"},
    {{'B', 'M'}, 2, DecodeBmp, "BMP"},
    {{'P', '1'}, 2, DecodePnm, "Netpbm"},  // plain bitmap, gray and colour, then raw ones
    {{'P', '2'}, 2, DecodePnm, "Netpbm"},
    {{'P', '3'}, 2, DecodePnm, "Netpbm"},
    {{'P', '4'}, 2, DecodePnm, "Netpbm"},
    {{'P', '5'}, 2, DecodePnm, "Netpbm"},
    {{'P', '6'}, 2, DecodePnm, "Netpbm"},
    {{'S', 'I', 'M', 'P', 'L', 'E', ' ', ' ', '='}, 9, DecodeFits, "FITS"},
};

// How many leading bytes of `data` agree with the signature.
size_t MatchingPrefix(const Format& f, const uint8_t* data, size_t size) {
  // Stops at the first disagreement or at the end of the data: "GIF" alone gives 3, "GIX" gives 2.
  size_t n = 0;
  while (n < f.length && n < size && (f.magic[n] == kAny || f.magic[n] == data[n])) ++n;
  return n;
}

// Empties the image, keeping the reason in words.
IntakeStatus Fail(IntakeStatus status, GrayImage& out) {
  std::string reason = std::move(out.reason);
  out = GrayImage{};
  out.reason = std::move(reason);
  return status;
}

// The reason of a format's image refused as too large, when its decoder gave none: which
// formats can be read by region instead of whole.
void TooLargeReason(const Format& f, const IntakeOptions& opt, GrayImage& out) {
  if (!out.reason.empty()) return;
  char text[400];
  if (f.streams) {
    std::snprintf(text, sizeof text,
                  "the %s image is larger than the limit of %llu pixels or the memory at hand; "
                  "it can be read by region, but this build analyses a whole plane in memory "
                  "(the tiled engine is not available)",
                  f.name, static_cast<unsigned long long>(opt.max_pixels));
  } else {
    std::snprintf(text, sizeof text,
                  "the %s image is larger than the limit of %llu pixels or the memory at hand; "
                  "%s files are decoded whole: a tiled TIFF or BigTIFF (or a whole-slide file) "
                  "is read by region instead",
                  f.name, static_cast<unsigned long long>(opt.max_pixels), f.name);
  }
  out.reason = text;
}

constexpr size_t kFileBuffer = size_t{64} << 10;
// Must be at least the largest `length` in kFormats, or that format could never match in full.
constexpr size_t kLongestSignature = 12;

// The format whose signature the source's first bytes carry; null when none does, with
// `truncated` set when the bytes end inside a signature (a cut-off file of that format).
const Format* FormatOf(Source& src, bool& truncated) {
  uint8_t signature[kLongestSignature];
  const size_t size = src.Read(signature, sizeof signature);
  src.Seek(0);
  truncated = size == 0;
  for (const Format& f : kFormats) {
    const size_t n = MatchingPrefix(f, signature, size);
    if (n == f.length) return &f;
    if (n == size) truncated = true;
  }
  return nullptr;
}

// Runs a decoder, makes the levels and checks that the plane is whole.
template <class Decode>
IntakeStatus Finish(Decode&& decode, const Format* f, GrayImage& out, const IntakeOptions& opt) {
  IntakeStatus status = IntakeStatus::kTooLarge;
  try {
    status = decode();
    // Formats of one image have their one page.
    if (status == IntakeStatus::kOk && opt.page > out.pages) status = NoSuchPage(opt.page, out);
    if (status == IntakeStatus::kOk) FinishLevels(out, opt);
  } catch (const std::bad_alloc&) {  // small tables and the levels; big buffers never throw
    status = IntakeStatus::kTooLarge;
  }
  if (status == IntakeStatus::kTooLarge && f != nullptr) TooLargeReason(*f, opt, out);
  if (status != IntakeStatus::kOk) return Fail(status, out);
  const bool complete =
      out.width > 0 && out.height > 0 &&
      out.plane.size() == static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
  return complete ? IntakeStatus::kOk : Fail(IntakeStatus::kCorrupt, out);
}

// Reads the signature, then lets its format's decoder read the rest.
IntakeStatus DecodeSource(Source& src, GrayImage& out, const IntakeOptions& opt) {
  bool truncated = false;
  const Format* f = FormatOf(src, truncated);
  if (f == nullptr) return truncated ? IntakeStatus::kCorrupt : IntakeStatus::kUnsupported;
  if (f->decode == DecodeFits && !opt.fits) return IntakeStatus::kUnsupported;
  return Finish([&] { return f->decode(src, opt, out); }, f, out, opt);
}

// Opens a regular file for reading: kOk with `fd` and `size` set.
IntakeStatus OpenRegular(const char* path, int& fd, uint64_t& size) {
  if (path == nullptr || *path == '\0') return IntakeStatus::kNotFound;
  fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? IntakeStatus::kNotFound
                                               : IntakeStatus::kUnreadable;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return IntakeStatus::kUnreadable;
  }
  size = static_cast<uint64_t>(st.st_size);
  return IntakeStatus::kOk;
}

}  // namespace

Source::Source(const uint8_t* data, size_t size)
    : memory_(data), size_(data == nullptr ? 0 : size) {}

// The descriptor is borrowed: ImageIntake closes it once decoding is over.
Source::Source(int fd, uint64_t size) : fd_(fd), size_(size) {}

size_t Source::Read(void* dst, size_t n) {
  // Relies on pos_ never exceeding size_, which Seek and the end-of-file case below preserve;
  // otherwise the unsigned subtraction would wrap.
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - pos_));
  if (memory_ != nullptr || n == 0) {
    if (n > 0) std::memcpy(dst, memory_ + pos_, n);
    pos_ += n;
    return n;
  }
  auto* out = static_cast<uint8_t*>(dst);
  size_t done = 0;
  // Each turn either copies from the buffered window or refills it at pos_. With the window
  // holding bytes 0 to 65535, a read of 100 at 65500 copies 36, refills at 65536, then copies 64.
  while (done < n) {
    if (pos_ >= buffer_start_ && pos_ < buffer_start_ + buffer_length_) {
      const size_t offset = static_cast<size_t>(pos_ - buffer_start_);
      const size_t count = std::min(n - done, buffer_length_ - offset);
      std::memcpy(out + done, buffer_.get() + offset, count);
      done += count;
      pos_ += count;
      continue;
    }
    if (!buffer_) {
      buffer_.reset(new (std::nothrow) uint8_t[kFileBuffer]);
      if (!buffer_) return done;
    }
    buffer_start_ = pos_;
    // Emptied before the read, so a failure cannot leave old bytes filed under the new start.
    buffer_length_ = 0;
    ssize_t got = 0;
    do {
      got = pread(fd_, buffer_.get(), kFileBuffer, static_cast<off_t>(pos_));
    } while (got < 0 && errno == EINTR);
    // The decoder sees only an early end; this flag lets ImageIntake tell a read error from a
    // short file.
    if (got < 0) failed_ = true;
    if (got <= 0) {
      size_ = pos_;  // the file ends here after all
      return done;
    }
    buffer_length_ = static_cast<size_t>(got);
  }
  return done;
}

void Source::Seek(uint64_t pos) {
  pos_ = std::min(pos, size_);
}

// For memory, `data` points into the caller's bytes and `storage` is untouched; for a file, `data`
// lives only as long as `storage`. `length` can come out below n if the file ends early.
bool Source::ReadPrefix(uint64_t n, std::unique_ptr<uint8_t[]>& storage, const uint8_t*& data,
                        size_t& length) {
  n = std::min(n, size_);
  if (n > SIZE_MAX) return false;
  Seek(0);
  if (memory_ != nullptr) {
    data = memory_;
    length = static_cast<size_t>(n);
    return true;
  }
  storage.reset(new (std::nothrow) uint8_t[n == 0 ? 1 : n]);
  if (!storage) return false;
  data = storage.get();
  length = Read(storage.get(), static_cast<size_t>(n));
  return true;
}

IntakeStatus NoSuchPage(int32_t page, GrayImage& out) {
  char text[128];
  std::snprintf(text, sizeof text, "page %d asked for; the file holds %d page%s", page, out.pages,
                out.pages == 1 ? "" : "s");
  out.reason = text;
  return IntakeStatus::kInvalidArgument;
}

IntakeStatus DecodeImageMemory(const uint8_t* data, size_t size, GrayImage& out,
                               const IntakeOptions& opt) {
  out = GrayImage{};
  if (opt.slide_level >= 0) {
    out.reason = "whole-slide files are read from a path";
    return IntakeStatus::kUnsupported;
  }
  Source src(data, size);
  return DecodeSource(src, out, opt);
}

// Only regular files are read. Opening with O_NONBLOCK keeps a FIFO or device from blocking
// before fstat tells it is not a regular file.
IntakeStatus ImageIntake(const char* path, GrayImage& out, const IntakeOptions& opt) {
  out = GrayImage{};
  int fd = -1;
  uint64_t size = 0;
  IntakeStatus status = OpenRegular(path, fd, size);
  if (status != IntakeStatus::kOk) return status;
  if (opt.slide_level >= 0) {  // OpenSlide opens the file itself, by its path
    close(fd);
    return Finish([&] { return DecodeSlide(path, opt, out); }, nullptr, out, opt);
  }
  Source src(fd, size);
  status = DecodeSource(src, out, opt);
  if (src.failed()) status = Fail(IntakeStatus::kUnreadable, out);
  close(fd);
  return status;
}

IntakeStatus OpenRegionReader(const char* path, const IntakeOptions& opt,
                              std::unique_ptr<RegionReader>& reader, std::string& reason) {
  reader.reset();
  reason.clear();
  int fd = -1;
  uint64_t size = 0;
  const IntakeStatus status = OpenRegular(path, fd, size);
  if (status != IntakeStatus::kOk) return status;
  if (opt.slide_level >= 0) {
    close(fd);
    return OpenSlideRegions(path, opt, reader, reason);
  }
  Source src(fd, size);
  bool truncated = false;
  const Format* f = FormatOf(src, truncated);
  if (f == nullptr || !f->streams) {
    close(fd);
    if (f == nullptr) return truncated ? IntakeStatus::kCorrupt : IntakeStatus::kUnsupported;
    reason = std::string(f->name) +
             " files are decoded whole; a tiled or striped TIFF or BigTIFF, or a whole-slide "
             "file, is read by region";
    return IntakeStatus::kUnsupported;
  }
  return OpenTiffRegions(fd, size, opt, reader, reason);
}

}  // namespace toposweep

// Reading the image file and choosing its decoder by the file's first bytes.
#include "intake/intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "intake/decoder.h"

namespace toposweep {
namespace {

// A format's signature; -1 stands for any byte.
struct Format {
  // Wide enough for every byte value and for -1. Shorter signatures leave the remaining elements
  // zero, so only the first `length` ones may be compared.
  int16_t magic[12];
  size_t length;
  DecodeFn decode;
};

constexpr int16_t kAny = -1;
// No entry is a prefix of another, so at most one can match in full and their order does not
// affect the choice.
const Format kFormats[] = {
    {{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}, 8, DecodePng},
    {{0xFF, 0xD8, 0xFF}, 3, DecodeJpeg},
    {{'I', 'I', 0x2A, 0x00}, 4, DecodeTiff},
    {{'M', 'M', 0x00, 0x2A}, 4, DecodeTiff},
    {{'I', 'I', 0x2B, 0x00}, 4, DecodeTiff},  // BigTIFF
    {{'M', 'M', 0x00, 0x2B}, 4, DecodeTiff},
    {{'G', 'I', 'F', '8', '7', 'a'}, 6, DecodeGif},
    {{'G', 'I', 'F', '8', '9', 'a'}, 6, DecodeGif},
    {{'R', 'I', 'F', 'F', kAny, kAny, kAny, kAny, 'W', 'E', 'B', 'P'}, 12, DecodeWebp},
    {{'B', 'M'}, 2, DecodeBmp},
    {{'P', '1'}, 2, DecodePnm},  // Netpbm: plain bitmap, gray and colour, then raw ones
    {{'P', '2'}, 2, DecodePnm},
    {{'P', '3'}, 2, DecodePnm},
    {{'P', '4'}, 2, DecodePnm},
    {{'P', '5'}, 2, DecodePnm},
    {{'P', '6'}, 2, DecodePnm},
};

// How many leading bytes of `data` agree with the signature.
size_t MatchingPrefix(const Format& f, const uint8_t* data, size_t size) {
  // Stops at the first disagreement or at the end of the data: "GIF" alone gives 3, "GIX" gives 2.
  size_t n = 0;
  while (n < f.length && n < size && (f.magic[n] == kAny || f.magic[n] == data[n])) ++n;
  return n;
}

// A decoder may fail after it has set the size and appended rows; replacing the whole image keeps
// the promise of a 0 x 0 result.
IntakeStatus Fail(IntakeStatus status, GrayImage& out) {
  out = GrayImage{};
  return status;
}

constexpr size_t kFileBuffer = size_t{64} << 10;
// Must be at least the largest `length` in kFormats, or that format could never match in full.
constexpr size_t kLongestSignature = 12;

// Reads the signature, then lets its format's decoder read the rest.
IntakeStatus DecodeSource(Source& src, GrayImage& out, const IntakeOptions& opt) {
  uint8_t signature[kLongestSignature];
  const size_t size = src.Read(signature, sizeof signature);
  // Decoders expect to read the signature themselves.
  src.Seek(0);
  bool truncated_signature = size == 0;
  for (const Format& f : kFormats) {
    const size_t n = MatchingPrefix(f, signature, size);
    if (n == f.length) {
      IntakeStatus status = IntakeStatus::kTooLarge;
      try {
        status = f.decode(src, opt, out);
        if (status == IntakeStatus::kOk) FinishLevels(out, opt);
      } catch (const std::bad_alloc&) {  // small tables and the levels; big buffers never throw
        status = IntakeStatus::kTooLarge;
      }
      if (status != IntakeStatus::kOk) return Fail(status, out);
      // A decoder can return kOk with rows missing, and FinishLevels may leave the plane empty. A
      // 4 x 3 image passes only with exactly 12 bytes.
      const bool complete =
          out.width > 0 && out.height > 0 &&
          out.plane.size() == static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
      return complete ? IntakeStatus::kOk : Fail(IntakeStatus::kCorrupt, out);
    }
    // A file that ends inside a signature is a cut-off file of that format.
    if (n == size) truncated_signature = true;
  }
  // The two bytes "II" agree to their end with a TIFF signature, so they are corrupt; "IX" agrees
  // in one byte of two and is unsupported.
  return truncated_signature ? IntakeStatus::kCorrupt : IntakeStatus::kUnsupported;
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

IntakeStatus DecodeImageMemory(const uint8_t* data, size_t size, GrayImage& out,
                               const IntakeOptions& opt) {
  out = GrayImage{};
  Source src(data, size);
  return DecodeSource(src, out, opt);
}

// Only regular files are read. Opening with O_NONBLOCK keeps a FIFO or device from blocking
// before fstat tells it is not a regular file.
IntakeStatus ImageIntake(const char* path, GrayImage& out, const IntakeOptions& opt) {
  out = GrayImage{};
  if (path == nullptr || *path == '\0') return IntakeStatus::kNotFound;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? IntakeStatus::kNotFound
                                               : IntakeStatus::kUnreadable;
  }
  struct stat st;
  IntakeStatus status = IntakeStatus::kUnreadable;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    Source src(fd, static_cast<uint64_t>(st.st_size));
    status = DecodeSource(src, out, opt);
    // A read error outranks whatever the decoder made of the shortened data, even success.
    if (src.failed()) status = Fail(IntakeStatus::kUnreadable, out);
  }
  close(fd);
  return status;
}

}  // namespace toposweep

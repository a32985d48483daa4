// Reading the image file and choosing its decoder by the file's first bytes.
#include "intake/intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "intake/decoder.h"

namespace toposweep {
namespace {

// A format's signature; -1 stands for any byte.
struct Format {
  int16_t magic[12];
  size_t length;
  DecodeFn decode;
};

constexpr int16_t kAny = -1;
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
};

// How many leading bytes of `data` agree with the signature.
size_t MatchingPrefix(const Format& f, const uint8_t* data, size_t size) {
  size_t n = 0;
  while (n < f.length && n < size && (f.magic[n] == kAny || f.magic[n] == data[n])) ++n;
  return n;
}

IntakeStatus Fail(IntakeStatus status, GrayImage& out) {
  out = GrayImage{};
  return status;
}

// Reads a whole regular file. Opening with O_NONBLOCK keeps a FIFO or device from blocking
// before fstat tells it is not a regular file.
IntakeStatus ReadRegularFile(const char* path, std::unique_ptr<uint8_t[]>& bytes, size_t& size) {
  if (path == nullptr || *path == '\0') return IntakeStatus::kNotFound;
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? IntakeStatus::kNotFound
                                               : IntakeStatus::kUnreadable;
  }
  struct stat st;
  IntakeStatus status = IntakeStatus::kOk;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) status = IntakeStatus::kUnreadable;
  size = status == IntakeStatus::kOk ? static_cast<size_t>(st.st_size) : 0;
  if (size > 0) {
    bytes.reset(new (std::nothrow) uint8_t[size]);
    if (!bytes) status = IntakeStatus::kTooLarge;
  }
  size_t got = 0;
  while (status == IntakeStatus::kOk && got < size) {
    const ssize_t n = read(fd, bytes.get() + got, size - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      break;  // the file shrank while being read: decode what is there
    } else if (errno != EINTR) {
      status = IntakeStatus::kUnreadable;
    }
  }
  size = got;
  close(fd);
  return status;
}

}  // namespace

IntakeStatus DecodeImageMemory(const uint8_t* data, size_t size, GrayImage& out,
                               const IntakeOptions& opt) {
  out = GrayImage{};
  if (data == nullptr) size = 0;
  bool truncated_signature = size == 0;
  for (const Format& f : kFormats) {
    const size_t n = MatchingPrefix(f, data, size);
    if (n == f.length) {
      IntakeStatus status = IntakeStatus::kTooLarge;
      try {
        status = f.decode(data, size, opt, out);
        if (status == IntakeStatus::kOk) FinishLevels(out, opt);
      } catch (const std::bad_alloc&) {  // small tables and the levels; big buffers never throw
        status = IntakeStatus::kTooLarge;
      }
      if (status != IntakeStatus::kOk) return Fail(status, out);
      const bool complete =
          out.width > 0 && out.height > 0 &&
          out.plane.size() == static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
      return complete ? IntakeStatus::kOk : Fail(IntakeStatus::kCorrupt, out);
    }
    // A file that ends inside a signature is a cut-off file of that format.
    if (n == size) truncated_signature = true;
  }
  return truncated_signature ? IntakeStatus::kCorrupt : IntakeStatus::kUnsupported;
}

IntakeStatus ImageIntake(const char* path, GrayImage& out, const IntakeOptions& opt) {
  out = GrayImage{};
  std::unique_ptr<uint8_t[]> bytes;
  size_t size = 0;
  const IntakeStatus status = ReadRegularFile(path, bytes, size);
  if (status != IntakeStatus::kOk) return status;
  return DecodeImageMemory(bytes.get(), size, out, opt);
}

}  // namespace toposweep

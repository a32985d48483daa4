#include "output/result_files.h"

namespace toposweep {
namespace {

int32_t Low32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

ObjectRecord MakeObjectRecord(const NodeView& info, int32_t point_count) {
  return {info.birth_level,
          info.dim,
          info.last_level,
          Low32(info.area),
          Low32(info.moment_x),
          Low32(info.moment_y),
          info.length,
          Low32(info.sum_area),
          Low32(info.sum_moment_x),
          Low32(info.sum_moment_y),
          info.peak_level,
          info.corners,
          point_count};
}

std::array<int32_t, kRecordFields> RecordValues(const ObjectRecord& r) {
  return {r.birth_level, r.dim,     r.last_level, r.area,         r.moment_x,
          r.moment_y,    r.length,  r.sum_area,   r.sum_moment_x, r.sum_moment_y,
          r.peak_level,  r.corners, r.point_count};
}

size_t FormatValue(int32_t value, char* buf, size_t size) {
  if (buf == nullptr || size < kValueBufferSize) return 0;
  char digits[10];
  size_t count = 0;
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t n = 0;
  if (value < 0) buf[n++] = '-';
  while (count > 0) buf[n++] = digits[--count];
  buf[n++] = '\r';
  buf[n++] = '\n';
  buf[n] = '\0';
  return n;
}

std::FILE* OpenResultFile(const char* path) {
  if (path == nullptr) return nullptr;
  // Binary mode: the line ends are written as they are.
  return std::fopen(path, "wb");
}

bool WriteValue(std::FILE* file, int32_t value) {
  if (file == nullptr) return false;
  char buf[kValueBufferSize];
  const size_t n = FormatValue(value, buf, sizeof buf);
  const bool written = std::fwrite(buf, 1, n, file) == n;
  return std::fflush(file) == 0 && written;
}

bool WriteObjectRecord(std::FILE* file, const ObjectRecord& record) {
  bool ok = true;
  for (int32_t v : RecordValues(record)) ok = WriteValue(file, v) && ok;
  return ok;
}

bool CloseResultFile(std::FILE* file) {
  if (file == nullptr) return true;
  return std::fclose(file) == 0;
}

}  // namespace toposweep

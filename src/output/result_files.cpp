#include "output/result_files.h"

namespace toposweep {
namespace {

// The low 32 bits that the table carries of a wide field; narrow ones as they are.
int32_t Low32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// One object's 13 lines, in file order.
bool WriteRecord(ResultFile& file, const ts_object& o) {
#define TS_FIELD_VALUE_(type, name) Low32(o.name),
  const int32_t values[kRecordFields] = {TS_OBJECT_FIELDS(TS_FIELD_VALUE_)};
#undef TS_FIELD_VALUE_
  for (int32_t v : values)
    if (!file.Write(v)) return false;
  return true;
}

}  // namespace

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

bool ResultFile::Open(const char* path) {
  Close();
  if (path == nullptr) return false;
  // Binary mode: the line ends are written as they are. The stream itself is
  // unbuffered; the lines gather in buffer_.
  file_ = std::fopen(path, "wb");
  if (!file_) return false;
  std::setvbuf(file_, nullptr, _IONBF, 0);
  // Every byte is written before it is handed on: nothing to zero.
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(kResultFileBuffer);
  used_ = 0;
  failed_ = false;
  return true;
}

bool ResultFile::Drain() {
  if (used_ != 0 && !failed_) failed_ = std::fwrite(buffer_.get(), 1, used_, file_) != used_;
  used_ = 0;
  return !failed_;
}

bool ResultFile::Write(int32_t value) {
  if (!file_ || failed_) return false;
  if (kResultFileBuffer - used_ < kValueBufferSize && !Drain()) return false;
  used_ += FormatValue(value, buffer_.get() + used_, kResultFileBuffer - used_);
  return true;
}

bool ResultFile::Close() {
  if (!file_) return false;
  const bool drained = Drain();
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return drained && closed;
}

Status WriteResultFiles(const std::vector<ContourPoint>& points,
                        const std::vector<ts_object>& objects, const char* table_path,
                        const char* contour_path) {
  ResultFile contours;
  if (!contours.Open(contour_path)) return Status::kContourFile;
  bool ok = true;
  for (size_t i = 0; ok && i < points.size(); ++i)
    ok = contours.Write(points[i].column) && contours.Write(points[i].row);
  if (!contours.Close() || !ok) return Status::kWriteFailed;
  ResultFile table;
  if (!table.Open(table_path)) return Status::kTableFile;
  for (size_t i = 0; ok && i < objects.size(); ++i) ok = WriteRecord(table, objects[i]);
  if (!table.Close() || !ok) return Status::kWriteFailed;
  return Status::kOk;
}

}  // namespace toposweep

// The result files: plain text, one signed decimal integer per line, every
// line ended by "\r\n". The contour file holds x and y per contour point, the
// object table 13 lines per object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "diag/status.h"
#include "objects/tracer.h"
#include "toposweep/toposweep.h"

namespace toposweep {

inline constexpr size_t kRecordFields = TS_OBJECT_FIELD_COUNT;

// Longest line: "-2147483648\r\n" and its terminating zero.
inline constexpr size_t kValueBufferSize = 14;

// Bytes a result file gathers before each write to the system: thousands of
// lines per system call.
inline constexpr size_t kResultFileBuffer = size_t{1} << 16;

// Formats one line into buf (zero-terminated) and returns its length, or 0
// when buf holds fewer than kValueBufferSize bytes.
size_t FormatValue(int32_t value, char* buf, size_t size);

// One result file being written: lines are gathered in a buffer of
// kResultFileBuffer bytes and handed to the system when it is full and at the
// close. The first failed write ends the writing; Close reports it.
class ResultFile {
 public:
  ResultFile() = default;
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;
  ~ResultFile() { Close(); }

  // Creates the file, or cuts it to zero length; false when it cannot be
  // opened (a null path, a missing folder, no permission).
  bool Open(const char* path);
  // Appends one line; false once a write has failed or when not open.
  bool Write(int32_t value);
  // Writes out the buffer and closes the file; false when a write or the
  // close failed, or when the file was never opened.
  bool Close();

 private:
  bool Drain();

  std::FILE* file_ = nullptr;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
  bool failed_ = false;
};

// Writes the contour file (column then row per point, objects one after
// another) and closes it, then the table file (13 lines per object; 64-bit
// measures by their low 32 bits). A file that cannot be opened or written stops the
// writing there: the table file is not opened after a failed contour file.
// Returns kOk only when both files were written and closed; kContourFile or
// kTableFile for a file that could not be opened, kWriteFailed for a write
// or close that failed.
Status WriteResultFiles(const std::vector<ContourPoint>& points,
                        const std::vector<ts_object>& objects, const char* table_path,
                        const char* contour_path);

}  // namespace toposweep

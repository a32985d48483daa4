// The result files: plain text, one signed decimal integer per line, every
// line ended by "\r\n", and the 13-integer record of one object.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/records.h"

namespace toposweep {

inline constexpr size_t kRecordFields = 13;

// One object as reported in the object table, fields in file order.
struct ObjectRecord {
  int32_t birth_level, dim, last_level;
  int32_t area, moment_x, moment_y;
  int32_t length;
  int32_t sum_area, sum_moment_x, sum_moment_y;
  int32_t peak_level, corners, point_count;
};

// The record of an object; 64-bit measurements are reported by their low
// 32 bits.
ObjectRecord MakeObjectRecord(const NodeView& info, int32_t point_count);

// The 13 values in file order.
std::array<int32_t, kRecordFields> RecordValues(const ObjectRecord& record);

// Longest line: "-2147483648\r\n" and its terminating zero.
inline constexpr size_t kValueBufferSize = 14;

// Formats one line into buf (zero-terminated) and returns its length, or 0
// when buf holds fewer than kValueBufferSize bytes.
size_t FormatValue(int32_t value, char* buf, size_t size);

// Creates the file, or cuts it to zero length; null when it cannot be opened
// (the error is left to the caller).
std::FILE* OpenResultFile(const char* path);

// Writes one line and flushes it; false when the write failed.
bool WriteValue(std::FILE* file, int32_t value);

// Writes a record's 13 lines; false when a write failed.
bool WriteObjectRecord(std::FILE* file, const ObjectRecord& record);

// Flushes and closes the file; false when that failed. A null file is ignored.
bool CloseResultFile(std::FILE* file);

}  // namespace toposweep

// The library's one status type inside: the codes of the public ts_status
// (values from TS_STATUS_CODES), under the names the C++ code uses.
#pragma once

#include <cstdint>

#include "toposweep/toposweep.h"

namespace toposweep {

enum class Status : int32_t {
  kOk = TS_OK,
  kNotFound = TS_ERR_NOT_FOUND,
  kUnreadable = TS_ERR_UNREADABLE,
  kUnsupported = TS_ERR_UNSUPPORTED,
  kCorrupt = TS_ERR_CORRUPT,
  kTooLarge = TS_ERR_TOO_LARGE,
  kOutOfMemory = TS_ERR_OUT_OF_MEMORY,
  kContourFile = TS_ERR_CONTOUR_FILE,
  kTableFile = TS_ERR_TABLE_FILE,
  kInvalidArgument = TS_ERR_INVALID_ARGUMENT,
  kMemoryBudget = TS_ERR_MEMORY_BUDGET,
  kWriteFailed = TS_ERR_WRITE,
  kInternal = TS_ERR_INTERNAL,
};

// The public code of a status.
constexpr ts_status ToPublic(Status s) {
  return static_cast<ts_status>(s);
}

// The status's text, as ts_status_text gives it.
const char* StatusText(Status s);

}  // namespace toposweep

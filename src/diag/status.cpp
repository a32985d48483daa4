/*
 * Builds one switch case per public status code; a value outside that list reaches "unknown
 * status".
 */
#include "diag/status.h"

namespace toposweep {

const char* StatusText(Status s) {
#define TS_STATUS_TEXT_(name, value, text) \
  case name:                               \
    return text;
  switch (ToPublic(s)) { TS_STATUS_CODES(TS_STATUS_TEXT_) }
#undef TS_STATUS_TEXT_
  return "unknown status";
}

}  // namespace toposweep

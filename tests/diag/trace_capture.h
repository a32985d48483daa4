// The engine's trace text gathered in a string, for the tests that compare it.
#pragma once

#include <cstddef>
#include <string>

#include "diag/trace.h"

namespace toposweep {

// Sends the trace's text to the end of *text instead of `out`.
inline void CaptureTrace(Trace& trace, std::string* text) {
  trace.sink = [](void* user, const char* chunk, size_t len) {
    static_cast<std::string*>(user)->append(chunk, len);
  };
  trace.sink_user = text;
}

}  // namespace toposweep

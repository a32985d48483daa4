// The engine's leveled trace, its acknowledgement pauses and its record of
// internal faults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace toposweep {

// Receives trace text as it is written: `len` bytes, not NUL-terminated.
using TraceSink = void (*)(void* user, const char* text, size_t len);

// Trace settings and sink, owned by one Engine. A message of level N is
// written when verbosity is N or more; fault messages always are.
struct Trace {
  int32_t verbosity = 0;
  std::FILE* out = stdout;     // where text goes when no sink is set; null drops it
  TraceSink sink = nullptr;    // when set, text goes here instead of `out`
  void* sink_user = nullptr;   // passed to `sink`
  std::FILE* pause_in = stdin; // read pauses take characters from here; null skips them
  bool key_pause = true;       // key pauses read the console (Linux: the terminal)
  int32_t faults = 0;          // internal faults met: broken invariants, see TraceFault
};

// Writes one printf-formatted message exactly as given: no prefix, no line end.
void TraceWrite(Trace& trace, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Counts an internal fault, an invariant of the engine found broken, in
// trace.faults; the caller then writes its message (whatever the level) and
// pauses as the host call always has. Debug builds stop here at an assertion.
void RecordFault(Trace& trace);

// Reads and discards `chars` characters; returns at once at end of input.
void ReadPause(Trace& trace, int chars);

// Waits for one key on the process's console (on Linux its controlling
// terminal), unechoed; returns at once when the process has none.
void KeyPause(Trace& trace);

}  // namespace toposweep

// Leveled message: the arguments are evaluated only when the level is on.
#define TS_TRACE(trace, level, ...)                                         \
  do {                                                                      \
    if ((trace).verbosity >= (level)) ::toposweep::TraceWrite((trace), __VA_ARGS__); \
  } while (0)

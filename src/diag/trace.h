// The engine's leveled console trace and its acknowledgement pauses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace toposweep {

// Trace settings and sink, owned by one Engine. A message of level N is
// written when verbosity is N or more; unconditional messages always are.
struct Trace {
  int32_t verbosity = 0;
  std::FILE* out = stdout;         // where text goes; null drops it
  std::string* capture = nullptr;  // when set, text is appended here instead
  std::FILE* pause_in = stdin;     // read pauses take characters from here; null skips them
  bool key_pause = true;           // key pauses read the console (Linux: the terminal)
};

// Writes one printf-formatted message exactly as given: no prefix, no line end.
void TraceWrite(Trace& trace, const char* format, ...) __attribute__((format(printf, 2, 3)));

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

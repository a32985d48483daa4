/*
 * Formats trace text and delivers it to the sink or stream in the caller's Trace, and blocks for
 * acknowledgement on stream characters or a single key. Streams pass through Usable first, so a
 * missing one means a skipped step rather than an error. Both pauses flush the output before
 * blocking, so that a buffered prompt is visible while the program waits.
 */
#include "diag/trace.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cassert>
#include <cstdarg>
#include <vector>

namespace toposweep {
namespace {

#ifdef _WIN32
// A windowed host has no standard handles: reading or writing them is skipped.
bool HasStdHandle(DWORD which) {
  const HANDLE h = GetStdHandle(which);
  return h != nullptr && h != INVALID_HANDLE_VALUE;
}

bool Usable(std::FILE* f) {
  if (f == stdout) return HasStdHandle(STD_OUTPUT_HANDLE);
  if (f == stdin) return HasStdHandle(STD_INPUT_HANDLE);
  return f != nullptr;
}

// Waits for one key press on the console's input; key events are never echoed.
void WaitForKey() {
  if (GetConsoleWindow() == nullptr) return;  // no console: nothing to wait on
  const HANDLE in =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) return;
  DWORD mode = 0;
  if (GetConsoleMode(in, &mode)) {
    // Without line input a key arrives before Enter is pressed; the saved mode is put back after
    // the wait.
    SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT));
    INPUT_RECORD record;
    DWORD got = 0;
    while (ReadConsoleInputW(in, &record, 1, &got) && got == 1) {
      // Key releases and other events are dropped, so letting go of an earlier key does not end
      // the wait.
      if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
    }
    SetConsoleMode(in, mode);
  }
  CloseHandle(in);
}
#else
bool Usable(std::FILE* f) {
  return f != nullptr;
}

// Waits for one key on the controlling terminal, unechoed.
void WaitForKey() {
  // Opened by name, the terminal is reached even when stdin is redirected.
  int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  termios saved{};
  if (tcgetattr(fd, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With ICANON off, these two make read block without a timeout until one byte arrives.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
    char key;
    [[maybe_unused]] ssize_t got = read(fd, &key, 1);
    tcsetattr(fd, TCSANOW, &saved);
  }
  close(fd);
}
#endif

}  // namespace

void TraceWrite(Trace& trace, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf consumes args, so a second formatting needs its own copy.
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  const char* text = small;
  std::vector<char> big;
  // n excludes the terminating NUL: 511 characters just fit, while 512 need a 513-byte buffer.
  if (static_cast<size_t>(n) >= sizeof small) {
    big.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    text = big.data();
  }
  va_end(again);
  if (trace.sink) {
    trace.sink(trace.sink_user, text, static_cast<size_t>(n));
  } else if (Usable(trace.out)) {
    std::fwrite(text, 1, static_cast<size_t>(n), trace.out);
  }
}

void RecordFault(Trace& trace) {
  // Counted ahead of the assertion, so builds with NDEBUG keep the tally and carry on.
  ++trace.faults;
  assert(!"internal fault in the engine");
}

void ReadPause(Trace& trace, int chars) {
  if (Usable(trace.out)) std::fflush(trace.out);
  if (!Usable(trace.pause_in)) return;
  for (int i = 0; i < chars; ++i) {
    if (std::fgetc(trace.pause_in) == EOF) return;
  }
}

void KeyPause(Trace& trace) {
  if (Usable(trace.out)) std::fflush(trace.out);
  if (trace.key_pause) WaitForKey();
}

}  // namespace toposweep

#include "diag/trace.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdarg>
#include <vector>

namespace toposweep {

void TraceWrite(Trace& trace, const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return;
  }
  const char* text = small;
  std::vector<char> big;
  if (static_cast<size_t>(n) >= sizeof small) {
    big.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(big.data(), big.size(), format, again);
    text = big.data();
  }
  va_end(again);
  if (trace.capture) {
    trace.capture->append(text, static_cast<size_t>(n));
  } else if (trace.out) {
    std::fwrite(text, 1, static_cast<size_t>(n), trace.out);
  }
}

void ReadPause(Trace& trace, int chars) {
  if (trace.out) std::fflush(trace.out);
  if (!trace.pause_in) return;
  for (int i = 0; i < chars; ++i) {
    if (std::fgetc(trace.pause_in) == EOF) return;
  }
}

void KeyPause(Trace& trace) {
  if (trace.out) std::fflush(trace.out);
  if (!trace.key_pause) return;
  int fd = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  termios saved{};
  if (tcgetattr(fd, &saved) == 0) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &raw);
    char key;
    [[maybe_unused]] ssize_t got = read(fd, &key, 1);
    tcsetattr(fd, TCSANOW, &saved);
  }
  close(fd);
}

}  // namespace toposweep

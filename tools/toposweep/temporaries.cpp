#include "temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <thread>

namespace cli {
namespace {

constexpr char kPrefix[] = ".toposweep-";
constexpr size_t kRandomLetters = 6;
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The temporaries that exist now, so that a signal ending the process can
// remove them: fixed slots, claimed and freed with atomics, read by the
// handler without locks or allocation.
enum SlotState : int { kSlotFree, kSlotFilling, kSlotLive };
struct TemporarySlot {
  std::atomic<int> state{kSlotFree};
  char path[1024];
};
TemporarySlot g_temporaries[256];

// Threads now replacing targets, and whether a signal is ending the process.
std::atomic<int> g_committing{0};
std::atomic<bool> g_ending{false};

// The interrupt note (SetInterruptNote), read by the handler.
std::atomic<const char*> g_note_head{nullptr}, g_note_tail{nullptr};
std::atomic<const std::atomic<size_t>*> g_note_done{nullptr};
std::atomic<size_t> g_note_total{0};

// Writes text, and a number as decimal digits, with write() alone (safe in a handler).
void WriteText(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  if (write(STDERR_FILENO, text, n) < 0) return;
}
void WriteNumber(size_t v) {
  char digits[24];
  size_t at = sizeof digits;
  digits[--at] = '\0';
  do {
    digits[--at] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && at > 0);
  WriteText(digits + at);
}

void WriteInterruptNote() {
  const char* head = g_note_head.load();
  const std::atomic<size_t>* done = g_note_done.load();
  if (head == nullptr || done == nullptr) return;
  WriteText("\ntoposweep: ");
  WriteText(head);
  WriteText(" after ");
  WriteNumber(done->load());
  WriteText(" of ");
  WriteNumber(g_note_total.load());
  WriteText(" images; ");
  WriteText(g_note_tail.load());
  WriteText("\n");
}

extern "C" void RemoveTemporariesAndEnd(int sig) {
  g_ending.store(true);
  // A commit on another thread ends (all replaced, or all put back) before
  // the temporaries go; at most about five seconds are given to it.
  const timespec pause{0, 1000000};
  for (int i = 0; i < 5000 && g_committing.load() > 0; ++i) nanosleep(&pause, nullptr);
  for (TemporarySlot& t : g_temporaries)
    if (t.state.load() == kSlotLive) unlink(t.path);
  if (sig == SIGINT || sig == SIGTERM) WriteInterruptNote();
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string RandomLetters() {
  thread_local std::mt19937_64 rng([] {
    std::random_device device;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return device() ^ static_cast<uint64_t>(now) ^ (static_cast<uint64_t>(getpid()) << 32) ^
           std::hash<std::thread::id>()(std::this_thread::get_id());
  }());
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(kRandomLetters, 'x');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string TemporaryName(const std::string& dir) {
  return dir + "/" + kPrefix + std::to_string(getpid()) + "-" + RandomLetters();
}

bool IsTemporaryName(const std::string& name, long* pid) {
  const size_t prefix = sizeof kPrefix - 1;
  if (name.compare(0, prefix, kPrefix) != 0) return false;
  const size_t dash = name.find('-', prefix);
  if (dash == std::string::npos || dash == prefix || dash - prefix > 9) return false;
  long value = 0;
  for (size_t i = prefix; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
    value = value * 10 + (name[i] - '0');
  }
  if (name.size() != dash + 1 + kRandomLetters) return false;
  for (size_t i = dash + 1; i < name.size(); ++i)
    if (!IsAlnum(name[i])) return false;
  if (value <= 0) return false;
  *pid = value;
  return true;
}

int RemoveStaleTemporaries(const std::string& dir) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(dir).second) return 0;
  }
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  const int fd = dirfd(d);
  while (const dirent* entry = readdir(d)) {
    long pid = 0;
    if (!IsTemporaryName(entry->d_name, &pid) || pid == getpid()) continue;
    // A process of that id (alive, or ours to see but not to signal) may
    // still be writing it.
    if (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != geteuid())
      continue;
    // A run holds a lock on each temporary of its own (one on another
    // machine too, where the process id says nothing).
    const int file = openat(fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) continue;
    if (flock(file, LOCK_EX | LOCK_NB) == 0) removed += unlinkat(fd, entry->d_name, 0) == 0;
    close(file);
  }
  closedir(d);
  return removed;
}

int RegisterTemporary(const std::string& path) {
  if (path.size() >= sizeof g_temporaries[0].path) return -1;
  for (int i = 0; i < static_cast<int>(std::size(g_temporaries)); ++i) {
    int expected = kSlotFree;
    if (!g_temporaries[i].state.compare_exchange_strong(expected, kSlotFilling)) continue;
    std::memcpy(g_temporaries[i].path, path.c_str(), path.size() + 1);
    g_temporaries[i].state.store(kSlotLive);
    return i;
  }
  return -1;
}

void ReleaseTemporary(int& slot) {
  if (slot >= 0) g_temporaries[slot].state.store(kSlotFree);
  slot = -1;
}

void SetInterruptNote(const char* head, const std::atomic<size_t>* done, size_t total,
                      const char* tail) {
  g_note_total.store(total);
  g_note_tail.store(tail);
  g_note_done.store(done);
  g_note_head.store(head);
}

void RemoveTemporariesOnSignals() {
  for (int sig : kHandledSignals) {
    struct sigaction old {};
    // A signal ignored from the start (nohup) stays ignored.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

CommitWindow::CommitWindow() {
  sigset_t block;
  sigemptyset(&block);
  for (int sig : kHandledSignals) sigaddset(&block, sig);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask_);
  // Counted before the flag is read, as the handler sets the flag before it
  // reads the count: one of the two always sees the other.
  g_committing.fetch_add(1);
  open_ = !g_ending.load();
}

CommitWindow::~CommitWindow() {
  g_committing.fetch_sub(1);
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
}

}  // namespace cli

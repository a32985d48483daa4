#include "safe_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <thread>

namespace cli {
namespace {

constexpr int kMaxLinks = 40;  // as the system's own path lookup allows

// The temporaries that exist now, so that a signal ending the process can
// remove them: fixed slots, claimed and freed with atomics, read by the
// handler without locks or allocation.
enum SlotState : int { kSlotFree, kSlotFilling, kSlotLive };
struct TemporarySlot {
  std::atomic<int> state{kSlotFree};
  char path[1024];
};
TemporarySlot g_temporaries[256];

// The slot now holding `path`, or -1 when none is free (or the path is too
// long): such a temporary is then not removed by a signal.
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
  for (TemporarySlot& t : g_temporaries)
    if (t.state.load() == kSlotLive) unlink(t.path);
  if (sig == SIGINT || sig == SIGTERM) WriteInterruptNote();
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string DirOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Reason(int err) {
  return std::strerror(err);
}

// Six letters or digits for a temporary file's name, different in every
// thread and process.
std::string RandomSuffix() {
  thread_local std::mt19937_64 rng([] {
    std::random_device device;
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    return device() ^ static_cast<uint64_t>(now) ^ (static_cast<uint64_t>(getpid()) << 32) ^
           std::hash<std::thread::id>()(std::this_thread::get_id());
  }());
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string s(6, 'x');
  for (char& c : s) c = kChars[rng() % (sizeof kChars - 1)];
  return s;
}

// The number N when `path`, or a link on its way, is one of this process's
// open descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N); -1 otherwise.
int DescriptorOf(const std::string& path) {
  const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                  "/proc/" + std::to_string(getpid()) + "/fd/"};
  std::string p = path;
  for (int links = 0; links <= kMaxLinks; ++links) {
    for (const std::string& prefix : prefixes) {
      if (p.rfind(prefix, 0) != 0 || p.size() == prefix.size()) continue;
      const std::string digits = p.substr(prefix.size());
      if (digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        continue;
      return std::stoi(digits);
    }
    struct stat st {};
    char buf[PATH_MAX];
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
    const ssize_t n = readlink(p.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return -1;
    const std::string link(buf, static_cast<size_t>(n));
    p = link[0] == '/' ? link : DirOf(p) + "/" + link;
  }
  return -1;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool OutputFile::Fail(const std::string& reason) {
  error_ = "cannot write " + path_ + ": " + reason;
  return false;
}

bool OutputFile::Prepare(const struct stat* input) {
  if (path_.empty()) return Fail("an empty file name");
  // A descriptor open on a regular file (`--csv /dev/stdout >> log`) is
  // written through, at its offset, when the content is whole: replacing or
  // reopening the file would lose what the descriptor's owner wrote there.
  struct stat st {};
  const int number = DescriptorOf(path_);
  if (number >= 0 && fstat(number, &st) == 0 && S_ISREG(st.st_mode)) {
    if (input && st.st_dev == input->st_dev && st.st_ino == input->st_ino)
      return Fail("it is the input image");
    descriptor_ = fcntl(number, F_DUPFD_CLOEXEC, 0);
    if (descriptor_ < 0) return Fail(Reason(errno));
    const char* tmp = std::getenv("TMPDIR");
    return MakeTemporary(tmp && *tmp ? tmp : "/tmp", 0600);
  }
  // What the path names, through any links.
  if (stat(path_.c_str(), &st) == 0) {
    exists_ = true;
    target_stat_ = st;
    const mode_t type = st.st_mode & S_IFMT;
    if (input && st.st_dev == input->st_dev && st.st_ino == input->st_ino)
      return Fail("it is the input image");
    if (type == S_IFDIR) return Fail("it is a folder");
    if (type == S_IFCHR || type == S_IFIFO) {
      // Written as it is, opened by its own path (a link such as /dev/stdout
      // may lead where no file name does) when the content comes.
      in_place_ = true;
      target_ = path_;
      return true;
    }
    if (type != S_IFREG) return Fail("it is neither a regular file, a character device nor a FIFO");
    // The file itself, beside which the temporary goes.
    char* real = realpath(path_.c_str(), nullptr);
    if (!real) return Fail(Reason(errno));
    target_ = real;
    std::free(real);
  } else if (errno == ENOENT) {
    // Nothing there, or a link to a name where nothing is yet: follow the
    // links to that name.
    exists_ = false;
    target_ = path_;
    for (int links = 0; lstat(target_.c_str(), &st) == 0; ++links) {
      if (!S_ISLNK(st.st_mode) || links == kMaxLinks) return Fail(Reason(ELOOP));
      char buf[PATH_MAX];
      const ssize_t n = readlink(target_.c_str(), buf, sizeof buf);
      if (n <= 0 || static_cast<size_t>(n) >= sizeof buf)
        return Fail(Reason(n < 0 ? errno : ENAMETOOLONG));
      const std::string link(buf, static_cast<size_t>(n));
      target_ = link[0] == '/' ? link : DirOf(target_) + "/" + link;
    }
    if (errno != ENOENT) return Fail(Reason(errno));
  } else {
    return Fail(Reason(errno));
  }
  // A private temporary until Finish when it replaces a file; a new file gets
  // the usual permissions (the umask's) from the start.
  return MakeTemporary(DirOf(target_), exists_ ? 0600 : 0666);
}

bool OutputFile::MakeTemporary(const std::string& dir, mode_t mode) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = dir + "/.toposweep-" + RandomSuffix();
    fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      slot_ = RegisterTemporary(temp_);
      return true;
    }
    if (errno != EEXIST) break;
  }
  const int err = errno;
  temp_.clear();
  return Fail("cannot make a temporary file in " + dir + ": " + Reason(err));
}

bool OutputFile::OpenInPlace() {
  if (fd_ >= 0) return true;
  do {
    fd_ = open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd_ < 0 && errno == EINTR);
  return fd_ >= 0 || Fail(Reason(errno));
}

bool OutputFile::Append(std::string_view data) {
  if (in_place_ && !OpenInPlace()) return false;
  if (fd_ < 0) return Fail("not prepared");
  return WriteAll(fd_, data) || Fail(Reason(errno));
}

bool OutputFile::Finish() {
  if (in_place_) {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0 || Fail(Reason(errno));
  }
  if (fd_ < 0) return Fail("not prepared");
  bool ok = fsync(fd_) == 0 || errno == EINVAL;  // EINVAL: a file system that cannot sync
  int err = ok ? 0 : errno;
  if (ok && exists_) {
    // The owner where we may set it (as root), then the mode, which a change
    // of owner would have cleared of its set-id bits.
    if (target_stat_.st_uid != geteuid() || target_stat_.st_gid != getegid()) {
      if (fchown(fd_, target_stat_.st_uid, target_stat_.st_gid) != 0) {
        [[maybe_unused]] const int ignored =
            fchown(fd_, static_cast<uid_t>(-1), target_stat_.st_gid);
      }
    }
    ok = fchmod(fd_, target_stat_.st_mode & 07777) == 0;
    if (!ok) err = errno;
  }
  if (close(fd_) != 0 && ok) {
    ok = false;
    err = errno;
  }
  fd_ = -1;
  return ok || Fail(Reason(err));
}

bool OutputFile::Commit() {
  if (in_place_) return true;
  if (temp_.empty() || fd_ >= 0) return Fail("not finished");
  if (descriptor_ >= 0) return CopyToDescriptor();
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
    const int err = errno;
    Discard();
    return Fail(Reason(err));
  }
  temp_.clear();
  ReleaseTemporary(slot_);
  return true;
}

bool OutputFile::CopyToDescriptor() {
  const int in = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0;
  int err = errno;
  char buf[65536];
  while (ok) {
    const ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      err = errno;
      break;
    }
    ok = WriteAll(descriptor_, {buf, static_cast<size_t>(n)});
    err = errno;
  }
  if (in >= 0) close(in);
  if (close(descriptor_) != 0 && ok) {
    ok = false;
    err = errno;
  }
  descriptor_ = -1;
  Discard();
  return ok || Fail(Reason(err));
}

void OutputFile::Discard() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  ReleaseTemporary(slot_);
}

void SetInterruptNote(const char* head, const std::atomic<size_t>* done, size_t total,
                      const char* tail) {
  g_note_total.store(total);
  g_note_tail.store(tail);
  g_note_done.store(done);
  g_note_head.store(head);
}

void RemoveTemporariesOnSignals() {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    struct sigaction old {};
    // A signal ignored from the start (nohup) stays ignored.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndEnd;
    sigemptyset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
  }
}

OutputSet::OutputSet(const std::string& input) {
  has_input_ = !input.empty() && stat(input.c_str(), &input_) == 0;
}

OutputFile* OutputSet::Add(const std::string& path) {
  OutputFile& file = files_.emplace_back(path);
  if (file.Prepare(has_input_ ? &input_ : nullptr)) return &file;
  error_ = file.error();
  files_.pop_back();
  return nullptr;
}

bool OutputSet::CommitAll() {
  for (OutputFile& f : files_) {
    if (!f.Finish()) {
      error_ = f.error();
      DiscardAll();
      return false;
    }
  }
  for (OutputFile& f : files_) {
    if (!f.Commit()) {
      error_ = f.error();
      DiscardAll();
      return false;
    }
  }
  files_.clear();
  return true;
}

void OutputSet::DiscardAll() {
  files_.clear();  // each removes its temporary
}

bool WriteOutput(const std::string& path, std::string_view content, std::string* error,
                 const std::string& input) {
  OutputSet set(input);
  OutputFile* file = set.Add(path);
  if (file && !file->Append(content)) {
    if (error) *error = file->error();
    return false;
  }
  if (file && set.CommitAll()) return true;
  if (error) *error = set.error();
  return false;
}

}  // namespace cli

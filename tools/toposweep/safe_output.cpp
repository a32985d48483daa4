#include "safe_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "temporaries.h"

namespace cli {
namespace {

constexpr int kMaxLinks = 40;  // as the system's own path lookup allows

std::string DirOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Reason(int err) {
  return std::strerror(err);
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

// Why no rename can replace `path` (a resolved regular file, `st` its
// stat), or "" when one can: a mount point (a file system or a bind mount
// mounted there), an immutable or append-only file, another user's file in
// a sticky folder of another user (such as /tmp).
std::string Unreplaceable(const std::string& path, const struct stat& st) {
  struct statx sx {};
  const bool have =
      statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) == 0;
  const auto attribute = [&](uint64_t bit) {
    return have && (sx.stx_attributes_mask & bit) != 0 && (sx.stx_attributes & bit) != 0;
  };
  struct stat dir {};
  const bool have_dir = stat(DirOf(path).c_str(), &dir) == 0;
  const bool mount_root = have && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0
                              ? attribute(STATX_ATTR_MOUNT_ROOT)
                              : have_dir && dir.st_dev != st.st_dev;
  if (mount_root) return "it is a mount point";
  if (attribute(STATX_ATTR_IMMUTABLE)) return "it is immutable";
  if (attribute(STATX_ATTR_APPEND)) return "it is append-only";
  const uid_t me = geteuid();
  if (have_dir && (dir.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && dir.st_uid != me)
    return "it is another user's file in a sticky folder";
  return "";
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
    const std::string why = Unreplaceable(target_, st);
    if (!why.empty()) return Fail(why + ", which cannot be replaced whole; nothing was written");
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
  RemoveStaleTemporaries(dir);
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = TemporaryName(dir);
    fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ >= 0) {
      slot_ = RegisterTemporary(temp_);
      // Locked while this run owns it, so that no other run, on this
      // machine or another, takes it for one that a killed run left.
      lock_fd_ = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
      if (lock_fd_ >= 0) flock(lock_fd_, LOCK_EX | LOCK_NB);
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
  const int err = Replace();
  if (err != 0) {
    Discard();
    return Fail(Reason(err));
  }
  return true;
}

int OutputFile::Replace() {
  const char* temp = temp_.c_str();
  const char* target = target_.c_str();
  // Swapped in one step: the temporary's name then holds the old file.
  if (renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE) == 0) {
    struct stat old {};
    if (lstat(temp, &old) == 0 && !S_ISREG(old.st_mode)) {
      // Something else came in the file's place (a folder): it goes back.
      renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_EXCHANGE);
      return S_ISDIR(old.st_mode) ? EISDIR : EEXIST;
    }
    aside_.swap(temp_);
    return 0;
  }
  if (errno == ENOENT) {
    // Nothing there: the new file takes the name, unless one came meanwhile.
    if (renameat2(AT_FDCWD, temp, AT_FDCWD, target, RENAME_NOREPLACE) == 0 ||
        (errno == EINVAL && std::rename(temp, target) == 0)) {
      created_ = true;
      temp_.clear();
      ReleaseTemporary(slot_);
      return 0;
    }
    return errno;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  // A file system that cannot swap: the old file is kept by a second name
  // (a hard link, else moved there) while the new one takes its place.
  const std::string aside = TemporaryName(DirOf(target_));
  const bool linked = link(target, aside.c_str()) == 0;
  const bool moved = !linked && errno != ENOENT && std::rename(target, aside.c_str()) == 0;
  if (!linked && !moved && errno != ENOENT) return errno;  // ENOENT: nothing there
  if (std::rename(temp, target) != 0) {
    const int err = errno;
    if (linked) unlink(aside.c_str());
    if (moved) std::rename(aside.c_str(), target);
    return err;
  }
  temp_.clear();
  ReleaseTemporary(slot_);
  if (linked || moved) {
    aside_ = aside;
    slot_ = RegisterTemporary(aside_);
  } else {
    created_ = true;
  }
  return 0;
}

bool OutputFile::Undo(std::string* why) {
  bool ok = true;
  if (created_) {
    ok = unlink(target_.c_str()) == 0 || errno == ENOENT;
    if (!ok) *why = path_ + " could not be removed (" + Reason(errno) + ")";
  } else if (!aside_.empty() && std::rename(aside_.c_str(), target_.c_str()) != 0) {
    // Kept where it is, for the user to put back.
    ok = false;
    *why = path_ + " could not be put back (" + Reason(errno) + "): its old content is in " +
           aside_;
  }
  created_ = false;
  aside_.clear();
  ReleaseTemporary(slot_);
  return ok;
}

void OutputFile::Settle() {
  created_ = false;
  if (!aside_.empty()) unlink(aside_.c_str());
  aside_.clear();
  ReleaseTemporary(slot_);
  if (lock_fd_ >= 0) close(lock_fd_);
  lock_fd_ = -1;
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
  Settle();
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  ReleaseTemporary(slot_);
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
  // Renamed ones first, as they can be put back; copies into descriptors,
  // which cannot, last.
  std::vector<OutputFile*> order;
  for (OutputFile& f : files_)
    if (!f.copies_to_descriptor()) order.push_back(&f);
  for (OutputFile& f : files_)
    if (f.copies_to_descriptor()) order.push_back(&f);
  CommitWindow window;
  size_t done = 0;
  if (!window.open()) error_ = "ending on a signal";
  while (window.open() && done < order.size() && order[done]->Commit()) ++done;
  if (window.open() && done == order.size()) {
    for (OutputFile* f : order) f->Settle();
    files_.clear();
    return true;
  }
  if (done < order.size() && window.open()) error_ = order[done]->error();
  // Every target replaced so far gets its old file back (a new one goes).
  for (size_t k = done; k-- > 0;) {
    std::string why;
    if (!order[k]->Undo(&why)) error_ += "; " + why;
  }
  DiscardAll();
  return false;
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

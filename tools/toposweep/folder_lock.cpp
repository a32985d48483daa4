/*
 * Holds an exclusive flock on one file in an output folder for as long as its descriptor stays
 * open. Take opens and locks the file, then leaves the process id in it for a losing run to quote.
 * The destructor closes the descriptor, which gives up the lock.
 */
#include "folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace cli {

FolderLock::~FolderLock() {
  if (fd_ >= 0) close(fd_);
}

bool FolderLock::Take(const std::string& folder, std::string* error) {
  const std::string path = folder + "/" + kFolderLockName;
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) {
    *error = "cannot make the lock file " + path + ": " + std::strerror(errno);
    return false;
  }
  if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
    // The holder's process id, for the message another run gives; only a
    // hint, the lock itself is held.
    const std::string pid = std::to_string(getpid()) + "\n";
    // Emptied first, so that a shorter id leaves no digits of a longer earlier one behind.
    if (ftruncate(fd_, 0) == 0) {
      [[maybe_unused]] const ssize_t written = pwrite(fd_, pid.data(), pid.size(), 0);
    }
    return true;
  }
  const int err = errno;
  if (err == ENOLCK || err == ENOTSUP || err == EOPNOTSUPP) {
    std::fprintf(stderr, "toposweep: warning: cannot lock %s (%s); going on without\n",
                 path.c_str(), std::strerror(err));
    return true;
  }
  if (err != EWOULDBLOCK) {
    *error = "cannot lock " + path + ": " + std::strerror(err);
    return false;
  }
  // The holder may not have written its id yet: an empty read just leaves the process out of the
  // message.
  char buf[32] = {};
  const ssize_t n = pread(fd_, buf, sizeof buf - 1, 0);
  std::string holder(buf, n > 0 ? static_cast<size_t>(n) : 0);
  holder = holder.substr(0, holder.find('\n'));
  *error = folder + " is in use by another batch" +
           (holder.empty() ? std::string() : " (process " + holder + ")") +
           "; wait for it to end or choose another --out";
  return false;
}

}  // namespace cli

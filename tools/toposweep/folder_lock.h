// One batch at a time in an output folder.
#pragma once

#include <string>

namespace cli {

// The lock file's name in the folder.
inline constexpr char kFolderLockName[] = ".toposweep.lock";

// An exclusive lock on an output folder for as long as it lives: a lock on
// the file kFolderLockName in it, which the system releases when the
// process ends, however it ends (SIGKILL too).
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

  // Takes the lock without waiting and writes this process's id into the
  // file. False, with `error` set, when another process holds it ("DIR is
  // in use by another batch (process N)...") or the file cannot be made;
  // true, after a warning, on a file system that has no locks.
  bool Take(const std::string& folder, std::string* error);

 private:
  int fd_ = -1;
};

}  // namespace cli

// Output files that never replace what they must not: a regular file (or a
// path where nothing is yet) is replaced atomically, whole or not at all; a
// character device or FIFO is written in place, as it is; a symbolic link is
// followed and its target written the same way, the link itself kept.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <deque>
#include <string>
#include <string_view>

#include "temporaries.h"

namespace cli {

class OutputFile {
 public:
  explicit OutputFile(std::string path) : path_(std::move(path)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile() { Discard(); }

  // Finds what the path names and, for a regular file or nothing, makes the
  // temporary file beside it (private until Finish). False, with error() set,
  // for an empty path, a folder, a block device, a socket, a file that no
  // rename replaces (a mount point such as a bind-mounted file, an immutable
  // or append-only file, another user's in a sticky folder), a missing
  // folder or one without write permission. `input`, when given, is a file that must
  // never be written: its path, hard links and symbolic links are refused.
  bool Prepare(const struct stat* input = nullptr);
  // Where the content goes: the temporary file, or the target itself when it
  // is written in place. Something else may write it by this path.
  const std::string& write_path() const { return in_place_ ? target_ : temp_; }
  // Appends to the content; false, with error() set, when the write failed.
  bool Append(std::string_view data);
  // Ends the writing: the temporary is flushed to the disk and given the
  // mode and owner of the file it will replace. False, with error() set, when
  // that failed.
  bool Finish();
  // Puts the finished temporary in the target's place, the old file kept
  // aside (by a name of its own) until Settle or Undo; a descriptor's copy
  // is written through it. False, with error() set, when that failed (the
  // temporary is then removed and the target is as it was).
  bool Commit();
  // After Commit: the old file back in its place, or a new target removed.
  // False, with `why` set, when that failed (the old file then stays aside).
  bool Undo(std::string* why);
  // After Commit: the old file kept aside goes, the replacement is final.
  void Settle();
  // Removes the temporary, if any; the target is left as it was.
  void Discard();
  // True when Commit copies into a descriptor: that cannot be undone.
  bool copies_to_descriptor() const { return descriptor_ >= 0; }

  const std::string& path() const { return path_; }
  // "cannot write PATH: REASON" for the last failure.
  const std::string& error() const { return error_; }

 private:
  bool Fail(const std::string& reason);
  // The target replaced, its old file kept aside; 0 or the errno.
  int Replace();
  bool OpenInPlace();
  bool MakeTemporary(const std::string& dir, mode_t mode);
  bool CopyToDescriptor();

  std::string path_, target_, temp_, error_;
  std::string aside_;  // after Commit: where the replaced file is kept
  struct stat target_stat_ {};
  bool exists_ = false, in_place_ = false;
  bool created_ = false;  // after Commit: the target is new
  int fd_ = -1;
  int lock_fd_ = -1;  // holds a lock on the temporary while it is this run's
  int slot_ = -1;        // where a signal handler finds the temporary (or the file aside)
  int descriptor_ = -1;  // a process descriptor's copy, written at Commit
};

// Several outputs that appear together: none replaces its target until all
// are written and finished, then all do; when one replacement fails, those
// done are undone, so that every target is as it was and no new one
// appears (what was written in place, into a device or FIFO, or copied into
// a descriptor, cannot be taken back: descriptors' copies go last).
class OutputSet {
 public:
  // `input`: a file none of the outputs may be (empty: none).
  explicit OutputSet(const std::string& input = "");
  // Prepares one more output; null, with error() set, when it cannot be.
  OutputFile* Add(const std::string& path);
  // Finishes and commits every output; false, with error() set, when one
  // failed (then nothing more is committed and the temporaries are removed).
  bool CommitAll();
  void DiscardAll();
  const std::string& error() const { return error_; }

 private:
  std::deque<OutputFile> files_;
  struct stat input_ {};
  bool has_input_ = false;
  std::string error_;
};

// Writes one output whole, as above; false with `error` set on failure.
bool WriteOutput(const std::string& path, std::string_view content, std::string* error,
                 const std::string& input = "");

}  // namespace cli

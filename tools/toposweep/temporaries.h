// The temporary files that outputs are written to before they replace their
// targets: their names, their removal when a signal ends the process, and
// the removal of those that a process ended by SIGKILL left behind.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstddef>
#include <string>

namespace cli {

// A new name for a temporary file in `dir`: dir/.toposweep-PID-XXXXXX, with
// this process's id and six random letters or digits.
std::string TemporaryName(const std::string& dir);

// True when `name` (a file name, no folder) has the form TemporaryName
// gives, with `*pid` set to the process id in it.
bool IsTemporaryName(const std::string& name, long* pid);

// Removes, once per folder and process, the temporaries in `dir` that a
// process no longer alive left there: only names of that form, only
// regular files owned by this user, only when no process has the id in the
// name and none holds the lock that a run keeps on its own temporaries
// (OutputFile takes it). Returns how many it removed.
int RemoveStaleTemporaries(const std::string& dir);

// Records `path` as a temporary that a signal ending the process removes;
// returns its slot (-1 when none is free or the path is too long: such a
// temporary is then not removed by a signal).
int RegisterTemporary(const std::string& path);
// Forgets the temporary in `slot` and sets it to -1.
void ReleaseTemporary(int& slot);

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every temporary that
// exists at the time before they end the process as they would have (those
// ignored from the start stay ignored). Call once, before any thread starts.
void RemoveTemporariesOnSignals();

// What SIGINT or SIGTERM says on standard error before it ends the process:
// "<head> after <*done> of <total> images; <tail>\n", on a line of its own.
// The texts must outlive the note; a null head says nothing (the default).
void SetInterruptNote(const char* head, const std::atomic<size_t>* done, size_t total,
                      const char* tail);

// While one lives, the thread that made it replaces targets and, if need
// be, puts them back without a signal cutting in: the handled signals are
// blocked on this thread, and a handler running on another thread waits
// for the replacements to end before it removes the temporaries.
class CommitWindow {
 public:
  CommitWindow();
  ~CommitWindow();
  CommitWindow(const CommitWindow&) = delete;
  CommitWindow& operator=(const CommitWindow&) = delete;
  // False when a signal is already ending the process: commit nothing.
  bool open() const { return open_; }

 private:
  bool open_ = false;
  sigset_t old_mask_;
};

}  // namespace cli

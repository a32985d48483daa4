// A child process with both output streams captured, optional resource
// limits, and its own peak memory and run time.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace toposweep::testing {

struct ChildResult {
  int status = -1;  // exit status, or -1 when the child did not exit normally
  std::string out, err;
  long peak_kib = 0;  // peak resident memory
  double seconds = 0;
};

struct ChildLimits {
  rlim_t file_size = 0;      // RLIMIT_FSIZE in bytes when not 0; writes past it fail
  rlim_t address_space = 0;  // RLIMIT_AS in bytes when not 0; allocations past it fail
  bool stderr_terminal = false;  // standard error on a pseudo-terminal instead of a pipe
};

inline ChildResult RunChild(const std::vector<std::string>& argv, ChildLimits limits = {}) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) std::abort();
  if (limits.stderr_terminal ? openpty(&err_pipe[0], &err_pipe[1], nullptr, nullptr, nullptr) != 0
                             : pipe(err_pipe) != 0)
    std::abort();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    if (!std::freopen("/dev/null", "r", stdin)) _exit(126);
    if (limits.file_size) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead of ending the process
      const rlimit limit{limits.file_size, limits.file_size};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (limits.address_space) {
      const rlimit limit{limits.address_space, limits.address_space};
      setrlimit(RLIMIT_AS, &limit);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  ChildResult r;
  // Read both streams as they come, so neither can fill up and stall the child.
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  for (int open = 2; open > 0;) {
    if (poll(fds, 2, -1) < 0) break;
    for (int k = 0; k < 2; ++k) {
      if (fds[k].fd < 0 || !fds[k].revents) continue;
      char buf[4096];
      const ssize_t n = read(fds[k].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[k]->append(buf, static_cast<size_t>(n));
      } else {  // end of file, or EIO from a terminal whose other side closed
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.peak_kib = usage.ru_maxrss;
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

}  // namespace toposweep::testing

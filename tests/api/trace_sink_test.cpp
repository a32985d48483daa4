// The ts_ API's trace: to the caller's sink, to standard output only when a
// level is asked for, and never a wait on standard input.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <random>

#include "api/support.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

struct Outcome {
  bool finished = false;  // the child exited within the time allowed
  int status = -1;
  std::string out;  // its standard output
};

// Runs `body` in a child without a controlling terminal whose standard input
// is a pipe that stays open and never has data; kills it after `seconds`.
Outcome InChild(const std::function<int()>& body, int seconds) {
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    close(out_pipe[0]);
    const int code = body();
    std::fflush(stdout);
    _exit(code);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  Outcome o;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fd{out_pipe[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = read(out_pipe[0], buf, sizeof buf);
    if (n <= 0) break;
    o.out.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    usleep(1000);
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  } else {
    o.finished = WIFEXITED(status);
    o.status = o.finished ? WEXITSTATUS(status) : -1;
  }
  close(out_pipe[0]);
  close(in_pipe[1]);
  return o;
}

constexpr const char* kSinkMark = "--- sink ---\n";

class TraceSink : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempDir("trace-sink");
    image_ = dir_ + "/noise.png";
    std::mt19937 random(12);
    std::vector<uint8_t> px(144);
    for (uint8_t& v : px) v = static_cast<uint8_t>(random());
    WriteGrayPng(image_, 12, 12, px);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // ts_analyze_file in a child; exits with the status it returned. With a
  // sink, the child prints kSinkMark and the sink's text after the analysis.
  Outcome Analyse(int32_t verbosity, bool to_sink) const {
    return InChild(
        [&] {
          std::string text;
          std::string* sink = to_sink ? &text : nullptr;
          ts_params p;
          ts_params_init(&p);
          p.verbosity = verbosity;
          if (sink) {
            p.trace = [](void* user, const char* text, size_t len) {
              static_cast<std::string*>(user)->append(text, len);
            };
            p.trace_user = sink;
          }
          ts_result* r = nullptr;
          const ts_status s = ts_analyze_file(image_.c_str(), &p, &r);
          ts_result_free(r);
          if (sink) std::printf("%s%s", kSinkMark, sink->c_str());
          return static_cast<int>(s);
        },
        60);
  }

  std::string dir_, image_;
};

TEST_F(TraceSink, TracedAnalysisNeverWaitsOnStandardInput) {
  // Levels 2 and up pause after some messages (4 and up on the terminal too).
  for (int32_t verbosity : {2, 4, 6}) {
    const Outcome o = Analyse(verbosity, false);
    ASSERT_TRUE(o.finished) << "verbosity " << verbosity << ": still waiting";
    EXPECT_EQ(o.status, TS_OK);
    EXPECT_FALSE(o.out.empty()) << "a trace level with no sink writes to standard output";
  }
}

TEST_F(TraceSink, SinkGetsTheTraceAndStandardOutputNothing) {
  for (int32_t verbosity : {2, 5}) {
    const Outcome to_sink = Analyse(verbosity, true);
    const Outcome to_stdout = Analyse(verbosity, false);
    ASSERT_TRUE(to_sink.finished && to_stdout.finished);
    EXPECT_EQ(to_sink.status, TS_OK);
    EXPECT_GT(to_stdout.out.size(), 1000u);
    EXPECT_TRUE(to_sink.out == kSinkMark + to_stdout.out)
        << "verbosity " << verbosity << ": the sink's text differs, or text went elsewhere";
  }
  const Outcome silent = Analyse(0, false);
  ASSERT_TRUE(silent.finished);
  EXPECT_EQ(silent.status, TS_OK);
  EXPECT_EQ(silent.out, "");
}

}  // namespace
}  // namespace toposweep

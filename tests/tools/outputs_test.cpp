// What the command line's outputs promise: whole or absent, never replacing a
// device, FIFO or link, keeping a file's mode and owner, never success on a
// failed write, nothing left behind by a failed run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "api/child.h"
#include "api/support.h"
#include "tools/devices.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

namespace fs = std::filesystem;
using namespace toposweep::testing;

const std::string kCoins = std::string(TOPOSWEEP_DATA_DIR) + "/coins.png";

ChildResult Analyze(std::vector<std::string> args, ChildLimits limits = {}) {
  args.insert(args.begin(),
              {TOPOSWEEP_CLI, "analyze", kCoins, "--min-area", "1000", "--min-lifetime", "30"});
  return RunChild(args, limits);
}

// Every output option, and `gray -o`, writing `path`.
struct Output {
  const char* name;
  std::function<ChildResult(const std::string& path)> run;
};

std::vector<Output> AllOutputs() {
  std::vector<Output> outputs;
  for (const char* option :
       {"--table", "--contours", "--csv", "--json", "--betti", "--overlay", "--html"}) {
    outputs.push_back({option, [option](const std::string& p) { return Analyze({option, p}); }});
  }
  outputs.push_back({"gray -o", [](const std::string& p) {
                       return RunChild({TOPOSWEEP_CLI, "gray", kCoins, "-o", p});
                     }});
  return outputs;
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st;
}

// No temporary file is left in `dir`.
void ExpectNoTemporaries(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_NE(entry.path().filename().string().rfind(".toposweep-", 0), 0u)
        << "temporary left: " << entry.path();
}

// Reads a FIFO on a thread of its own while a writer runs, without ever
// blocking: the FIFO is opened before the writer and drained after it.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path)
      : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK)), thread_([this] { Loop(); }) {}
  std::string Finish() {
    done_ = true;
    thread_.join();
    close(fd_);
    return data_;
  }

 private:
  void Loop() {
    char buf[65536];
    while (true) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) {
        data_.append(buf, static_cast<size_t>(n));
      } else if (done_) {
        return;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  int fd_;
  std::atomic<bool> done_{false};
  std::string data_;
  std::thread thread_;
};

TEST(Outputs, FailedWriteLeavesThePreviousFile) {
  const std::string dir = TempDir("atomic");
  const std::string target = dir + "/out";
  for (const char* option : {"--json", "--csv", "--overlay", "--betti", "--table"}) {
    SCOPED_TRACE(option);
    std::ofstream(target) << "previous";
    // Every output of coins.png at these filters is larger than 2 KB.
    const ChildResult run = Analyze({option, target}, {.file_size = 2048});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.rfind("toposweep: cannot write " + target + ": ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(ReadFile(target), "previous");
    // With room to write, the same output replaces the file whole.
    ASSERT_EQ(Analyze({option, target}).status, 0);
    EXPECT_GT(ReadFile(target).size(), 2048u);
  }
  ExpectNoTemporaries(dir);
}

TEST(Outputs, WriteErrorsFailTheRun) {
  for (const Output& o : AllOutputs()) {
    const ChildResult run = o.run("/dev/full");
    EXPECT_EQ(run.status, 1) << o.name;
    EXPECT_EQ(run.err.rfind("toposweep: cannot write /dev/full: ", 0), 0u) << o.name << run.err;
    ExpectStillDevice("/dev/full", 1, 7);
  }
}

// As a user meets them, with no help from the test's harness: a shell's
// file-size limit, and standard output on a full device.
TEST(Outputs, FileSizeLimitAndFullStandardOutputFailTheRun) {
  const std::string dir = TempDir("limits");
  const std::string target = dir + "/o.json";
  const ChildResult limited = RunChild(
      {"/bin/sh", "-c", "ulimit -f 2 && exec \"$0\" analyze \"$1\" --min-area 1000 --json \"$2\"",
       TOPOSWEEP_CLI, kCoins, target});
  EXPECT_EQ(limited.status, 1) << limited.err;
  EXPECT_EQ(limited.err.rfind("toposweep: cannot write " + target + ": ", 0), 0u) << limited.err;
  EXPECT_FALSE(fs::exists(target));
  ExpectNoTemporaries(dir);
  for (const char* arg : {kCoins.c_str(), "--help"}) {
    const ChildResult full = RunChild(
        {"/bin/sh", "-c", "exec \"$0\" \"$1\" --min-area 1000 >/dev/full", TOPOSWEEP_CLI, arg});
    EXPECT_EQ(full.status, 1) << arg;
    EXPECT_NE(full.err.find("toposweep: cannot write standard output: No space left on device"),
              std::string::npos)
        << arg << full.err;
  }
  ExpectStillDevice("/dev/full", 1, 7);
}

// A run ended by a signal while its outputs are being written takes its
// temporaries with it: here the table's temporary is written and the CSV
// fills a FIFO that nobody reads (and that, for SIGPIPE, its reader closes).
TEST(Outputs, ARunEndedBySignalLeavesNoTemporaries) {
  const std::string dir = TempDir("signal");
  const std::string fifo = dir + "/fifo", table = dir + "/t.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto temporaries = [&] {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(dir))
      n += entry.path().filename().string().rfind(".toposweep-", 0) == 0;
    return n;
  };
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    SCOPED_TRACE(sig);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      signal(sig, SIG_DFL);
      execl(TOPOSWEEP_CLI, TOPOSWEEP_CLI, "analyze", kCoins.c_str(), "--table", table.c_str(),
            "--csv", fifo.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 1000 && temporaries() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(temporaries(), 1u);
    // Until it has the FIFO open (its table is made first, slowly in a
    // sanitizer build): closing the reader sooner would leave its open waiting.
    const auto has_fifo_open = [&] {
      std::error_code ec;
      for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        if (fs::read_symlink(fd.path(), ec) == fs::path(fifo)) return true;
      }
      return false;
    };
    for (int i = 0; i < 3000 && !has_fifo_open(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // blocked on the FIFO
    if (sig == SIGPIPE)
      close(reader);
    else
      kill(pid, sig);
    int status = 0;
    waitpid(pid, &status, 0);
    if (sig != SIGPIPE) close(reader);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    EXPECT_EQ(temporaries(), 0u);
    EXPECT_FALSE(fs::exists(table));
  }
}

// SIGKILL leaves a run no time to clean up: the next run writing into that
// folder removes what the killed one left, and nothing else.
TEST(Outputs, ARerunRemovesTemporariesThatAKilledRunLeft) {
  const std::string dir = TempDir("killed");
  const std::string fifo = dir + "/fifo", table = dir + "/t.txt";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execl(TOPOSWEEP_CLI, TOPOSWEEP_CLI, "analyze", kCoins.c_str(), "--table", table.c_str(),
          "--csv", fifo.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The table's temporary is written; the CSV then blocks on the FIFO.
  const std::string left = ".toposweep-" + std::to_string(pid) + "-";
  auto killed_runs_files = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.path().filename().string().rfind(left, 0) == 0) names.push_back(entry.path());
    return names;
  };
  for (int i = 0; i < 1000 && killed_runs_files().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(reader);
  const std::vector<std::string> temporary = killed_runs_files();
  ASSERT_EQ(temporary.size(), 1u);
  // Names like a temporary's that are not a dead run's own.
  const std::string dead = std::to_string(pid);
  const std::vector<std::string> kept = {
      ".toposweep-notes",                                     // not the form
      ".toposweep-" + std::to_string(getpid()) + "-abcdef",   // its process lives
      ".toposweep-" + dead + "-abcdefg",                      // seven letters
      ".toposweep-" + dead + "-abc.ef",                       // not letters
      ".toposweep-x" + dead + "-abcdef",                      // not a number
  };
  for (const std::string& name : kept) std::ofstream(dir + "/" + name) << "mine";
  fs::create_directory(dir + "/.toposweep-" + dead + "-folder");
  fs::create_symlink("t.txt", dir + "/.toposweep-" + dead + "-linkxy");
  const std::string foreign = ".toposweep-" + dead + "-nobody";
  std::ofstream(dir + "/" + foreign) << "not ours";
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown((dir + "/" + foreign).c_str(), 65534, 65534), 0);
  }
  // Locked, as a run on another machine (whose process ids say nothing
  // here) holds its temporaries.
  const std::string locked = dir + "/.toposweep-" + dead + "-locked";
  std::ofstream(locked) << "elsewhere";
  const int lock = open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);

  ASSERT_EQ(Analyze({"--table", table}).status, 0);
  close(lock);
  EXPECT_EQ(ReadFile(locked), "elsewhere");
  EXPECT_FALSE(fs::exists(temporary[0])) << "the killed run's temporary is left";
  for (const std::string& name : kept) EXPECT_EQ(ReadFile(dir + "/" + name), "mine") << name;
  EXPECT_TRUE(fs::is_directory(dir + "/.toposweep-" + dead + "-folder"));
  EXPECT_TRUE(fs::is_symlink(dir + "/.toposweep-" + dead + "-linkxy"));
  EXPECT_EQ(fs::exists(dir + "/" + foreign), root);
}

// An output that is one of the process's own descriptors open on a regular
// file (a shell's `>> log`, or its `> out` after a line of its own) is
// written through it, after what was there: the file is neither replaced nor
// reopened from its start.
TEST(Outputs, DescriptorsOnAFileAreWrittenThrough) {
  const std::string dir = TempDir("descriptors");
  const std::string log = dir + "/log", plain = dir + "/plain";
  for (const char* option : {"--table", "--csv", "--json", "--overlay"}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(Analyze({option, plain}).status, 0);
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
      SCOPED_TRACE(name);
      std::ofstream(log) << "before\n";
      const std::string script =
          std::string("exec \"$0\" analyze \"$1\" --min-area 1000 --min-lifetime 30 ") + option +
          " " + name + " >>\"$2\"";
      const ChildResult run = RunChild({"/bin/sh", "-c", script, TOPOSWEEP_CLI, kCoins, log});
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(ReadFile(log), "before\n" + ReadFile(plain));
    }
  }
  ASSERT_EQ(RunChild({TOPOSWEEP_CLI, "gray", kCoins, "-o", plain}).status, 0);
  const ChildResult run = RunChild(
      {"/bin/sh", "-c", "(echo before; \"$0\" gray \"$1\" -o /dev/stdout; echo after) >\"$2\"",
       TOPOSWEEP_CLI, kCoins, log});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadFile(log), "before\n" + ReadFile(plain) + "after\n");
  ExpectNoTemporaries(dir);
}

// A device or FIFO gets the content written into it and stays what it was;
// the content is the same bytes a regular file gets.
TEST(Outputs, DevicesAndFifosAreWrittenInPlace) {
  const std::string dir = TempDir("in-place");
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const Output& o : AllOutputs()) {
    SCOPED_TRACE(o.name);
    ASSERT_EQ(o.run(dir + "/regular").status, 0);
    const std::string expected = ReadFile(dir + "/regular");
    ASSERT_FALSE(expected.empty());

    EXPECT_EQ(o.run("/dev/null").status, 0);
    ExpectStillDevice("/dev/null", 1, 3);

    const ChildResult piped = o.run("/dev/stdout");  // a link to the pipe the test reads
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_TRUE(piped.out == expected) << piped.out.size() << " bytes on standard output";

    FifoReader reader(fifo);
    const ChildResult run = o.run(fifo);
    const std::string got = reader.Finish();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode)) << "the FIFO is still a FIFO";
    EXPECT_TRUE(got == expected) << got.size() << " bytes through the FIFO, " << expected.size()
                                 << " in a file";
  }
  ExpectNoTemporaries(dir);
}

// A link is followed: its target gets the content, the link stays a link.
// A link to nothing creates the file it names.
TEST(Outputs, SymbolicLinksAreFollowed) {
  const std::string dir = TempDir("links");
  fs::create_directories(dir + "/real");
  std::ofstream(dir + "/real/target") << "previous";
  fs::create_symlink("real/target", dir + "/link");          // relative
  fs::create_symlink(dir + "/link", dir + "/link-to-link");  // absolute, two hops
  fs::create_symlink("real/new.csv", dir + "/dangling");
  ASSERT_EQ(Analyze({"--csv", dir + "/link-to-link"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir + "/link"));
  EXPECT_TRUE(fs::is_symlink(dir + "/link-to-link"));
  EXPECT_EQ(fs::read_symlink(dir + "/link"), "real/target");
  EXPECT_EQ(ReadFile(dir + "/real/target").rfind("object,kind,", 0), 0u);

  ASSERT_EQ(Analyze({"--csv", dir + "/dangling"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir + "/dangling"));
  EXPECT_EQ(ReadFile(dir + "/real/new.csv"), ReadFile(dir + "/real/target"));
  ExpectNoTemporaries(dir);
  ExpectNoTemporaries(dir + "/real");

  fs::create_symlink("loop-b", dir + "/loop-a");
  fs::create_symlink("loop-a", dir + "/loop-b");
  EXPECT_EQ(Analyze({"--csv", dir + "/loop-a"}).status, 1);
}

TEST(Outputs, ModeAndOwnerOfAReplacedFileAreKept) {
  const std::string dir = TempDir("mode");
  const std::string file = dir + "/private.csv";
  for (const char* option : {"--csv", "--table"}) {
    for (mode_t mode : {0600, 0640, 0604}) {
      std::ofstream(file) << "previous";
      ASSERT_EQ(chmod(file.c_str(), mode), 0);
      const bool root = geteuid() == 0;
      if (root) {
        ASSERT_EQ(chown(file.c_str(), 1234, 5678), 0);
      }
      ASSERT_EQ(Analyze({option, file}).status, 0);
      const struct stat st = Lstat(file);
      EXPECT_EQ(st.st_mode & 07777, mode) << option;
      if (root) {
        EXPECT_EQ(st.st_uid, 1234u);
        EXPECT_EQ(st.st_gid, 5678u);
      }
      EXPECT_NE(ReadFile(file), "previous");
    }
  }
  // A new file gets the permissions of the umask, as any new file does.
  const mode_t mask = umask(027);
  const ChildResult run = Analyze({"--csv", dir + "/new.csv"});
  umask(mask);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(Lstat(dir + "/new.csv").st_mode & 0777, 0640u);
}

// Outputs appear together or not at all: a run that fails on one output
// creates none of the others and leaves what was there.
TEST(Outputs, AFailedRunLeavesNothingBehind) {
  const std::string dir = TempDir("nothing");
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{"--contours", dir + "/c.txt", "--table", dir + "/nodir/t.txt"}},
      {{"--table", dir + "/t.txt", "--contours", dir + "/c.txt", "--csv", "/dev/full"}},
      {{"--csv", dir + "/o.csv", "--json", dir + "/o.json", "--overlay", dir + "/"}},
      {{"--csv", dir + "/o.csv", "--html", dir}},
  };
  for (const Case& c : cases) {
    const ChildResult run = Analyze(c.args);
    EXPECT_EQ(run.status, 1) << c.args.back();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path());
    EXPECT_TRUE(left.empty()) << left.size() << " files left, first " << left[0];
  }
  // An existing file that the failed run would have replaced stays as it was.
  std::ofstream(dir + "/c.txt") << "previous";
  EXPECT_EQ(Analyze({"--contours", dir + "/c.txt", "--table", dir + "/nodir/t.txt"}).status, 1);
  EXPECT_EQ(ReadFile(dir + "/c.txt"), "previous");
  ExpectNoTemporaries(dir);
}

// Runs the command line with the renames onto files named `name` failing
// with EBUSY (an LD_PRELOAD shim), and `modes` in its environment.
ChildResult WithRenameFailing(const std::string& name, std::vector<std::string> args,
                              const std::vector<std::string>& modes = {}) {
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> env = {"/usr/bin/env",
                                  std::string("LD_PRELOAD=") + TOPOSWEEP_RENAME_FAILS,
                                  "TOPOSWEEP_FAIL_RENAME=" + name,
                                  std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                      ":verify_asan_link_order=0"};
  env.insert(env.end(), modes.begin(), modes.end());
  env.push_back(TOPOSWEEP_CLI);
  args.insert(args.begin(), env.begin(), env.end());
  return RunChild(args);
}

// The files of a folder, by name, with their contents.
std::map<std::string, std::string> Contents(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file()) files[entry.path().filename()] = ReadFile(entry.path());
  return files;
}

// All the outputs of one run replace their targets, or none does: when the
// rename of any one of them fails, those renamed before it get their old
// files back and the new ones go. Batch's two top files likewise.
TEST(Outputs, AFailedReplacementUndoesTheOthers) {
  const std::string dir = TempDir("undo");
  struct Target {
    const char* option;
    const char* name;
    bool exists;  // a file there before the run
  } targets[] = {{"--table", "t.txt", true},  {"--contours", "c.txt", false},
                 {"--csv", "o.csv", true},    {"--json", "o.json", false},
                 {"--betti", "b.csv", true},  {"--overlay", "o.png", false},
                 {"--html", "o.html", true}};
  std::vector<std::string> args = {"analyze", kCoins, "--min-area", "1000"};
  for (const Target& t : targets) {
    args.insert(args.end(), {t.option, dir + "/" + t.name});
    if (t.exists) std::ofstream(dir + "/" + t.name) << "old " << t.name;
  }
  const auto before = Contents(dir);
  // As on file systems that swap files in one step, that cannot (the old
  // file kept by a hard link), and that have no hard links either.
  const std::vector<std::vector<std::string>> file_systems = {
      {}, {"TOPOSWEEP_NO_RENAME_FLAGS=1"}, {"TOPOSWEEP_NO_RENAME_FLAGS=1", "TOPOSWEEP_NO_LINK=1"}};
  for (const std::vector<std::string>& modes : file_systems) {
    SCOPED_TRACE(modes.size());
    for (const Target& failing : targets) {
      SCOPED_TRACE(failing.name);
      const ChildResult run = WithRenameFailing(failing.name, args, modes);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "toposweep: cannot write " + dir + "/" + failing.name +
                             ": Device or resource busy\n");
      EXPECT_TRUE(Contents(dir) == before) << "a target replaced, created or lost";
    }
    // Without the failure every target is replaced.
    ASSERT_EQ(WithRenameFailing("", args, modes).status, 0);
    const auto after = Contents(dir);
    EXPECT_EQ(after.size(), std::size(targets));
    for (const Target& t : targets) EXPECT_NE(after.at(t.name), "old " + std::string(t.name));
    for (const auto& [name, content] : before) std::ofstream(dir + "/" + name) << content;
    for (const Target& t : targets)
      if (!t.exists) fs::remove(dir + "/" + t.name);
  }

  // Batch: the summary cannot replace its file, so the objects of all keep theirs.
  const std::string in = dir + "/in", out = dir + "/out";
  fs::create_directories(in);
  fs::copy_file(kCoins, in + "/coins.png");
  ASSERT_EQ(RunChild({TOPOSWEEP_CLI, "batch", in, "--out", out, "--min-area", "1000"}).status, 0);
  const std::string summary = ReadFile(out + "/summary.csv"), all = ReadFile(out + "/objects.csv");
  const ChildResult batch =
      WithRenameFailing("summary.csv", {"batch", in, "--out", out, "--min-area", "5000"});
  EXPECT_EQ(batch.status, 1);
  EXPECT_NE(batch.err.find("cannot write " + out + "/summary.csv: Device or resource busy"),
            std::string::npos)
      << batch.err;
  EXPECT_EQ(ReadFile(out + "/summary.csv"), summary);
  EXPECT_TRUE(ReadFile(out + "/objects.csv") == all) << "objects.csv replaced alone";
  ExpectNoTemporaries(dir);
  ExpectNoTemporaries(out);
}

// A signal that comes while the outputs replace their targets waits until
// all of them have: the run then ends by it, every target new, nothing left.
TEST(Outputs, ASignalDuringTheReplacementsWaitsForThem) {
  const std::string dir = TempDir("commit-signal");
  const std::string mark = dir + "/mark";
  const char* names[] = {"t.txt", "c.txt", "o.csv"};
  for (const char* name : names) std::ofstream(dir + "/" + name) << "old";
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    fs::remove(mark);
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      setenv("LD_PRELOAD", TOPOSWEEP_RENAME_FAILS, 1);
      setenv("TOPOSWEEP_PAUSE_RENAME", "c.txt", 1);  // the second of the three
      setenv("TOPOSWEEP_PAUSE_MARK", mark.c_str(), 1);
      const char* asan = std::getenv("ASAN_OPTIONS");
      setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":verify_asan_link_order=0").c_str(),
             1);
      execl(TOPOSWEEP_CLI, TOPOSWEEP_CLI, "analyze", kCoins.c_str(), "--table",
            (dir + "/t.txt").c_str(), "--contours", (dir + "/c.txt").c_str(), "--csv",
            (dir + "/o.csv").c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    while (!fs::exists(mark) && waitpid(pid, &status, WNOHANG) == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(fs::exists(mark)) << "the run ended before its replacements: " << status;
    kill(pid, sig);
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    for (const char* name : names) EXPECT_NE(ReadFile(dir + "/" + name), "old") << name;
    ExpectNoTemporaries(dir);
    for (const char* name : names) std::ofstream(dir + "/" + name) << "old";
  }
}

// A file that no rename can replace (a bind-mounted one, an immutable one,
// another user's in a sticky folder) is refused before any output is
// written, even into a device, and every other target stays as it was. Each case needs root to
// be set up (the last one then runs as nobody).
TEST(Outputs, UnreplaceableTargetsAreRefusedBeforeAnythingIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files no rename replaces";
  const std::string dir = TempDir("unreplaceable");
  fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
  struct Case {
    const char* reason;
    std::vector<std::string> set_up, tear_down;  // commands; "%" is the target
    bool as_nobody;
  } cases[] = {
      {"it is a mount point", {"/bin/mount", "--bind", dir + "/src", "%"}, {"/bin/umount", "%"},
       false},
      {"it is immutable", {"/usr/bin/chattr", "+i", "%"}, {"/usr/bin/chattr", "-i", "%"}, false},
      {"it is another user's file in a sticky folder", {}, {}, true},
  };
  std::ofstream(dir + "/src") << "X";
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const std::string target = dir + "/b.json", out = dir + "/mine";
    fs::remove_all(out);
    fs::create_directory(out);
    std::ofstream(target) << "OLD";
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::group_read | fs::perms::group_write |
                                fs::perms::others_read | fs::perms::others_write);
    std::ofstream(out + "/a.csv") << "OLD-CSV";
    auto with_target = [&](std::vector<std::string> command) {
      for (std::string& word : command)
        if (word == "%") word = target;
      return command;
    };
    if (!c.set_up.empty() && RunChild(with_target(c.set_up)).status != 0) {
      skipped.push_back(c.reason);
      continue;
    }
    std::vector<std::string> args = {TOPOSWEEP_CLI, "analyze", kCoins,   "--csv",
                                     out + "/a.csv", "--json", target,   "--contours",
                                     out + "/t.txt", "--table", "/dev/stdout"};
    if (c.as_nobody) {
      ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
      ASSERT_EQ(chown((out + "/a.csv").c_str(), 65534, 65534), 0);
      args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                 "--clear-groups", "--"});
      if (RunChild({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                    TOPOSWEEP_CLI, "--version"})
              .status != 0) {
        skipped.push_back(c.reason);
        continue;
      }
    }
    const ChildResult run = RunChild(args);
    if (!c.tear_down.empty()) RunChild(with_target(c.tear_down));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("toposweep: cannot write " + target + ": " + c.reason +
                           ", which cannot be replaced whole; nothing was written\n"),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out.size() << " bytes into a device before the refusal";
    EXPECT_EQ(ReadFile(out + "/a.csv"), "OLD-CSV");
    EXPECT_EQ(ReadFile(dir + "/src"), "X");
    EXPECT_EQ(ReadFile(target), "OLD");
    EXPECT_FALSE(fs::exists(out + "/t.txt"));
    ExpectNoTemporaries(dir);
    ExpectNoTemporaries(out);
  }
  if (skipped.size() == std::size(cases)) GTEST_SKIP() << "no case could be set up here";
  for (const std::string& reason : skipped)
    std::printf("[  SKIPPED ] cannot set up here: %s\n", reason.c_str());
}

TEST(Outputs, TheInputImageIsNeverWritten) {
  const std::string dir = TempDir("input");
  const std::string image = dir + "/image.png";
  fs::copy_file(kCoins, image);
  fs::create_symlink(image, dir + "/link.png");
  fs::create_hard_link(image, dir + "/hard.png");
  const std::string before = ReadFile(image);
  for (const char* path : {"/link.png", "/hard.png"}) {
    const ChildResult run = RunChild({TOPOSWEEP_CLI, "analyze", image, "--csv", dir + path});
    EXPECT_NE(run.status, 0) << path;
    EXPECT_EQ(ReadFile(image), before) << path;
    EXPECT_NE(RunChild({TOPOSWEEP_CLI, "gray", image, "-o", dir + path}).status, 0) << path;
    EXPECT_EQ(ReadFile(image), before) << path;
  }
}

TEST(Outputs, OverlayFormatFollowsTheExtension) {
  const std::string dir = TempDir("overlay");
  struct Case {
    const char* name;
    std::string magic;
  } cases[] = {{"o.png", "\x89PNG"},       {"o.PNG", "\x89PNG"},
               {"o", "\x89PNG"},           {"o.jpg", "\xFF\xD8\xFF"},
               {"o.JPEG", "\xFF\xD8\xFF"}, {"o.ppm", "P6\n384 303\n255\n"}};
  for (const Case& c : cases) {
    const std::string path = dir + "/" + c.name;
    ASSERT_EQ(Analyze({"--overlay", path}).status, 0) << c.name;
    const std::string bytes = ReadFile(path);
    EXPECT_EQ(bytes.rfind(c.magic, 0), 0u) << c.name;
    if (c.magic[0] == 'P') {
      EXPECT_EQ(bytes.size(), c.magic.size() + 384u * 303 * 3);
    } else {  // decodes as what it claims to be
      ts_image* image = nullptr;
      ASSERT_EQ(ts_image_load(path.c_str(), 0, &image), TS_OK) << c.name;
      EXPECT_EQ(ts_image_width(image), 384);
      EXPECT_EQ(ts_image_height(image), 303);
      ts_image_free(image);
    }
  }
  for (const char* name : {"o.gif", "o.jpg.txt", "o.webp"}) {
    EXPECT_EQ(Analyze({"--overlay", dir + "/" + name}).status, 2) << name;
    EXPECT_FALSE(fs::exists(dir + "/" + name));
  }
}

// One row of 1,048,576 pixels, wider than libpng's default limit, in runs of
// `run` dark then light pixels (1: 524,288 objects). Written as a PGM, which
// has no such limit.
std::string AlternatingRow(const std::string& dir, int run) {
  std::string pgm = "P5\n1048576 1\n255\n";
  for (int x = 0; x < 1048576; ++x) pgm += static_cast<char>(x / run % 2 ? 255 : 0);
  const std::string path = dir + "/row" + std::to_string(run) + ".pgm";
  std::ofstream(path, std::ios::binary) << pgm;
  return path;
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // they add shadow memory
// The outputs are written a piece at a time: a run whose analysis fits its
// --memory-budget keeps its whole peak within it, whatever it writes.
TEST(Outputs, EveryOutputStaysWithinTheMemoryBudget) {
  const std::string dir = TempDir("budget"), row = AlternatingRow(dir, 1);
  // The command line's default rules are the lineage rules, which the estimate is made for.
  ts_params params;
  ts_params_init(&params);
  params.rules = TS_RULES_LINEAGE;
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_load_with(row.c_str(), &params, &image), TS_OK);
  const uint64_t budget = ts_image_work_memory(image);
  ts_image_free(image);
  const std::vector<std::vector<std::string>> cases = {
      {"--table", dir + "/t.txt"}, {"--contours", dir + "/c.txt"}, {"--csv", dir + "/o.csv"},
      {"--json", dir + "/o.json"}, {"--betti", dir + "/b.csv"},    {"--overlay", dir + "/o.png"},
      {"--overlay", dir + "/o.ppm"}, {"--html", dir + "/o.html"},
      {"--csv", dir + "/o.csv", "--json", dir + "/o.json", "--html", dir + "/o.html"}};
  for (const std::vector<std::string>& outputs : cases) {
    std::vector<std::string> args = {TOPOSWEEP_CLI, "analyze", row, "--min-area", "1",
                                     "--memory-budget", std::to_string(budget)};
    args.insert(args.end(), outputs.begin(), outputs.end());
    const ChildResult run = RunChild(args);
    ASSERT_EQ(run.status, 0) << outputs[0] << run.err;
    EXPECT_LE(static_cast<uint64_t>(run.peak_kib) * 1024, budget)
        << outputs[0] << " (" << outputs.size() / 2 << " outputs): peak " << run.peak_kib
        << " KiB, budget " << (budget >> 10) << " KiB";
  }
}
#endif

// Images wider than libpng's default limit of 1,000,000 pixels get PNG
// overlays and reports; a JPEG, which holds at most 65,500 a side, is
// refused with that reason and nothing is written.
TEST(Outputs, OverlaysAndReportsOfAVeryWideImage) {
  const std::string dir = TempDir("wide"), row = AlternatingRow(dir, 4096);
  const std::string png = dir + "/o.png", html = dir + "/o.html", jpeg = dir + "/o.jpg";
  const ChildResult run = RunChild({TOPOSWEEP_CLI, "analyze", row, "--min-area", "1", "--overlay",
                                    png, "--html", html, "--csv", dir + "/o.csv"});
  ASSERT_EQ(run.status, 0) << run.err;
  ts_image* image = nullptr;
  ASSERT_EQ(ts_image_load(png.c_str(), 0, &image), TS_OK);
  EXPECT_EQ(ts_image_width(image), 1048576);
  EXPECT_EQ(ts_image_height(image), 1);
  ts_image_free(image);
  const std::string page = ReadFile(html);
  EXPECT_NE(page.find("<image href=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
  EXPECT_NE(page.find("viewBox=\"0 0 1048576 1\""), std::string::npos);

  const ChildResult refused = RunChild({TOPOSWEEP_CLI, "analyze", row, "--overlay", jpeg, "--csv",
                                        dir + "/other.csv"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "toposweep: cannot write " + jpeg + ": a JPEG holds at most 65500 "
                         "pixels a side, this image is 1048576 x 1: name a .png or .ppm file "
                         "instead\n");
  EXPECT_FALSE(fs::exists(jpeg));
  EXPECT_FALSE(fs::exists(dir + "/other.csv"));
}

// JSON for an image whose name is not UTF-8: still valid JSON, checked by a
// real parser; valid multi-byte names stay as they are.
TEST(Outputs, JsonAndHtmlForANameThatIsNotUtf8) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  const std::string dir = TempDir("json");
  const std::string name = "caf\xC3\xA9-\xFF\xC0\xAF-\xED\xA0\x80-\xE2\x82.png";
  fs::copy_file(kCoins, dir + "/" + name);
  const ChildResult run = RunChild({TOPOSWEEP_CLI, "analyze", dir + "/" + name, "--json",
                                    dir + "/o.json", "--html", dir + "/o.html"});
  ASSERT_EQ(run.status, 0) << run.err;
  const ChildResult check =
      RunChild({"/usr/bin/python3", "-c",
                "import json, sys; d = json.load(open(sys.argv[1], encoding='utf-8')); "
                "print(d['image'].rsplit('/', 1)[1])",
                dir + "/o.json"});
  EXPECT_EQ(check.status, 0) << check.err;
  const std::string shown =
      "caf\xC3\xA9-\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD-\xEF\xBF\xBD\xEF\xBF\xBD"
      "\xEF\xBF\xBD-\xEF\xBF\xBD\xEF\xBF\xBD.png";
  EXPECT_EQ(check.out, shown + "\n");
  // The report is a UTF-8 page: the name appears there the same way.
  const ChildResult html = RunChild({"/usr/bin/python3", "-c",
                                     "import sys; t = open(sys.argv[1], encoding='utf-8').read(); "
                                     "print('<h1>' + sys.argv[2] in t)",
                                     dir + "/o.html", shown});
  EXPECT_EQ(html.out, "True\n") << html.err;
}

}  // namespace
}  // namespace toposweep

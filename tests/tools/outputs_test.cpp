// What the command line's outputs promise: whole or absent, never replacing a
// device, FIFO or link, keeping a file's mode and owner, never success on a
// failed write, nothing left behind by a failed run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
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

// The Windows DLL under Wine against the Linux library: the same counts and
// result files, byte for byte, on images that both decoders read alike; the
// same gray planes; and the host process ending when a result file cannot be
// opened. Every case runs against each Windows build given to the test.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "intake/fixtures.h"
#include "intake/intake.h"

namespace toposweep {
namespace {

using testing::Pixels;
using testing::TempDir;

struct Build {
  std::string name;  // the build folder's name
  std::string dll, host;
};

void PrintTo(const Build& b, std::ostream* os) {
  *os << b.name;
}

std::vector<Build> Builds() {
  std::vector<Build> builds;
  const std::string all = TOPOSWEEP_WINDOWS_BUILDS;
  for (size_t at = 0; at <= all.size();) {
    size_t end = all.find('|', at);
    if (end == std::string::npos) end = all.size();
    const std::string dir = all.substr(at, end - at);
    if (!dir.empty()) {
      std::string name = dir.substr(dir.find_last_of('/') + 1);
      for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      builds.push_back({name, dir + "/src/toposweep.dll", dir + "/tests/windows/win_host.exe"});
    }
    at = end + 1;
  }
  return builds;
}

struct ChildRun {
  int status = -1;  // exit status; -1 when killed or ended by a signal
  std::string out;  // standard output
};

// Runs a program with standard input closed and standard output captured. A
// run still going after `seconds` is killed.
ChildRun RunProgram(const std::vector<std::string>& argv, int seconds = 120) {
  int pipefd[2];
  if (pipe(pipefd) != 0) std::abort();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    close(pipefd[1]);
    if (!std::freopen("/dev/null", "r", stdin)) _exit(126);
    setenv("WINEPREFIX", TOPOSWEEP_WINE_PREFIX, 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");  // headless: nothing here opens a window
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  close(pipefd[1]);
  ChildRun run;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  bool killed = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{pipefd[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) == 0) {
      kill(pid, SIGKILL);
      killed = true;
      break;
    }
    char buf[4096];
    const ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;
    run.out.append(buf, static_cast<size_t>(n));
  }
  close(pipefd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!killed && WIFEXITED(status)) run.status = WEXITSTATUS(status);
  return run;
}

// Wine gives the Windows side the whole Linux file system as drive Z:.
std::string WinPath(const std::string& path) {
  return "Z:" + path;
}

struct Params {
  int min_area = 0, min_lifetime = 0, roundness = 0, volume = 0;
};

// What one host run leaves: its exit status and output, and the two files.
struct Outcome {
  int status = -1;
  std::string out, table, contours;
  bool operator==(const Outcome&) const = default;
};

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = testing::ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

Outcome Collect(const ChildRun& run, const std::string& table, const std::string& contours) {
  return {run.status, run.out, ReadText(table), ReadText(contours)};
}

std::vector<std::string> HostArgs(const std::string& image, const std::string& table,
                                  const std::string& contours, const Params& p) {
  return {image,
          table,
          contours,
          std::to_string(p.min_area),
          std::to_string(p.min_lifetime),
          std::to_string(p.roundness),
          std::to_string(p.volume),
          "0"};
}

Outcome RunLinux(const TempDir& dir, const std::string& image, const Params& p) {
  const std::string table = dir.Path("linux-table.txt"), contours = dir.Path("linux-contours.txt");
  std::vector<std::string> argv = {TOPOSWEEP_HOST, TOPOSWEEP_LIBRARY};
  for (const std::string& a : HostArgs(image, table, contours, p)) argv.push_back(a);
  return Collect(RunProgram(argv), table, contours);
}

ChildRun RunWindowsHost(const Build& b, const std::string& image, const std::string& table,
                        const std::string& contours, const Params& p) {
  std::vector<std::string> argv = {TOPOSWEEP_WINE, b.host, WinPath(b.dll)};
  for (const std::string& a : HostArgs(WinPath(image), WinPath(table), WinPath(contours), p)) {
    argv.push_back(a);
  }
  return RunProgram(argv);
}

Outcome RunWindows(const Build& b, const TempDir& dir, const std::string& image, const Params& p) {
  const std::string table = dir.Path("win-table.txt"), contours = dir.Path("win-contours.txt");
  return Collect(RunWindowsHost(b, image, table, contours, p), table, contours);
}

std::string WithoutCr(std::string s) {
  std::erase(s, '\r');
  return s;
}

std::vector<long long> Values(const std::string& text) {
  std::vector<long long> values;
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    values.push_back(std::stoll(text.substr(at, end - at)));
  }
  return values;
}

// The gray plane the DLL's intake makes of an image (through ts_image_load).
struct Plane {
  int status = -1;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;
  std::string out;  // the host's output: the failure's text
};

Plane WindowsGray(const Build& b, const TempDir& dir, const std::string& image) {
  const std::string out = dir.Path("win-gray.bin");
  const ChildRun run =
      RunProgram({TOPOSWEEP_WINE, b.host, "gray", WinPath(b.dll), WinPath(image), WinPath(out)});
  Plane plane;
  plane.status = run.status;
  plane.out = run.out;
  if (run.status != 0) return plane;
  const std::vector<uint8_t> bytes = testing::ReadBytes(out);
  const std::string text(bytes.begin(), bytes.end());
  const size_t header = text.find('\n');
  if (header == std::string::npos) return plane;
  if (std::sscanf(text.c_str(), "%d %d", &plane.width, &plane.height) != 2) return plane;
  plane.pixels.assign(bytes.begin() + static_cast<ptrdiff_t>(header) + 1, bytes.end());
  return plane;
}

class WindowsDll : public ::testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(GetParam().dll.c_str(), R_OK), 0)
        << GetParam().dll << " is missing: run scripts/build-windows.sh";
    ASSERT_EQ(access(GetParam().host.c_str(), R_OK), 0) << GetParam().host << " is missing";
  }

  // Both libraries analyse `image`; their outcomes must be equal.
  Outcome ExpectSameAsLinux(const std::string& image, const Params& p) {
    const Outcome linux = RunLinux(dir_, image, p);
    const Outcome windows = RunWindows(GetParam(), dir_, image, p);
    EXPECT_EQ(linux.status, 0) << image;
    EXPECT_EQ(windows.status, 0) << image;
    EXPECT_EQ(WithoutCr(windows.out), linux.out) << image;  // Windows consoles end lines in CR LF
    EXPECT_TRUE(windows.table == linux.table) << image << ": the object tables differ";
    EXPECT_TRUE(windows.contours == linux.contours) << image << ": the contour files differ";
    return windows;
  }

  // The DLL's gray plane of `image` must be the Linux intake's.
  void ExpectSameGray(const std::string& image) {
    GrayImage linux;
    ASSERT_EQ(ImageIntake(image.c_str(), linux), IntakeStatus::kOk) << image;
    const Plane windows = WindowsGray(GetParam(), dir_, image);
    ASSERT_EQ(windows.status, 0) << image;
    EXPECT_EQ(windows.width, linux.width) << image;
    EXPECT_EQ(windows.height, linux.height) << image;
    EXPECT_TRUE(windows.pixels == linux.plane) << image << ": the gray planes differ";
  }

  TempDir dir_;
};

// 7 x 7 of 255 with the eight pixels around the centre at 10.
std::string WriteRing(const TempDir& dir) {
  Pixels ring{7, 7, 1, 8, std::vector<uint16_t>(49, 255)};
  for (int y = 2; y <= 4; ++y) {
    for (int x = 2; x <= 4; ++x) {
      if (x != 3 || y != 3) ring.at(x, y, 0) = 10;
    }
  }
  const std::string path = dir.Path("ring.png");
  EXPECT_TRUE(testing::WritePng(path, ring));
  return path;
}

TEST_P(WindowsDll, RingGivesTheLinuxResults) {
  const std::string ring = WriteRing(dir_);
  // min_area 1: the dark ring alone, traced in 12 points, last seen at level 255.
  const std::vector<long long> one = Values(ExpectSameAsLinux(ring, {1, 0, 0, 0}).table);
  ASSERT_EQ(one.size(), 13u);
  EXPECT_EQ(one[1], 0);    // dim: a dark object
  EXPECT_EQ(one[2], 255);  // last_level
  EXPECT_EQ(one[12], 12);  // point_count
  // A lifetime of 5 levels keeps the ring's hole too.
  EXPECT_EQ(Values(ExpectSameAsLinux(ring, {1, 5, 0, 0}).table).size(), 26u);
}

TEST_P(WindowsDll, SamplesGiveTheLinuxResults) {
  const struct {
    const char* file;
    Params params;
  } samples[] = {{"coins.png", {1000, 30, 70, 0}}, {"cell.png", {200, 20, 0, 0}}};
  for (const auto& s : samples) {
    const std::string path = std::string(TOPOSWEEP_DATA_DIR) + "/" + s.file;
    ExpectSameGray(path);
    EXPECT_FALSE(ExpectSameAsLinux(path, s.params).table.empty()) << s.file;
  }
}

// Colour images of 8-bit samples stored losslessly: the platform's decoding
// and drawing, then the gray tables, must give the Linux plane pixel for pixel.
// (Samples of 16 bits are not compared: each decoder reduces them its own way.)
TEST_P(WindowsDll, LosslessColourImagesGiveTheLinuxResults) {
  const Pixels rgb = testing::Noise(45, 31, 3, 8, 7);  // odd width: rows are padded
  const std::string bmp = dir_.Path("noise.bmp"), png = dir_.Path("noise.png");
  testing::WriteBytes(bmp, testing::BmpBytes(rgb, {}));
  ASSERT_TRUE(testing::WritePng(png, rgb));
  // With alpha, from transparent to opaque: drawn over the black surface.
  const std::string rgba = dir_.Path("noise-alpha.png");
  ASSERT_TRUE(testing::WritePng(rgba, testing::Noise(45, 31, 4, 8, 3)));
  std::vector<std::string> images = {bmp, png, rgba};
  for (int compression : {COMPRESSION_NONE, COMPRESSION_LZW, COMPRESSION_ADOBE_DEFLATE}) {
    images.push_back(dir_.Path("noise-" + std::to_string(compression) + ".tif"));
    ASSERT_TRUE(testing::WriteTiff(images.back(), rgb, {.compression = compression}));
  }
  for (const std::string& image : images) {
    ExpectSameGray(image);
    ExpectSameAsLinux(image, {3, 2, 0, 0});
  }
}

// The decoders of a lossy format may differ by a level here and there: the
// image keeps its size and the result files stay consistent.
TEST_P(WindowsDll, JpegSampleKeepsItsSizeAndConsistentFiles) {
  const std::string path = std::string(TOPOSWEEP_DATA_DIR) + "/hubble_deep_field.jpg";
  GrayImage linux;
  ASSERT_EQ(ImageIntake(path.c_str(), linux), IntakeStatus::kOk);
  const Plane gray = WindowsGray(GetParam(), dir_, path);
  ASSERT_EQ(gray.status, 0);
  EXPECT_EQ(gray.width, linux.width);
  EXPECT_EQ(gray.height, linux.height);
  EXPECT_EQ(gray.pixels.size(), linux.plane.size());

  const Outcome windows = RunWindows(GetParam(), dir_, path, {100, 20, 0, 0});
  ASSERT_EQ(windows.status, 0) << windows.out;
  const std::vector<long long> table = Values(windows.table);
  ASSERT_FALSE(table.empty());
  ASSERT_EQ(table.size() % 13, 0u);
  long long points = 0;
  for (size_t i = 12; i < table.size(); i += 13) points += table[i];
  EXPECT_EQ(Values(windows.contours).size(), static_cast<size_t>(2 * points));
}

// The engine's trace reaches the console of the Windows host as it does the
// Linux command line's standard output, line ends aside.
TEST_P(WindowsDll, TraceGivesTheLinuxText) {
  const std::string ring = WriteRing(dir_);
  for (const char* verbosity : {"2", "5"}) {
    const ChildRun linux =
        RunProgram({TOPOSWEEP_CLI, "analyze", ring, "--min-area", "1", "--verbosity", verbosity,
                    "--table", dir_.Path("t.txt"), "--contours", dir_.Path("c.txt")});
    const ChildRun windows = RunProgram({TOPOSWEEP_WINE, GetParam().host, "trace",
                                         WinPath(GetParam().dll), WinPath(ring), verbosity, "1"});
    ASSERT_EQ(linux.status, 0);
    ASSERT_EQ(windows.status, 0);
    EXPECT_NE(linux.out.find("MERGE COMPONENTS!!"), std::string::npos);
    EXPECT_TRUE(WithoutCr(windows.out) == linux.out)
        << "the traces at level " << verbosity << " differ";
  }
}

TEST_P(WindowsDll, ImageThatCannotBeDecodedGivesEmptyFiles) {
  const std::string text = dir_.Path("notes.png");
  testing::WriteBytes(text, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
  const struct {
    std::string image, reason;
  } cases[] = {{text, "unsupported format"},
               {dir_.Path("missing.png"), "not found"},
               {dir_.Path(""), "unreadable"}};  // the folder itself
  for (const auto& c : cases) {
    const std::string table = dir_.Path("t.txt"), contours = dir_.Path("c.txt");
    testing::WriteBytes(table, {'o', 'l', 'd'});
    const Outcome o = Collect(RunWindowsHost(GetParam(), c.image, table, contours, {1, 0, 0, 0}),
                              table, contours);
    EXPECT_EQ(o, (Outcome{0, "0 0 12345\r\n", "", ""})) << c.image;
    const Plane gray = WindowsGray(GetParam(), dir_, c.image);
    EXPECT_EQ(gray.status, 3) << c.image;
    EXPECT_EQ(gray.out, c.reason + "\r\n") << c.image;
  }
}

TEST_P(WindowsDll, ResultFileThatCannotBeOpenedEndsTheHost) {
  const std::string ring = WriteRing(dir_);
  const std::string good = dir_.Path("ok.txt"), missing = dir_.Path("no/such/folder.txt");
  const struct { std::string table, contours; } cases[] = {{good, missing}, {missing, good}};
  for (const auto& c : cases) {
    const ChildRun run = RunWindowsHost(GetParam(), ring, c.table, c.contours, {1, 0, 0, 0});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Error: file could not be opened\r\n");
  }
  // The contour file was complete before the table file failed to open.
  EXPECT_EQ(Values(ReadText(good)).size(), 24u);
}

INSTANTIATE_TEST_SUITE_P(Builds, WindowsDll, ::testing::ValuesIn(Builds()),
                         [](const ::testing::TestParamInfo<Build>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace toposweep

// The host call through a real host: the library loaded with dlopen.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/support.h"
#include "engine/sweep_driver.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

// Runs the host call in a separate process and checks its exit status, standard output and both
// result files together. A plane is saved as a PNG, the host program analyses it, and Host reads
// the files back into a HostRun. The separate process matters because some cases end the caller,
// which would otherwise be the test runner itself. The table is a flat run of 13-value records;
// the contours hold two values for each point counted in a record's last field.
struct HostRun {
  ChildRun run;
  std::vector<long long> table, contours;
};

// Needs exactly five values in params: the host exits with 64 unless its argument count is 10. An
// empty table or contours path selects the default name inside dir.
HostRun Host(const std::string& image, const std::string& dir, std::vector<int> params,
             std::string table = "", std::string contours = "") {
  if (table.empty()) table = dir + "/table.txt";
  if (contours.empty()) contours = dir + "/contours.txt";
  std::vector<std::string> argv = {TOPOSWEEP_HOST, TOPOSWEEP_LIBRARY, image, table, contours};
  for (int p : params) argv.push_back(std::to_string(p));
  HostRun h;
  h.run = RunProgram(argv);
  // Both files are read whatever the exit status, so a test has to check run.status itself before
  // relying on the values.
  h.table = Lines(ReadFile(table));
  h.contours = Lines(ReadFile(contours));
  return h;
}

std::string PngOf(const Plane& p, const std::string& dir, const std::string& name) {
  std::string path = dir + "/" + name + ".png";
  WriteGrayPng(path, p.width, p.height, p.pixels);
  return path;
}

// The table must hold at least 13 * (i + 1) values, or the iterators run past its end; record 1
// covers values 13 to 25. Callers assert the size first.
std::vector<long long> Record(const HostRun& h, size_t i) {
  return {h.table.begin() + 13 * i, h.table.begin() + 13 * (i + 1)};
}

TEST(HostCall, RingWithMinimumArea) {
  std::string dir = TempDir("ring");
  HostRun h = Host(PngOf(Ring(), dir, "ring"), dir, {1, 0, 0, 0, 0});
  ASSERT_EQ(h.run.status, 0);
  EXPECT_EQ(h.run.out, "1 1 12345\n") << "counts, and the reserved integer untouched";
  ASSERT_EQ(h.table.size(), 13u);
  EXPECT_EQ(h.table[1], 0) << "a dark object";
  EXPECT_EQ(h.table[2], 255) << "its anchor lived to level 255";
  EXPECT_EQ(h.table[12], 12);
  // Twelve points at two coordinates each.
  EXPECT_EQ(h.contours.size(), 24u);
  // The walk ends on its start vertex, one step behind its first point, and
  // stays on the ring's outline.
  EXPECT_EQ(std::abs(h.contours[22] - h.contours[0]) + std::abs(h.contours[23] - h.contours[1]),
            1);
  for (long long v : h.contours) {
    EXPECT_GE(v, 2);
    EXPECT_LE(v, 5);
  }
}

TEST(HostCall, RingWithMinimumLifetime) {
  std::string dir = TempDir("ring-life");
  HostRun h = Host(PngOf(Ring(), dir, "ring"), dir, {1, 5, 0, 0, 0});
  ASSERT_EQ(h.run.status, 0);
  ASSERT_EQ(h.table.size(), 26u);
  std::vector<long long> hole = Record(h, 0);
  EXPECT_EQ(hole[0], 11);
  EXPECT_EQ(hole[2], 250) << "the hole node of level 250";
  EXPECT_EQ(hole[1], 1);
  // One node per level from 250 to 255 makes six, hence the summed area of -6.
  EXPECT_EQ(hole[7], -6) << "six hole nodes of area -1";
  EXPECT_EQ(hole[10], 255);
  EXPECT_EQ(hole[6], 4);
  EXPECT_EQ(hole[12], 0) << "length 4: no anchor and no contour";
  std::vector<long long> ring = Record(h, 1);
  EXPECT_EQ(ring[1], 0);
  EXPECT_EQ(ring[12], 12);
  // The same 24 values as without the hole's record, since a record with zero points adds nothing
  // to the contour file.
  EXPECT_EQ(h.contours.size(), 24u);
}

// The anchor of a dark object never steps onto a hole's node.
TEST(HostCall, DarkObjectKeepsADarkAnchor) {
  std::string dir = TempDir("anchor");
  Plane top = Ring();
  top.at(2, 3) = 20;
  HostRun h = Host(PngOf(top, dir, "top"), dir, {1, 0, 0, 0, 0});
  ASSERT_EQ(h.run.status, 0);
  EXPECT_EQ(h.table, (std::vector<long long>{11, 0, 20, 7, 22, 24, 16, -70, -220, -240, 20, 8,
                                             16}));
  // The record's last field is 16 points, so 32 coordinates.
  EXPECT_EQ(h.contours.size(), 32u);
  Plane bottom = Ring();
  bottom.at(4, 3) = 20;
  h = Host(PngOf(bottom, dir, "bottom"), dir, {1, 0, 0, 0, 0});
  ASSERT_EQ(h.table.size(), 13u);
  EXPECT_EQ(std::vector<long long>(h.table.begin(), h.table.begin() + 4),
            (std::vector<long long>{11, 0, 255, 9}));
}

TEST(HostCall, UndecodableImageEmptiesBothFiles) {
  std::string dir = TempDir("empty");
  // Old content in both files makes the emptiness check meaningful: it shows that the call
  // truncates them rather than leaving them alone.
  std::ofstream(dir + "/table.txt") << "old\r\n";
  std::ofstream(dir + "/contours.txt") << "old\r\n";
  std::ofstream(dir + "/junk.png") << "not an image";
  HostRun h = Host(dir + "/junk.png", dir, {1, 0, 0, 0, 0});
  EXPECT_EQ(h.run.status, 0);
  EXPECT_EQ(h.run.out, "0 0 12345\n");
  EXPECT_EQ(ReadFile(dir + "/table.txt"), "");
  EXPECT_EQ(ReadFile(dir + "/contours.txt"), "");
}

TEST(HostCall, SamePathForBothFilesKeepsTheTable) {
  std::string dir = TempDir("same");
  std::string both = dir + "/both.txt";
  HostRun h = Host(PngOf(Ring(), dir, "ring"), dir, {1, 0, 0, 0, 0}, both, both);
  EXPECT_EQ(h.run.status, 0);
  // The contours alone would give 24 values and both results together 37, so 13 means the table
  // replaced the contours.
  EXPECT_EQ(Lines(ReadFile(both)).size(), 13u);
}

TEST(HostCall, UnopenableFilesEndTheProcess) {
  std::string dir = TempDir("fail");
  std::string image = PngOf(Ring(), dir, "ring");
  HostRun h = Host(image, dir, {1, 0, 0, 0, 0}, dir + "/table.txt", dir + "/missing/c.txt");
  // Status 1 comes from the library ending the process, as the host's own failures use 64 to 67.
  // The line of counts is missing from the output because the host never reaches its printf.
  EXPECT_EQ(h.run.status, 1);
  EXPECT_EQ(h.run.out, "Error: file could not be opened\n");
  EXPECT_FALSE(std::filesystem::exists(dir + "/table.txt")) << "the table file is not touched";

  h = Host(image, dir, {1, 0, 0, 0, 0}, dir + "/missing/t.txt", dir + "/contours.txt");
  EXPECT_EQ(h.run.status, 1);
  EXPECT_EQ(h.run.out, "Error: file could not be opened\n");
  // Together with the untouched table above, this pins the order: contours are finished before the
  // table is opened.
  EXPECT_EQ(h.contours.size(), 24u) << "the contour file is complete";
}

// A write that fails on an open result file ends the process like a file
// that cannot be opened, with its own line, and never as a success.
TEST(HostCall, WriteErrorsEndTheProcess) {
  std::string dir = TempDir("full");
  std::string image = PngOf(Ring(), dir, "ring");
  const std::string table = dir + "/table.txt", contours = dir + "/contours.txt";
  // Calls RunProgram directly because Host reads both paths back, and reading /dev/full yields
  // zero bytes without end.
  auto run = [&](const std::string& t, const std::string& c) {
    return RunProgram({TOPOSWEEP_HOST, TOPOSWEEP_LIBRARY, image, t, c, "1", "0", "0", "0", "0"});
  };
  std::ofstream(table) << "previous";
  // /dev/full opens normally but fails writes for lack of space, which separates a write error
  // from an open error.
  ChildRun r = run(table, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: file could not be written\n");
  EXPECT_EQ(ReadFile(table), "previous") << "the table file is not opened";

  r = run("/dev/full", contours);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Error: file could not be written\n");
  EXPECT_EQ(Lines(ReadFile(contours)).size(), 24u) << "the contour file is complete";
}

TEST(HostCall, SampleFilesAreConsistent) {
  std::string dir = TempDir("coins");
  HostRun h = Host(std::string(TOPOSWEEP_DATA_DIR) + "/coins.png", dir, {1000, 30, 70, 0, 0});
  ASSERT_EQ(h.run.status, 0);
  ASSERT_EQ(h.table.size() % 13, 0u);
  size_t dark = 0, light = 0;
  long long points = 0;
  for (size_t i = 0; i < h.table.size() / 13; ++i) {
    (h.table[13 * i + 1] == 0 ? dark : light)++;
    points += h.table[13 * i + 12];
  }
  EXPECT_EQ(dark, 1u);
  EXPECT_EQ(light, 27u);
  // Ties the two files together: the point counts of all records must account for every x and y in
  // the contour file.
  EXPECT_EQ(static_cast<long long>(h.contours.size()), 2 * points);
}

#if !defined(__SANITIZE_ADDRESS__)  // the address sanitizer needs unlimited address space
TEST(HostCall, OutOfMemoryEndsTheProcessWithAMessage) {
  std::string dir = TempDir("memory");
  // 16 million pixels under a limit of 200 MiB leave about 13 bytes per pixel for the whole
  // process.
  Plane big = Uniform(4000, 4000, 200);
  big.at(100, 100) = 10;
  const std::string image = PngOf(big, dir, "big");
  ChildRun run = RunProgram({TOPOSWEEP_HOST, TOPOSWEEP_LIBRARY, image, dir + "/t.txt",
                             dir + "/c.txt", "1", "0", "0", "0", "0"},
                            size_t{200} << 20);
  // Status 2 sets running out of memory apart from the file errors, which end with 1 and print
  // their line on standard output.
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "") << "nothing on standard output";
}
#endif

}  // namespace
}  // namespace toposweep

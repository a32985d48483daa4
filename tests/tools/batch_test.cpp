// `toposweep batch` on folders with good and bad images, reruns, globs and terminals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include "api/support.h"
#include "tools/devices.h"

namespace toposweep {
namespace {

namespace fs = std::filesystem;
using namespace toposweep::testing;

using CliRun = ChildResult;

// Runs the command line with standard error either on a pipe or on a terminal.
CliRun Cli(std::vector<std::string> args, bool terminal = false) {
  args.insert(args.begin(), TOPOSWEEP_CLI);
  ChildLimits limits;
  limits.stderr_terminal = terminal;
  return RunChild(args, limits);
}

// A folder of small random gray images, a copy of coins.png, a truncated PNG and
// a text file that is no image.
std::string MakeInputs(const std::string& root) {
  const std::string in = root + "/in";
  fs::create_directories(in);
  std::mt19937 rng(11);
  for (int i = 0; i < 4; ++i) {
    std::vector<uint8_t> px(24 * 20);
    for (auto& p : px) p = static_cast<uint8_t>(rng() % 256);
    WriteGrayPng(in + "/noise" + std::to_string(i) + ".png", 24, 20, px);
  }
  fs::copy_file(std::string(TOPOSWEEP_DATA_DIR) + "/coins.png", in + "/coins.png");
  const std::string coins = ReadFile(in + "/coins.png");
  std::ofstream(in + "/bad.png", std::ios::binary) << coins.substr(0, coins.size() / 3);
  std::ofstream(in + "/notes.txt") << "not an image\n";
  return in;
}

std::vector<std::string> Rows(const std::string& csv) {
  std::vector<std::string> rows;
  std::istringstream in(csv);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  return rows;
}

const std::vector<std::string> kFilters = {"--min-area", "5", "--min-lifetime", "3"};

// `csv` with a first column "image" holding `cell` on every row.
std::string WithImageColumn(const std::string& csv, const std::string& cell) {
  std::string out;
  const std::vector<std::string> rows = Rows(csv);
  for (size_t i = 0; i < rows.size(); ++i) out += (i ? cell : "image") + "," + rows[i] + "\n";
  return out;
}

// The rows of a CSV text after its header.
std::string Body(const std::string& csv) {
  return csv.substr(csv.find('\n') + 1);
}

TEST(Batch, GoodImagesDoneBadOneReportedRerunSkips) {
  const std::string root = TempDir("batch"), in = MakeInputs(root), out = root + "/out";
  std::vector<std::string> args = {"batch", in, "--out", out, "--jobs", "3"};
  args.insert(args.end(), kFilters.begin(), kFilters.end());
  CliRun first = Cli(args);
  EXPECT_EQ(first.status, 3) << first.err;
  EXPECT_NE(first.err.find(in + "/bad.png: corrupt"), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find('\r'), std::string::npos) << "no progress bar off a terminal";
  EXPECT_NE(first.out.find("6 images: 5 analysed, 0 skipped (already complete), 1 failed"),
            std::string::npos)
      << first.out;

  // Each good image's files equal what `analyze` writes for it, its objects
  // with the image named on every row; the objects of all of them are in one
  // table at the top, in the order of the summary.
  std::string all;
  for (const std::string name : {"coins.png", "noise0.png", "noise1.png", "noise2.png",
                                 "noise3.png"}) {
    const std::string dir = root + "/single-" + name;
    fs::create_directories(dir);
    std::vector<std::string> single = {"analyze",    in + "/" + name, "--table", dir + "/t",
                                       "--contours", dir + "/c",      "--csv",   dir + "/o.csv"};
    single.insert(single.end(), kFilters.begin(), kFilters.end());
    ASSERT_EQ(Cli(single).status, 0);
    EXPECT_EQ(ReadFile(out + "/" + name + "/table.txt"), ReadFile(dir + "/t")) << name;
    EXPECT_EQ(ReadFile(out + "/" + name + "/contours.txt"), ReadFile(dir + "/c")) << name;
    const std::string objects = ReadFile(out + "/" + name + "/objects.csv");
    EXPECT_EQ(objects, WithImageColumn(ReadFile(dir + "/o.csv"), in + "/" + name)) << name;
    EXPECT_TRUE(fs::exists(out + "/" + name + "/complete"));
    all += Body(objects);
  }
  const std::string combined = ReadFile(out + "/objects.csv");
  const std::string header = combined.substr(0, combined.find('\n'));
  EXPECT_EQ(header.rfind("image,object,kind,birth_level,last_level,", 0), 0u) << header;
  const std::string end = ",touches_border,pixel_size,unit";
  EXPECT_EQ(header.substr(header.size() - end.size()), end) << header;
  EXPECT_TRUE(Body(combined) == all) << "the combined table holds every image's rows";
  EXPECT_FALSE(fs::exists(out + "/bad.png/complete"));
  EXPECT_FALSE(fs::exists(out + "/notes.txt"));

  const std::vector<std::string> summary = Rows(ReadFile(out + "/summary.csv"));
  ASSERT_EQ(summary.size(), 7u);
  EXPECT_EQ(summary[0],
            "image,status,width,height,components,holes,objects,dark,light,output,error");
  EXPECT_EQ(summary[1], in + "/bad.png,failed,,,,,,,,,corrupt");
  const size_t coins_objects = Lines(ReadFile(out + "/coins.png/table.txt")).size() / 13;
  EXPECT_EQ(summary[2].rfind(in + "/coins.png,analysed,384,303,", 0), 0u) << summary[2];
  EXPECT_NE(summary[2].find("," + std::to_string(coins_objects) + ","), std::string::npos);

  // A rerun keeps the finished folders and tries the bad image again.
  const auto stamp = fs::last_write_time(out + "/coins.png/table.txt");
  CliRun second = Cli(args);
  EXPECT_EQ(second.status, 3);
  EXPECT_NE(second.out.find("6 images: 0 analysed, 5 skipped (already complete), 1 failed"),
            std::string::npos)
      << second.out;
  EXPECT_EQ(fs::last_write_time(out + "/coins.png/table.txt"), stamp);
  EXPECT_TRUE(ReadFile(out + "/objects.csv") == combined) << "skipped images keep their rows";
  EXPECT_EQ(Rows(ReadFile(out + "/summary.csv"))[2],
            std::string(summary[2]).replace(summary[2].find(",analysed,"), 10, ",skipped,"));

  // A folder without its marker (an interrupted run), a changed image and other
  // filters are done again; fixing the bad image completes the batch.
  fs::remove(out + "/noise1.png/complete");
  std::ofstream(out + "/noise1.png/table.txt") << "partial";
  std::vector<uint8_t> flat(24 * 20, 9);
  WriteGrayPng(in + "/noise2.png", 24, 20, flat);
  fs::copy_file(in + "/coins.png", in + "/bad.png", fs::copy_options::overwrite_existing);
  CliRun third = Cli(args);
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_NE(third.out.find("6 images: 3 analysed, 3 skipped"), std::string::npos) << third.out;
  EXPECT_EQ(ReadFile(out + "/noise1.png/table.txt").substr(0, 7).find("partial"),
            std::string::npos);
  args.back() = "4";
  EXPECT_NE(Cli(args).out.find("6 images: 6 analysed, 0 skipped"), std::string::npos);
  // So are other outlines, outermost objects or the other rules, each once.
  for (const char* extra : {"--outermost", "--outline-at=end", "--rules=host"}) {
    args.push_back(extra);
    EXPECT_NE(Cli(args).out.find("6 images: 6 analysed, 0 skipped"), std::string::npos) << extra;
    EXPECT_NE(Cli(args).out.find("6 images: 0 analysed, 6 skipped"), std::string::npos) << extra;
  }
}

// An image that fails on a rerun, to read or to write, keeps nothing from
// the run before beside its "failed" row.
TEST(Batch, AFailedImageLeavesNoOutputs) {
  const std::string root = TempDir("batch-stale"), in = root + "/in", out = root + "/out";
  fs::create_directories(in);
  std::vector<uint8_t> px(24 * 20);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 37 % 251);
  for (const char* name : {"a.png", "b.png"}) WriteGrayPng(in + "/" + name, 24, 20, px);
  const std::vector<std::string> args = {"batch", in, "--out", out};
  ASSERT_EQ(Cli(args).status, 0);
  const char* const outputs[] = {"table.txt", "contours.txt", "objects.csv", "complete"};
  for (const char* name : outputs) ASSERT_TRUE(fs::exists(out + "/a.png/" + name)) << name;

  // a.png turns corrupt; b.png's folder lost its marker and its table file
  // became a link to a device that takes no data.
  std::ofstream(in + "/a.png", std::ios::binary) << "not a PNG any more";
  fs::remove(out + "/b.png/complete");
  fs::remove(out + "/b.png/table.txt");
  fs::create_symlink("/dev/full", out + "/b.png/table.txt");
  const CliRun run = Cli(args);
  EXPECT_EQ(run.status, 1) << "a write error outranks an unreadable image";
  for (const char* image : {"a.png", "b.png"}) {
    for (const char* name : outputs)
      EXPECT_FALSE(fs::exists(fs::symlink_status(out + "/" + image + "/" + name)))
          << image << "/" << name << " left behind";
  }
  ExpectStillDevice("/dev/full", 1, 7);
  const std::vector<std::string> summary = Rows(ReadFile(out + "/summary.csv"));
  ASSERT_EQ(summary.size(), 3u);
  EXPECT_EQ(summary[1].rfind(in + "/a.png,failed,", 0), 0u) << summary[1];
  EXPECT_EQ(summary[2].rfind(in + "/b.png,failed,", 0), 0u) << summary[2];
  EXPECT_NE(summary[2].find("cannot write " + out + "/b.png/table.txt: "), std::string::npos)
      << summary[2];
  EXPECT_EQ(Rows(ReadFile(out + "/objects.csv")).size(), 1u) << "no rows of failed images";
}

// Images named like the files at the top of --out get folders of other
// names; names that a spreadsheet would run as formulas are shown as text.
TEST(Batch, TopLevelNamesAndFormulaCells) {
  const std::string root = TempDir("batch-names"), in = root + "/in", out = root + "/out";
  fs::create_directories(in);
  std::vector<uint8_t> px(16 * 16);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 53 % 241);
  struct Case {
    const char* file;
    const char* cell;  // its folder's name as the summary shows it
  } cases[] = {
      {"summary.csv", "summary.csv-2"},
      {"objects.csv", "objects.csv-2"},
      {"=HYPERLINK(\"x\",\"y\").png", "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\").png\""},
      {"+cmd.png", "'+cmd.png"},
      {"-cmd.png", "'-cmd.png"},
      {"@SUM(A1).png", "'@SUM(A1).png"},
      {"\tx.png", "'\tx.png"},
      {"-12.5", "-12.5"},  // a plain number stays a number
      {"+7", "+7"},
  };
  std::vector<std::string> args = {"batch"};
  for (const Case& c : cases) {
    WriteGrayPng(in + "/" + c.file, 16, 16, px);
    args.push_back(in + "/" + c.file);
  }
  args.insert(args.end(), {"--out", out});
  const CliRun run = Cli(args);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::is_regular_file(out + "/summary.csv"));
  EXPECT_TRUE(fs::is_regular_file(out + "/objects.csv"));
  const std::vector<std::string> rows = Rows(ReadFile(out + "/summary.csv"));
  ASSERT_EQ(rows.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string& row = rows[i + 1];
    const std::string cell = std::string(",") + cases[i].cell + ",";
    EXPECT_EQ(row.compare(row.size() - cell.size(), cell.size(), cell), 0)
        << row << " should end in " << cell;
  }
  EXPECT_TRUE(fs::exists(out + "/summary.csv-2/table.txt"));
  EXPECT_TRUE(fs::exists(out + "/objects.csv-2/table.txt"));
}

// A folder counts as complete only when its objects' table holds as many
// rows as its marker says; a name with line ends and quotes, quoted in the
// table, does not throw the count off.
TEST(Batch, ARerunChecksEachTableAgainstItsMarker) {
  const std::string root = TempDir("batch-rows"), in = root + "/in", out = root + "/out";
  fs::create_directories(in);
  for (const char* name : {"plain.png", "line\nend \"quoted\".png"})
    fs::copy_file(std::string(TOPOSWEEP_DATA_DIR) + "/coins.png", in + "/" + name);
  const std::vector<std::string> args = {"batch", in, "--out", out, "--min-area", "1000"};
  ASSERT_EQ(Cli(args).status, 0);
  EXPECT_NE(Cli(args).out.find("2 images: 0 analysed, 2 skipped"), std::string::npos);
  // A row lost from one table: that image is done again, its table whole.
  const std::string table = out + "/plain.png/objects.csv", whole = ReadFile(table);
  std::ofstream(table, std::ios::binary)
      << whole.substr(0, whole.rfind('\n', whole.size() - 2) + 1);
  const CliRun rerun = Cli(args);
  EXPECT_NE(rerun.out.find("2 images: 1 analysed, 1 skipped"), std::string::npos) << rerun.out;
  EXPECT_TRUE(ReadFile(table) == whole);
}

// The completion record holds the image's modification time as a date.
TEST(Batch, MarkerRecordsTheModificationTime) {
  const std::string root = TempDir("batch-mtime"), in = root + "/in", out = root + "/out";
  fs::create_directories(in);
  WriteGrayPng(in + "/a.png", 4, 4, std::vector<uint8_t>(16, 7));
  const timespec times[2] = {{1714566605, 123456789}, {1714566605, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (in + "/a.png").c_str(), times, 0), 0);
  ASSERT_EQ(Cli({"batch", in, "--out", out}).status, 0);
  EXPECT_NE(ReadFile(out + "/a.png/complete").find("\nmtime=2024-05-01T12:30:05.123456789Z\n"),
            std::string::npos)
      << ReadFile(out + "/a.png/complete");
  // Touching the image makes the next run analyse it again.
  const timespec later[2] = {{1714566606, 0}, {1714566606, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (in + "/a.png").c_str(), later, 0), 0);
  EXPECT_NE(Cli({"batch", in, "--out", out}).out.find("1 analysed"), std::string::npos);
}

TEST(Batch, GlobsFilesAndNamesThatCollide) {
  const std::string root = TempDir("batch-glob"), in = MakeInputs(root), out = root + "/out";
  fs::create_directories(root + "/other");
  fs::copy_file(in + "/noise0.png", root + "/other/coins.png");
  CliRun run = Cli({"batch", in + "/noise*.png", root + "/other/coins.png", in + "/coins.png",
                    in + "/noise0.png", root + "/none*.png", root + "/missing.png", "--out", out});
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.out.find("8 images: 6 analysed, 0 skipped (already complete), 2 failed"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find(root + "/none*.png: no file matches"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(root + "/missing.png: not found"), std::string::npos) << run.err;
  // The second coins.png gets a folder of its own.
  EXPECT_EQ(ReadFile(out + "/coins.png/table.txt"), ReadFile(out + "/noise0.png/table.txt"));
  EXPECT_NE(ReadFile(out + "/coins.png-2/table.txt"), ReadFile(out + "/coins.png/table.txt"));
}

// Images on two jobs of three threads each: every output file as on one job
// of one thread.
// Images on two jobs of three threads each, and on one job of two threads
// that decodes each image while the one before is analysed: every output
// file as on one job of one thread, the bad image reported, a rerun skipping.
TEST(Batch, ThreadsPerImageGiveTheSameOutputs) {
  const std::string root = TempDir("batch-threads"), in = MakeInputs(root);
  const std::vector<std::vector<std::string>> runs = {{"--jobs", "1", "--threads", "1"},
                                                      {"--jobs", "2", "--threads", "3"},
                                                      {"--jobs", "1", "--threads", "2"}};
  auto batch = [&](size_t k) {
    std::vector<std::string> args = {"batch", in, "--out", root + "/out" + std::to_string(k),
                                     "--min-area", "1"};
    args.insert(args.end(), runs[k].begin(), runs[k].end());
    return Cli(args);
  };
  for (size_t k = 0; k < runs.size(); ++k) {
    const CliRun run = batch(k);
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find(in + "/bad.png: corrupt"), std::string::npos) << run.err;
  }
  for (size_t k = 1; k < runs.size(); ++k) {
    size_t compared = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root + "/out0")) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == "complete" || name == "summary.csv" ||
          name == ".toposweep.lock")
        continue;
      const fs::path other =
          fs::path(root + "/out" + std::to_string(k)) / fs::relative(entry.path(), root + "/out0");
      EXPECT_EQ(ReadFile(entry.path().string()), ReadFile(other.string())) << other;
      ++compared;
    }
    EXPECT_EQ(compared, 5u * 3 + 1) << "three files per image and the objects of all";
  }
  const CliRun rerun = batch(2);
  EXPECT_EQ(rerun.status, 3);
  EXPECT_NE(rerun.out.find("0 analysed, 5 skipped"), std::string::npos) << rerun.out;
  for (const char* threads : {"-1", "4097"}) {
    EXPECT_EQ(Cli({"batch", in, "--out", root + "/o", "--threads", threads}).status, 2);
  }
}

// Starts the command line in the background, its output discarded.
pid_t StartCli(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) dup2(null, fd);
    std::vector<char*> argv = {const_cast<char*>(TOPOSWEEP_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits, without a time limit of its own, until `ready` holds or `pid` has
// ended; true when `ready` held first.
bool WaitFor(pid_t pid, const std::function<bool()>& ready) {
  while (!ready()) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::vector<std::string> Cells(const std::string& row) {
  std::vector<std::string> cells;
  std::istringstream in(row);
  for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
  if (!row.empty() && row.back() == ',') cells.emplace_back();
  return cells;
}

// The top files agree with every image folder: each image the summary calls
// done has a marker made with `filters`, naming as many objects as its
// folder's table and the summary hold, and as the table of all holds rows
// of it; no temporary file is anywhere.
void ExpectConsistent(const std::string& out, const std::string& filters) {
  std::map<std::string, long long> rows_of_all;
  for (const std::string& row : Rows(Body(ReadFile(out + "/objects.csv"))))
    ++rows_of_all[Cells(row)[0]];
  size_t done = 0;
  for (const std::string& row : Rows(Body(ReadFile(out + "/summary.csv")))) {
    const std::vector<std::string> cells = Cells(row);
    ASSERT_EQ(cells.size(), 11u) << row;
    if (cells[1] == "failed") continue;
    ++done;
    const std::string folder = out + "/" + cells[9], marker = ReadFile(folder + "/complete");
    EXPECT_NE(marker.find("\nfilters=" + filters + "\n"), std::string::npos) << marker;
    EXPECT_NE(marker.find("\nobjects=" + cells[6] + "\n"), std::string::npos) << marker;
    EXPECT_EQ(std::to_string(Rows(Body(ReadFile(folder + "/objects.csv"))).size()), cells[6]);
    EXPECT_EQ(std::to_string(rows_of_all[cells[0]]), cells[6]) << cells[0];
  }
  EXPECT_GT(done, 0u);
  for (const auto& entry : fs::recursive_directory_iterator(out))
    EXPECT_NE(entry.path().filename().string().rfind(".toposweep-", 0), 0u) << entry.path();
}

// One batch at a time on an output folder: a second one, with other filters,
// is refused while the first runs; a batch killed mid-run and run again
// leaves the folder as a run that was never interrupted does.
TEST(Batch, OneBatchPerFolderAndAKilledRunResumed) {
  const std::string root = TempDir("batch-lock"), in = root + "/in", out = root + "/out";
  fs::create_directories(in);
  for (int i = 0; i < 12; ++i)
    fs::copy_file(std::string(TOPOSWEEP_DATA_DIR) + "/coins.png",
                  in + "/c" + std::to_string(100 + i) + ".png");
  auto batch = [&](const std::string& dir, const char* min_area) {
    return std::vector<std::string>{"batch", in, "--out", dir, "--jobs", "2", "--threads", "1",
                                    "--min-area", min_area};
  };
  // The first batch holds the folder (stopped there, to be sure it still does).
  const pid_t first = StartCli(batch(out, "100"));
  ASSERT_TRUE(WaitFor(first, [&] {
    return ReadFile(out + "/.toposweep.lock") == std::to_string(first) + "\n";
  })) << "the first batch ended before it was seen holding the folder";
  kill(first, SIGSTOP);
  const CliRun second = Cli(batch(out, "900"));
  kill(first, SIGCONT);
  int status = 0;
  waitpid(first, &status, 0);
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "toposweep: " + out + " is in use by another batch (process " +
                            std::to_string(first) +
                            "); wait for it to end or choose another --out\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ExpectConsistent(out, "100,0,0,0");
  // Once the first has ended the second may run, and redoes every image.
  const CliRun again = Cli(batch(out, "900"));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("12 images: 12 analysed"), std::string::npos) << again.out;
  ExpectConsistent(out, "900,0,0,0");

  // Killed after a few images, at whatever it was doing then, and run again.
  const CliRun clean = Cli(batch(root + "/clean", "300"));
  ASSERT_EQ(clean.status, 0);
  for (int markers : {1, 6}) {
    SCOPED_TRACE(markers);
    const std::string killed = root + "/killed" + std::to_string(markers);
    const pid_t run = StartCli(batch(killed, "300"));
    WaitFor(run, [&] {
      int n = 0;
      std::error_code ec;
      for (const auto& entry : fs::recursive_directory_iterator(killed, ec))
        n += entry.path().filename() == "complete";
      return n >= markers;
    });
    kill(run, SIGKILL);
    waitpid(run, nullptr, 0);
    const CliRun resumed = Cli(batch(killed, "300"));
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    ExpectConsistent(killed, "300,0,0,0");
    for (const auto& entry : fs::recursive_directory_iterator(root + "/clean")) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == "complete" || name == "summary.csv" ||
          name == ".toposweep.lock")
        continue;
      const fs::path other = killed / fs::relative(entry.path(), root + "/clean");
      EXPECT_TRUE(ReadFile(entry.path()) == ReadFile(other)) << other;
    }
  }
}

// Under a limit on processes, as an unprivileged user, the threads that
// cannot start (jobs, images decoded ahead, threads within an analysis)
// leave their work to the others: a warning, the same outputs.
TEST(Batch, FewerJobsWhenThreadsCannotStart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run the batch as nobody under a limit";
  const std::string root = TempDir("batch-nproc"), in = root + "/in";
  fs::create_directories(in);
  for (int i = 0; i < 6; ++i)
    fs::copy_file(std::string(TOPOSWEEP_DATA_DIR) + "/coins.png",
                  in + "/c" + std::to_string(i) + ".png");
  // (The leak checker of a sanitizer build needs a thread of its own at exit.)
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string no_leak_check =
      std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
  auto as_nobody = [&](const std::string& limit, std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", no_leak_check, "/usr/bin/setpriv",
                               "--reuid=65534", "--regid=65534",
                               "--clear-groups", "--", "/usr/bin/prlimit", "--nproc=" + limit,
                               "--", TOPOSWEEP_CLI});
    return RunChild(args);
  };
  if (as_nobody("64", {"--version"}).status != 0)
    GTEST_SKIP() << "setpriv or prlimit missing, or nobody cannot run " << TOPOSWEEP_CLI;
  ASSERT_EQ(Cli({"batch", in, "--out", root + "/free", "--min-area", "500"}).status, 0);
  for (const char* limit : {"1", "3"}) {
    SCOPED_TRACE(limit);
    const std::string out = root + "/limited" + limit;
    fs::create_directories(out);
    ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    const CliRun run =
        as_nobody(limit, {"batch", in, "--out", out, "--jobs", "8", "--threads", "2",
                             "--min-area", "500"});
    EXPECT_EQ(run.status, 0) << run.err;
    // How many start depends on what else runs as nobody: at most the limit.
    const std::string warning = "toposweep: warning: only ";
    const size_t at = run.err.find(warning);
    ASSERT_NE(at, std::string::npos) << run.err;
    const int started = std::atoi(run.err.c_str() + at + warning.size());
    EXPECT_TRUE(started >= 1 && started <= std::atoi(limit)) << run.err;
    EXPECT_NE(run.err.find(" of 6 jobs could start (Resource temporarily unavailable); going on "
                           "with " + std::to_string(started) + "\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("6 images: 6 analysed"), std::string::npos) << run.out;
    EXPECT_TRUE(ReadFile(out + "/objects.csv") == ReadFile(root + "/free/objects.csv"));
    ExpectConsistent(out, "500,0,0,0");
  }
}

TEST(Batch, ProgressBarOnATerminalAndUsageErrors) {
  const std::string root = TempDir("batch-tty"), in = MakeInputs(root);
  CliRun run = Cli({"batch", in, "--out", root + "/out", "--jobs", "2"}, true);
  EXPECT_EQ(run.status, 3);
  EXPECT_NE(run.err.find("\r["), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("] 6/6 images, 1 failed"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("bad.png: corrupt"), std::string::npos);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"batch", in},
                                             {"batch", "--out", root + "/o"},
                                             {"batch", in, "--out", root + "/o", "--jobs", "0"},
                                             {"batch", in, "--out", root + "/o", "--min-area", "x"},
                                             {"batch", in, "--out", root + "/o", "--table", "t"}}) {
    EXPECT_EQ(Cli(args).status, 2) << args.back();
  }
  std::ofstream(root + "/file") << "x";
  run = Cli({"batch", in, "--out", root + "/file/sub"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("cannot create the folder " + root + "/file/sub: Not a directory"),
            std::string::npos)
      << run.err;
  // The top-level tables cannot be written: the last line does not point at them.
  fs::create_directories(root + "/blocked/objects.csv");
  run = Cli({"batch", in, "--out", root + "/blocked"});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("; no summary written to " + root + "/blocked/summary.csv\n"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(fs::exists(root + "/blocked/summary.csv"));
}

}  // namespace
}  // namespace toposweep

namespace toposweep {
namespace {

// Ctrl-C in the middle of a batch: it says so, how far it got and what a
// rerun does, and the rerun skips the images that were done.
TEST(Batch, InterruptSaysHowFarAndThatARerunCarriesOn) {
  const std::string root = TempDir("batch-interrupt"), in = root + "/in", out = root + "/out";
  fs::create_directories(in);
  constexpr int kImages = 80;
  for (int i = 0; i < kImages; ++i)
    fs::copy_file(std::string(TOPOSWEEP_DATA_DIR) + "/cell.png",
                  in + "/cell" + std::to_string(i) + ".png");
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
    signal(SIGINT, SIG_DFL);
    execl(TOPOSWEEP_CLI, TOPOSWEEP_CLI, "batch", in.c_str(), "--out", out.c_str(), "--jobs", "1",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(err_pipe[1]);
  // Once the first image is complete.
  auto complete = [&] {
    size_t n = 0;
    for (int i = 0; i < kImages; ++i)
      n += fs::exists(out + "/cell" + std::to_string(i) + ".png/complete");
    return n;
  };
  for (int wait = 0; wait < 3000 && complete() == 0; ++wait) usleep(10000);
  ASSERT_GT(complete(), 0u);
  kill(pid, SIGINT);
  std::string err;
  char buffer[4096];
  for (ssize_t n; (n = read(err_pipe[0], buffer, sizeof buffer)) > 0;) err.append(buffer, n);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(err, m, std::regex(
                  "toposweep: batch interrupted after ([0-9]+) of 80 images; the images done "
                  "are complete in .*out; the same command run again skips them and analyses "
                  "the rest\n")))
      << err;
  const size_t said = std::stoul(m[1]);
  EXPECT_GE(said, 1u);
  EXPECT_LT(said, static_cast<size_t>(kImages)) << "the batch ended before the interrupt";
  const size_t done = complete();
  const CliRun rerun = Cli({"batch", in, "--out", out, "--jobs", "4"});
  EXPECT_EQ(rerun.status, 0) << rerun.err;
  EXPECT_NE(rerun.out.find(std::to_string(kImages - done) + " analysed, " +
                           std::to_string(done) + " skipped"),
            std::string::npos)
      << rerun.out;
  EXPECT_GE(done, said);
}

}  // namespace
}  // namespace toposweep

// `toposweep batch` on folders with good and bad images, reruns, globs and terminals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "api/support.h"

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

  // Each good image's files equal what `analyze` writes for it.
  for (const std::string name : {"coins.png", "noise0.png", "noise3.png"}) {
    const std::string dir = root + "/single-" + name;
    fs::create_directories(dir);
    std::vector<std::string> single = {"analyze",    in + "/" + name, "--table", dir + "/t",
                                       "--contours", dir + "/c",      "--csv",   dir + "/o.csv"};
    single.insert(single.end(), kFilters.begin(), kFilters.end());
    ASSERT_EQ(Cli(single).status, 0);
    EXPECT_EQ(ReadFile(out + "/" + name + "/table.txt"), ReadFile(dir + "/t")) << name;
    EXPECT_EQ(ReadFile(out + "/" + name + "/contours.txt"), ReadFile(dir + "/c")) << name;
    EXPECT_EQ(ReadFile(out + "/" + name + "/objects.csv"), ReadFile(dir + "/o.csv")) << name;
    EXPECT_TRUE(fs::exists(out + "/" + name + "/complete"));
  }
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
  // So are other outlines or outermost objects, each once.
  for (const char* extra : {"--outermost", "--outline-at=half"}) {
    args.push_back(extra);
    EXPECT_NE(Cli(args).out.find("6 images: 6 analysed, 0 skipped"), std::string::npos) << extra;
    EXPECT_NE(Cli(args).out.find("6 images: 0 analysed, 6 skipped"), std::string::npos) << extra;
  }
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
TEST(Batch, ThreadsPerImageGiveTheSameOutputs) {
  const std::string root = TempDir("batch-threads"), in = MakeInputs(root);
  const std::vector<std::vector<std::string>> runs = {{"--jobs", "1", "--threads", "1"},
                                                      {"--jobs", "2", "--threads", "3"}};
  for (size_t k = 0; k < runs.size(); ++k) {
    std::vector<std::string> args = {"batch", in, "--out", root + "/out" + std::to_string(k),
                                     "--min-area", "1"};
    args.insert(args.end(), runs[k].begin(), runs[k].end());
    EXPECT_EQ(Cli(args).status, 3);
  }
  size_t compared = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root + "/out0")) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name == "complete" || name == "summary.csv") continue;
    const fs::path other = fs::path(root + "/out1") / fs::relative(entry.path(), root + "/out0");
    EXPECT_EQ(ReadFile(entry.path().string()), ReadFile(other.string())) << other;
    ++compared;
  }
  EXPECT_EQ(compared, 5u * 3);
  for (const char* threads : {"-1", "4097"}) {
    EXPECT_EQ(Cli({"batch", in, "--out", root + "/o", "--threads", threads}).status, 2);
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
  EXPECT_EQ(Cli({"batch", in, "--out", root + "/file/sub"}).status, 1);
}

}  // namespace
}  // namespace toposweep

// The engine choice on the command line: the tiled engine writes the serial
// engine's files byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/support.h"

namespace {

using namespace toposweep::testing;

// Runs the command line on sample images and compares the table, contours and CSV written by the
// tiled engine with those of a run that names no engine. ExpectTheSerialFiles takes one image
// through the option sets, making a reference run for each and then repeating it under three tile
// and thread settings. All these runs write to the same paths, so Analyze hands back the contents,
// read before the next run overwrites them.
ChildRun Cli(std::vector<std::string> args) {
  args.insert(args.begin(), TOPOSWEEP_CLI);
  return RunProgram(args);
}

std::string Data(const char* file) {
  return std::string(TOPOSWEEP_DATA_DIR) + "/" + file;
}

struct Files {
  std::string table, contours, csv;
};

Files Analyze(const std::string& image, std::vector<std::string> options,
              const std::string& dir) {
  std::vector<std::string> args = {"analyze", image, "--table", dir + "/t.txt", "--contours",
                                   dir + "/c.txt", "--csv", dir + "/o.csv"};
  args.insert(args.end(), options.begin(), options.end());
  const ChildRun run = Cli(args);
  // A gtest ASSERT cannot be used in a function that returns a value, so a failed run is recorded
  // here and the files are still read.
  EXPECT_EQ(run.status, 0) << run.out;
  return {ReadFile(dir + "/t.txt"), ReadFile(dir + "/c.txt"), ReadFile(dir + "/o.csv")};
}

// The files of every option set on one image, tiles against serial. One
// test per image, so that they run side by side.
void ExpectTheSerialFiles(const char* image) {
  const std::string dir = TempDir("cli-engine");
  const std::vector<std::vector<std::string>> option_sets = {
      {"--rules", "host", "--min-area", "1000", "--min-lifetime", "30"},
      {"--rules", "host", "--min-area", "1"},
      {"--rules", "host", "--min-area", "-3", "--roundness", "-1"},
      {"--rules", "host", "--outline-at", "half", "--outermost", "--min-volume", "200"},
      {"--min-area", "1"},
      {"--min-area", "20", "--outline-at", "end"},
  };
  const std::vector<std::vector<std::string>> engines = {
      {"--engine", "tiles", "--tile-size", "16", "--threads", "1"},
      {"--engine", "tiles", "--tile-size", "64", "--threads", "4"},
      {"--engine", "tiles", "--threads", "2"},
  };
  for (const auto& options : option_sets) {
    std::string label = image;
    for (const std::string& o : options) label += " " + o;
    const Files serial = Analyze(Data(image), options, dir);
    // Two empty tables would compare equal, so an empty reference ends the test for this image.
    ASSERT_FALSE(serial.table.empty()) << label;
    for (const auto& engine : engines) {
      std::vector<std::string> args = options;
      args.insert(args.end(), engine.begin(), engine.end());
      const Files tiles = Analyze(Data(image), args, dir);
      // Element 3 is the tile size in the first two settings (16, 64) and the thread count in the
      // third (2).
      EXPECT_EQ(tiles.table, serial.table) << label << " " << engine[3];
      EXPECT_EQ(tiles.contours, serial.contours) << label << " " << engine[3];
      EXPECT_EQ(tiles.csv, serial.csv) << label << " " << engine[3];
    }
  }
}

TEST(EngineCli, TilesWriteTheSerialFilesOfCoins) { ExpectTheSerialFiles("coins.png"); }
TEST(EngineCli, TilesWriteTheSerialFilesOfCell) { ExpectTheSerialFiles("cell.png"); }
TEST(EngineCli, TilesWriteTheSerialFilesOfHubble) { ExpectTheSerialFiles("hubble_deep_field.jpg"); }

}  // namespace

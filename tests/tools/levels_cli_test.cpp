// --levels and --band on the command line: 12-bit blobs, one colour channel, the messages.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "api/support.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

// Checks how the command line maps samples onto 8-bit levels and picks a colour channel, mostly on
// PNGs generated here so that the right answer is known. WritePng encodes the samples, and Blobs
// uses it for a 16-bit image whose four light discs pass the lifetime filter only if the mapping
// spreads them over enough levels. LightRows counts them in the objects CSV, while the message
// naming the mapping is read from standard error. The blobs go through both the single-image
// command and batch.
ChildResult Cli(std::vector<std::string> args) {
  args.insert(args.begin(), TOPOSWEEP_CLI);
  return RunChild(args);
}

// A PNG of 16-bit gray or 8-bit RGB samples.
void WritePng(const std::string& path, int w, int h, int bits, int channels,
              const std::vector<uint16_t>& samples) {
  std::vector<uint8_t> bytes;
  for (uint16_t v : samples) {
    // PNG stores 16-bit samples high byte first: 1000 becomes 3, 232. An 8-bit sample is its low
    // byte alone.
    if (bits == 16) bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // A failed ASSERT returns from this function only; the caller carries on.
  ASSERT_NE(f, nullptr);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, bits, channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The samples must fill the image exactly, as the row length is derived from them: 90 x 60 at 16
  // bits gives 10800 / 60 = 180 bytes.
  const size_t row = bytes.size() / h;
  for (int r = 0; r < h; ++r) png_write_row(png, bytes.data() + r * row);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

// 12-bit samples: ground 1000, four light discs 150 above it, noise of up to 8.
std::string Blobs(const std::string& dir) {
  const int w = 90, h = 60;
  const int centres[4][2] = {{18, 16}, {60, 15}, {28, 44}, {70, 44}};
  std::vector<uint16_t> samples;
  // The fixed seed makes every run produce the same image, which the exact sample range in the
  // expected messages relies on.
  std::mt19937 noise(3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int v = 1000;
      for (const auto& c : centres) {
        // A radius of 7 gives each disc 149 pixels, well over the minimum area of 50. The centres
        // are far enough apart that no pixel gets the 150 twice.
        if ((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) <= 49) v += 150;
      }
      // The remainder is 0 to 8, so samples lie between 1000 and 1000 + 150 + 8 = 1158.
      samples.push_back(static_cast<uint16_t>(v + int(noise() % 9)));
    }
  }
  const std::string path = dir + "/blobs.png";
  WritePng(path, w, h, 16, 1, samples);
  return path;
}

// Light objects (kind "light", the second column) in an objects CSV.
int LightRows(const std::string& csv) {
  std::istringstream lines(csv);
  std::string line;
  std::getline(lines, line);  // header
  int n = 0;
  // Each comparison adds 0 or 1. The comma in "light," makes the whole field match, and a line
  // without a comma counts as 0.
  while (std::getline(lines, line)) n += line.find(',') != std::string::npos &&
                                         line.substr(line.find(',') + 1, 6) == "light,";
  return n;
}

TEST(LevelsCli, TwelveBitBlobsAreStretchedByDefaultAndLostByTheHighByte) {
  const std::string dir = TempDir("levels-cli");
  const std::string image = Blobs(dir), csv = dir + "/o.csv";
  // A disc must stand out by 30 levels after the mapping. Stretching 1000 to 1158 turns its 150
  // into about 242 levels, and the range 900 to 1300 into about 96.
  const std::vector<std::string> filters = {"--min-area", "50", "--min-lifetime", "30"};
  struct Case {
    std::vector<std::string> args;
    int light;
    std::string message;
  } cases[] = {
      {{image}, 4, "levels: stretch, 16-bit samples 1000 to 1158 onto 0 to 255"},
      {{"--levels", "stretch", image}, 4, "levels: stretch"},
      {{"--levels", "range", "900", "1300", image}, 4,
       "levels: range, 16-bit samples 900 to 1300 onto 0 to 255 (clamped)"},
      {{image, "--levels=range", "990.5", "1.2e3"}, 4, "990.5 to 1200 onto"},
      {{image, "--levels=range", "0", "1e4"}, 0, "0 to 10000 onto"},  // 150 of 10000: 4 levels
      {{image, "--levels", "high-byte"}, 0, "levels: high-byte, 16-bit samples v * 255 / 65535"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), filters.begin(), filters.end());
    // Every case overwrites the same CSV, so the status is asserted before the file is read.
    args.insert(args.end(), {"--csv", csv});
    const ChildResult run = Cli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(LightRows(ReadFile(csv)), c.light) << run.err;
  }
}

TEST(LevelsCli, BandSweepsOneChannelAndEightBitImagesStayQuietAndUnchanged) {
  const std::string dir = TempDir("band-cli");
  const int w = 5, h = 3;
  std::vector<uint16_t> rgb;
  // Red climbs from 0 to 238 in steps of 17, green falls from 200 to 186 and blue stays 9, so a
  // plane taken from the wrong channel cannot match.
  for (int i = 0; i < w * h; ++i) rgb.insert(rgb.end(), {uint16_t(i * 17), uint16_t(200 - i), 9});
  const std::string image = dir + "/rgb.png";
  WritePng(image, w, h, 8, 3, rgb);

  const ChildResult red = Cli({"gray", image, "--band", "red", "-o", dir + "/red.pgm"});
  ASSERT_EQ(red.status, 0) << red.err;
  EXPECT_NE(red.err.find("levels: 8-bit samples as they are, band red"), std::string::npos)
      << red.err;
  std::string want = "P5\n5 3\n255\n";
  for (int i = 0; i < w * h; ++i) want += static_cast<char>(i * 17);
  EXPECT_EQ(ReadFile(dir + "/red.pgm"), want);

  // The gray plane is the library's for the same rules: its gray tables
  // under the host's, the luma weights rounded once under the lineage rules.
  for (const int32_t rules : {TS_RULES_HOST, TS_RULES_LINEAGE}) {
    const ChildResult gray =
        Cli({"gray", image, "--rules", rules == TS_RULES_HOST ? "host" : "lineage", "-o",
             dir + "/gray.pgm"});
    ASSERT_EQ(gray.status, 0);
    // With 8-bit samples and no band chosen there is no mapping to report, so standard error must
    // stay empty.
    EXPECT_EQ(gray.err, "");
    ts_params p;
    ts_params_init(&p);
    p.rules = rules;
    ts_image* plane = nullptr;
    ASSERT_EQ(ts_image_load_with(image.c_str(), &p, &plane), TS_OK);
    // The explicit length keeps zero bytes in the string, and the copy outlives the image freed on
    // the next line.
    const std::string pixels(reinterpret_cast<const char*>(ts_image_pixels(plane)), w * h);
    ts_image_free(plane);
    EXPECT_EQ(ReadFile(dir + "/gray.pgm"), "P5\n5 3\n255\n" + pixels) << rules;
    if (rules == TS_RULES_LINEAGE) {
      for (int i = 0; i < w * h; ++i) {
        // Adding 500 before the division rounds to the nearest level: the first pixel (0, 200, 9)
        // gives 118926 / 1000 = 118, the last (238, 186, 9) gives 181.
        const int luma = (299 * (i * 17) + 587 * (200 - i) + 114 * 9 + 500) / 1000;
        // Where char is signed, 181 would read back as -75 without the cast.
        EXPECT_EQ(static_cast<uint8_t>(pixels[i]), luma) << i;
      }
    }
  }
}

TEST(LevelsCli, BadMappingsAndBandsAreUsageErrors) {
  const std::string coins = std::string(TOPOSWEEP_DATA_DIR) + "/coins.png";
  const struct {
    std::vector<std::string> args;
    const char* option;
  } cases[] = {
      {{coins, "--levels", "bright"}, "--levels"},
      {{coins, "--levels", "range", "5"}, "--levels range"},
      {{coins, "--levels", "range", "5", "5"}, "--levels range"},
      {{coins, "--levels", "range", "9", "x"}, "--levels range"},
      {{coins, "--levels", "range", "0", "inf"}, "--levels range"},
      {{coins, "--band", "purple"}, "--band"},
      {{"gray", coins, "-o", "/dev/null", "--band", "alpha"}, "--band"},
  };
  for (const auto& c : cases) {
    const ChildResult run = Cli(c.args);
    EXPECT_EQ(run.status, 2) << c.args.back();
    // The option's name is part of the expected text, so a usage error about something else does
    // not pass.
    EXPECT_NE(run.err.find(std::string("option ") + c.option + " needs"), std::string::npos)
        << run.err;
  }
}

TEST(LevelsCli, BatchMapsTwelveBitBlobsAsAnalyzeDoes) {
  const std::string dir = TempDir("levels-batch-blobs");
  const std::string image = Blobs(dir);
  const struct {
    std::vector<std::string> levels;
    int light;
    std::string said;  // on standard error, after the image's name
  } cases[] = {
      {{}, 4, "levels: stretch, 16-bit samples 1000 to 1158 onto 0 to 255\n"},
      {{"--levels", "range", "900", "1300"}, 4, "levels: range, 16-bit samples 900 to 1300"},
      {{"--levels", "high-byte"}, 0, "levels: high-byte, 16-bit samples"},
  };
  for (const auto& c : cases) {
    // The light count and the number of extra arguments give each case a folder of its own (out40,
    // out44, out02), so no case meets results left by another.
    const std::string out = dir + "/out" + std::to_string(c.light) + std::to_string(c.levels.size());
    std::vector<std::string> args = {"batch", image,          "--out", out, "--jobs",
                                     "2",     "--min-area",   "50",  "--min-lifetime", "30"};
    args.insert(args.end(), c.levels.begin(), c.levels.end());
    const ChildResult run = Cli(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(image + ": " + c.said), std::string::npos) << run.err;
    // The light count is matched together with the field before it, which is 1, and the commas
    // keep 4 from matching 14 or 40.
    EXPECT_NE(ReadFile(out + "/summary.csv").find(",1," + std::to_string(c.light) + ","),
              std::string::npos)
        << ReadFile(out + "/summary.csv");
  }
}

TEST(LevelsCli, BatchRedoesAnImageWhenTheLevelsChange) {
  const std::string dir = TempDir("levels-batch");
  const std::string image = Blobs(dir), out = dir + "/out";
  // Runs batch into the one shared folder and tells from the summary whether the image was
  // skipped. Both results are string literals, so the returned pointer stays valid after the
  // summary is gone.
  auto status_of = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"batch", image, "--out", out, "--jobs", "1"};
    args.insert(args.end(), extra.begin(), extra.end());
    // A summary without the skipped mark counts as analysed, so the exit status is checked as
    // well.
    EXPECT_EQ(Cli(args).status, 0);
    const std::string summary = ReadFile(out + "/summary.csv");
    return summary.find(",skipped,") != std::string::npos ? "skipped" : "analysed";
  };
  // The order of these calls matters, since each run finds what the earlier ones left in the
  // folder: repeating the same options must skip, and changing the levels or the band must analyse
  // again.
  EXPECT_STREQ(status_of({}), "analysed");
  EXPECT_STREQ(status_of({}), "skipped");
  EXPECT_STREQ(status_of({"--levels", "high-byte"}), "analysed");
  EXPECT_STREQ(status_of({"--levels", "high-byte"}), "skipped");
  EXPECT_STREQ(status_of({"--band", "red"}), "analysed");
}

}  // namespace
}  // namespace toposweep

// The command line as a user runs it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/golden.h"
#include "api/support.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

// A file's SHA-256 as 64 lowercase hex digits, by coreutils' sha256sum.
std::string Sha256Of(const std::string& path) {
  // The single quotes keep a path with spaces as one shell word, so the path itself must not
  // contain a single quote.
  const std::string command = "sha256sum '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  // Failure to start the command gives an empty string, which no recorded digest equals, so a
  // caller's comparison fails instead of passing by accident.
  if (pipe == nullptr) return "";
  // One byte more than the digest and zeroed, though the result is built from the count read and
  // does not rely on a terminator.
  char digest[65] = {};
  // sha256sum prints the digest first and the file name after it, so reading 64 bytes leaves the
  // name behind. If it cannot read the file it prints no digest, the count is 0 and the result is
  // empty.
  const size_t got = std::fread(digest, 1, 64, pipe);
  pclose(pipe);
  return std::string(digest, got);
}

using namespace toposweep::testing;

// Takes the arguments without the program's name. They come by value because the program's path is
// inserted in front before RunProgram gets the whole list. The tests here read the exit status and
// standard output from the result; those that need standard error call RunChild themselves.
ChildRun Cli(std::vector<std::string> args) {
  args.insert(args.begin(), TOPOSWEEP_CLI);
  return RunProgram(args);
}

// The sample image most tests here pass by its full path, so they do not depend on the working
// directory or on the default image.
const std::string kCoins = std::string(TOPOSWEEP_DATA_DIR) + "/coins.png";

// With no arguments at all the program still succeeds, and the image it reports is coins.png at
// its full size.
TEST(Cli, BundledSampleByDefault) {
  ChildRun run = Cli({});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("coins.png: 384 x 303 pixels"), std::string::npos) << run.out;
}

// Runs one analysis twice, through the command line and through the host program, and compares the
// files they write byte for byte. The filter values must be the same in both calls: 1000, 30 and
// 70 are options in the first and positional arguments in the second.
TEST(Cli, ResultFilesEqualTheHostCall) {
  std::string dir = TempDir("cli");
  // Both spellings of an option, "--name value" and "--name=value", are mixed on purpose, as is
  // the explicit command name that other tests leave out.
  ChildRun cli =
      Cli({"analyze", kCoins, "--rules", "host", "--min-area", "1000", "--min-lifetime=30",
           "--roundness", "70", "--table", dir + "/t1.txt", "--contours", dir + "/c1.txt"});
  // Fatal, because without a successful run there would be no files worth comparing.
  ASSERT_EQ(cli.status, 0);
  ChildRun host = RunProgram({TOPOSWEEP_HOST, TOPOSWEEP_LIBRARY, kCoins, dir + "/t2.txt",
                         dir + "/c2.txt", "1000", "30", "70", "0", "0"});
  ASSERT_EQ(host.status, 0);
  EXPECT_EQ(ReadFile(dir + "/t1.txt"), ReadFile(dir + "/t2.txt"));
  EXPECT_EQ(ReadFile(dir + "/c1.txt"), ReadFile(dir + "/c2.txt"));
  // An object takes 13 lines in the table, one number on each, so 28 objects make 364 lines. This
  // also keeps two empty files from counting as equal.
  EXPECT_EQ(Lines(ReadFile(dir + "/t1.txt")).size(), 28u * 13);
}

// One run writes the CSV, JSON, Betti and overlay outputs together, then the gray command adds its
// own file to the same folder. The final scan of the folder therefore covers both commands.
TEST(Cli, TablesOverlayAndGray) {
  std::string dir = TempDir("cli-out");
  ChildRun run = Cli({kCoins, "--min-area", "1000", "--min-lifetime", "30", "--csv", dir + "/o.csv",
                 "--json", dir + "/o.json", "--betti", dir + "/b.csv", "--overlay",
                 dir + "/o.png"});
  ASSERT_EQ(run.status, 0);
  std::string csv = ReadFile(dir + "/o.csv");
  // rfind with position 0 can match only at the very start, so it serves as a "begins with" test
  // without searching the rest of the text.
  EXPECT_EQ(csv.rfind("object,kind,birth_level,last_level,peak_level,lifetime,area,", 0), 0u);
  // Under the lineage rules the background is the first object, the coins follow.
  EXPECT_NE(csv.find(",solidity,touches_border,pixel_size,unit\n1,dark,"), std::string::npos);
  // The leading newline ties the match to the start of a row, so a 2 inside some other column
  // cannot satisfy it.
  EXPECT_NE(csv.find("\n2,light,"), std::string::npos);
  const std::string betti = ReadFile(dir + "/b.csv");
  // Counts line ends, not lines, so the last row must end with a newline too.
  EXPECT_EQ(std::count(betti.begin(), betti.end(), '\n'), 257);
  // The version is taken from the library the test is linked with, so the program and the library
  // must report the same one and no number has to be updated here.
  EXPECT_EQ(ReadFile(dir + "/o.json").rfind(std::string("{\"version\": \"") + ts_version() +
                                                "\", \"image\": ",
                                            0),
            0u);
  ts_image* overlay = nullptr;
  // The library's own loader decodes the overlay. The check is fatal because the pointer stays
  // null unless loading fills it, and the lines below use it.
  ASSERT_EQ(ts_image_load((dir + "/o.png").c_str(), 0, &overlay), TS_OK);
  EXPECT_EQ(ts_image_width(overlay), 384);
  EXPECT_EQ(ts_image_height(overlay), 303);
  // The caller owns the loaded image and has to release it.
  ts_image_free(overlay);

  ASSERT_EQ(Cli({"gray", kCoins, "-o", dir + "/g.pgm"}).status, 0);
  std::string pgm = ReadFile(dir + "/g.pgm");
  // The header is 3 + 8 + 4 = 15 bytes: the magic number, the size and the largest value, each
  // with its newline.
  EXPECT_EQ(pgm.rfind("P5\n384 303\n255\n", 0), 0u);
  // With a largest value of 255 a pixel takes one byte, so the file is 15 + 116352 = 116367 bytes,
  // with nothing before or after the pixels.
  EXPECT_EQ(pgm.size(), 15u + 384 * 303);
  // Outputs may pass through temporary files whose names begin with ".toposweep-"; none may remain
  // once the commands have succeeded.
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_NE(entry.path().filename().string().rfind(".toposweep-", 0), 0u) << "temporary left";
}

// Separates the two failure statuses: 2 when the command line is wrong, 3 when the command line is
// fine but the image cannot be read.
TEST(Cli, UsageAndImageErrors) {
  // The cases include a number too large for 32 bits (99999999999), options whose value is missing
  // at the end of the line, thread counts just outside the range at both ends, gray without its
  // output, and a folder given as the image.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{kCoins, "--min-area", "abc"}, 2},
      {{kCoins, "--min-area", "99999999999"}, 2},
      {{kCoins, "--min-area"}, 2},
      {{kCoins, "--frobnicate", "1"}, 2},
      {{kCoins, "--outline-at", "middle"}, 2},
      {{kCoins, "--outline-at"}, 2},
      {{kCoins, "--threads", "-1"}, 2},
      {{kCoins, "--threads", "4097"}, 2},
      {{kCoins, "--threads", "two"}, 2},
      {{"gray", kCoins}, 2},
      {{"/nonexistent/image.png"}, 3},
      {{TOPOSWEEP_DATA_DIR}, 3},
  };
  // The last argument is printed on failure, as it is the offending one in many of the cases.
  for (const Case& c : cases) EXPECT_EQ(Cli(c.args).status, c.status) << c.args.back();
  EXPECT_EQ(Cli({"--help"}).status, 0);
  ChildRun version = Cli({"--version"});
  // Compared as a whole, so nothing else may be printed on standard output with the version.
  EXPECT_EQ(version.out, std::string("toposweep ") + ts_version() + "\n");
}

// Many objects (every cycle of at least one pixel) traced on 1, 4 and one
// thread per core: the same files.
TEST(Cli, ThreadsGiveTheSameFiles) {
  const std::string dir = TempDir("cli-threads");
  std::vector<std::string> outputs;
  // The order matters below: outputs[0] is the single-threaded run that the other two are measured
  // against.
  for (const char* threads : {"1", "4", "0"}) {
    // The thread count ends each name, giving t1, t4 and t0, so a later round cannot pass by
    // reading files an earlier one left.
    const std::string t = dir + "/t" + threads, c = dir + "/c" + threads, csv = dir + "/o" + threads;
    ASSERT_EQ(Cli({kCoins, "--min-area", "1", "--threads", threads, "--table", t, "--contours", c,
                   "--csv", csv})
                  .status,
              0);
    // The three files are joined into one string, so a single comparison covers the table, the
    // contours and the CSV.
    outputs.push_back(ReadFile(t) + ReadFile(c) + ReadFile(csv));
  }
  // Makes sure the image really yields more than 1000 objects at 13 lines each. With only a few,
  // equal output would say little about how work is divided among threads.
  EXPECT_GT(Lines(ReadFile(dir + "/t1")).size(), 13u * 1000);
  EXPECT_EQ(outputs[1], outputs[0]);
  EXPECT_EQ(outputs[2], outputs[0]);
}

// Checks that the advice names just the filters that would help and were not already set, and that
// a sensible run prints nothing at all on standard error.
TEST(Cli, AFloodOfTinyObjectsBringsAdviceOnStandardError) {
  const std::string hubble = std::string(TOPOSWEEP_DATA_DIR) + "/hubble_deep_field.jpg";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> advised;  // empty: no advice
  } cases[] = {
      {{hubble}, {"--min-area 20", "--min-lifetime 10"}},
      {{hubble, "--min-lifetime", "10"}, {"--min-area 20"}},
      {{hubble, "--min-area", "3"}, {"--min-area 20", "--min-lifetime 10"}},
      {{hubble, "--min-area", "20"}, {}},
      {{kCoins, "--min-area", "1000", "--min-lifetime", "30", "--roundness", "70"}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.args;
    argv.insert(argv.begin(), TOPOSWEEP_CLI);
    // RunChild is called directly because the advice goes to standard error, which the Cli
    // helper's callers do not see.
    const ChildResult run = RunChild(argv);
    ASSERT_EQ(run.status, 0) << run.err;
    if (c.advised.empty()) {
      // The whole stream must be empty, so any other message in these runs fails the test as well.
      EXPECT_EQ(run.err, "") << c.args.back();
      continue;
    }
    EXPECT_NE(run.err.find("objects cover 4 pixels or fewer"), std::string::npos) << run.err;
    for (const std::string& filter : c.advised)
      EXPECT_NE(run.err.find(filter), std::string::npos) << run.err;
    // Tests both directions: the lifetime filter is named exactly when two pieces of advice are
    // expected. When the user has already given --min-lifetime 10, only the area filter is
    // expected, and repeating the lifetime would be an error.
    EXPECT_EQ(run.err.find("--min-lifetime 10") != std::string::npos, c.advised.size() == 2);
  }
}

// Each case adds options to the same filtered run and lists phrases the summary must contain and
// phrases it must not. The second list catches a summary that explains the wrong rules or the
// wrong place of measurement.
TEST(Cli, TheSummarySaysWhatEachCountCountsAndWhereObjectsAreMeasured) {
  // The sweep counts no light lineage beside 27 light objects (its lifetime is levels since
  // birth): the objects come first and the sweep's count says it is not theirs. The one dark
  // object is the background around the coins.
  struct Case {
    // Appended after the common filters; empty means the program's own defaults for rules and
    // place.
    std::vector<std::string> extra;
    std::vector<std::string> said, not_said;
  } cases[] = {
      {{"--rules", "host"},
       {"objects 28: light 27, dark 1 (along the image's edge: most likely the background)\n",
        "levels since birth for both kinds", "not the number of objects",
        "of a light object being its peak - last level", "measured where its significant run begins",
        "nested ones too, unless --outermost"},
       {"half way", "outermost ones only", "holes", "components"}},
      {{"--rules", "host", "--outline-at", "half", "--outermost"},
       {"objects 25: light 24, dark 1 (", "measured half way along its lineage",
        "outermost ones only"},
       {"where its significant run begins", "nested ones too"}},
      {{"--rules", "host", "--outline-at", "end"},
       {"measured at its largest, where its lineage ends"},
       {"half way"}},
      {{}, {"measured where its area changes least along its lineage"}, {"significant run"}},
      {{"--outline-at", "start"}, {"measured where its lineage appears"}, {"significant run"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {kCoins, "--min-area", "1000", "--min-lifetime", "30",
                                     "--roundness", "70"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ChildRun run = Cli(args);
    ASSERT_EQ(run.status, 0);
    // The newline closes the match, so "light 0" cannot be the start of a longer text.
    EXPECT_NE(run.out.find("sweep count: dark 1, light 0\n"), std::string::npos) << run.out;
    // If "objects " were missing, find would return npos, the largest value, and the comparison
    // would fail, so this checks presence as well as order.
    EXPECT_LT(run.out.find("objects "), run.out.find("sweep count")) << run.out;
    for (const std::string& s : c.said) EXPECT_NE(run.out.find(s), std::string::npos) << s;
    for (const std::string& s : c.not_said) EXPECT_EQ(run.out.find(s), std::string::npos) << s;
  }
}

// The host's rules reproduce the host call's recorded files on the sample
// images, whatever the command line's defaults.
TEST(Cli, HostRulesReproduceTheHostCallsRecordedFiles) {
  const std::string dir = TempDir("cli-host-rules");
  std::ifstream golden(std::string(TOPOSWEEP_DATA_DIR) + "/../tests/golden/images.txt");
  ASSERT_TRUE(golden.good());
  // Counts the golden entries really run; it is compared at the end because entries can be skipped
  // inside the loop.
  int checked = 0;
  for (std::string line; std::getline(golden, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string key, components, holes, table_sha, contours_sha;
    // Fields are separated by white space. The two counts are read only to reach the digests that
    // follow them.
    fields >> key >> components >> holes >> table_sha >> contours_sha;
    // A key is an image name, '@' and the filters separated by commas. For instance
    // "coins@1000,30,70,0" would give the image "coins" and the filters 1000, 30, 70 and 0.
    const std::string image = key.substr(0, key.find('@'));
    const char* file = image == "coins"               ? "coins.png"
                       : image == "cell"              ? "cell.png"
                       : image == "hubble_deep_field" ? "hubble_deep_field.jpg"
                                                      : nullptr;
    if (file == nullptr) continue;  // the generated images are the benchmark's
    std::vector<std::string> filters;
    // For a key without '@', npos + 1 wraps to 0 and the whole key is split; the check for four
    // filters below then stops the test.
    std::istringstream values(key.substr(key.find('@') + 1));
    for (std::string v; std::getline(values, v, ',');) filters.push_back(v);
    ASSERT_EQ(filters.size(), 4u) << key;
    // The filters are used by position: area, lifetime, roundness, volume. Changing their order in
    // the golden file would need the same change here.
    const ChildRun run = Cli({"analyze", std::string(TOPOSWEEP_DATA_DIR) + "/" + file, "--rules",
                              "host", "--min-area=" + filters[0], "--min-lifetime=" + filters[1],
                              "--roundness=" + filters[2], "--min-volume=" + filters[3], "--table",
                              dir + "/t.txt", "--contours", dir + "/c.txt"});
    ASSERT_EQ(run.status, 0) << key << run.out;
    // Only digests are recorded, so a mismatch shows that a file differs but not where; the key in
    // the message tells which run to repeat.
    EXPECT_EQ(Sha256Of(dir + "/t.txt"), table_sha) << key;
    EXPECT_EQ(Sha256Of(dir + "/c.txt"), contours_sha) << key;
    ++checked;
  }
  // Keeps the test from passing when entries were skipped or lost. Adding or removing an entry for
  // one of the three sample images means changing this number.
  EXPECT_EQ(checked, 9);
}

// First the refused values, each with the option the message has to name, then the ways of
// combining --rules with --outline-at. Names are matched exactly: "lineag" and "HOST" are both
// refused, and gray checks --rules too.
TEST(Cli, RulesAndPlacesAreCheckedAndAGivenOptionOutranksTheRulesDefaults) {
  const struct {
    std::vector<std::string> args;
    const char* option;
  } bad[] = {
      {{kCoins, "--rules", "lineag"}, "--rules"},
      {{"gray", kCoins, "-o", "/dev/null", "--rules", "HOST"}, "--rules"},
      {{kCoins, "--outline-at", "steady"}, "--outline-at"},
      {{kCoins, "--stability-delta", "0"}, "--stability-delta"},
      {{kCoins, "--stability-delta", "128"}, "--stability-delta"},
  };
  for (const auto& c : bad) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), TOPOSWEEP_CLI);
    const ChildResult run = RunChild(args);
    EXPECT_EQ(run.status, 2) << c.args.back();
    // The whole phrase is matched, such as "option --rules needs", so merely mentioning the option
    // elsewhere is not enough.
    EXPECT_NE(run.err.find(std::string("option ") + c.option + " needs"), std::string::npos)
        << run.err;
  }
  // --rules host sets the host's defaults; an option given with it, before or
  // after, keeps its value.
  const struct {
    // The second and third cases hold the same options in opposite order and expect the same
    // sentence.
    std::vector<std::string> args;
    const char* said;
  } order[] = {
      {{"--rules", "host"}, "measured where its significant run begins"},
      {{"--outline-at", "end", "--rules", "host"}, "measured at its largest"},
      {{"--rules", "host", "--outline-at", "end"}, "measured at its largest"},
      {{"--outline-at", "half", "--rules", "lineage"}, "measured half way"},
  };
  for (const auto& c : order) {
    std::vector<std::string> args = {kCoins, "--min-area", "1000"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildRun run = Cli(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(c.said), std::string::npos) << c.args[0] << run.out;
  }
}

// The table the ts_ API gives for the coins with the demo filters and `p`'s extras.
std::vector<long long> ApiTable(ts_params p, const std::string& dir) {
  // The parameters are a copy, so setting the filters here leaves the caller's struct alone. The
  // values must match those the command line gets in the test below.
  p.min_area = 1000;
  p.min_lifetime = 30;
  p.roundness_limit = 70;
  ts_result* r = nullptr;
  // Non-fatal checks are used because gtest's fatal ones return without a value and cannot stand
  // in a function that returns one.
  EXPECT_EQ(ts_analyze_file(kCoins.c_str(), &p, &r), TS_OK);
  EXPECT_EQ(ts_result_write_files(r, (dir + "/api-t.txt").c_str(), (dir + "/api-c.txt").c_str()),
            TS_OK);
  ts_result_free(r);
  // Only the table is compared; the contours are written because one call writes both files.
  return Lines(ReadFile(dir + "/api-t.txt"));
}

// Runs each set of options through the program and the matching parameters through the library,
// and expects equal tables. An option that was parsed but never passed on would show up as a
// difference.
TEST(Cli, OutlineAtAndOutermostReachTheAnalysis) {
  const std::string dir = TempDir("cli-outline");
  struct Case {
    std::vector<std::string> extra;
    int32_t rules, outline_at, outermost;
    size_t objects;  // 0: not counted here (the lineage rules' counts are tested on their own)
    // Used for the cases that do not give --stability-delta, so they are compared with the library
    // at a delta of 10.
    int32_t delta = 10;
  } cases[] = {
      {{"--rules", "host"}, TS_RULES_HOST, TS_OUTLINE_START, 0, 28},
      {{"--outermost", "--rules=host"}, TS_RULES_HOST, TS_OUTLINE_START, 1, 25},
      {{"--rules", "host", "--outline-at", "half"}, TS_RULES_HOST, TS_OUTLINE_HALF, 0, 28},
      {{"--outline-at=end", "--rules", "host", "--outermost"},
       TS_RULES_HOST,
       TS_OUTLINE_END,
       1,
       25},
      // The lineage rules by default, measured where the area is most stable.
      {{}, TS_RULES_LINEAGE, TS_OUTLINE_STABLE, 0, 0},
      {{"--outline-at", "half"}, TS_RULES_LINEAGE, TS_OUTLINE_HALF, 0, 0},
      {{"--outline-at", "end", "--rules", "lineage"}, TS_RULES_LINEAGE, TS_OUTLINE_END, 0, 0},
      {{"--stability-delta", "40", "--outermost"}, TS_RULES_LINEAGE, TS_OUTLINE_STABLE, 1, 0, 40},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {kCoins, "--min-area", "1000", "--min-lifetime", "30",
                                     "--roundness", "70", "--table", dir + "/t.txt"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    ASSERT_EQ(Cli(args).status, 0);
    ts_params p;
    // Fills in every default first; only the fields a case is about are then set.
    ts_params_init(&p);
    p.rules = c.rules;
    p.outline_at = c.outline_at;
    p.outermost = c.outermost;
    p.stability_delta = c.delta;
    const std::vector<long long> table = Lines(ReadFile(dir + "/t.txt"));
    EXPECT_EQ(table, ApiTable(p, dir)) << c.extra.size();
    if (c.objects != 0) {
      // 28 objects make 364 lines and 25 make 325, so --outermost has to remove three of them.
      EXPECT_EQ(table.size(), c.objects * 13) << c.extra.size();
    }
  }
}

}  // namespace
}  // namespace toposweep

namespace toposweep {
namespace {

// An analysis of a few seconds shows its stage and percentage on a terminal,
// on one line that it clears when done; on a pipe it shows nothing.
TEST(Cli, ProgressOfALongAnalysisOnATerminalOnly) {
  const std::string dir = TempDir("cli-progress"), noise = dir + "/noise.png";
  // 2,250,000 pixels of noise, enough to keep the sweep running while progress is drawn.
  std::vector<uint8_t> pixels(1500 * 1500);
  uint32_t state = 5;
  // A linear congruential generator from a fixed start, so each run analyses the same image. The
  // unsigned product wraps at 32 bits by definition, and the top byte is used because the low bits
  // of such a generator repeat after short periods.
  for (auto& p : pixels) p = static_cast<uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
  WriteGrayPng(noise, 1500, 1500, pixels);
  for (const bool terminal : {true, false}) {
    ChildLimits limits;
    // The only difference between the two runs is whether standard error is a terminal.
    limits.stderr_terminal = terminal;
    const ChildResult run =
        RunChild({TOPOSWEEP_CLI, noise, "--min-area", "5", "--csv", dir + "/o.csv"}, limits);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("toposweep: sweeping the levels, ") != std::string::npos, terminal)
        << run.err;
    if (!terminal) {
      EXPECT_EQ(run.err.find('%'), std::string::npos) << run.err;
      continue;
    }
    // Percentages rise within a stage; the last word clears the line.
    int last = -1;
    bool rising = true;
    for (size_t at = 0; (at = run.err.find("sweeping the levels, ", at)) != std::string::npos;) {
      // Skips the 21 characters of the searched phrase, so stoi starts at the digits and stops at
      // the first character after them. It also moves the next search past this match, which ends
      // the loop.
      at += 21;
      const int percent = std::stoi(run.err.substr(at));
      // Strictly greater, so drawing the same percentage twice fails as well.
      rising = rising && percent > last && percent <= 100;
      last = percent;
    }
    EXPECT_TRUE(rising) << run.err;
    // 100 need not be shown, but the display has to get near the end. This also fails when no
    // percentage was found, since the value is then still -1.
    EXPECT_GE(last, 90) << run.err;
    // A carriage return followed by the terminal sequence that erases to the end of the line. It
    // has to be the very last output, or text would be left on the user's line.
    const std::string clear = "\r\033[K";
    EXPECT_EQ(run.err.substr(run.err.size() - clear.size()), clear) << run.err;
  }
}

}  // namespace
}  // namespace toposweep

// The command line's parser: one set of analysis options for analyze and
// batch, helpful usage errors, and paths refused before anything is written.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "api/support.h"

namespace toposweep {
namespace {

namespace fs = std::filesystem;
using namespace toposweep::testing;

// Puts the program's path in front of the arguments and returns RunChild's result, so the tests
// can read standard error, where usage errors and warnings appear, besides the status and standard
// output.
ChildResult Cli(std::vector<std::string> args) {
  args.insert(args.begin(), TOPOSWEEP_CLI);
  return RunChild(args);
}

const std::string kCoins = std::string(TOPOSWEEP_DATA_DIR) + "/coins.png";

// An exact, case-sensitive search; an empty part is found in any text.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The long options listed in a --help text.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> names;
  // The option has to be the first thing on an indented line, so options mentioned inside a
  // description are not collected. The match ends at the first character that is neither a
  // lowercase letter nor a hyphen, which drops "=N" and the like.
  const std::regex option(R"(^\s+(--[a-z-]+))");
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    // The match refers to the characters of the current line, so the name is copied into the set
    // before the next line is read.
    if (std::regex_search(line, m, option)) names.insert(m[1]);
  }
  return names;
}

// Compares the two help texts, so an analysis option added to analyze alone fails here without
// this test being edited.
TEST(CommandLine, BatchTakesEveryAnalysisOptionOfAnalyze) {
  const ChildResult analyze = Cli({"analyze", "--help"}), batch = Cli({"batch", "--help"});
  ASSERT_EQ(analyze.status, 0);
  ASSERT_EQ(batch.status, 0);
  // The options that name a file for a single image; batch takes a folder instead, so these are
  // left out of the comparison.
  const std::set<std::string> outputs = {"--table", "--contours", "--csv",    "--json",
                                         "--betti", "--overlay",  "--html"};
  const std::set<std::string> theirs = HelpOptions(batch.out);
  size_t shared = 0;
  for (const std::string& name : HelpOptions(analyze.out)) {
    if (outputs.count(name)) continue;
    EXPECT_TRUE(theirs.count(name)) << name << " is an option of analyze, not of batch";
    ++shared;
  }
  // Without a lower bound the loop would pass with nothing compared, for example if the layout of
  // the help changed and no option was recognised.
  EXPECT_GE(shared, 7u);
  // Defaults are shown.
  EXPECT_TRUE(Has(analyze.out, "--min-area N=0")) << analyze.out;
  EXPECT_TRUE(Has(batch.out, "--jobs N=one per core")) << batch.out;
  for (const char* status : {"Exit status:", "  2  usage error"})
    EXPECT_TRUE(Has(Cli({"--help"}).out, status));

  // Batch hands them to every analysis: a budget of one byte refuses each image.
  const std::string dir = TempDir("cli-batch-options");
  const ChildResult run = Cli({"batch", kCoins, "--out", dir + "/out", "--channel", "2",
                               "--verbosity", "0", "--memory-budget", "1K"});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_TRUE(Has(run.err, "work memory estimate exceeds the budget")) << run.err;
  // The same image and folder succeed with a larger budget, which ties the refusal above to the
  // budget and shows that the folder can still be used after it.
  EXPECT_EQ(Cli({"batch", kCoins, "--out", dir + "/out", "--memory-budget", "1G"}).status, 0);
}

// Each way of writing the same request must give the same table as the plain form run first.
TEST(CommandLine, SpellingsAliasesAndRepeats) {
  const std::string dir = TempDir("cli-spellings");
  const std::vector<std::string> filters = {"--min-area", "1000", "--min-lifetime", "30"};
  // Runs the program with a table output added and returns the table's text. The file is named
  // after the number of arguments before the addition: six give t6.txt, four give t4.txt. Calls of
  // equal length overwrite one file, which is harmless because the text is read before the next
  // call.
  auto table = [&](std::vector<std::string> args) {
    const std::string file = dir + "/t" + std::to_string(args.size()) + ".txt";
    args.insert(args.end(), {"--table", file});
    const ChildResult run = Cli(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return ReadFile(file);
  };
  const std::string expected = table({"analyze", kCoins, "--min-area", "1000", "--min-lifetime", "30"});
  // The comparisons below would mean nothing if the reference were empty.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(table({"analyse", kCoins, "--min-area=1000", "--min-lifetime=30"}), expected);
  EXPECT_EQ(table({"--min-area", "1000", kCoins, "--min-lifetime", "30", "--verbosity", "0"}),
            expected);
  // The last of a repeated option holds, as before.
  EXPECT_EQ(table({kCoins, "--min-area", "7", "--min-lifetime", "30", "--min-area", "1000"}),
            expected);
  // A negative filter switches it off, like 0.
  EXPECT_EQ(table({kCoins, "--min-area", "-5"}), table({kCoins}));
  // After "--", a name beginning with '-' is an image, for every command.
  fs::copy_file(kCoins, dir + "/-coins.png");
  auto in_dir = [&](std::vector<std::string> args) {
    // env -C changes the working directory first, so the image can be named "-coins.png" with no
    // folder in front, which is the form that looks like an option.
    args.insert(args.begin(), {"/usr/bin/env", "-C", dir, TOPOSWEEP_CLI});
    return RunChild(args);
  };
  ASSERT_EQ(in_dir({"--min-area=1000", "--min-lifetime=30", "--table", "d.txt", "--", "-coins.png"})
                .status,
            0);
  EXPECT_EQ(ReadFile(dir + "/d.txt"), expected);
  EXPECT_EQ(in_dir({"gray", "-o", "g.pgm", "--", "-coins.png"}).status, 0);
  // Writing to /dev/stdout lets the test capture the reference image without a second file.
  EXPECT_EQ(ReadFile(dir + "/g.pgm"), (Cli({"gray", kCoins, "-o", "/dev/stdout"}).out));
  // The same image under two spellings is accepted by batch and does not make the run fail.
  EXPECT_EQ(in_dir({"batch", "--out", "b", "--", "-coins.png", "./-coins.png"}).status, 0);
  // The result folder takes the image's full name, extension included.
  EXPECT_TRUE(fs::is_regular_file(dir + "/b/-coins.png/table.txt"));
  // "--" changes how names are read, not how many are allowed: two images are still one too many.
  EXPECT_EQ(in_dir({kCoins, "--", "-coins.png"}).status, 2);
}

// Each case gives a wrong command line, the expected status and a part of the message. Where the
// part ends in a newline, nothing may follow it: --frobnicate resembles no option and so gets no
// suggestion, and gray does not point to batch for several images.
TEST(CommandLine, UsageErrorsSayWhatToDo) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } cases[] = {
      {{kCoins, "--min-are", "5"}, 2, "unknown option --min-are; did you mean --min-area?"},
      {{kCoins, "--roundnes=5"}, 2, "did you mean --roundness?"},
      {{"batch", kCoins, "--out", "o", "--min_lifetime", "5"}, 2, "did you mean --min-lifetime?"},
      {{kCoins, "--frobnicate", "1"}, 2, "unknown option --frobnicate\n"},
      {{"batch", kCoins, "--out", "o", "--html", "r.html"}, 2, "batch has no option --html"},
      {{"gray", kCoins, "--min-area", "5"}, 2, "gray has no option --min-area"},
      {{kCoins, "--min-area"}, 2, "option --min-area needs a value"},
      {{kCoins, "--min-area", "12x"}, 2, "option --min-area needs a 32-bit integer, not '12x'"},
      {{"batch", kCoins, "--out", "o", "--jobs", "0"}, 2, "--jobs needs a number from 1 to 4096"},
      {{kCoins, "--engine", "tile"}, 2, "option --engine needs serial or tiles, not 'tile'"},
      {{"batch", kCoins, "--out", "o", "--engine", ""}, 2, "option --engine needs serial or tiles"},
      {{kCoins, "--tile-size", "1025"}, 2, "--tile-size needs a number from 0 to 1024"},
      {{kCoins, "--tile-size", "-1"}, 2, "--tile-size needs a number from 0 to 1024"},
      {{kCoins, "other.png"}, 2,
       "more than one image given: other.png; to analyse several, run 'toposweep batch "},
      {{kCoins, "--", "other.png"}, 2, "other.png; to analyse several, run 'toposweep batch "},
      {{"gray", kCoins, "other.png", "-o", "g.pgm"}, 2, "more than one image given: other.png\n"},
      {{kCoins, "--csv", "a.csv", "--table", "t.txt", "--csv", "b.csv"}, 2,
       "option --csv given 2 times; each output is written once"},
      {{kCoins, "--html=a.html", "--html", "b.html", "--html", "c.html"}, 2,
       "option --html given 3 times"},
      {{"gray", kCoins, "-o", "a.pgm", "--output", "b.pgm"}, 2, "option --output given 2 times"},
      {{"batch", kCoins, "--out", "o", "--out", "p"}, 2, "option --out given 2 times"},
      {{"anlyze", kCoins}, 2, "did you mean analyze?"},
      {{TOPOSWEEP_DATA_DIR}, 3, "is a folder; its images: toposweep batch "},
  };
  for (const Case& c : cases) {
    const ChildResult run = Cli(c.args);
    EXPECT_EQ(run.status, c.status) << c.args[1];
    // Only a part is compared, so the wording around it may change; the full error output is shown
    // on failure.
    EXPECT_TRUE(Has(run.err, c.message)) << run.err;
  }
}

// Values that are valid but can have no useful effect are warned about, not refused. The first
// half measures where the roundness limit lies, the second checks that the warnings begin exactly
// there.
TEST(CommandLine, WarnsOfValuesNoObjectReaches) {
  // Two lone dark pixels: their outlines are the roundest on the grid (157).
  const std::string dir = TempDir("cli-roundest"), dots = dir + "/dots.png";
  std::vector<uint8_t> pixels(9 * 9, 200);
  // Pixels are stored row by row, so these are column 2 of row 2 (index 20) and column 6 of row 6
  // (index 60), far enough apart not to touch.
  pixels[2 * 9 + 2] = pixels[6 * 9 + 6] = 0;
  WriteGrayPng(dots, 9, 9, pixels);
  // The number of objects that pass a roundness limit, found by dividing the table's lines by the
  // 13 an object takes.
  auto objects = [&](const char* roundness) {
    const ChildResult run = Cli({dots, "--min-area", "1", "--roundness", roundness, "--table",
                                 dir + "/t.txt"});
    EXPECT_EQ(run.status, 0) << run.err;
    return Lines(ReadFile(dir + "/t.txt")).size() / 13;
  };
  EXPECT_GT(objects("157"), 0u);
  // One step above the roundest outline nothing is left, which is why 157 gives no warning below
  // and 158 does.
  EXPECT_EQ(objects("158"), 0u);

  // A lifetime spans at most 255 levels; the trace has levels 0 to 6.
  struct Case {
    // An option and its value; both are needed by position to build the expected warning.
    std::vector<std::string> args;
    bool warned;
  } cases[] = {
      {{"--roundness", "157"}, false},    {{"--roundness", "158"}, true},
      {{"--min-lifetime", "255"}, false}, {{"--min-lifetime", "256"}, true},
      {{"--verbosity", "7"}, true},       {{"--verbosity", "-1"}, true},
      {{"--channel", "2"}, false},        {{"--channel", "3"}, true},
      {{"--channel", "-1"}, true},
  };
  for (const Case& c : cases) {
    // For the second case this is "warning: --roundness 158 is".
    const std::string warning = "warning: " + c.args[0] + " " + c.args[1] + " is";
    std::vector<std::string> args = {"analyze", dots, "--betti", dir + "/b.csv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult run = Cli(args);
    // A warning must not turn into a failure.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(Has(run.err, warning), c.warned) << run.err;
    // Turns the analyze command into a batch one in place: the command, the output option and its
    // value are replaced, while the image at index 1 and the tested option at the end stay.
    // Changing how the list starts means changing these indexes.
    args[0] = "batch";
    args[2] = "--out";
    args[3] = dir + "/out";
    EXPECT_EQ(Has(Cli(args).err, warning), c.warned) << c.args[0];
  }
}

// Every refused command: exit 2, no file created or changed in the folder.
TEST(CommandLine, PathsRefusedBeforeAnythingIsWritten) {
  const std::string dir = TempDir("cli-paths");
  const std::string image = dir + "/a.png", in = dir + "/in";
  fs::copy_file(kCoins, image);
  fs::create_directories(in + "/sub");
  fs::copy_file(kCoins, in + "/b.png");
  // The hard link and the symbolic link give the image other names, so comparing path texts is not
  // enough to notice that an output would overwrite it.
  fs::create_hard_link(image, dir + "/hard.png");
  fs::create_symlink(image, dir + "/link.png");
  // The target does not exist yet, so new.csv and to-new.csv are one file only once the link is
  // followed.
  fs::create_symlink("new.csv", dir + "/to-new.csv");
  // Goes down two folders and back up two, ending at a.png again.
  const std::string detour = dir + "/in/sub/../../a.png";
  const std::vector<std::string> outputs = {"--table", "--contours", "--csv",   "--json",
                                            "--betti", "--overlay",  "--html"};
  // Commands with an empty path, an output that is also the input, two outputs that are one file,
  // or a batch folder that is the images' own. Batch names its result folders after the images, so
  // writing to the input folder would need a folder where b.png already lies.
  std::vector<std::vector<std::string>> refused = {
      {"analyze", ""},
      {"gray", image, "-o", image},
      {"gray", image, "-o", dir + "/link.png"},
      {"gray", "", "-o", dir + "/g.pgm"},
      {"gray", image, "-o", dir + "/g.png"},
      {image, "--table", dir + "/f", "--contours", dir + "/f"},
      {image, "--csv", dir + "/f", "--json", dir + "/in/../f"},
      {image, "--csv", dir + "/new.csv", "--json", dir + "/to-new.csv"},
      {image, "--betti", "f", "--overlay", dir + "/f", "--html", dir + "/g"},
      {"batch", in, "--out", in},
      {"batch", in, "--out", dir + "/in/sub/.."},
      {"batch", in + "/b.png", "--out", in},
      {"batch", in + "/*.png", "--out", in + "/"},
      {"batch", "", "--out", dir + "/out"},
  };
  for (const std::string& o : outputs) {
    // The empty value is tried as a separate argument and after "=", since the two are parsed
    // differently.
    refused.push_back({image, o, ""});
    refused.push_back({image, o + "="});
    // With the two empty forms this makes six refusals for an output option, so 42 are added to
    // the list above.
    for (const std::string& same : {image, detour, dir + "/hard.png", dir + "/link.png"})
      refused.push_back({image, o, same});
  }
  const std::string before = ReadFile(image);
  // Maps each path below the folder to its time of last change, so a created, removed or rewritten
  // entry makes two listings differ. Symbolic links get a fixed time because last_write_time
  // follows them and would throw on the one whose target does not exist.
  auto listing = [&] {
    std::map<std::string, fs::file_time_type> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
      files[e.path().string()] = fs::symlink_status(e.path()).type() == fs::file_type::symlink
                                     ? fs::file_time_type{}
                                     : fs::last_write_time(e.path());
    return files;
  };
  const auto files = listing();
  for (const auto& args : refused) {
    // Arguments are shown in quotes so that empty ones are visible in a failure.
    std::string shown;
    for (const std::string& a : args) shown += " '" + a + "'";
    std::vector<std::string> run_args = args;
    // Relative outputs land in the folder too.
    run_args.insert(run_args.begin(), {"/usr/bin/env", "-C", dir, TOPOSWEEP_CLI});
    const ChildResult run = RunChild(run_args);
    EXPECT_EQ(run.status, 2) << shown << "\n" << run.err;
    EXPECT_EQ(run.out, "") << shown;
    // Compared after each command, so the failure names the command that touched the folder.
    EXPECT_EQ(listing(), files) << shown;
  }
  // The contents are checked as well as the times, since the image is the file that must on no
  // account change.
  EXPECT_EQ(ReadFile(image), before);

  // A character device may take several outputs; other distinct files are fine.
  EXPECT_EQ(Cli({image, "--table", "/dev/null", "--contours", "/dev/null"}).status, 0);
  // The accepted commands come after the loop because they create files and would spoil the
  // listing it compares with.
  EXPECT_EQ(Cli({image, "--csv", dir + "/x.csv", "--json", dir + "/x.json"}).status, 0);
  // A folder inside the input folder is allowed; only the input folder itself is refused.
  EXPECT_EQ(Cli({"batch", in, "--out", in + "/sub"}).status, 0);
  // The extension may be in capitals, .pnm or absent, while g.png was refused above.
  for (const char* name : {"/g.PGM", "/g.pnm", "/g"})
    EXPECT_EQ(Cli({"gray", image, "-o", dir + name}).status, 0) << name;
}

}  // namespace
}  // namespace toposweep

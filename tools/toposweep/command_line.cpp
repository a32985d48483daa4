/*
 * Turns the program's arguments into a filled Command, or into an exit status when a help text, a
 * version or a usage error ends the run. The arguments are first put into a fixed shape: a command
 * name in front, everything after "--" set aside. CLI11 then parses them straight into the option
 * structs that the Declare functions bound to it. What CLI11 lets through is checked in steps
 * whose order matters: leftover arguments, repeated outputs, the arguments set aside, and last the
 * Check function of the command, which needs the final image or inputs. Checks report through
 * UsageError, and the first one that fails ends the parse.
 */
#include "command_line.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "exit_codes.h"
#include "outputs.h"
#include "path_checks.h"

namespace cli {
namespace {

namespace fs = std::filesystem;

constexpr char kDescription[] =
    "Finds dark and light objects in an image by following how its topology changes\n"
    "while a gray threshold rises from 1 to 256.\n"
    "\n"
    "  toposweep [analyze] IMAGE [options]   one image: a summary, or the files asked for\n"
    "  toposweep gray IMAGE -o OUT.pgm       the gray plane that is analysed\n"
    "  toposweep batch INPUTS... --out DIR   many images, each into a folder of its own\n"
    "  toposweep                             the bundled sample image: its 24 coins";

constexpr char kBatchFooter[] =
    "Each image gets a folder of its own under --out, holding table.txt, contours.txt,\n"
    "objects.csv and a completion marker; --out gets summary.csv (a row per image) and\n"
    "objects.csv (the objects of every image, the image named on each row). A rerun\n"
    "skips the images already complete. INPUTS are image files, folders (their image\n"
    "files) or quoted globs; after -- every argument is an input. One batch at a time\n"
    "writes a folder: another one on the same --out ends with status 1 meanwhile.\n";

// Doubles as the CLI11 group name in AddOutput, so the help prints it as the heading over the
// output options.
constexpr char kOutputs[] = "Outputs (without any, a summary is printed)";

// The outputs of analyze, in the order they are written.
const struct {
  // Also the key in AnalyzeOptions::outputs: AddOutput stores the path under this name and
  // CheckAnalyze looks it up again, so both have to use the same spelling, dashes included.
  const char* name;
  const char* help;
} kOutputOptions[] = {
    {"--table", "object table: 13 numbers per object, one a line (the library's own file)"},
    {"--contours", "contour points: x, then y, one a line (the library's own file)"},
    {"--csv", "the measurement table, a row per object (see --fields)"},
    {"--json", "the measurement table, contours, options and levels as JSON"},
    {"--betti", "b0 and b1 at the end of every level, as CSV"},
    {"--overlay", "the image with every contour drawn over it: PNG, or JPEG or PPM for a "
                  "name ending in .jpg, .jpeg or .ppm"},
    {"--html", "self-contained HTML report: contours over the image, plots, table"},
};

// NameTheCommand takes a first word for a command only if it is listed here, aliases too. A
// subcommand declared but not listed would get "analyze" put in front of it and be read as an
// image name.
constexpr const char* kCommands[] = {"analyze", "analyse", "gray", "batch"};

// Returns the status so that callers can report and leave in one statement. With an empty command
// the hint reads 'toposweep --help', with "gray" it reads 'toposweep gray --help'.
int UsageError(const std::string& command, const std::string& message) {
  std::fprintf(stderr, "toposweep: %s\nRun 'toposweep %s%s--help' for the options.\n",
               message.c_str(), command.c_str(), command.empty() ? "" : " ");
  return kExitUsageError;
}

// Levenshtein distance: the fewest insertions, deletions and replacements of one character that
// turn a into b. "grey" to "gray" is 1; two swapped letters, as in "tabel" for "table", count as
// 2. A single row is kept: after round i, row[j] is the distance between the first i characters of
// a and the first j of b.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The value up and to the left of the current cell. It has to be saved because row[j - 1] is
    // overwritten before cell j is computed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The closest of `names` to `word`, when it is close enough to be a slip.
std::string Nearest(const std::string& word, const std::vector<std::string>& names) {
  std::string best;
  // One more than the largest distance accepted, since the test below is a strict less-than. Words
  // of up to 11 characters may be 2 edits away, 12 to 15 characters 3 edits. On a tie the name
  // listed first wins.
  size_t best_distance = std::max<size_t>(2, word.size() / 4) + 1;
  for (const std::string& name : names) {
    const size_t d = EditDistance(word, name);
    if (d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  return best;
}

// CLI11 keeps the names without dashes, so they are put back to compare with what the user typed.
// A purely positional option has no such name and adds nothing.
std::vector<std::string> OptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* opt : app.get_options()) {
    for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
    for (const std::string& n : opt->get_snames()) names.push_back("-" + n);
  }
  return names;
}

// Reports what the parser left over: an unknown option (with the nearest
// known one), or a positional argument too many (after extra_positional,
// followed by hint). 0 when nothing is left.
int Leftovers(const CLI::App& root, const CLI::App& sub, const std::string& extra_positional,
              const std::string& hint = "") {
  const std::vector<std::string> rest = sub.remaining();
  const std::string& command = sub.get_name();
  for (const std::string& arg : rest) {
    // Words without a dash, and a lone "-", count as positional and are reported after the loop,
    // so an unknown option is named first even when a stray word stands before it.
    if (arg.size() < 2 || arg[0] != '-') continue;
    // Drops an inline value: "--tabel=x.txt" is looked up as "--tabel".
    const std::string name = arg.substr(0, arg.find('='));
    // The filter that accepts everything makes CLI11 list the declared subcommands; without a
    // filter it returns only those parsed. An exact match in another command is tried before the
    // nearest name, as it explains the mistake better than a similar spelling.
    for (const CLI::App* other : root.get_subcommands([](const CLI::App*) { return true; })) {
      if (other == &sub) continue;
      const std::vector<std::string> theirs = OptionNames(*other);
      if (std::find(theirs.begin(), theirs.end(), name) != theirs.end())
        return UsageError(command, command + " has no option " + name + " (" +
                                       other->get_name() + " has)");
    }
    const std::string near = Nearest(name, OptionNames(sub));
    return UsageError(command, "unknown option " + name +
                                   (near.empty() ? "" : "; did you mean " + near + "?"));
  }
  if (!rest.empty()) return UsageError(command, extra_positional + rest.front() + hint);
  return 0;
}

// Declares an output file option of analyze.
void AddOutput(CLI::App& app, const char* name, const char* help, AnalyzeOptions& o) {
  // The callback runs only for an option that was given, so a key present in o.outputs means the
  // output was asked for. It holds o by reference and the name as a pointer: both must live until
  // the parse is over.
  app.add_option_function<std::string>(
         name, [&o, name](const std::string& path) { o.outputs[name] = path; }, help)
      ->type_name("FILE")
      ->group(kOutputs);
}

// `--name=` with nothing after the '=': the parser would take the next
// argument as the value instead.
std::string EmptyInlineValue(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") break;
    // Only an '=' that is both first and last counts: "--table=" is caught and returned as
    // "--table", while "--table=a=" has the value "a=". The length test leaves out a bare "--=".
    if (a.size() > 3 && a.rfind("--", 0) == 0 && a.back() == '=' &&
        a.find('=') == a.size() - 1)
      return a.substr(0, a.size() - 1);
  }
  return "";
}

// Follows the link Linux keeps to the running executable. An empty string means it could not be
// read; the error_code form keeps that from throwing.
std::string ExecutableDir() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : exe.parent_path().string();
}

// The sample image: installed beside the executable's prefix, else in the
// source tree the executable was built from.
std::string BundledSample() {
  const std::string dir = ExecutableDir();
  if (!dir.empty()) {
    const std::string installed =
        (fs::path(dir) / TOPOSWEEP_SAMPLE_FROM_BINDIR).lexically_normal().string();
    // Only the installed path is tested for being readable. The source path is returned untested,
    // so if it is missing too, that shows when the image is read.
    if (access(installed.c_str(), R_OK) == 0) return installed;
  }
  return TOPOSWEEP_SAMPLE_SOURCE;
}

// Checks the options and also fills in the sample image when none was given. image_given tells a
// missing image from an empty one: `toposweep` gets the sample, `toposweep ""` an error. The
// sample is set before CheckOutputs, so outputs are compared with the image really used.
int CheckAnalyze(AnalyzeOptions& o) {
  if (o.image_given && o.image.empty()) return UsageError("analyze", "the image name is empty");
  if (!o.image_given) o.image = BundledSample();
  std::vector<std::pair<std::string, std::string>> outputs;
  // Walks the table rather than the map, so the list follows the order of kOutputOptions.
  for (const auto& out : kOutputOptions) {
    auto it = o.outputs.find(out.name);
    if (it == o.outputs.end()) continue;
    // Reached by `--table ""`; the form `--table=` has already been refused by EmptyInlineValue.
    if (it->second.empty())
      return UsageError("analyze", std::string("option ") + out.name + " needs a file name");
    outputs.emplace_back(it->first, it->second);
  }
  const std::string clash = CheckOutputs(o.image, outputs);
  if (!clash.empty()) return UsageError("analyze", clash);
  const auto overlay = o.outputs.find("--overlay");
  if (overlay != o.outputs.end() && FormatOfName(overlay->second) == ImageFormat::kUnknown)
    return UsageError("analyze", "--overlay writes .png, .jpg, .jpeg or .ppm files, not " +
                                     overlay->second);
  const std::string table = CheckTableOptions(o.analysis);
  if (!table.empty()) return UsageError("analyze", table);
  WarnUnreachable(o.analysis);
  return 0;
}

int CheckGray(const GrayOptions& o, bool image_given) {
  if (!image_given) return UsageError("gray", "gray needs an image");
  if (o.image.empty()) return UsageError("gray", "the image name is empty");
  if (o.out.empty()) return UsageError("gray", "gray needs -o OUT.pgm");
  const std::string clash = CheckOutputs(o.image, {{"-o", o.out}});
  if (!clash.empty()) return UsageError("gray", clash);
  // PGM only: a name asking for another format (g.png) would get a PGM under it.
  const std::string ext = fs::path(o.out).extension().string();
  // A name without an extension passes, and case does not matter: "plane", "g.PGM" and "g.pnm" are
  // accepted, "g.png" is not.
  if (!ext.empty() && strcasecmp(ext.c_str(), ".pgm") != 0 && strcasecmp(ext.c_str(), ".pnm") != 0)
    return UsageError("gray", "gray writes PGM files (.pgm), not " + o.out);
  return 0;
}

// Expects the inputs given after "--" to be in o.inputs already; otherwise `batch --out d --
// a.png` would fail as having none.
int CheckBatch(const BatchOptions& o) {
  if (o.inputs.empty()) return UsageError("batch", "no inputs given");
  if (o.out.empty()) return UsageError("batch", "--out DIR is needed");
  for (const std::string& input : o.inputs)
    if (input.empty()) return UsageError("batch", "an input name is empty");
  const std::string clash = CheckBatchOut(o.out, o.inputs);
  if (!clash.empty()) return UsageError("batch", clash);
  const std::string table = CheckTableOptions(o.analysis);
  if (!table.empty()) return UsageError("batch", table);
  WarnUnreachable(o.analysis);
  return 0;
}

// The help of the program and of every command, the exit statuses once at
// the end: the text the manual page is made from.
std::string AllHelp(const CLI::App& app) {
  // Works because every footer ends with kExitStatusText: the cut keeps the other footer text
  // before it. If the text is not found, find gives npos and the help stays whole.
  auto without_footer = [](const std::string& help) {
    return help.substr(0, help.find(kExitStatusText));
  };
  std::string out = without_footer(app.help());
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    // A heading, then the command's help without its description line.
    std::string help = without_footer(sub->help());
    // Without a newline, npos + 1 wraps to 0 and nothing is erased.
    help.erase(0, help.find('\n') + 1);
    const std::string usage = "Usage: " + sub->get_name();
    // A subcommand's own help names only itself, so "Usage: gray" becomes "Usage: toposweep gray".
    if (help.rfind(usage, 0) == 0) help.replace(0, usage.size(), "Usage: toposweep " + sub->get_name());
    std::string name = sub->get_name();
    for (const std::string& alias : sub->get_aliases()) name += " (alias " + alias + ")";
    out += "\nCommand " + name + ":\n  " + sub->get_description() + ".\n  " + help;
  }
  return out + "\n" + kExitStatusText;
}

// `toposweep IMAGE` and `toposweep` alone mean analyze; a word close to a
// command that is no file is a slip. Returns 0 or a usage error.
int NameTheCommand(std::vector<std::string>& args) {
  if (!args.empty()) {
    const std::string& first = args[0];
    if (first == "-h" || first == "--help" || first == "--help-all" || first == "--version" ||
        std::find(std::begin(kCommands), std::end(kCommands), first) != std::end(kCommands))
      return 0;
    std::error_code ec;
    // Only a bare word can be a mistyped command: one with a dot or slash looks like a path, and
    // an existing file is taken as the image. "grey" is refused with the hint "gray" unless such a
    // file exists; "photo.png" goes on to analyze.
    if (!first.empty() && first[0] != '-' && first.find_first_of("./") == std::string::npos &&
        !fs::exists(first, ec)) {
      const std::string near =
          Nearest(first, std::vector<std::string>(std::begin(kCommands), std::end(kCommands)));
      if (!near.empty())
        return UsageError("", "no command or image " + first + "; did you mean " + near + "?");
    }
  }
  // Every return of 0 leaves args with at least one element, which ParseCommandLine relies on when
  // it reads args[0] and searches from the second.
  args.insert(args.begin(), "analyze");
  return 0;
}

// What analyze says of an image too many: batch takes many.
constexpr char kMoreThanOneImage[] = "more than one image given: ";
constexpr char kBatchHint[] = "; to analyse several, run 'toposweep batch IMAGES... --out DIR'";

// A usage error when an output option of `sub` was given more than once: each
// output is one file, and taking only the last would silently drop the others.
int RepeatedOutput(const CLI::App& sub, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const CLI::Option* opt = sub.get_option_no_throw(name);
    // The TakeLast policy picks the value but does not lower the count, so `--out a --out b` still
    // counts 2 here.
    if (opt && opt->count() > 1)
      return UsageError(sub.get_name(), "option " + name + " given " +
                                            std::to_string(opt->count()) +
                                            " times; each output is written once");
  }
  return 0;
}

// The one image of analyze or gray given after "--".
int TakeImageAfterDashes(const std::string& command, const std::vector<std::string>& after,
                         std::string* image, bool* image_given) {
  if (after.empty()) return 0;
  // An image before the dashes and one after them make two: `analyze a.png -- b.png` is refused,
  // naming b.png.
  if (*image_given || after.size() > 1)
    return UsageError(command, kMoreThanOneImage + after.back() +
                                   (command == "analyze" ? kBatchHint : ""));
  *image = after[0];
  *image_given = true;
  return 0;
}

// The options write into o during the parse, so o has to outlive app. The parameters are
// initialised here, ahead of the parse, so that it overwrites them and not the other way round.
CLI::App* DeclareAnalyze(CLI::App& app, AnalyzeOptions& o) {
  CLI::App* analyze = app.add_subcommand("analyze", "Analyses one image (the default command)");
  analyze->alias("analyse");
  ts_params_init(&o.analysis.params);
  analyze->add_option("image", o.image, "the image (default: the bundled sample)")
      ->type_name("FILE");
  AddAnalysisOptions(*analyze, o.analysis);
  for (const auto& out : kOutputOptions) AddOutput(*analyze, out.name, out.help, o);
  analyze->footer(std::string(kLevelsHelp) + "\n" + kExitStatusText);
  return analyze;
}

CLI::App* DeclareGray(CLI::App& app, GrayOptions& o) {
  CLI::App* gray = app.add_subcommand("gray", "Writes the gray plane that is analysed as PGM");
  gray->add_option("image", o.image, "the image")->type_name("FILE");
  gray->add_option("-o,--output", o.out, "the PGM file to write")->type_name("OUT.pgm");
  ts_params_init(&o.params);
  AddRulesOption(*gray, o.params);
  AddLevelOptions(*gray, o.params);
  AddImageOptions(*gray, o.params);
  gray->footer(std::string(kLevelsHelp) + "\n" + kExitStatusText);
  return gray;
}

// jobs is a separate signed variable because BatchOptions holds it unsigned; ParseCommandLine
// copies it over after the parse.
CLI::App* DeclareBatch(CLI::App& app, BatchOptions& o, int32_t& jobs) {
  CLI::App* batch = app.add_subcommand("batch", "Analyses many images in parallel");
  ts_params_init(&o.analysis.params);
  batch->add_option("inputs", o.inputs, "image files, folders or quoted globs")
      ->type_name("INPUT");
  batch->add_option("--out", o.out, "the output folder")->type_name("DIR");
  AddIntOption(*batch, "--jobs", jobs, "images analysed at once", 1, 4096)
      ->default_str("one per core");
  AddAnalysisOptions(*batch, o.analysis);
  batch->footer(std::string(kBatchFooter) + "\n" + kLevelsHelp + "\n" + kExitStatusText);
  return batch;
}

}  // namespace

// Returns -1 when c is ready to be run, and otherwise the exit status to end with. The early
// returns on a nonzero rc rely on kExitUsageError not being 0.
int ParseCommandLine(const std::vector<std::string>& given, Command* c) {
  std::vector<std::string> args = given;
  if (int rc = NameTheCommand(args)) return rc;
  JoinLevelsRange(args);
  // After "--" every argument is an image or input, even one that begins with '-'.
  std::vector<std::string> after_dashes;
  // `toposweep -- -x.png` is by now "analyze", "--", "-x.png": args keeps "analyze" and
  // after_dashes gets "-x.png", which the parser would have read as an option.
  const auto dashes = std::find(args.begin() + 1, args.end(), "--");
  if (dashes != args.end()) {
    after_dashes.assign(dashes + 1, args.end());
    args.erase(dashes, args.end());
  }
  const std::string command = args[0] == "analyse" ? "analyze" : args[0];
  const std::string empty = EmptyInlineValue(args);
  if (!empty.empty()) return UsageError(command, "option " + empty + " needs a value");

  CLI::App app(kDescription, "toposweep");
  // Has to come before the Declare calls: subcommands and options copy these defaults when they
  // are created.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.require_subcommand(1);
  bool help_all = false;  // answered before the parse
  app.add_flag("--help-all", help_all, "Print the help of every command and exit");
  const std::string version = std::string("toposweep ") + ts_version();
  app.set_version_flag("--version", version, "Print the version and exit");
  app.footer(kExitStatusText);
  app.get_formatter()->column_width(30);
  int32_t jobs = 0;
  CLI::App* analyze = DeclareAnalyze(app, c->analyze);
  CLI::App* gray = DeclareGray(app, c->gray);
  CLI::App* batch = DeclareBatch(app, c->batch, jobs);
  for (CLI::App* sub : {analyze, gray, batch}) {
    sub->allow_extras();  // left over: reported by Leftovers, with a suggestion
    sub->set_version_flag("--version", version)->group("");  // accepted, not listed
    if (sub->get_footer().empty()) sub->footer(kExitStatusText);
  }
  // Parsing this would fail, because require_subcommand(1) demands a command and none was given.
  if (command == "--help-all") {
    std::fputs(AllHelp(app).c_str(), stdout);
    return kExitDone;
  }

  // CLI11 takes arguments from the back of the vector, so this overload expects them in reverse:
  // "gray", "a.png" is passed as "a.png", "gray".
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // Success, thrown for help and version, and ArgumentMismatch both derive from ParseError, so
  // their handlers must stand before the general one.
  try {
    app.parse(reversed);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ArgumentMismatch& e) {
    // CLI11 names the option before a colon: "--min-area: 1 required N missing".
    const std::string what = e.what();
    return UsageError(command, "option " + what.substr(0, what.find(':')) + " needs a value");
  } catch (const CLI::ParseError& e) {
    return UsageError(command, e.what());
  }

  if (analyze->parsed()) {
    c->kind = Command::Kind::kAnalyze;
    // Counts only an image before "--"; TakeImageAfterDashes may still set it, so CheckAnalyze has
    // to come after that.
    c->analyze.image_given = analyze->get_option("image")->count() > 0;
    if (int rc = Leftovers(app, *analyze, kMoreThanOneImage, kBatchHint)) return rc;
    std::vector<std::string> outputs;
    for (const auto& out : kOutputOptions) outputs.push_back(out.name);
    if (int rc = RepeatedOutput(*analyze, outputs)) return rc;
    if (int rc = TakeImageAfterDashes(command, after_dashes, &c->analyze.image,
                                      &c->analyze.image_given))
      return rc;
    return CheckAnalyze(c->analyze) ? kExitUsageError : -1;
  }
  if (gray->parsed()) {
    c->kind = Command::Kind::kGray;
    bool image_given = gray->get_option("image")->count() > 0;
    if (int rc = Leftovers(app, *gray, kMoreThanOneImage)) return rc;
    // -o and --output are one option, so `-o a.pgm --output b.pgm` counts as given twice.
    if (int rc = RepeatedOutput(*gray, {"--output"})) return rc;
    if (int rc = TakeImageAfterDashes(command, after_dashes, &c->gray.image, &image_given))
      return rc;
    return CheckGray(c->gray, image_given) ? kExitUsageError : -1;
  }
  // Exactly one subcommand is required, so after analyze and gray only batch is left.
  c->kind = Command::Kind::kBatch;
  // Still 0 when --jobs was not given, a value below the range declared for the option.
  c->batch.jobs = static_cast<unsigned>(jobs);
  if (int rc = Leftovers(app, *batch, "unexpected argument ")) return rc;
  if (int rc = RepeatedOutput(*batch, {"--out"})) return rc;
  c->batch.inputs.insert(c->batch.inputs.end(), after_dashes.begin(), after_dashes.end());
  return CheckBatch(c->batch) ? kExitUsageError : -1;
}

}  // namespace cli

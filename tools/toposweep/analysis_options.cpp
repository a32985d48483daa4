/*
 * Declares the command line's analysis options with CLI11 and checks their text, so that a run
 * starts from filled ts_params and table options. The option callbacks write straight into the
 * caller's structs, which must therefore be initialised before the options are added and outlive
 * the parse. JoinLevelsRange has to rewrite the arguments before parsing; CheckTableOptions and
 * WarnUnreachable look at the finished values afterwards. Once an image is loaded, LevelsMessage
 * and PagesMessage put into words what was done with it. Bad text ends in a CLI::ValidationError,
 * while values that are merely pointless get a warning.
 */
#include "analysis_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "outputs.h"

namespace cli {
namespace {

constexpr char kFilters[] = "Filters (0 or less switches a filter off)";
constexpr char kAnalysis[] = "Analysis";
constexpr char kMeasuring[] = "Measuring";
constexpr char kLevels[] = "Levels and bands";
constexpr char kImage[] = "Image within the file";

// Read in both directions: --band looks up the name, BandName and LevelsMessage the value. The
// texts of the --band option list the names again, so a new band has to be added there too.
const struct {
  const char* name;
  ts_band band;
} kBands[] = {{"gray", TS_BAND_GRAY}, {"red", TS_BAND_RED}, {"green", TS_BAND_GREEN},
              {"blue", TS_BAND_BLUE}};

// These spellings are also what ParseLevels accepts, so changing one changes the command line.
// High-byte is the default branch, and a value outside the enumeration would be called that as
// well.
const char* ModeName(int32_t mode) {
  switch (mode) {
    case TS_LEVELS_STRETCH:
      return "stretch";
    case TS_LEVELS_RANGE:
      return "range";
    case TS_LEVELS_AUTO:
      return "auto";
    default:
      return "high-byte";
  }
}

// A finite number, the whole text.
bool ParseNumber(const std::string& text, double* out) {
  // For empty text strtod converts nothing and leaves end at the terminator, so without this line
  // it would pass as 0.
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  // errno catches overflow such as 1e999, the terminator check a tail as in 0.5x, and isfinite the
  // words nan and inf, which strtod reads as numbers. Up to here *out is untouched, so a refused
  // text leaves the caller's value alone.
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// stretch, high-byte, auto, or "range LO HI" (see JoinLevelsRange).
void ParseLevels(const std::string& text, ts_params& p) {
  for (int32_t mode : {TS_LEVELS_STRETCH, TS_LEVELS_HIGH_BYTE, TS_LEVELS_AUTO}) {
    if (text == ModeName(mode)) {
      p.levels = mode;
      return;
    }
  }
  if (text.rfind("range", 0) == 0) {
    // For "range 10 240" the words are 10, 240 and an empty third. A missing word stays empty and
    // fails in ParseNumber; a third one is refused through more.
    std::istringstream words(text.substr(5));
    std::string lo, hi, more;
    words >> lo >> hi >> more;
    double low = 0, high = 0;
    // LO must be strictly below HI, because the mapping divides by HI - LO. The message quotes
    // what follows "range "; the min keeps substr within bounds for a bare "range" of 5
    // characters, where position 6 would throw.
    if (!ParseNumber(lo, &low) || !ParseNumber(hi, &high) || !more.empty() || !(low < high))
      throw CLI::ValidationError("option --levels range needs two numbers LO < HI, not '" +
                                 text.substr(std::min<size_t>(text.size(), 6)) + "'");
    p.levels = TS_LEVELS_RANGE, p.levels_low = low, p.levels_high = high;
    return;
  }
  throw CLI::ValidationError("option --levels needs stretch, high-byte, auto or range LO HI, not '" +
                             text + "'");
}

// The highest values an analysis can meet: a lone pixel's outline (4 edges,
// 4 corners, area 1) has the highest roundness of any outline on the pixel
// grid; a lifetime spans at most the levels 1 to 256; the trace has levels 0 to 6.
constexpr int32_t kHighestRoundness = 157;
constexpr int32_t kLongestLifetime = 255;
constexpr int32_t kHighestTraceLevel = 6;

}  // namespace

const char* LevelsModeName(int32_t mode) {
  return ModeName(mode);
}

const char* BandName(int32_t band) {
  for (const auto& b : kBands)
    if (b.band == band) return b.name;
  return "gray";
}

// By these formulas range 10 240 sends 56 to (56 - 10) * 255 / 230 = 51, and high-byte rounds: a
// 16-bit 400 gives 1.56, so 2, where cutting off the low byte would give 1.
const char kLevelsHelp[] =
    "Levels: samples deeper than 8 bits (16-bit PNG and TIFF, PGM of maxval > 255, float\n"
    "TIFF, FITS) are mapped onto the 256 levels per colour sample, before the gray\n"
    "conversion; alpha is reduced by its depth. Floats and FITS values other than bytes and\n"
    "unsigned 16-bit ones have no high-byte mapping.\n"
    "  stretch      the image's least to greatest sample (of the band's channels) onto 0..255\n"
    "  high-byte    round(v * 255 / 65535, a PGM's / maxval): each sample's high byte, rounded\n"
    "  range LO HI  round((v - LO) * 255 / (HI - LO)), clamped to 0..255\n"
    "  auto         stretch for deeper samples; 8-bit images as they are (the default)\n"
    "8-bit images are made gray first; stretch and range then map their levels. The\n"
    "mapping used is said on standard error. --band red, green or blue sweeps that channel\n"
    "alone (drawn over black; a gray image's gray sample) instead of the gray value.\n";

// Takes the value as text so that a bad one gets this message with its range. The callback keeps a
// reference to field but copies of the rest, since those are gone when the parse runs. The default
// shown in the help is read from field now, so the defaults must be in place before the option is
// added.
CLI::Option* AddIntOption(CLI::App& app, const std::string& name, int32_t& field,
                          const std::string& help, long long lo, long long hi) {
  const std::string range = lo == INT32_MIN && hi == INT32_MAX
                                ? "a 32-bit integer"
                                : "a number from " + std::to_string(lo) + " to " + std::to_string(hi);
  return app
      .add_option_function<std::string>(
          name,
          [&field, name, lo, hi, range](const std::string& text) {
            long long v = 0;
            if (!ParseInteger(text, lo, hi, &v))
              throw CLI::ValidationError("option " + name + " needs " + range + ", not '" + text +
                                         "'");
            field = static_cast<int32_t>(v);
          },
          help)
      ->type_name("N")
      ->default_str(std::to_string(field));
}

bool ParseBytes(const std::string& text, uint64_t* out) {
  // strtoull skips blanks and takes a sign, turning -1 into the largest 64-bit value; asking for a
  // leading digit shuts that out.
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  int shift = 0;
  if (*end == 'K' || *end == 'M' || *end == 'G') shift = *end == 'K' ? 10 : *end == 'M' ? 20 : 30;
  if (shift) ++end;
  // The shift must not push bits out: with G, v may be at most 2^34 - 1, so 17179869184G is
  // refused. 512M becomes 512 << 20 = 536870912. One capital suffix is skipped above, so 2GB fails
  // at the B.
  if (errno != 0 || *end != '\0' || v > (UINT64_MAX >> shift)) return false;
  *out = static_cast<uint64_t>(v) << shift;
  return true;
}

void AddRulesOption(CLI::App& app, ts_params& p) {
  // Set when the option is added, not in the callback, so they hold when --rules is not given and
  // replace whatever p held.
  p.rules = TS_RULES_LINEAGE;
  p.outline_at = kLineageOutlineAt;
  app.add_option_function<std::string>(
         "--rules",
         [&p](const std::string& text) {
           if (text == "lineage") {
             p.rules = TS_RULES_LINEAGE;
           } else if (text == "host") {
             // Host rules bring two more settings along. CLI11 runs callbacks in the order the
             // options were added, not as typed, so --levels and --outline-at, added later, still
             // win: --levels auto --rules host ends with auto levels.
             p.rules = TS_RULES_HOST;
             p.levels = TS_LEVELS_HIGH_BYTE;
             p.outline_at = TS_OUTLINE_START;
           } else {
             throw CLI::ValidationError("option --rules needs lineage or host, not '" + text + "'");
           }
         },
         "lineage: every lineage is one object, measured where --outline-at says whatever the "
         "filters, which only remove objects; gray images as stored, colour by the luma "
         "weights. host: the objects, gray tables and result files of the library's "
         "AnalysisWrapper, byte for byte (levels high-byte, outline at start)")
      ->type_name("RULES")
      ->default_str("lineage")
      ->group(kMeasuring);
}

void AddAnalysisOptions(CLI::App& app, AnalysisOptions& o) {
  ts_params& p = o.params;
  AddRulesOption(app, p);
  // The lambda is needed during this call alone, but the callback it attaches stays and refers to
  // o. filters_given records that a filter was named at all, even with its default value or 0.
  auto filter = [&](const char* name, int32_t& field, const char* help) {
    AddIntOption(app, name, field, help)
        ->group(kFilters)
        ->each([&o](const std::string&) { o.filters_given = true; });
  };
  filter("--min-area", p.min_area, "least |area| in pixels");
  filter("--min-lifetime", p.min_lifetime,
         "least lifetime in gray levels (dark: last - birth level, light: peak - last)");
  // The 157 worked out: length 4 and 4 corners give P = 4 - 4 * 0.2929 = 2.8284, P^2 = 8, and 100
  // * 4 pi / 8 = 157.08.
  filter("--roundness", p.roundness_limit,
         "least roundness percentage, 100 |4 pi area| / P^2 with the perimeter estimate P = "
         "length - 0.2929 corners of the record (a lone pixel: 157)");
  filter("--min-volume", p.min_volume, "least |area| summed over the levels lived");

  app.add_option_function<std::string>(
         "--outline-at",
         [&p](const std::string& text) {
           const auto at = std::find(std::begin(kOutlineAtNames), std::end(kOutlineAtNames), text);
           if (at == std::end(kOutlineAtNames))
             throw CLI::ValidationError(
                 "option --outline-at needs start, half, end or stable, not '" + text + "'");
           // The position in kOutlineAtNames is the stored value, so that array has to keep the
           // order of the TS_OUTLINE constants.
           p.outline_at = static_cast<int32_t>(at - std::begin(kOutlineAtNames));
         },
         "where along its lineage each object is measured: start (where it appears; host "
         "rules: where its significant run begins), half (half way between where it appears "
         "and ends), end (its largest) or stable (where its area changes least over "
         "--stability-delta levels either side)")
      ->type_name("WHERE")
      ->default_str(std::string(OutlineAtName(kLineageOutlineAt)) + " (host rules: start)")
      ->group(kMeasuring);
  AddIntOption(app, "--stability-delta", p.stability_delta,
               "of --outline-at stable: levels either side over which the area change is "
               "measured",
               1, 127)
      ->group(kMeasuring);
  app.add_flag_function(
         "--outermost", [&p](int64_t) { p.outermost = 1; },
         "keep only the objects that lie inside no other object of their kind")
      ->group(kMeasuring);
  // A value outside 0 to 2 is not refused here but draws a warning in WarnUnreachable, so old
  // scripts keep running.
  AddIntOption(app, "--channel", p.channel,
               "changes nothing, as every image is made gray first (kept for old scripts; "
               "--band sweeps one colour)")
      ->group(kAnalysis);
  AddIntOption(app, "--verbosity", p.verbosity,
               "engine trace level for developers, 0 to 6, on standard output; from 2 on, "
               "analyze waits for a key at the trace's pauses (</dev/null: none)")
      ->group(kAnalysis);
  AddIntOption(app, "--threads", p.threads,
               "threads per image, 0 for one per core (the results are the same on any number)",
               0, 4096)
      ->group(kAnalysis);
  app.add_option_function<std::string>(
         "--engine",
         [&p](const std::string& text) {
           if (text == "serial") {
             p.engine = TS_ENGINE_SERIAL;
           } else if (text == "tiles") {
             p.engine = TS_ENGINE_TILES;
           } else {
             throw CLI::ValidationError("option --engine needs serial or tiles, not '" + text +
                                        "'");
           }
         },
         "serial: one sweep of the whole image on one thread; tiles: the image swept in tiles "
         "on the threads and put together exactly (the same results)")
      ->type_name("ENGINE")
      ->default_str("serial")
      ->group(kAnalysis);
  AddIntOption(app, "--tile-size", p.tile_size,
               "of --engine tiles: the tiles' side in pixels, 0 for 256 (the results are the "
               "same for any size)",
               0, 1024)
      ->group(kAnalysis);
  app.add_option_function<std::string>(
         "--memory-budget",
         [&p](const std::string& text) {
           if (!ParseBytes(text, &p.memory_budget))
             throw CLI::ValidationError("option --memory-budget needs a number of bytes, not '" +
                                        text + "'");
         },
         "work memory the analysis may take, e.g. 512M or 2G; larger images are refused with "
         "their estimate")
      ->type_name("BYTES")
      ->default_str("available")
      ->group(kAnalysis);
  AddLevelOptions(app, p);
  AddImageOptions(app, p);
  AddTableOptions(app, o);
}

void AddTableOptions(CLI::App& app, AnalysisOptions& o) {
  ts_params& p = o.params;
  TableOptions& t = o.table;
  app.add_option_function<std::string>(
         "--fields",
         [&t](const std::string& text) {
           if (text != "measure" && text != "record")
             throw CLI::ValidationError("option --fields needs measure or record, not '" + text +
                                        "'");
           t.record_fields = text == "record";
         },
         "the columns of --csv and --json: measure (the measurement table) or record (the raw "
         "records of the result files)")
      ->type_name("WHICH")
      ->default_str("measure")
      ->group(kMeasuring);
  app.add_option_function<std::string>(
         "--pixel-size",
         [&p](const std::string& text) {
           double v = 0;
           // With 0 refused here, a pixel_size of 0 can go on meaning that the option was not
           // given, which CheckTableOptions relies on.
           if (!ParseNumber(text, &v) || !(v > 0))
             throw CLI::ValidationError("option --pixel-size needs a number above 0, not '" +
                                        text + "'");
           p.pixel_size = v;
         },
         "the side of one pixel in --unit's unit: lengths are given in that unit, areas in its "
         "square (default: a TIFF's resolution, else 1 px)")
      ->type_name("S")
      ->group(kMeasuring);
  // Size and unit land in different structs and may come in either order, so neither callback can
  // tell whether its partner is there; CheckTableOptions does that after the parse.
  app.add_option("--unit", t.unit, "the unit of --pixel-size, e.g. um")
      ->type_name("NAME")
      ->group(kMeasuring);
  app.add_flag_function(
         "--exclude-border", [&p](int64_t) { p.exclude_border = 1; },
         "drop the objects with a pixel in the image's first or last row or column")
      ->group(kMeasuring);
  app.add_flag("--csv-header-comments", t.header_comments,
               "begin --csv with one comment line: the version, image, options and levels as "
               "JSON")
      ->group(kMeasuring);
}

void AddImageOptions(CLI::App& app, ts_params& p) {
  // 0 and 1 both analyse the first page; the difference is that 0 means no choice was made, which
  // lets PagesMessage speak up.
  AddIntOption(app, "--page", p.page,
               "of a multi-page TIFF or a FITS cube, the page (plane) to analyse, from 1; "
               "0: the first, with a warning when there are more",
               0, INT32_MAX)
      ->group(kImage);
  AddIntOption(app, "--hdu", p.hdu,
               "of a FITS file, the HDU to analyse: 0 the primary, N the Nth extension; "
               "-1: the first that holds an image",
               -1, INT32_MAX)
      ->group(kImage);
  app.add_option_function<std::string>(
         "--slide-level",
         [&p](const std::string& text) {
           long long v = 0;
           if (!ParseInteger(text, 0, INT32_MAX, &v))
             throw CLI::ValidationError("option --slide-level needs a number from 0, not '" +
                                        text + "'");
           // Level 0 is a real choice, the full resolution, so a separate flag has to say that the
           // file is to be read as a slide.
           p.slide = 1;
           p.slide_level = static_cast<int32_t>(v);
         },
         "read the file as a whole slide through OpenSlide (SVS, NDPI, MRXS, tiled TIFF, ...) "
         "and analyse that pyramid level whole, 0 the full resolution")
      ->type_name("N")
      ->group(kImage);
}

ts_status LoadWithReason(const std::string& path, const ts_params& p, ts_image** image,
                         std::string* reason) {
  char why[512];
  const ts_status s = ts_image_load_reason(path.c_str(), &p, image, why, sizeof why);
  *reason = s == TS_OK ? "" : why;
  return s;
}

std::string PagesMessage(const ts_image* image, const ts_params& p) {
  const int32_t pages = ts_image_pages(image);
  if (pages <= 1 || p.page != 0) return "";
  return "the file holds " + std::to_string(pages) +
         " pages; page 1 is analysed (choose one with --page N)";
}

void AddLevelOptions(CLI::App& app, ts_params& p) {
  // Takes effect as the option is added, before any parsing, so --rules host can still put
  // high-byte in its place.
  p.levels = TS_LEVELS_AUTO;
  app.add_option_function<std::string>(
         "--levels", [&p](const std::string& text) { ParseLevels(text, p); },
         "stretch, high-byte, range LO HI, or auto: stretch above 8 bits, 8-bit as is")
      ->type_name("MODE")
      ->default_str("auto")
      ->group(kLevels);
  app.add_option_function<std::string>(
         "--band",
         [&p](const std::string& text) {
           for (const auto& b : kBands) {
             if (text == b.name) {
               p.band = b.band;
               return;
             }
           }
           throw CLI::ValidationError("option --band needs gray, red, green or blue, not '" +
                                      text + "'");
         },
         "gray (as stored, colour by the luma weights; host rules: the gray tables), or red, "
         "green or blue alone")
      ->type_name("BAND")
      ->default_str("gray")
      ->group(kLevels);
}

// The option takes one value, so the words after range are folded into it: --levels range 10 240
// becomes --levels and "range 10 240". This also keeps a negative LO such as -5 from being read as
// an option. Arguments after -- are left alone, and so is a value already quoted as one word.
void JoinLevelsRange(std::vector<std::string>& args) {
  for (size_t i = 0; i + 1 < args.size() && args[i] != "--"; ++i) {
    const bool split = args[i] == "--levels" && args[i + 1] == "range";
    const bool inline_range = args[i] == "--levels=range";
    if (!split && !inline_range) continue;
    const size_t first = split ? i + 2 : i + 1;
    std::string joined = "range";
    size_t end = first;
    // Takes at most two arguments without looking at them. If one is missing, the next option is
    // swallowed instead, and ParseLevels then refuses it with the message about two numbers.
    for (; end < args.size() && end < first + 2; ++end) joined += " " + args[end];
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(first),
               args.begin() + static_cast<std::ptrdiff_t>(end));
    if (split) {
      args[i + 1] = joined;
    } else {
      args[i] = "--levels=" + joined;
    }
  }
}

std::string LevelsMessage(const ts_image* image, const ts_params& p) {
  ts_levels_used used{};
  if (ts_image_levels(image, &used) != TS_OK) return "";
  // High-byte on 8-bit samples changes nothing, v * 255 / 255 = v, so for the gray band there is
  // nothing to report and the text is empty.
  const bool as_is = used.mode == TS_LEVELS_HIGH_BYTE && used.bits == 8;
  if (as_is && p.band == TS_BAND_GRAY) return "";
  std::string band;
  for (const auto& b : kBands) {
    if (b.band == p.band && p.band != TS_BAND_GRAY) band = std::string(", band ") + b.name;
  }
  char line[256];
  if (as_is) {
    std::snprintf(line, sizeof line, "levels: 8-bit samples as they are%s", band.c_str());
  } else if (used.mode == TS_LEVELS_HIGH_BYTE) {
    std::snprintf(line, sizeof line, "levels: high-byte, %d-bit samples v * 255 / %.0f%s",
                  used.bits, used.high, band.c_str());
  } else {
    // An 8-bit image on range 10 240 gives "levels: range, 8-bit levels 10 to 240 onto 0 to 255
    // (clamped)". It says levels, not samples, because 8-bit images are mapped after they are made
    // gray.
    std::snprintf(line, sizeof line, "levels: %s, %d-bit %s %.10g to %.10g onto 0 to 255%s%s",
                  ModeName(used.mode), used.bits, used.bits == 8 ? "levels" : "samples",
                  used.low, used.high, used.mode == TS_LEVELS_RANGE ? " (clamped)" : "",
                  band.c_str());
  }
  return line;
}

bool ReportLevels(const ts_image* image, const ts_params& p) {
  const std::string message = LevelsMessage(image, p);
  if (!message.empty()) std::fprintf(stderr, "toposweep: %s\n", message.c_str());
  return !message.empty();
}

std::string CheckTableOptions(const AnalysisOptions& o) {
  if (o.params.pixel_size > 0 && o.table.unit.empty())
    return "option --pixel-size needs --unit, the unit it is given in";
  if (o.params.pixel_size == 0 && !o.table.unit.empty())
    return "option --unit needs --pixel-size, the side of a pixel in that unit";
  return "";
}

// Nothing is refused here: the run goes on and the count of warnings goes back to the caller.
int WarnUnreachable(const AnalysisOptions& o) {
  const struct {
    const char* option;
    int32_t value, highest;
    const char* what;
  } limits[] = {
      {"--roundness", o.params.roundness_limit, kHighestRoundness,
       "the highest roundness an outline on the pixel grid reaches; no object is selected"},
      {"--min-lifetime", o.params.min_lifetime, kLongestLifetime,
       "the longest lifetime over 256 gray levels; no object is selected"},
      {"--verbosity", o.params.verbosity, kHighestTraceLevel,
       "the most detailed trace level; it traces as level 6"},
  };
  int warnings = 0;
  for (const auto& l : limits) {
    // The limits themselves can be reached, so --min-lifetime 255 passes quietly and 256 warns.
    if (l.value <= l.highest) continue;
    std::fprintf(stderr, "toposweep: warning: %s %d is above %d, %s\n", l.option, l.value,
                 l.highest, l.what);
    ++warnings;
  }
  // Every image is made gray before its channel is read, so any channel
  // gives the same result; one outside the three colours is most likely a slip.
  if (o.params.channel < 0 || o.params.channel > 2) {
    std::fprintf(stderr,
                 "toposweep: warning: --channel %d is outside 0 to 2; it changes nothing, as "
                 "every channel does (the image is made gray first; --band picks a colour)\n",
                 o.params.channel);
    ++warnings;
  }
  if (o.params.verbosity < 0) {
    std::fprintf(stderr, "toposweep: warning: --verbosity %d is below 0; it traces nothing\n",
                 o.params.verbosity);
    ++warnings;
  }
  return warnings;
}

}  // namespace cli

// The analysis options shared by `analyze` and `batch`: declared once, here.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

#include "tables.h"
#include "toposweep/toposweep.h"

namespace cli {

// What the analysis options fill in. A new analysis option gets its field
// here (or in ts_params) and its declaration in AddAnalysisOptions.
struct AnalysisOptions {
  ts_params params{};          // defaults from ts_params_init
  bool filters_given = false;  // any of the four filters appeared
  TableOptions table{};        // --fields, --unit, --csv-header-comments
};

// Declares --rules (AddRulesOption), the filters, --outline-at, --stability-delta,
// --outermost, --channel, --verbosity, --threads and --memory-budget
// on `app`, writing into `o`, whose params must already hold their defaults
// (shown in --help), and the options of AddLevelOptions. Bad values raise
// CLI::ValidationError during the parse.
void AddAnalysisOptions(CLI::App& app, AnalysisOptions& o);

// The place the lineage rules measure an object at unless --outline-at says otherwise.
inline constexpr int32_t kLineageOutlineAt = TS_OUTLINE_STABLE;

// Declares --rules host|lineage on `app`, writing into `p`, and makes lineage the rules: every
// lineage one object measured at kLineageOutlineAt, gray as stored. `--rules host` puts back
// the host call's defaults (high-byte levels, outline at start); options that follow in the
// declaration order (--outline-at, --levels) override them, so it must be declared first.
void AddRulesOption(CLI::App& app, ts_params& p);

// The --levels word of a ts_levels ("high-byte" for an unknown one) and the
// --band word of a ts_band ("gray" for an unknown one).
const char* LevelsModeName(int32_t mode);
const char* BandName(int32_t band);

// Declares --fields, --pixel-size, --unit, --exclude-border and
// --csv-header-comments on `app`, writing into `o`.
void AddTableOptions(CLI::App& app, AnalysisOptions& o);

// Declares --levels MODE (stretch, high-byte, auto, or range LO HI) and --band
// (gray, red, green, blue) on `app`, writing into `p`, and makes auto the
// mapping unless --levels says otherwise: 8-bit images as they are, deeper ones
// stretched.
void AddLevelOptions(CLI::App& app, ts_params& p);

// Declares --page, --hdu and --slide-level, which choose the image within a file, on `app`,
// writing into `p`. Bad values raise CLI::ValidationError during the parse.
void AddImageOptions(CLI::App& app, ts_params& p);

// Loads the image at `path` by `p`'s intake options; on failure `reason` receives the
// library's words on why (empty when the status says it all). Returns the status.
ts_status LoadWithReason(const std::string& path, const ts_params& p, ts_image** image,
                         std::string* reason);

// "the file holds 3 pages; page 1 is analysed (choose one with --page N)" when the image's
// file holds more than one and none was chosen; empty otherwise.
std::string PagesMessage(const ts_image* image, const ts_params& p);

// The rules of --levels and --band, for the commands' help.
extern const char kLevelsHelp[];

// Joins `--levels range LO HI` into one argument, `--levels "range LO HI"`, so
// that the parser takes the three words as one value and never an image name
// after `--levels stretch`.
void JoinLevelsRange(std::vector<std::string>& args);

// Says on standard error how the image's samples became levels, when they had
// more than 8 bits, a mapping other than as-they-are was applied, or a band
// other than gray was swept. Returns whether it said anything.
bool ReportLevels(const ts_image* image, const ts_params& p);
// The same words without the program's name ("levels: stretch, 16-bit samples
// 850 to 3980 onto 0 to 255"); empty when there is nothing to say.
std::string LevelsMessage(const ts_image* image, const ts_params& p);

// The usage error of the table options (--pixel-size without --unit, or
// --unit without --pixel-size); empty when there is none.
std::string CheckTableOptions(const AnalysisOptions& o);

// Writes a warning to standard error for each value no analysis can meet
// (e.g. --roundness above the highest roundness a pixel outline reaches).
// Returns the number of warnings.
int WarnUnreachable(const AnalysisOptions& o);

// Declares an option taking a whole number in [lo, hi] into `field`, with its
// current value as the default shown in --help.
CLI::Option* AddIntOption(CLI::App& app, const std::string& name, int32_t& field,
                          const std::string& help, long long lo = INT32_MIN,
                          long long hi = INT32_MAX);

// Parses a byte count: decimal digits with an optional K, M or G (powers of
// 1024). False for anything else, or a count beyond 64 bits.
bool ParseBytes(const std::string& text, uint64_t* out);

}  // namespace cli

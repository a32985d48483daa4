#include "analysis_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "outputs.h"

namespace cli {
namespace {

constexpr char kFilters[] = "Filters (0 or less switches a filter off)";
constexpr char kAnalysis[] = "Analysis";
constexpr char kMeasuring[] = "Measuring";
// The --outline-at words, in ts_outline_at order.
constexpr const char* kOutlineAt[] = {"start", "half", "end"};

// The highest values an analysis can meet: a lone pixel's outline (4 edges,
// 4 corners, area 1) has the highest roundness of any outline on the pixel
// grid; a lifetime spans at most the levels 1 to 256; the trace has levels 0 to 6.
constexpr int32_t kHighestRoundness = 157;
constexpr int32_t kLongestLifetime = 255;
constexpr int32_t kHighestTraceLevel = 6;

}  // namespace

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
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  int shift = 0;
  if (*end == 'K' || *end == 'M' || *end == 'G') shift = *end == 'K' ? 10 : *end == 'M' ? 20 : 30;
  if (shift) ++end;
  if (errno != 0 || *end != '\0' || v > (UINT64_MAX >> shift)) return false;
  *out = static_cast<uint64_t>(v) << shift;
  return true;
}

void AddAnalysisOptions(CLI::App& app, AnalysisOptions& o) {
  ts_params& p = o.params;
  auto filter = [&](const char* name, int32_t& field, const char* help) {
    AddIntOption(app, name, field, help)
        ->group(kFilters)
        ->each([&o](const std::string&) { o.filters_given = true; });
  };
  filter("--min-area", p.min_area, "least |area| in pixels");
  filter("--min-lifetime", p.min_lifetime,
         "least lifetime in gray levels (dark: last - birth level, light: peak - last)");
  filter("--roundness", p.roundness_limit, "least roundness percentage (a lone pixel: 157)");
  filter("--min-volume", p.min_volume, "least |area| summed over the levels lived");

  app.add_option_function<std::string>(
         "--outline-at",
         [&p](const std::string& text) {
           const auto at = std::find(std::begin(kOutlineAt), std::end(kOutlineAt), text);
           if (at == std::end(kOutlineAt))
             throw CLI::ValidationError("option --outline-at needs start, half or end, not '" +
                                        text + "'");
           p.outline_at = static_cast<int32_t>(at - std::begin(kOutlineAt));
         },
         "which node of each object's lineage is measured: start (where its significant run "
         "begins), half (half way between where it appears and ends) or end (its largest)")
      ->type_name("WHERE")
      ->default_str(kOutlineAt[p.outline_at])
      ->group(kMeasuring);
  app.add_flag_function(
         "--outermost", [&p](int64_t) { p.outermost = 1; },
         "keep only the objects that lie inside no other object of their kind")
      ->group(kMeasuring);
  AddIntOption(app, "--channel", p.channel,
               "colour channel (the image is made gray first, so any works)")
      ->group(kAnalysis);
  AddIntOption(app, "--verbosity", p.verbosity, "engine trace level, 0 to 6, on standard output")
      ->group(kAnalysis);
  AddIntOption(app, "--threads", p.threads,
               "threads per image, 0 for one per core (the results are the same on any number)",
               0, 4096)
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
}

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
    if (l.value <= l.highest) continue;
    std::fprintf(stderr, "toposweep: warning: %s %d is above %d, %s\n", l.option, l.value,
                 l.highest, l.what);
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

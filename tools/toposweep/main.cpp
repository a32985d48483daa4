// toposweep: the command line over the library's re-entrant API.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "analysis_outputs.h"
#include "batch.h"
#include "outputs.h"
#include "toposweep/toposweep.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kImageError = 3;

const char kUsage[] =
    "usage: toposweep [analyze] IMAGE [options]\n"
    "       toposweep gray IMAGE -o OUT.pgm\n"
    "       toposweep batch INPUTS... --out DIR [--jobs N] [filters]\n"
    "       toposweep              (the bundled sample image: its 24 coins)\n"
    "\n"
    "Finds dark and light objects by sweeping a gray threshold from 1 to 256.\n"
    "\n"
    "filters (0 or less switches a filter off):\n"
    "  --min-area N       least |area| in pixels\n"
    "  --min-lifetime N   least lifetime in gray levels\n"
    "  --roundness N      least roundness percentage\n"
    "  --min-volume N     least |area| summed over the levels lived\n"
    "  --channel N        colour channel (the image is made gray first, so any works)\n"
    "  --verbosity N      engine trace level, 0 to 6\n"
    "  --memory-budget BYTES  work memory the analysis may take (default: the memory\n"
    "                     available); larger images are refused with their estimate\n"
    "outputs (without any, a summary is printed):\n"
    "  --table FILE       object table: 13 lines per object\n"
    "  --contours FILE    contour points: x and y lines per point\n"
    "  --csv FILE         objects with named columns and centroids\n"
    "  --json FILE        objects and their contours as JSON\n"
    "  --betti FILE       b0 and b1 at the end of every level, as CSV\n"
    "  --overlay FILE     PNG of the image with every contour drawn over it\n"
    "  --html FILE        self-contained HTML report: contours over the image, plots, table\n"
    "  -h, --help         this text\n"
    "  --version          the version\n";

int Usage(const std::string& message) {
  std::fprintf(stderr, "toposweep: %s\n\n%s", message.c_str(), kUsage);
  return kUsageError;
}

bool ParseInt(const std::string& text, int32_t* out) {
  long long v = 0;
  if (!cli::ParseInteger(text, INT32_MIN, INT32_MAX, &v)) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

std::string BundledSample() {
  for (const char* path : {TOPOSWEEP_SAMPLE_INSTALLED, TOPOSWEEP_SAMPLE_SOURCE}) {
    if (access(path, R_OK) == 0) return path;
  }
  return TOPOSWEEP_SAMPLE_SOURCE;
}

// A byte count: decimal digits with an optional K, M or G (powers of 1024).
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

// The analysis was refused for its work memory: says how much it needs.
int MemoryBudgetError(const std::string& path, const ts_image* image, uint64_t requested) {
  const double mib = 1024.0 * 1024.0;
  std::fprintf(stderr,
               "toposweep: cannot analyse %s: it needs about %.0f MiB of work memory, more "
               "than the budget of %.0f MiB (see --memory-budget)\n",
               path.c_str(), static_cast<double>(ts_image_work_memory(image)) / mib,
               static_cast<double>(ts_memory_budget(requested)) / mib);
  return kImageError;
}

struct Options {
  std::string image;
  ts_params params{};
  std::map<std::string, std::string> outputs;  // option name -> file
  std::string gray_out;
  bool filters_given = false;
};

const char* const kNumeric[] = {"--min-area", "--min-lifetime", "--roundness", "--min-volume",
                                "--channel", "--verbosity"};
const char* const kFiles[] = {"--table", "--contours", "--csv", "--json",
                              "--betti", "--overlay",  "--html"};

int32_t* NumericField(ts_params& p, const std::string& name) {
  if (name == "--min-area") return &p.min_area;
  if (name == "--min-lifetime") return &p.min_lifetime;
  if (name == "--roundness") return &p.roundness_limit;
  if (name == "--min-volume") return &p.min_volume;
  if (name == "--channel") return &p.channel;
  return &p.verbosity;
}

// Parses options after the subcommand; returns 0 or an exit status.
int ParseOptions(const std::vector<std::string>& args, bool gray, Options* o) {
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    const bool is_option = name.size() > 1 && name[0] == '-';
    if (!is_option) {
      if (!o->image.empty()) return Usage("more than one image given: " + name);
      o->image = name;
      continue;
    }
    const size_t eq = name.find('=');
    const bool inline_value = eq != std::string::npos;
    if (inline_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    bool known_numeric = false, known_file = false;
    for (const char* n : kNumeric) known_numeric |= !gray && name == n;
    for (const char* n : kFiles) known_file |= !gray && name == n;
    const bool gray_output = gray && (name == "-o" || name == "--output");
    const bool budget = !gray && name == "--memory-budget";
    if (!known_numeric && !known_file && !gray_output && !budget)
      return Usage("unknown option " + name);
    if (!inline_value) {
      if (i + 1 >= args.size()) return Usage("option " + name + " needs a value");
      value = args[++i];
    }
    if (budget) {
      if (!ParseBytes(value, &o->params.memory_budget))
        return Usage("option " + name + " needs a number of bytes, not '" + value + "'");
    } else if (known_numeric) {
      o->filters_given |= name != "--channel" && name != "--verbosity";
      if (!ParseInt(value, NumericField(o->params, name)))
        return Usage("option " + name + " needs a 32-bit integer, not '" + value + "'");
    } else if (gray_output) {
      o->gray_out = value;
    } else {
      o->outputs[name] = value;
    }
  }
  return 0;
}

int LoadImage(const std::string& path, ts_image** image) {
  const ts_status s = ts_image_load(path.c_str(), 0, image);
  if (s == TS_OK) return 0;
  std::fprintf(stderr, "toposweep: cannot read image %s: %s\n", path.c_str(), ts_status_text(s));
  return kImageError;
}

int Gray(const Options& o) {
  if (o.image.empty()) return Usage("gray needs an image");
  if (o.gray_out.empty()) return Usage("gray needs -o OUT.pgm");
  ts_image* image = nullptr;
  if (int rc = LoadImage(o.image, &image)) return rc;
  const int rc = cli::WriteGrayOutput(o.gray_out, o.image, image);
  ts_image_free(image);
  return rc;
}

int Analyze(Options o) {
  if (o.image.empty()) {
    // The bundled sample, with filters that pick out its coins unless others are given.
    o.image = BundledSample();
    if (!o.filters_given) {
      o.params.min_area = 1000;
      o.params.min_lifetime = 30;
      o.params.roundness_limit = 70;
      std::printf("sample image, with --min-area 1000 --min-lifetime 30 --roundness 70\n");
    }
  }
  const auto overlay = o.outputs.find("--overlay");
  if (overlay != o.outputs.end() && cli::FormatOfName(overlay->second) == cli::ImageFormat::kUnknown)
    return Usage("--overlay writes .png, .jpg, .jpeg or .ppm files, not " + overlay->second);
  ts_image* image = nullptr;
  if (int rc = LoadImage(o.image, &image)) return rc;
  ts_result* result = nullptr;
  const ts_status s = ts_analyze_image(image, &o.params, &result);
  if (s == TS_ERR_MEMORY_BUDGET) {
    const int rc = MemoryBudgetError(o.image, image, o.params.memory_budget);
    ts_image_free(image);
    return rc;
  }
  if (s != TS_OK) {
    std::fprintf(stderr, "toposweep: analysis of %s failed: %s\n", o.image.c_str(),
                 ts_status_text(s));
    ts_image_free(image);
    return kImageError;
  }
  int rc = 0;
  if (o.outputs.empty()) {
    std::fputs(cli::Summary(result, o.image, 20).c_str(), stdout);
  } else {
    rc = cli::WriteAnalysisOutputs(o.outputs, o.image, o.params, image, result);
  }
  ts_result_free(result);
  ts_image_free(image);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("toposweep %s\n", ts_version());
      return 0;
    }
  }
  if (!args.empty() && args[0] == "batch") return cli::Batch({args.begin() + 1, args.end()});
  bool gray = false;
  if (!args.empty() && (args[0] == "analyze" || args[0] == "gray")) {
    gray = args[0] == "gray";
    args.erase(args.begin());
  }
  Options o;
  ts_params_init(&o.params);
  if (int rc = ParseOptions(args, gray, &o)) return rc;
  return gray ? Gray(o) : Analyze(o);
}

// The command line's one parser: the subcommands analyze, gray and batch.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "analysis_options.h"

namespace cli {

// `toposweep [analyze] [IMAGE] [options]`; no image: the bundled sample.
struct AnalyzeOptions {
  std::string image;
  bool image_given = false;  // an image argument appeared, even an empty one
  AnalysisOptions analysis;
  std::map<std::string, std::string> outputs;  // option name ("--table") -> file
};

// `toposweep gray IMAGE -o OUT.pgm`.
struct GrayOptions {
  std::string image, out;
  ts_params params{};  // the levels and band of the plane
};

// `toposweep batch INPUTS... --out DIR [--jobs N] [analysis options]`.
struct BatchOptions {
  std::vector<std::string> inputs;
  std::string out;
  unsigned jobs = 0;  // 0: one per core
  AnalysisOptions analysis;
};

struct Command {
  enum class Kind { kAnalyze, kGray, kBatch } kind = Kind::kAnalyze;
  AnalyzeOptions analyze;
  GrayOptions gray;
  BatchOptions batch;
};

// Parses the arguments into `command`. Returns -1 when the command is to run;
// otherwise the exit status to end with: 0 after --help or --version, 2 after
// a usage error (already reported on standard error).
int ParseCommandLine(const std::vector<std::string>& args, Command* command);

}  // namespace cli

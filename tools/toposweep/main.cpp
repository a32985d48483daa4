// toposweep: the command line over the library's re-entrant API.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "advice.h"
#include "analysis_outputs.h"
#include "batch.h"
#include "command_line.h"
#include "exit_codes.h"
#include "outputs.h"
#include "safe_output.h"
#include "tables.h"
#include "toposweep/toposweep.h"

namespace {

using namespace cli;

// The analysis was refused for its work memory: says how much it needs, and what else can
// be analysed.
int MemoryBudgetError(const std::string& path, const ts_image* image, const ts_params& params) {
  const uint64_t requested = params.memory_budget;
  const double mib = 1024.0 * 1024.0;
  const uint64_t budget = ts_memory_budget(requested);
  // A budget under 1 MiB in bytes, so that it never reads as 0 MiB.
  char shown[32];
  if (budget < (1u << 20))
    std::snprintf(shown, sizeof shown, "%llu bytes", static_cast<unsigned long long>(budget));
  else
    std::snprintf(shown, sizeof shown, "%.0f MiB", static_cast<double>(budget) / mib);
  std::fprintf(stderr,
               "toposweep: cannot analyse %s: it needs about %.0f MiB of work memory, more "
               "than the budget of %s (see --memory-budget)\n",
               path.c_str(), static_cast<double>(ts_image_work_memory(image)) / mib, shown);
  std::fprintf(stderr,
               "toposweep: this build analyses a whole plane in memory; the tiled engine, which "
               "streams a tiled TIFF, BigTIFF or whole slide by region, is not available%s\n",
               params.slide ? "; a higher --slide-level is smaller" : "");
  return kExitImageError;
}

int LoadImage(const std::string& path, const ts_params& params, ts_image** image) {
  std::string reason;
  const ts_status s = LoadWithReason(path, params, image, &reason);
  if (s == TS_OK) {
    ReportLevels(*image, params);
    const std::string pages = PagesMessage(*image, params);
    if (!pages.empty())
      std::fprintf(stderr, "toposweep: warning: %s: %s\n", path.c_str(), pages.c_str());
    return kExitDone;
  }
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    std::fprintf(stderr, "toposweep: %s is a folder; its images: toposweep batch %s --out DIR\n",
                 path.c_str(), path.c_str());
  std::fprintf(stderr, "toposweep: cannot read image %s: %s%s%s\n", path.c_str(),
               ts_status_text(s), reason.empty() ? "" : ": ", reason.c_str());
  return kExitImageError;
}

// The stage and percentage of an analysis that runs longer than about a
// second, on one line of standard error, when that is a terminal.
class AnalysisProgress {
 public:
  explicit AnalysisProgress(ts_params& params) {
    if (isatty(STDERR_FILENO) != 1) return;
    start_ = std::chrono::steady_clock::now();
    params.progress = [](void* user, int32_t stage, double done) {
      static_cast<AnalysisProgress*>(user)->Show(stage, done);
    };
    params.progress_user = this;
  }
  ~AnalysisProgress() {
    if (shown_) std::fputs("\r\033[K", stderr);  // the line goes once the analysis is done
  }

 private:
  void Show(int32_t stage, double done) {
    if (!shown_ && std::chrono::steady_clock::now() - start_ < std::chrono::seconds(1)) return;
    const int percent = static_cast<int>(done * 100);
    if (shown_ && stage == stage_ && percent == percent_) return;
    const char* what = stage == TS_STAGE_SWEEP    ? "sweeping the levels"
                       : stage == TS_STAGE_SELECT ? "selecting the objects"
                                                  : "measuring and outlining the objects";
    std::fprintf(stderr, "\r\033[Ktoposweep: %s, %d %%", what, percent);
    std::fflush(stderr);
    shown_ = true;
    stage_ = stage;
    percent_ = percent;
  }

  std::chrono::steady_clock::time_point start_;
  bool shown_ = false;
  int32_t stage_ = 0;
  int percent_ = -1;
};

int Gray(const GrayOptions& o) {
  ts_image* image = nullptr;
  if (int rc = LoadImage(o.image, o.params, &image)) return rc;
  const int rc = WriteGrayOutput(o.out, o.image, image);
  ts_image_free(image);
  return rc;
}

int Analyze(AnalyzeOptions o) {
  ts_params& params = o.analysis.params;
  if (!o.image_given && !o.analysis.filters_given) {
    // The bundled sample, with filters that pick out its coins unless others are given.
    params.min_area = 1000;
    params.min_lifetime = 30;
    params.roundness_limit = 70;
    std::printf("sample image, with --min-area 1000 --min-lifetime 30 --roundness 70\n");
  }
  ts_image* image = nullptr;
  if (int rc = LoadImage(o.image, params, &image)) return rc;
  ts_result* result = nullptr;
  params.trace_pauses = 1;  // the trace pauses as the host call's does
  ts_status s;
  {
    AnalysisProgress progress(params);
    s = ts_analyze_image(image, &params, &result);
  }
  params.progress = nullptr;
  if (s == TS_ERR_MEMORY_BUDGET) {
    const int rc = MemoryBudgetError(o.image, image, params);
    ts_image_free(image);
    return rc;
  }
  if (s != TS_OK) {
    std::fprintf(stderr, "toposweep: analysis of %s failed: %s\n", o.image.c_str(),
                 ts_status_text(s));
    ts_image_free(image);
    return kExitImageError;
  }
  std::fputs(TinyObjectAdvice(result, params).c_str(), stderr);
  int rc = kExitDone;
  if (o.outputs.empty()) {
    std::fputs(Summary(result, o.image, params, 20).c_str(), stdout);
    const Calibration c = CalibrationOf(image, params, o.analysis.table);
    if (c.unit != "px" || c.pixel_size != 1)
      std::printf("pixel size %.10g %s: the tables' lengths are in %s, areas in its square\n",
                  c.pixel_size, c.unit.c_str(), c.unit.c_str());
  } else {
    rc = WriteAnalysisOutputs(o.outputs, o.image, params, o.analysis.table, image, result);
  }
  ts_result_free(result);
  ts_image_free(image);
  return rc;
}

int Run(int argc, char** argv) {
  Command command;
  const int rc = ParseCommandLine({argv + 1, argv + argc}, &command);
  if (rc >= 0) return rc;
  switch (command.kind) {
    case Command::Kind::kGray:
      return Gray(command.gray);
    case Command::Kind::kBatch:
      return Batch(command.batch);
    default:
      return Analyze(std::move(command.analyze));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Past a file-size limit a write fails (and is reported, its temporary
  // removed) instead of ending the process.
  std::signal(SIGXFSZ, SIG_IGN);
  RemoveTemporariesOnSignals();
  const int rc = Run(argc, argv);
  // The summary, help and trace on standard output are outputs too.
  errno = 0;
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "toposweep: cannot write standard output: %s\n",
                 errno ? std::strerror(errno) : "a write failed");
    return rc == kExitDone ? kExitWriteError : rc;
  }
  return rc;
}

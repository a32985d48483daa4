// One full analysis as the exported function AnalysisWrapper makes it, image
// file to both result files, on an engine of its own: the time of every stage,
// the peak memory and the nodes made.
// Usage: bench_pipeline IMAGE TABLE CONTOURS MIN_AREA MIN_LIFETIME ROUNDNESS MIN_VOLUME
// Standard output carries only the engine's own trace (empty unless an
// internal inconsistency turns it on); the line of key=value pairs (seconds,
// kilobytes) goes to standard error.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "api/analysis.h"
#include "api/work_memory.h"
#include "intake/intake.h"
#include "output/result_files.h"
#include "stage_clock.h"

namespace {

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace toposweep;
  if (argc != 8) {
    std::fprintf(stderr,
                 "usage: %s IMAGE TABLE CONTOURS MIN_AREA MIN_LIFETIME ROUNDNESS MIN_VOLUME\n",
                 argv[0]);
    return 2;
  }
  AnalysisParams params;
  params.min_area = std::atoi(argv[4]);
  params.min_lifetime = std::atoi(argv[5]);
  params.roundness_limit = std::atoi(argv[6]);
  params.min_volume = std::atoi(argv[7]);
  bench::StageClock stages;
  Engine engine;
  engine.keep_memory = true;  // as the exported function's engine, which serves every call
  engine.progress = {bench::StageClock::Report, &stages};
  // The steps of the exported function: an image that cannot be read or
  // would not fit in memory is analysed as empty.
  const auto start = std::chrono::steady_clock::now();
  GrayImage image;
  ImageIntake(argv[1], image);
  if (!FitsMemoryBudget(image, BudgetOn(engine), false, engine.keep_memory)) image = GrayImage{};
  const double decode = Since(start);
  AnalysisResult result;
  AnalyzePlane(engine, image.plane.data(), image.width, image.height, params, result);
  const auto files_start = std::chrono::steady_clock::now();
  const Status written = WriteResultFiles(result.points, result.objects, argv[2], argv[3]);
  const double files = Since(files_start), total = Since(start);
  if (written != Status::kOk) {
    std::fprintf(stderr, "cannot write the result files\n");
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fflush(stdout);
  std::fprintf(stderr,
               "decode=%.4f sweep=%.4f select=%.4f contours=%.4f files=%.4f total=%.4f rss_kb=%ld "
               "nodes=%llu records=%llu components=%d holes=%d\n",
               decode, stages.sweep, stages.select, stages.contours, files, total,
               usage.ru_maxrss, static_cast<unsigned long long>(engine.swept_nodes),
               static_cast<unsigned long long>(engine.swept_records), result.components,
               result.holes);
  return 0;
}

// One full analysis through the ts_ API on a given number of threads, image
// file to both result files, with the time of every stage.
// Usage: bench_threads THREADS IMAGE TABLE CONTOURS MIN_AREA MIN_LIFETIME ROUNDNESS MIN_VOLUME
// Prints to standard error the line of key=value pairs that bench_pipeline
// prints (seconds, kilobytes), with threads=N and without the node counts.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "stage_clock.h"
#include "toposweep/toposweep.h"

namespace {

double Since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 9) {
    std::fprintf(stderr,
                 "usage: %s THREADS IMAGE TABLE CONTOURS MIN_AREA MIN_LIFETIME ROUNDNESS "
                 "MIN_VOLUME\n",
                 argv[0]);
    return 2;
  }
  ts_params params;
  ts_params_init(&params);
  params.threads = std::atoi(argv[1]);
  params.min_area = std::atoi(argv[5]);
  params.min_lifetime = std::atoi(argv[6]);
  params.roundness_limit = std::atoi(argv[7]);
  params.min_volume = std::atoi(argv[8]);
  bench::StageClock stages;
  params.progress = bench::StageClock::Report;
  params.progress_user = &stages;
  const auto start = std::chrono::steady_clock::now();
  ts_image* image = nullptr;
  ts_status s = ts_image_load(argv[2], 0, &image);
  const double decode = Since(start);
  ts_result* result = nullptr;
  if (s == TS_OK) s = ts_analyze_image(image, &params, &result);
  ts_image_free(image);
  const auto files = std::chrono::steady_clock::now();
  if (s == TS_OK) s = ts_result_write_files(result, argv[3], argv[4]);
  const double files_seconds = Since(files);
  const double total = Since(start);
  if (s != TS_OK) {
    std::fprintf(stderr, "%s: %s\n", argv[2], ts_status_text(s));
    return 1;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(stderr,
               "threads=%d decode=%.4f sweep=%.4f select=%.4f contours=%.4f files=%.4f "
               "total=%.4f rss_kb=%ld components=%d holes=%d\n",
               params.threads, decode, stages.sweep, stages.select, stages.contours,
               files_seconds, total, usage.ru_maxrss, ts_result_components(result),
               ts_result_holes(result));
  ts_result_free(result);
  return 0;
}

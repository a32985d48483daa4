// One full analysis through the host call, image file to both result files,
// with the time of every stage, the peak memory and the nodes made.
// Usage: bench_pipeline IMAGE TABLE CONTOURS MIN_AREA MIN_LIFETIME ROUNDNESS MIN_VOLUME
// Standard output carries only the engine's own trace (empty unless an
// internal inconsistency turns it on); the line of key=value pairs (seconds,
// kilobytes) goes to standard error.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "api/stage_times.h"
#include "toposweep/toposweep.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr,
                 "usage: %s IMAGE TABLE CONTOURS MIN_AREA MIN_LIFETIME ROUNDNESS MIN_VOLUME\n",
                 argv[0]);
    return 2;
  }
  int32_t filters[4];
  for (int i = 0; i < 4; ++i) filters[i] = static_cast<int32_t>(std::atoi(argv[4 + i]));
  toposweep::StageTimes times;
  toposweep::SetStageTimes(&times);
  int32_t components = 0, holes = 0;
  const auto start = std::chrono::steady_clock::now();
  AnalysisWrapper(argv[1], argv[2], argv[3], filters[0], filters[1], filters[2], filters[3], 0,
                  &components, &holes, nullptr, nullptr, nullptr, nullptr);
  const double total =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fflush(stdout);
  std::fprintf(stderr,
               "decode=%.4f sweep=%.4f select=%.4f contours=%.4f files=%.4f total=%.4f rss_kb=%ld "
               "nodes=%llu records=%llu components=%d holes=%d\n",
               times.decode, times.sweep, times.select, times.contours, times.files, total,
               usage.ru_maxrss, static_cast<unsigned long long>(times.nodes),
               static_cast<unsigned long long>(times.records), components, holes);
  return 0;
}

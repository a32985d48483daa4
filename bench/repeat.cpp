// One image analysed again and again in one process, three ways: through the
// host call (its process-wide engine), through ts_analyze_image (a fresh
// engine each time) and through one analyser; the median seconds of each.
// Shows what keeping memory between analyses saves.
// Usage: bench_repeat IMAGE ROUNDS TABLE CONTOURS
// One line of key=value pairs on standard error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "toposweep/toposweep.h"

namespace {

template <class F>
double MedianSeconds(int rounds, F&& analyse) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    analyse();
    times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::atoi(argv[2]) < 1) {
    std::fprintf(stderr, "usage: %s IMAGE ROUNDS TABLE CONTOURS\n", argv[0]);
    return 2;
  }
  const int rounds = std::atoi(argv[2]);
  ts_image* image = nullptr;
  ts_analyzer* analyzer = nullptr;
  if (ts_image_load(argv[1], 0, &image) != TS_OK || ts_analyzer_new(&analyzer) != TS_OK) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 3;
  }
  ts_params params;
  ts_params_init(&params);
  bool failed = false;
  auto analyse = [&](ts_analyzer* on) {
    ts_result* result = nullptr;
    failed |= (on ? ts_analyzer_analyze_image(on, image, &params, &result)
                  : ts_analyze_image(image, &params, &result)) != TS_OK;
    ts_result_free(result);
  };
  const double host = MedianSeconds(rounds, [&] {
    int32_t components = 0, holes = 0;
    AnalysisWrapper(argv[1], argv[3], argv[4], 0, 0, 0, 0, 0, &components, &holes, nullptr,
                    nullptr, nullptr, nullptr);
  });
  const double fresh = MedianSeconds(rounds, [&] { analyse(nullptr); });
  const double kept = MedianSeconds(rounds, [&] { analyse(analyzer); });
  ts_analyzer_free(analyzer);
  ts_image_free(image);
  std::fprintf(stderr, "host=%.4f fresh_engine=%.4f analyzer=%.4f rounds=%d%s\n", host, fresh,
               kept, rounds, failed ? " failed" : "");
  return failed ? 3 : 0;
}

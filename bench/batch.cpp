// Analyses of different images at once through the re-entrant API: every
// image of the batch on a pool of threads, each with its own analyser, the
// wall time of the whole batch.
// Usage: bench_batch THREADS MIN_AREA MIN_LIFETIME ROUNDNESS IMAGE...
// Prints "threads=T images=N seconds=S failures=F".
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "toposweep/toposweep.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s THREADS MIN_AREA MIN_LIFETIME ROUNDNESS IMAGE...\n", argv[0]);
    return 2;
  }
  const int threads = std::max(1, std::atoi(argv[1]));
  ts_params params;
  ts_params_init(&params);
  params.min_area = std::atoi(argv[2]);
  params.min_lifetime = std::atoi(argv[3]);
  params.roundness_limit = std::atoi(argv[4]);
  std::vector<const char*> images(argv + 5, argv + argc);
  // As `toposweep batch` does: on more than one thread the largest files first.
  if (threads > 1) {
    auto size = [](const char* path) {
      std::error_code ec;
      const uintmax_t n = std::filesystem::file_size(path, ec);
      return ec ? uintmax_t{0} : n;
    };
    std::stable_sort(images.begin(), images.end(),
                     [&](const char* a, const char* b) { return size(a) > size(b); });
  }
  std::atomic<size_t> next{0};
  std::atomic<int> failures{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&] {
      // As `toposweep batch` does: one analyser per thread, image after image.
      ts_analyzer* analyzer = nullptr;
      if (ts_analyzer_new(&analyzer) != TS_OK) ++failures;
      for (size_t i; (i = next++) < images.size();) {
        ts_result* result = nullptr;
        if (ts_analyzer_analyze_file(analyzer, images[i], &params, &result) != TS_OK) ++failures;
        ts_result_free(result);
      }
      ts_analyzer_free(analyzer);
    });
  }
  for (auto& th : pool) th.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("threads=%d images=%zu seconds=%.4f failures=%d\n", threads, images.size(), seconds,
              failures.load());
  return failures.load() == 0 ? 0 : 1;
}

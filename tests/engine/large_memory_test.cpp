// Reserved address space for the pools: what a small analysis costs in
// resident memory, and reservations given back and taken again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"
#include "engine/large_memory.h"

namespace toposweep {
namespace {

// Resident bytes of this process.
size_t Resident() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  size_t total = 0, resident = 0;
  const int read = std::fscanf(f, "%zu %zu", &total, &resident);
  std::fclose(f);
  return read == 2 ? resident * static_cast<size_t>(sysconf(_SC_PAGESIZE)) : 0;
}

TEST(LargeMemory, SixteenPixelsTakeNoMegabytes) {
  if (Resident() == 0) GTEST_SKIP() << "no /proc/self/statm";
  const std::vector<uint8_t> plane = {9, 9, 9, 9, 9, 3, 3, 9, 9, 3, 200, 9, 9, 9, 9, 9};
  for (int round = 0; round < 3; ++round) {
    const size_t before = Resident();
    Engine e;
    int32_t comps = -1, holes = -1;
    ThresholdSweep(e, plane.data(), 4, 4, 1, 0, &comps, &holes);
    // Measured with the engine's pools still there.
    const size_t after = Resident();
    EXPECT_LT(after > before ? after - before : 0, size_t{1} << 20) << "round " << round;
    EXPECT_GT(e.pool.Count(), 0u);
  }
}

TEST(LargeMemory, ReservationsTakenAndGivenBackSideBySide) {
  // Each thread's data stays its own while others give theirs back.
  constexpr size_t kBytes = size_t{4} << 20;
  constexpr size_t kOffsets[] = {0, 300 << 10, 700 << 10, (4 << 20) - 8};
  std::vector<std::thread> threads;
  std::vector<int> wrong(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        auto* p = static_cast<uint8_t*>(ReserveLarge(kBytes, false));
        const uint8_t mark = static_cast<uint8_t>(t * 31 + i);
        for (size_t at : kOffsets) std::memset(p + at, mark, 8);
        std::this_thread::yield();
        for (size_t at : kOffsets)
          for (size_t k = 0; k < 8; ++k) wrong[t] += p[at + k] != mark;
        ReleaseReserved(p, kBytes);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace toposweep

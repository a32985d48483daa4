// The result files reach the system in large writes, not one per line.
#include <gtest/gtest.h>

#include <fstream>

#include "api/support.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

// Write system calls this process has made so far; -1 where the kernel does
// not count them.
long long WriteCalls() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    long long value = 0;
    if (!(io >> value)) break;
    if (key == "syscw:") return value;
  }
  return -1;
}

TEST(FileWrites, AtMostOneSystemCallPerHundredLines) {
  if (WriteCalls() < 0) GTEST_SKIP() << "no write counts in /proc/self/io";
  const std::string dir = TempDir("writes");
  ts_params params;
  ts_params_init(&params);
  params.min_area = 1;  // every object: many lines in both files
  ts_result* r = nullptr;
  ASSERT_EQ(ts_analyze_file((std::string(TOPOSWEEP_DATA_DIR) + "/coins.png").c_str(), &params, &r),
            TS_OK);
  const std::string table = dir + "/t.txt", contours = dir + "/c.txt";
  const long long before = WriteCalls();
  const ts_status s = ts_result_write_files(r, table.c_str(), contours.c_str());
  const long long calls = WriteCalls() - before;
  ts_result_free(r);
  ASSERT_EQ(s, TS_OK);
  const size_t lines = Lines(ReadFile(table)).size() + Lines(ReadFile(contours)).size();
  ASSERT_GT(lines, 10000u);
  EXPECT_GE(calls, 2) << "both files were written";
  EXPECT_LE(calls * 100, static_cast<long long>(lines))
      << calls << " writes for " << lines << " lines";
}

}  // namespace
}  // namespace toposweep

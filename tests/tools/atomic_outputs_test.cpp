// The command line's own outputs are whole or absent: a write that fails
// leaves the file that was there and no temporary beside it.
#include <gtest/gtest.h>

#include <filesystem>

#include "api/child.h"
#include "api/support.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

TEST(AtomicOutputs, FailedWriteLeavesThePreviousFile) {
  const std::string dir = TempDir("atomic");
  const std::string coins = std::string(TOPOSWEEP_DATA_DIR) + "/coins.png";
  const char* outputs[] = {"--json", "--csv", "--overlay", "--betti"};
  for (const char* option : outputs) {
    SCOPED_TRACE(option);
    const std::string target = dir + "/out";
    std::ofstream(target) << "previous";
    // Every output of coins.png at these filters is larger than 2 KB.
    const ChildResult run = RunChild(
        {TOPOSWEEP_CLI, coins, "--min-area", "1000", "--min-lifetime", "30", option, target},
        {.file_size = 2048});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "toposweep: cannot write " + target + "\n");
    EXPECT_EQ(ReadFile(target), "previous");
    // With room to write, the same output replaces the file whole.
    ASSERT_EQ(RunChild({TOPOSWEEP_CLI, coins, "--min-area", "1000", "--min-lifetime", "30", option,
                        target})
                  .status,
              0);
    EXPECT_GT(ReadFile(target).size(), 2048u);
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename(), "out") << "a temporary file was left";
}

}  // namespace
}  // namespace toposweep

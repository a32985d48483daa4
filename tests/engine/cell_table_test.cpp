// The cell-operation table learned from the serial engine's AddCell: the
// signature must determine what the cell does (no cell seen with another
// cell's signature but other operations), and the cycles at a cell's corner
// edges must be the pairs of component and region the rank trees name.
#include <gtest/gtest.h>

#include "engine/tiled/cell_table.h"

namespace toposweep {
namespace {

TEST(CellTable, SignatureDeterminesTheOperations) {
  LearnStats stats;
  const CellTable table = GenerateCellTable(7, 20000, 9, 5, &stats);
  std::printf("%lld cells, %zu signatures, %lld conflicts, %lld inconsistent, %lld untold\n",
              static_cast<long long>(stats.cells), table.size(),
              static_cast<long long>(stats.conflicts), static_cast<long long>(stats.inconsistent),
              static_cast<long long>(stats.foreign));
  EXPECT_EQ(stats.conflicts, 0) << stats.first_conflict;
  EXPECT_EQ(stats.inconsistent, 0) << stats.first_inconsistent;
  EXPECT_EQ(stats.foreign, 0) << stats.first_inconsistent;
}

}  // namespace
}  // namespace toposweep

// Learns the synthetic cell table once per build and writes it, with the
// stats of its learning, for the engine tests to read.
// usage: synthetic_table OUTPUT
#include <cstdio>

#include "engine/cell_table_file.h"
#include "engine/tiled_corpus.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  using namespace toposweep;
  LearnStats stats;
  const CellTable table =
      GenerateCellTable(testing::kSyntheticSeed, testing::kSyntheticPlanes, &stats);
  const std::string temporary = std::string(argv[1]) + ".part";
  if (!testing::WriteCellTable(temporary, table, stats) ||
      std::rename(temporary.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  std::printf("synthetic cell table: %lld cells, %zu signatures, %lld conflicts\n",
              static_cast<long long>(stats.cells), table.size(),
              static_cast<long long>(stats.conflicts));
  return 0;
}

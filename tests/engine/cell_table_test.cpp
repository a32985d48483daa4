// The cell-operation table learned from the serial engine's AddCell. What a
// cell does must follow from its signature: no cell of the synthetic planes
// or of the corpus is seen with the signature of another but other
// operations, and the cycles at every cell's corner edges are exactly the
// pairs of component and region that the rank trees name (one node per
// label, a different node for each).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "engine/cell_table_file.h"
#include "engine/tiled/cell_table.h"
#include "engine/tiled_corpus.h"

namespace toposweep {
namespace {

using testing::NamedPlane;
using testing::Plane;

TEST(CellTable, SignatureDeterminesTheOperations) {
  // Learned by GenerateCellTable from kSyntheticPlanes planes at build time.
  LearnStats stats = testing::Synthetic().stats;
  CellTable table = testing::Synthetic().table;
  const CellTable& synthetic = testing::Synthetic().table;
  std::printf("synthetic: %lld cells, %zu signatures\n", static_cast<long long>(stats.cells),
              synthetic.size());
  for (const NamedPlane& named : testing::Corpus()) {
    ASSERT_GT(named.plane.pixels.size(), 0u) << named.name;
    CellTable own;
    LearnStats own_stats;
    const PlaneView view{named.plane.pixels.data(), named.plane.width, named.plane.height};
    LearnCells(view, &own, &own_stats);
    // The plane's own table into the whole: a signature met before with
    // other operations is a conflict, as one within the plane is.
    int64_t unmet = 0;
    for (const auto& [signature, ops] : own) {
      unmet += synthetic.count(signature) == 0;
      const auto [it, added] = table.emplace(signature, ops);
      if (!added && !(it->second == ops) && stats.conflicts++ == 0)
        stats.first_conflict = named.name + "\n  seen: " + DescribeOps(it->second) +
                               "\n  now:  " + DescribeOps(ops);
    }
    stats.cells += own_stats.cells;
    stats.conflicts += own_stats.conflicts;
    stats.inconsistent += own_stats.inconsistent;
    stats.foreign += own_stats.foreign;
    if (stats.first_conflict.empty()) stats.first_conflict = own_stats.first_conflict;
    if (stats.first_inconsistent.empty()) stats.first_inconsistent = own_stats.first_inconsistent;
    std::printf("%s: %lld cells, %zu signatures, %lld not met on the synthetic planes\n",
                named.name.c_str(), static_cast<long long>(own_stats.cells), own.size(),
                static_cast<long long>(unmet));
  }
  std::printf("all: %lld cells, %zu signatures, %lld conflicts\n",
              static_cast<long long>(stats.cells), table.size(),
              static_cast<long long>(stats.conflicts));
  EXPECT_EQ(stats.conflicts, 0) << stats.first_conflict;
  EXPECT_EQ(stats.inconsistent, 0) << stats.first_inconsistent;
  EXPECT_EQ(stats.foreign, 0) << stats.first_inconsistent;
}

// The table file gives back the table and stats written, and refuses a
// file that is missing, of another format, cut short or longer.
TEST(CellTable, FileGivesBackTheTableAndStats) {
  LearnStats stats;
  const CellTable table = GenerateCellTable(5, 60, &stats);
  size_t made = 0;
  for (const auto& entry : table) made += entry.second.made.size();
  ASSERT_GT(made, 0u);
  stats.conflicts = 3, stats.foreign = 2;
  stats.first_conflict = "seen:\n  one", stats.first_inconsistent = "two";
  const std::string path = std::string(TOPOSWEEP_BUILD_DIR) + "/tests/cell_table_file_test.bin";
  ASSERT_TRUE(testing::WriteCellTable(path, table, stats));
  CellTable back;
  LearnStats back_stats;
  ASSERT_TRUE(testing::ReadCellTable(path, &back, &back_stats));
  EXPECT_TRUE(back == table);
  EXPECT_EQ(back_stats.cells, stats.cells);
  EXPECT_EQ(back_stats.conflicts, stats.conflicts);
  EXPECT_EQ(back_stats.inconsistent, stats.inconsistent);
  EXPECT_EQ(back_stats.foreign, stats.foreign);
  EXPECT_EQ(back_stats.first_conflict, stats.first_conflict);
  EXPECT_EQ(back_stats.first_inconsistent, stats.first_inconsistent);

  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string other_format = bytes;
  other_format[7] = '0';
  const struct {
    const char* name;
    std::string contents;
  } bad[] = {{"other format", other_format},
             {"cut in the header", bytes.substr(0, 20)},
             {"cut in an entry", bytes.substr(0, bytes.size() / 2)},
             {"last byte missing", bytes.substr(0, bytes.size() - 1)},
             {"a byte more", bytes + '\0'}};
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.contents;
    EXPECT_FALSE(testing::ReadCellTable(path, &back, &back_stats));
  }
  std::remove(path.c_str());
  EXPECT_FALSE(testing::ReadCellTable(path, &back, &back_stats)) << "missing";
}

// The trees' answers on planes small enough to label by hand: the picture
// of the one pixel of value 1, the pixels of value 0 dark, the others light.
TEST(CellTable, PicturesOfSmallPlanes) {
  struct Case {
    const char* name;
    int32_t width;
    std::vector<uint8_t> pixels;
    int32_t darks, lights, post_lights;
    std::vector<int8_t> dims, post_dims;  // of the cycles before and after, sorted
  };
  const Case cases[] = {
      // Alone: no cycle before, its outer cycle after.
      {"lone", 3, {5, 5, 5, 5, 1, 5, 5, 5, 5}, 0, 1, 1, {}, {kComponentDim}},
      // Fills a hole of one pixel: the hole's cycle before, none after.
      {"hole", 3, {0, 0, 0, 0, 1, 0, 0, 0, 0}, 1, 1, 0, {kHoleDim}, {}},
      // Joins two components; above and below stay the outside region.
      {"bridge", 3, {5, 5, 5, 0, 1, 0, 5, 5, 5}, 2, 1, 1, {kComponentDim, kComponentDim},
       {kComponentDim}},
      // Closes a ring: the pixel above becomes a hole, below stays outside.
      {"ring", 5, {6, 6, 6, 6, 6, 6, 0, 0, 0, 6, 6, 0, 5, 0, 6, 6, 0, 1, 0, 6, 6, 6, 6, 6, 6}, 1, 1,
       2, {kComponentDim}, {kComponentDim, kHoleDim}},
      // A light diagonal cut off from the cell's region: a hole of the ring
      // the cell touches from outside.
      {"diagonal hole", 5, {6, 6, 6, 6, 6, 6, 0, 0, 0, 6, 6, 0, 7, 0, 6, 6, 0, 0, 1, 6, 6, 6, 6, 6, 6},
       1, 2, 2, {kComponentDim, kHoleDim}, {kComponentDim, kHoleDim}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t h = static_cast<int32_t>(c.pixels.size()) / c.width;
    RankTrees trees({c.pixels.data(), c.width, h});
    uint64_t k = 0;
    for (; c.pixels[trees.PixelAtRank(k)] == 0; ++k) trees.Fill(trees.PixelAtRank(k));
    const CellPicture p = PictureOf(trees, trees.PixelAtRank(k));
    EXPECT_EQ(p.darks, c.darks);
    EXPECT_EQ(p.lights, c.lights);
    EXPECT_EQ(p.post_lights, c.post_lights);
    std::vector<int8_t> dims, post_dims;
    for (int8_t l = 0; l < p.cycles; ++l) dims.push_back(CycleDim(p, l));
    for (int8_t l = 0; l < p.post_cycles; ++l) post_dims.push_back(PostCycleDim(p, l));
    std::sort(dims.begin(), dims.end());
    std::sort(post_dims.begin(), post_dims.end());
    EXPECT_EQ(dims, c.dims);
    EXPECT_EQ(post_dims, c.post_dims);
  }
}

}  // namespace
}  // namespace toposweep

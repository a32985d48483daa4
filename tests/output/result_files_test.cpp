#include "output/result_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>

namespace toposweep {
namespace {

class ResultFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "result_files_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::remove(Path().c_str());
    rmdir(dir_.c_str());
  }
  std::string Path() const { return dir_ + "/out.txt"; }
  std::string Contents() const {
    std::ifstream in(Path(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
};

TEST(FormatValue, DecimalLinesWithCrLf) {
  struct Case {
    int32_t value;
    const char* line;
  };
  const Case cases[] = {{0, "0\r\n"},
                        {5, "5\r\n"},
                        {-5, "-5\r\n"},
                        {10, "10\r\n"},
                        {-100, "-100\r\n"},
                        {INT32_MAX, "2147483647\r\n"},
                        {INT32_MIN, "-2147483648\r\n"}};
  for (const Case& c : cases) {
    char buf[kValueBufferSize];
    const size_t n = FormatValue(c.value, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), c.line);
    EXPECT_EQ(buf[n], '\0');
  }
  char small[kValueBufferSize - 1];
  EXPECT_EQ(FormatValue(1, small, sizeof small), 0u);
}

TEST_F(ResultFile, WritesExactBytesAndFlushesEachLine) {
  std::FILE* f = OpenResultFile(Path().c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(WriteValue(f, -5));
  EXPECT_EQ(Contents(), "-5\r\n") << "the line is on disk before the file is closed";
  EXPECT_TRUE(WriteValue(f, 12));
  EXPECT_TRUE(WriteValue(f, 0));
  EXPECT_TRUE(CloseResultFile(f));
  EXPECT_EQ(Contents(), "-5\r\n12\r\n0\r\n");
}

TEST_F(ResultFile, OpeningEmptiesAnExistingFile) {
  {
    std::ofstream old(Path(), std::ios::binary);
    old << "stale data\r\n";
  }
  std::FILE* f = OpenResultFile(Path().c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(CloseResultFile(f));
  struct stat st {};
  ASSERT_EQ(stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
}

TEST_F(ResultFile, UnopenablePathsGiveNull) {
  EXPECT_EQ(OpenResultFile((dir_ + "/missing/out.txt").c_str()), nullptr);
  EXPECT_EQ(OpenResultFile(dir_.c_str()), nullptr);  // a directory
  EXPECT_EQ(OpenResultFile(""), nullptr);
  EXPECT_EQ(OpenResultFile(nullptr), nullptr);
  EXPECT_FALSE(WriteValue(nullptr, 1));
  EXPECT_TRUE(CloseResultFile(nullptr));
}

TEST_F(ResultFile, RecordIsThirteenLinesInFileOrder) {
  NodeView info{};
  info.dim = 1;
  info.birth_level = 11;
  info.last_level = 250;
  info.length = 4;
  info.corners = 6;
  info.area = -1;
  info.moment_x = (1LL << 32) + 7;  // reported by its low 32 bits
  info.moment_y = -(1LL << 32) - 3;
  info.sum_area = 0x80000000LL;
  info.sum_moment_x = -24;
  info.sum_moment_y = 0xFFFFFFFFLL;
  info.peak_level = 255;
  const ObjectRecord r = MakeObjectRecord(info, 9);
  const std::array<int32_t, kRecordFields> expected = {11,        1,   250, -1,  7, -3, 4,
                                                       INT32_MIN, -24, -1,  255, 6, 9};
  EXPECT_EQ(RecordValues(r), expected);

  std::FILE* f = OpenResultFile(Path().c_str());
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(WriteObjectRecord(f, r));
  CloseResultFile(f);
  EXPECT_EQ(
      Contents(),
      "11\r\n1\r\n250\r\n-1\r\n7\r\n-3\r\n4\r\n-2147483648\r\n-24\r\n-1\r\n255\r\n6\r\n9\r\n");
}

}  // namespace
}  // namespace toposweep

/*
 * Checks the two text outputs, a table of object records and a list of contour points, both
 * written as one decimal number per line with CR LF endings. FormatValue makes a line, ResultFile
 * buffers lines on their way to a file, and WriteResultFiles writes the contour file and then the
 * table. The fixture gives each of its tests a fresh folder. The failure cases use /dev/full,
 * which can be opened but rejects the data when the buffer is flushed.
 */
#include "output/result_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <sstream>
#include <string>

namespace toposweep {
namespace {

class ResultFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "result_files_XXXXXX";
    // mkdtemp replaces the trailing X's in place, so `tmpl` holds the real folder name only after
    // this call.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const std::string& p : {Table(), Contours()}) std::remove(p.c_str());
    // rmdir removes empty folders only, so a test that creates any other file here has to delete
    // it itself.
    rmdir(dir_.c_str());
  }
  std::string Table() const { return dir_ + "/table.txt"; }
  std::string Contours() const { return dir_ + "/contours.txt"; }
  static std::string Contents(const std::string& path) {
    // Binary mode keeps the CR LF pairs as written. A file that cannot be opened reads as an empty
    // string, so an empty result does not prove that the file exists.
    std::ifstream in(path, std::ios::binary);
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
    // The returned length leaves out the terminating zero. The longest line, for INT32_MIN, has 13
    // characters and therefore needs 14 bytes.
    EXPECT_EQ(buf[n], '\0');
  }
  // "1\r\n" would fit easily, but a buffer even one byte below kValueBufferSize is refused
  // whatever the value.
  char small[kValueBufferSize - 1];
  EXPECT_EQ(FormatValue(1, small, sizeof small), 0u);
}

// Each object takes 13 lines, in the order the fields are set here. Keeping the low 32 bits as a
// signed number turns (1LL << 32) + 7 into 7, 0x80000000 into -2147483648 and 0xFFFFFFFF into -1.
// Points are written column first, then row.
TEST_F(ResultFiles, RecordsInFileOrderWith64BitMeasuresByTheirLow32Bits) {
  ts_object o{};
  o.birth_level = 11;
  o.dim = 1;
  o.last_level = 250;
  o.area = -1;
  o.moment_x = (1LL << 32) + 7;
  o.moment_y = -(1LL << 32) - 3;
  o.length = 4;
  o.sum_area = 0x80000000LL;
  o.sum_moment_x = -24;
  o.sum_moment_y = 0xFFFFFFFFLL;
  o.peak_level = 255;
  o.corners = 6;
  o.point_count = 2;
  ts_object second{};
  second.birth_level = 3;
  const std::vector<ContourPoint> points = {{4, -9}, {0, 2147483647}};
  ASSERT_EQ(WriteResultFiles(points, {o, second}, Table().c_str(), Contours().c_str()),
            Status::kOk);
  EXPECT_EQ(Contents(Table()),
            "11\r\n1\r\n250\r\n-1\r\n7\r\n-3\r\n4\r\n-2147483648\r\n-24\r\n-1\r\n255\r\n6\r\n2\r\n"
            "3\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n0\r\n");
  EXPECT_EQ(Contents(Contours()), "4\r\n-9\r\n0\r\n2147483647\r\n");
}

// Far more lines than one buffer holds: every byte arrives, in order.
TEST_F(ResultFiles, ContentBeyondTheBufferIsWhole) {
  std::vector<ContourPoint> points;
  std::string expected;
  for (int32_t i = 0; i < 40000; ++i) {
    // The first value runs from -150000000 to 166752081, so signs and line lengths vary and
    // nothing overflows 32 bits.
    points.push_back({i * 7919 - 150000000, -i});
    expected += std::to_string(i * 7919 - 150000000) + "\r\n" + std::to_string(-i) + "\r\n";
  }
  // Guards the test itself: if the buffer grew too large, the content would no longer force
  // repeated flushes.
  ASSERT_GT(expected.size(), 4 * kResultFileBuffer);
  ASSERT_EQ(WriteResultFiles(points, {}, Table().c_str(), Contours().c_str()), Status::kOk);
  EXPECT_EQ(Contents(Contours()), expected);
  EXPECT_EQ(Contents(Table()), "");
}

TEST_F(ResultFiles, OpeningEmptiesAnExistingFile) {
  std::ofstream(Table(), std::ios::binary) << "stale data\r\n";
  std::ofstream(Contours(), std::ios::binary) << "stale data\r\n";
  ASSERT_EQ(WriteResultFiles({}, {}, Table().c_str(), Contours().c_str()), Status::kOk);
  for (const std::string& p : {Table(), Contours()}) {
    // stat tells an emptied file from a missing one, which Contents cannot do.
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << p;
  }
}

// The contour file comes first; when it fails, the table is never opened.
TEST_F(ResultFiles, FailuresStopAtTheFileThatFailed) {
  const std::vector<ContourPoint> points = {{1, 2}};
  ts_object o{};
  o.point_count = 1;
  // The cases borrow pointers from these strings, so the strings have to outlive them. The
  // comparisons in the loop below are between pointers, not text.
  const std::string table = Table(), contours = Contours(), missing = dir_ + "/missing/x.txt";
  struct Case {
    const char *table, *contours;
    Status status;
  } cases[] = {
      {table.c_str(), missing.c_str(), Status::kContourFile},
      {table.c_str(), dir_.c_str(), Status::kContourFile},  // a folder
      {table.c_str(), nullptr, Status::kContourFile},
      {table.c_str(), "", Status::kContourFile},
      {table.c_str(), "/dev/full", Status::kWriteFailed},
      {missing.c_str(), contours.c_str(), Status::kTableFile},
      {nullptr, contours.c_str(), Status::kTableFile},
      {"/dev/full", contours.c_str(), Status::kWriteFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table ? c.table : "null") + " " +
                 (c.contours ? c.contours : "null"));
    // Restored before each case, so that "previous" afterwards proves this case did not open the
    // table. That holds for the /dev/full contour case too, so the contour data is flushed before
    // the table is opened.
    std::ofstream(Table(), std::ios::binary) << "previous";
    EXPECT_EQ(WriteResultFiles(points, {o}, c.table, c.contours), c.status);
    // A table failure comes after the contour file is finished, and that file is kept.
    if (c.contours == contours.c_str()) {
      EXPECT_EQ(Contents(contours), "1\r\n2\r\n");
    }
    if (c.table == table.c_str()) {
      EXPECT_EQ(Contents(table), "previous");
    }
  }
}

TEST(ResultFile, WriteAndCloseReportTheFirstFailure) {
  ResultFile file;
  EXPECT_FALSE(file.Write(1)) << "not open";
  EXPECT_FALSE(file.Close());
  // The same object is opened again after a failed Close; the earlier failure must not carry over.
  ASSERT_TRUE(file.Open("/dev/full"));
  EXPECT_TRUE(file.Write(1)) << "still in the buffer";
  EXPECT_FALSE(file.Close()) << "the write to the full device failed";
  ASSERT_TRUE(file.Open("/dev/null"));
  // These lines add up to 688890 bytes, more than the buffer holds, so flushes also happen inside
  // Write.
  for (int i = 0; i < 100000; ++i) ASSERT_TRUE(file.Write(i));
  EXPECT_TRUE(file.Close());
}

}  // namespace
}  // namespace toposweep

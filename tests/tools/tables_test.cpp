// The command line's measurement table: its columns, the records beside it,
// the provenance, calibration and the edge filter.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "api/support.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

const std::string kCoins = std::string(TOPOSWEEP_DATA_DIR) + "/coins.png";
// Analyze puts these ahead of a test's own options. The border test gives --min-area a second time
// and still expects status 0, so the command line has to accept a repeated option.
const std::vector<std::string> kDemo = {"--min-area", "1000", "--min-lifetime", "30"};

// Runs the built program as a child process, so the tests see what a user would: exit status,
// standard error and the files written.
ChildResult Analyze(const std::vector<std::string>& extra) {
  std::vector<std::string> args = {TOPOSWEEP_CLI, "analyze", kCoins};
  args.insert(args.end(), kDemo.begin(), kDemo.end());
  args.insert(args.end(), extra.begin(), extra.end());
  return RunChild(args);
}

// Splits at each comma with no notion of quoting, so a cell that holds a comma would shift the
// columns after it. Lines that start with # are dropped, which leaves the header as row 0 and the
// data from row 1 on.
std::vector<std::vector<std::string>> Cells(const std::string& csv) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(csv);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("#", 0) == 0) continue;
    std::vector<std::string> row;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, ',')) row.push_back(cell);
    // getline reports no cell after a final comma: "1,2," yields "1" and "2" alone. The empty
    // third cell is added here so that the row stays as long as the header.
    if (!line.empty() && line.back() == ',') row.push_back("");
    rows.push_back(row);
  }
  return rows;
}

size_t Index(const std::vector<std::string>& header, const std::string& name) {
  for (size_t i = 0; i < header.size(); ++i)
    if (header[i] == name) return i;
  // A missing column is a non-fatal failure, since the fatal macros need a function that returns
  // void. The caller goes on with column 0, so its later failures may be mere consequences of this
  // one.
  ADD_FAILURE() << "no column " << name;
  return 0;
}

TEST(Tables, RecordsStayAvailableBesideTheMeasurements) {
  const std::string dir = TempDir("tables-fields");
  ASSERT_EQ(Analyze({"--csv", dir + "/m.csv"}).status, 0);
  ASSERT_EQ(
      Analyze({"--fields", "record", "--csv", dir + "/r.csv", "--json", dir + "/r.json"}).status,
      0);
  const auto measured = Cells(ReadFile(dir + "/m.csv")), records = Cells(ReadFile(dir + "/r.csv"));
  ASSERT_EQ(measured.size(), records.size());
  // The two cells beyond the measurement columns are pixel_size and unit, in that order; the
  // calibration test relies on them being neighbours.
  ASSERT_EQ(measured[0].size(), TS_MEASURE_COLUMN_COUNT + 2u);
  for (size_t c = 0; c < TS_MEASURE_COLUMN_COUNT; ++c)
    EXPECT_EQ(measured[0][c], ts_measure_column_name(c));
  EXPECT_EQ(measured[0].back(), "unit");
  EXPECT_EQ(ReadFile(dir + "/r.csv").rfind("birth_level,dim,last_level,area,moment_x,", 0), 0u);
  // Light objects: negative records, positive measurements of the same pixels.
  const size_t dim = Index(records[0], "dim"), area = Index(records[0], "area");
  const size_t kind = Index(measured[0], "kind"), pixels = Index(measured[0], "area");
  size_t light = 0;
  for (size_t r = 1; r < records.size(); ++r) {
    EXPECT_EQ(measured[r][kind], records[r][dim] == "0" ? "dark" : "light");
    // The record's area is signed and the measurement's is not: a record of -1200 has to face a
    // measurement of 1200.
    EXPECT_EQ(std::stoll(measured[r][pixels]), std::llabs(std::stoll(records[r][area])));
    light += records[r][dim] == "1";
  }
  // Guards the loop above: with no light objects among the rows, the sign handling would never
  // have been exercised.
  EXPECT_GT(light, 20u);
  const std::string json = ReadFile(dir + "/r.json");
  EXPECT_NE(json.find("\"fields\": \"record\""), std::string::npos);
  EXPECT_NE(json.find("{\"birth_level\": "), std::string::npos);
}

TEST(Tables, ProvenanceInTheJsonAndOnlyOnRequestInTheCsv) {
  const std::string dir = TempDir("tables-provenance");
  ASSERT_EQ(Analyze({"--csv", dir + "/plain.csv", "--json", dir + "/o.json", "--outermost",
                     "--levels", "range", "10", "240"})
                .status,
            0);
  ASSERT_EQ(Analyze({"--csv", dir + "/noted.csv", "--csv-header-comments", "--outermost",
                     "--levels", "range", "10", "240"})
                .status,
            0);
  const std::string plain = ReadFile(dir + "/plain.csv"), noted = ReadFile(dir + "/noted.csv");
  EXPECT_EQ(plain.rfind("object,kind,", 0), 0u);
  ASSERT_EQ(noted.rfind("# toposweep {\"version\": \"", 0), 0u);
  const std::string comment = noted.substr(0, noted.find('\n'));
  // Past the comment and its newline, the text has to equal the other run's file byte for byte, so
  // the option may add a line but change nothing else.
  EXPECT_EQ(noted.substr(comment.size() + 1), plain) << "one comment line, then the same table";
  const std::string json = ReadFile(dir + "/o.json");
  // Levels appear twice, as the option was given and as the mapping that was applied, with the bit
  // depth. Pixel size 1 and unit px are what an uncalibrated run states.
  for (const std::string& member :
       {std::string("\"version\": \"") + ts_version() + "\"", std::string("\"image\": \""),
        std::string("\"min_area\": 1000"), std::string("\"min_lifetime\": 30"),
        std::string("\"outermost\": true"), std::string("\"levels\": \"range 10 240\""),
        std::string("\"levels\": {\"mode\": \"range\", \"bits\": 8, \"low\": 10, \"high\": 240"),
        std::string("\"pixel_size\": 1, \"unit\": \"px\"")}) {
    EXPECT_NE(json.find(member), std::string::npos) << member;
    EXPECT_NE(comment.find(member), std::string::npos) << member;
  }
}

TEST(Tables, CalibrationScalesLengthsAndAreasAndIsStated) {
  const std::string dir = TempDir("tables-calibration");
  ASSERT_EQ(Analyze({"--csv", dir + "/px.csv"}).status, 0);
  ChildResult run = Analyze({"--csv", dir + "/mm.csv", "--json", dir + "/mm.json", "--pixel-size",
                             "0.5", "--unit", "mm"});
  ASSERT_EQ(run.status, 0) << run.err;
  const auto px = Cells(ReadFile(dir + "/px.csv")), mm = Cells(ReadFile(dir + "/mm.csv"));
  ASSERT_EQ(px.size(), mm.size());
  const size_t area = Index(px[0], "area"), perimeter = Index(px[0], "perimeter");
  const size_t x = Index(px[0], "centroid_x"), size = Index(px[0], "pixel_size");
  for (size_t r = 1; r < px.size(); ++r) {
    // Areas scale with the square of the pixel size, 0.5 * 0.5 = 0.25, and lengths with the size
    // itself. The perimeter gets a tolerance because both sides are read back from decimal text.
    EXPECT_DOUBLE_EQ(std::stod(mm[r][area]), std::stod(px[r][area]) * 0.25);
    EXPECT_NEAR(std::stod(mm[r][perimeter]), std::stod(px[r][perimeter]) * 0.5, 1e-6);
    EXPECT_EQ(mm[r][x], px[r][x]) << "positions stay in pixels";
    EXPECT_EQ(mm[r][size] + "," + mm[r][size + 1], "0.5,mm");
    EXPECT_EQ(px[r][size] + "," + px[r][size + 1], "1,px");
  }
  EXPECT_NE(ReadFile(dir + "/mm.json").find("\"pixel_size\": 0.5, \"unit\": \"mm\""),
            std::string::npos);
  // The first two cases leave out one half of a pair; nan is there because strtod reads it as a
  // number, so a check for bad syntax alone would let it through.
  const struct {
    std::vector<std::string> args;
    std::string message;
  } wrong[] = {
      {{"--pixel-size", "0.5"}, "--pixel-size needs --unit"},
      {{"--unit", "mm"}, "--unit needs --pixel-size"},
      {{"--pixel-size", "0", "--unit", "mm"}, "--pixel-size needs a number above 0"},
      {{"--pixel-size", "nan", "--unit", "mm"}, "--pixel-size needs a number above 0"},
      {{"--fields", "all"}, "--fields needs measure or record"},
  };
  for (const auto& w : wrong) {
    std::vector<std::string> args = w.args;
    args.insert(args.end(), {"--csv", dir + "/never.csv"});
    const ChildResult bad = Analyze(args);
    EXPECT_EQ(bad.status, 2) << w.message;
    EXPECT_NE(bad.err.find(w.message), std::string::npos) << bad.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/never.csv"));
}

TEST(Tables, ExcludeBorderLeavesTheRowsOfTheOthers) {
  const std::string dir = TempDir("tables-border");
  ASSERT_EQ(Analyze({"--min-area", "100", "--csv", dir + "/all.csv"}).status, 0);
  ASSERT_EQ(Analyze({"--min-area", "100", "--exclude-border", "--csv", dir + "/inner.csv"}).status,
            0);
  const auto all = Cells(ReadFile(dir + "/all.csv")), inner = Cells(ReadFile(dir + "/inner.csv"));
  const size_t border = Index(all[0], "touches_border");
  std::vector<std::vector<std::string>> kept;
  for (size_t r = 1; r < all.size(); ++r) {
    if (all[r][border] == "false") kept.push_back(all[r]);
  }
  // At least one row must have been dropped; otherwise a filter that does nothing would pass too.
  ASSERT_LT(kept.size(), all.size() - 1) << "some objects touch the edge";
  ASSERT_EQ(inner.size() - 1, kept.size());
  for (size_t r = 0; r < kept.size(); ++r) {
    // The same object, renumbered.
    EXPECT_EQ(inner[r + 1][0], std::to_string(r + 1));
    // Cell 0 is the object number and counts from 1 in the filtered table, so the comparison
    // starts at cell 1.
    EXPECT_EQ(std::vector<std::string>(inner[r + 1].begin() + 1, inner[r + 1].end()),
              std::vector<std::string>(kept[r].begin() + 1, kept[r].end()));
  }
}

TEST(Tables, BatchTablesKeepTheirCommentsAndTheCombinedOneIsPlain) {
  const std::string dir = TempDir("tables-batch");
  const ChildResult run =
      RunChild({TOPOSWEEP_CLI, "batch", kCoins, "--out", dir, "--min-area", "1000",
                "--csv-header-comments", "--pixel-size", "2", "--unit", "um"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string own = ReadFile(dir + "/coins.png/objects.csv");
  const std::string all = ReadFile(dir + "/objects.csv");
  ASSERT_EQ(own.rfind("# toposweep {", 0), 0u);
  EXPECT_EQ(all.rfind("image,object,kind,", 0), 0u);
  EXPECT_EQ(all.find('#'), std::string::npos);
  // The same rows, one line each, calibrated.
  const std::string rows = own.substr(own.find('\n', own.find('\n') + 1) + 1);
  // rows starts after the second newline of the image's own table, past its comment and header. As
  // whole lines are compared, the image column must be in both files.
  EXPECT_EQ(all.substr(all.find('\n') + 1), rows);
  EXPECT_NE(rows.find(",2,um\n"), std::string::npos);
}

}  // namespace
}  // namespace toposweep

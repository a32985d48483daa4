// The HTML report's structure, without a browser (the browser test is in python/tests).
#include <gtest/gtest.h>

#include <sstream>

#include "api/support.h"
#include "toposweep/toposweep.h"

namespace toposweep {
namespace {

using namespace toposweep::testing;

// One run writes both the page and the table, so the table serves as the expected result: the row
// number of an object must match the number the page lists for it.
TEST(HtmlReport, SelfContainedWithOneSubpathPerContour) {
  const std::string dir = TempDir("report");
  const std::string coins = std::string(TOPOSWEEP_DATA_DIR) + "/coins.png";
  ASSERT_EQ(RunProgram({TOPOSWEEP_CLI, "analyze", coins, "--min-area", "1000", "--min-lifetime",
                        "30", "--html", dir + "/r.html", "--table", dir + "/t.txt"})
                .status,
            0);
  const std::string html = ReadFile(dir + "/r.html");
  // With a start position of 0, rfind can match only at the very beginning, so nothing may precede
  // the doctype.
  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0u);
  // The search covers the whole page, text and scripts included, so even a mention of such an
  // address fails the test.
  for (const char* remote : {"http:", "https:", "src=\"//", "href=\"//"})
    EXPECT_EQ(html.find(remote), std::string::npos) << remote;
  EXPECT_NE(html.find("<image href=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);

  // The table is read as one flat run of numbers, 13 per object. For object 2, column 1 (0 for
  // dark, 1 for light) is entry 27 and column 12, positive when a contour is drawn, is entry 38.
  const std::vector<long long> table = Lines(ReadFile(dir + "/t.txt"));
  std::vector<int> drawn;
  for (size_t i = 0; i < table.size() / 13; ++i)
    if (table[13 * i + 12] > 0) drawn.push_back(static_cast<int>(i));
  // With nothing drawn, the final comparison could pass on two empty lists.
  ASSERT_FALSE(drawn.empty());
  // One path per kind, one subpath per object with a contour, the objects
  // listed in subpath order.
  // Read with plain searches: a regular expression recurses once per
  // character of a long path and can overflow the stack.
  const std::string open = "<path class=\"contour ";
  std::vector<int> paths;
  size_t kinds = 0;
  for (size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1), ++kinds) {
    auto attribute = [&](const std::string& name) {
      // The added 2 skips the equals sign and the opening quote, so the value starts right after
      // them.
      const size_t begin = html.find(name + "=\"", at) + name.size() + 2;
      return html.substr(begin, html.find('"', begin) - begin);
    };
    const std::string kind = html.substr(at + open.size(), html.find('"', at + open.size()) - at - open.size());
    const std::string d = attribute("d");
    std::istringstream ids(attribute("data-objects"));
    ASSERT_TRUE(kind == "dark" || kind == "light") << kind;
    // Each subpath opens with one M, and each listed object takes one off the count. Three M's
    // with "0 4 7" end at 0; a fourth object would wrap the unsigned count to a huge value, which
    // still fails the check.
    size_t subpaths = static_cast<size_t>(std::count(d.begin(), d.end(), 'M'));
    for (int i; ids >> i; --subpaths) {
      paths.push_back(i);
      EXPECT_EQ(kind == "dark" ? 0 : 1, table[13 * i + 1]) << i;
    }
    EXPECT_EQ(subpaths, 0u);
  }
  EXPECT_EQ(kinds, 2u);
  // Objects were collected path by path, while drawn is in ascending order. Equality after sorting
  // also rules out an object drawn twice.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, drawn);
  // The style sheet and the script are the asset files, whole.
  for (const char* asset : {"report.css", "report.js"}) {
    const std::string text = ReadFile(std::string(TOPOSWEEP_DATA_DIR) + "/../tools/toposweep/report/" + asset);
    // An empty text would be found in any page, so the size is checked first.
    ASSERT_GT(text.size(), 1000u);
    EXPECT_NE(html.find(text), std::string::npos) << asset;
  }
  // An image name is escaped where it is shown.
  const std::string odd = dir + "/a<b>&.png";
  // copy_file throws if the target exists, so the directory must not already hold this name.
  std::filesystem::copy_file(coins, odd);
  ASSERT_EQ(RunProgram({TOPOSWEEP_CLI, "analyze", odd, "--html", dir + "/odd.html"}).status, 0);
  const std::string escaped = ReadFile(dir + "/odd.html");
  EXPECT_EQ(escaped.find("a<b>"), std::string::npos);
  EXPECT_NE(escaped.find("<h1>a&lt;b&gt;&amp;.png</h1>"), std::string::npos);
}

TEST(HtmlReport, TheNoteSaysWhereObjectsAreMeasuredAndWhatTheDiagramShows) {
  const std::string dir = TempDir("report-note");
  const std::string coins = std::string(TOPOSWEEP_DATA_DIR) + "/coins.png";
  // The extra arguments select the wording; each phrase in said must appear in the page and none
  // in not_said may.
  struct Case {
    std::vector<std::string> extra;
    std::vector<std::string> said, not_said;
  } cases[] = {
      {{"--rules", "host"},
       {"measured where its significant run begins (nested ones too",
        "levels since birth for both kinds"},
       {"a dot may lie below"}},
      {{"--rules", "host", "--outline-at", "half", "--outermost"},
       {"measured half way along its lineage; outermost ones only",
        "tested it where its significant run begins, so a dot may lie below the dashed"},
       {"nested ones too"}},
      {{},
       {"measured where its area changes least along its lineage (nested ones too",
        "lineage's lifetime, the one the filter tested: from where it appears to where it"},
       {"significant run begins", "a dot may lie below"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {TOPOSWEEP_CLI, "analyze", coins, "--min-area", "1000",
                                     "--min-lifetime", "30", "--html", dir + "/r.html"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    // Every case writes the same r.html, so a failed run must stop here or the previous case's
    // page would be read.
    ASSERT_EQ(RunProgram(args).status, 0);
    const std::string html = ReadFile(dir + "/r.html");
    for (const std::string& s : c.said) EXPECT_NE(html.find(s), std::string::npos) << s;
    for (const std::string& s : c.not_said) EXPECT_EQ(html.find(s), std::string::npos) << s;
  }
}

}  // namespace
}  // namespace toposweep

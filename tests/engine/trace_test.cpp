// The engine's trace: messages at their levels, the loop guard, list upkeep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "diag/trace_capture.h"
#include "engine/expect_fault.h"
#include "engine/sweep_driver.h"

namespace toposweep {
namespace {

using testing::Plane;
using testing::Uniform;

std::vector<std::string> Find(const std::string& text, const std::string& prefix, size_t len) {
  std::vector<std::string> hits;
  for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
    hits.push_back(text.substr(at, len));
  return hits;
}

std::string TraceOf(const Plane& p, int32_t verbosity) {
  Engine e;
  std::string text;
  CaptureTrace(e.trace, &text);
  e.trace.verbosity = verbosity;
  e.trace.key_pause = false;
  e.trace.pause_in = nullptr;
  int32_t comps, holes;
  ThresholdSweep(e, p.pixels.data(), p.width, p.height, 1, 0, &comps, &holes);
  return text;
}

TEST(Trace, IsolatedPixelMergesThreeTimesThenSplits) {
  Plane p = Uniform(3, 3, 255);
  p.at(1, 1) = 10;
  std::string text = TraceOf(p, 2);
  // The first cell inserted is the pixel at level 11.
  std::string first = text.substr(0, text.find("Adding cell", 10));
  std::vector<std::string> merged = Find(first, "MERGED..", 15);
  ASSERT_GE(merged.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(merged[i * 2].substr(0, 15), "MERGED..0 0 0\n\n");
  EXPECT_EQ(Find(first, "Split..", 14), std::vector<std::string>{"Split..0 1 0\n\n"});
  EXPECT_LT(first.rfind("MERGED..0 0 0"), first.find("Split..0 1 0"));
  EXPECT_EQ(first.find("Adding cell: (  1,  1) "), 0u);
  EXPECT_NE(first.find(" AE::b0=  1   b1=  0"), std::string::npos);
}

TEST(Trace, SilentAtLevelZero) {
  EXPECT_EQ(TraceOf(testing::Ring(), 0), "");
}

TEST(Trace, LookupsShowAtLevelSix) {
  std::string text = TraceOf(testing::Ring(), 6);
  EXPECT_NE(text.find(" GetCycleNode BEGIN: Node "), std::string::npos);
  EXPECT_NE(text.find("There is a node for this 'edge' already..^^^\n"), std::string::npos);
  EXPECT_EQ(TraceOf(testing::Ring(), 5).find("GetCycleNode"), std::string::npos);
}

// A serpentine corridor, enclosed by its entrance pixel, whose boundary is
// longer than (H + W) * 100 edges when n is large enough.
Plane Serpentine(int32_t n) {
  Plane p = Uniform(n, n, 255);
  for (int32_t i = 0; i < n; ++i) p.at(0, i) = p.at(n - 1, i) = p.at(i, 0) = p.at(i, n - 1) = 10;
  for (int32_t c = 2; c <= n - 3; c += 2)
    for (int32_t r = 0; r < n; ++r)
      if ((c / 2) % 2 ? r <= n - 3 : r >= 2) p.at(r, c) = 10;
  p.at(n - 1, 1) = 20;
  return p;
}

// Inserts the corridor's walls, then the entrance pixel that encloses it.
void EncloseSerpentine(Engine& e, int32_t n) {
  Plane p = Serpentine(n);
  BeginSweep(e, n, n, 1, 0);
  e.current_level = 11;
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c)
      if (p.at(r, c) == 10) AddCell(e, r, c);
  AddCell(e, n - 1, 1);
}

TEST(Trace, LongCyclesAreWalkedInFull) {
  // The corridor's boundary (about 57000 edges) is far longer than 100 times
  // the image's height plus width; it is still a cycle and is measured.
  Engine e;
  std::string text;
  CaptureTrace(e.trace, &text);
  EncloseSerpentine(e, 240);
  EXPECT_EQ(text, "");
  EXPECT_EQ(e.trace.verbosity, 0);
  EXPECT_EQ(e.b1, 1);
  int64_t longest = 0;
  for (NodeId n : testing::LiveNodes(e)) longest = std::max<int64_t>(longest, e.Info(n).length);
  EXPECT_GT(longest, (240 + 240) * 100);
}

TEST(TraceDeathTest, LoopGuardAbandonsAWalkThatCannotClose) {
  // A start edge leading into a loop that does not pass through it, as only a
  // damaged edge table could hold: the walk gives up after one step per
  // directed edge of the grid, a fault.
  Engine e;
  std::string text;
  CaptureTrace(e.trace, &text);
  e.trace.pause_in = nullptr;
  BeginSweep(e, 3, 3, 0, 0);
  const GridEdge start{0, 1, 1, 0};
  const NodeId node = CreateCycleNode(e, start);
  for (const GridEdge& loop :
       {GridEdge{1, 1, 1, 0}, GridEdge{2, 1, 0, 1}, GridEdge{2, 2, -1, 0}, GridEdge{1, 2, 0, -1}})
    GiveCycleNode(e, loop, node);
  testing::ExpectFault(e, text, [&] { return AssignCyclesToEdges(e, start, node); });
#ifdef NDEBUG
  EXPECT_EQ(e.trace.verbosity, 0) << "the trace level is the caller's";
  EXPECT_EQ(e.Info(node).dim, kUndeterminedDim);
  EXPECT_EQ(e.Info(node).length, 0);
#endif
}

TEST(Trace, ReadPauseTakesCharactersAndStopsAtEnd) {
  std::FILE* in = std::tmpfile();
  ASSERT_NE(in, nullptr);
  std::fputs("abc", in);
  std::rewind(in);
  Trace t;
  t.out = nullptr;
  t.pause_in = in;
  ReadPause(t, 2);
  EXPECT_EQ(std::fgetc(in), 'c');
  ReadPause(t, 2);  // at end of input: returns at once
  EXPECT_EQ(std::fgetc(in), EOF);
  std::fclose(in);
}

}  // namespace
}  // namespace toposweep

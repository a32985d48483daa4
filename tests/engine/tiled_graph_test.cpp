// The lineage graph the tiled engine fills against ExportGraph after a
// serial sweep of the same plane and thresholds, field by field: every
// per-row array, the link lists, the withdrawn flags, the graph-wide fields,
// the counts and the Betti curve. A difference names the field and its first
// row.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "engine/tiled/to_graph.h"
#include "engine/tiled_corpus.h"

namespace toposweep {
namespace {

using testing::NamedPlane;
using testing::Plane;

// The per-row arrays' names, in LineageGraph::ForEachRowArray's order.
constexpr const char* kRowArrayNames[] = {
    "dim",        "first_level",  "last_level",   "made_level", "birth_level",
    "flagged_from", "marks",      "area",         "moment_x",   "moment_y",
    "sum_area",   "sum_moment_x", "sum_moment_y", "length",     "corners",
    "origin",     "first_parent", "continuation", "aggregate"};

// GraphMark's bits, lowest first.
constexpr const char* kMarkNames[8] = {"listed", "live", "small area", "absorbed",
                                       "aggregated", "second parent", "bit 6", "bit 7"};

// Every field is compared but the order within a row's lists, which is the
// serial walk's and which nothing reads.
bool Pending(const std::string& field) { return field == "preds order" || field == "succs order"; }

struct Swept {
  LineageGraph graph;
  int32_t components = 0, holes = 0;
  std::array<int32_t, 512> betti{};
};

struct Thresholds {
  int32_t min_area, min_lifetime;
  bool flags_read;
};

Swept Serial(const Plane& p, Thresholds t) {
  Engine e;
  e.trace.verbosity = 0;
  e.trace.out = nullptr;
  e.flags_refiltered = !t.flags_read;
  Swept s;
  ThresholdSweep(e, p.pixels.data(), p.width, p.height, t.min_area, t.min_lifetime, &s.components,
                 &s.holes, s.betti.data());
  ExportGraph(e, &s.graph);
  return s;
}

std::string Show(const GridEdge& g) {
  return std::to_string(g.x) + "," + std::to_string(g.y) + "," + std::to_string(g.dx) + "," +
         std::to_string(g.dy);
}
template <class T>
std::string Show(const T& v) {
  return std::to_string(v);
}

// The differences between two graphs, one line per field that differs (its
// first row, the two values and how many rows differ).
std::vector<std::string> Differences(const LineageGraph& want, const LineageGraph& got) {
  std::vector<std::string> out;
  auto compared = [&](const std::string& f) { return !Pending(f); };
  if (want.Rows() != got.Rows()) {
    out.push_back("rows: " + std::to_string(want.Rows()) + " serial, " + std::to_string(got.Rows()));
    return out;
  }
  if (want.one_level_rows != got.one_level_rows) out.push_back("one_level_rows");
  if (want.sweep_min_area != got.sweep_min_area) out.push_back("sweep_min_area");
  if (want.sweep_min_lifetime != got.sweep_min_lifetime) out.push_back("sweep_min_lifetime");
  size_t field = 0;
  LineageGraph::ForEachRowArray(want, [&](const auto& w) {
    const std::string name = kRowArrayNames[field++];
    // The same member of the other graph.
    const auto& v = *reinterpret_cast<const std::remove_reference_t<decltype(w)>*>(
        reinterpret_cast<const char*>(&got) +
        (reinterpret_cast<const char*>(&w) - reinterpret_cast<const char*>(&want)));
    if (!compared(name)) return;
    size_t first = 0, count = 0;
    for (size_t r = 1; r < w.size(); ++r) {
      if (w[r] == v[r]) continue;
      if (count++ == 0) first = r;
    }
    if (name == "marks") {
      // Each mark on its own.
      if constexpr (std::is_same_v<std::decay_t<decltype(w[0])>, uint8_t>) {
        for (int bit = 0; bit < 8; ++bit) {
          const std::string mark = std::string("mark ") + kMarkNames[bit];
          if (!compared(mark)) continue;
          size_t at = 0, bits = 0;
          for (size_t r = 1; r < w.size(); ++r)
            if (((w[r] ^ v[r]) >> bit & 1) != 0 && bits++ == 0) at = r;
          if (bits > 0)
            out.push_back(mark + " row " + std::to_string(at) + ": serial " +
                          std::to_string(w[at] >> bit & 1) + " (" + std::to_string(bits) +
                          " rows, dim " + std::to_string(want.dim[at]) + ", levels " +
                          std::to_string(want.first_level[at]) + ".." +
                          std::to_string(want.last_level[at]) + ")");
        }
      }
      return;
    }
    if (count > 0)
      out.push_back(name + " row " + std::to_string(first) + ": serial " + Show(w[first]) +
                    ", tiled " + Show(v[first]) + " (" + std::to_string(count) + " rows, dim " +
                    std::to_string(want.dim[first]) + ", levels " +
                    std::to_string(want.first_level[first]) + ".." +
                    std::to_string(want.last_level[first]) + ")");
  });
  EXPECT_EQ(field, std::size(kRowArrayNames)) << "the names above list every row array";
  // A row's relatives are read as a set with repeats (the searches take
  // any, the steps sort them, the aggregation sums them): their order is
  // compared apart.
  auto links = [&](const std::string& name, const std::vector<uint64_t>& wb,
                   const std::vector<GraphRow>& wl, const std::vector<uint64_t>& gb,
                   const std::vector<GraphRow>& gl) {
    size_t count = 0, unordered = 0;
    std::string first, first_unordered;
    for (GraphRow r = 1; r <= want.Rows(); ++r) {
      std::vector<GraphRow> a(wl.begin() + wb[r], wl.begin() + wb[r + 1]);
      std::vector<GraphRow> b(gl.begin() + gb[r], gl.begin() + gb[r + 1]);
      if (a == b) continue;
      std::vector<GraphRow> sa = a, sb = b;
      std::sort(sa.begin(), sa.end());
      std::sort(sb.begin(), sb.end());
      const bool order_only = sa == sb;
      std::string& line = order_only ? first_unordered : first;
      if ((order_only ? unordered++ : count++) > 0) continue;
      std::ostringstream s;
      s << " row " << r << " (dim " << int{want.dim[r]} << "): serial";
      for (GraphRow x : a) s << " " << x;
      s << ", tiled";
      for (GraphRow x : b) s << " " << x;
      line = s.str();
    }
    if (count > 0 && compared(name))
      out.push_back(name + first + " (" + std::to_string(count) + " rows)");
    if (unordered > 0 && compared(name + " order"))
      out.push_back(name + " order" + first_unordered + " (" + std::to_string(unordered) + " rows)");
  };
  links("preds", want.pred_begin, want.preds, got.pred_begin, got.preds);
  links("succs", want.succ_begin, want.succs, got.succ_begin, got.succs);
  if (want.withdrawn != got.withdrawn) {
    size_t k = 0;
    while (k < want.withdrawn.size() && k < got.withdrawn.size() &&
           want.withdrawn[k] == got.withdrawn[k])
      ++k;
    auto at = [](const std::vector<GraphAt>& v, size_t k) {
      return k < v.size() ? std::to_string(v[k].row) + "@" + std::to_string(v[k].level)
                          : std::string("end");
    };
    out.push_back("withdrawn entry " + std::to_string(k) + ": serial " + at(want.withdrawn, k) +
                  ", tiled " + at(got.withdrawn, k));
  }
  return out;
}

const std::vector<NamedPlane>& Planes() {
  static const std::vector<NamedPlane> planes = [] {
    std::vector<NamedPlane> out = testing::SyntheticCorpus();
    out.push_back({"ring 7x7", testing::Ring()});
    out.push_back({"one pixel", testing::Uniform(1, 1, 42)});
    // The smallest planes found where a field differed: two pixels (the
    // second is absorbed, has a second parent and continues the first);
    // two columns of one level, whose cells alternate in row-major order so
    // that each joins its column by a new node instead of changing the
    // newest in place; a ring of 3s whose top pixel enters first and
    // closes the frame around the centre before the ring joins it, so that
    // the centre's lineage goes on in a hole, not in the component (the
    // links, and the component count: the centre's lineage was counted, the
    // ring's was not).
    testing::Plane two = testing::Uniform(2, 1, 0);
    two.pixels[1] = 1;
    out.push_back({"two pixels 2x1", two});
    testing::Plane columns = testing::Uniform(3, 2, 0);
    columns.at(0, 1) = columns.at(1, 1) = 1;
    out.push_back({"two columns 3x2", columns});
    testing::Plane ring = testing::Uniform(5, 5, 0);
    for (int32_t r = 1; r <= 3; ++r)
      for (int32_t c = 1; c <= 3; ++c) ring.at(r, c) = r == 2 && c == 2 ? 0 : 3;
    ring.at(0, 2) = 3;
    out.push_back({"closing ring 5x5", ring});
    for (const char* file : testing::kSampleFiles) out.push_back({file, testing::Sample(file)});
    return out;
  }();
  return planes;
}

// Thresholds at 0, set, negative, large; flags read or not.
constexpr Thresholds kThresholds[] = {
    {0, 0, true}, {0, 0, false}, {5, 3, true}, {5, 3, false}, {-3, -1, true}, {30, 20, true}};

using Case = std::tuple<size_t, size_t, int32_t, int32_t>;  // plane, thresholds, tile, threads

const Swept& SerialOf(size_t plane, size_t thresholds) {
  static std::map<std::pair<size_t, size_t>, Swept> cache;
  auto it = cache.find({plane, thresholds});
  if (it == cache.end())
    it = cache.emplace(std::make_pair(plane, thresholds),
                       Serial(Planes()[plane].plane, kThresholds[thresholds]))
             .first;
  return it->second;
}

std::vector<std::string> Compare(const Case& c) {
  const auto& [plane, thresholds, tile, threads] = c;
  const Plane& p = Planes()[plane].plane;
  const Thresholds t = kThresholds[thresholds];
  const Swept& want = SerialOf(plane, thresholds);
  tiled::TiledAnalyzer a;
  Swept got;
  EXPECT_TRUE(tiled::AnalyzeToGraph(a, p.pixels.data(), p.width, p.height, t.min_area,
                                    t.min_lifetime, t.flags_read, tile, threads, &got.graph,
                                    &got.components, &got.holes, got.betti.data()));
  EXPECT_EQ(got.components, want.components);
  EXPECT_EQ(got.holes, want.holes);
  EXPECT_EQ(got.betti, want.betti);
  return Differences(want.graph, got.graph);
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "\n  " + l;
  return s;
}

class TiledGraph : public ::testing::TestWithParam<Case> {};

TEST_P(TiledGraph, EqualsTheSerialExport) {
  const std::vector<std::string> d = Compare(GetParam());
  EXPECT_TRUE(d.empty()) << Joined(d);
}

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (size_t p = 0; p < Planes().size(); ++p) {
    const bool sample = p >= Planes().size() - std::size(testing::kSampleFiles);
    for (size_t t = 0; t < std::size(kThresholds); ++t) {
      // Tile sizes that do not divide the planes; the small ones on small planes.
      for (int32_t tile : {1, 3, 7, 16, 64, 256}) {
        if (sample && tile < 16) continue;
        if (t > 1 && tile != 7 && tile != 64) continue;
        for (int32_t threads : {1, 2, 4}) {
          if (threads != 1 && tile != 7 && tile != 64) continue;
          cases.emplace_back(p, t, tile, threads);
        }
      }
    }
  }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  const auto& [plane, t, tile, threads] = info.param;
  std::string name;
  for (char ch : Planes()[plane].name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name + "_t" + std::to_string(t) + "_tile" + std::to_string(tile) + "_x" +
         std::to_string(threads);
}

INSTANTIATE_TEST_SUITE_P(Corpus, TiledGraph, ::testing::ValuesIn(Cases()), CaseName);

}  // namespace
}  // namespace toposweep

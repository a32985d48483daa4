// The whole analysis on arbitrary small planes and parameters, on one engine
// that keeps its memory from input to input as an analyser does. Whatever the
// input, the result must hold together: counts not negative, a table of 13
// values per object, 2 x (sum of point counts) contour values, every contour a
// closed walk of unit steps inside the vertex grid that ends on its start
// vertex, no inconsistency message from the engine. The counts made from the
// plane before the sweep must cover the nodes the sweep kept. (fuzz_reuse
// compares such an engine with a fresh one.)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "analysis_target.h"
#include "api/work_memory.h"
#include "output/result_files.h"

namespace {

using toposweep::AnalysisResult;
using toposweep::ContourPoint;
using toposweep::Engine;
using toposweep::fuzz::Require;

bool UnitStep(const ContourPoint& a, const ContourPoint& b) {
  return std::abs(a.column - b.column) + std::abs(a.row - b.row) == 1;
}

void CheckContours(const AnalysisResult& r) {
  Require(r.places.size() == r.objects.size(),
          "one place per object");
  size_t total = 0;
  for (size_t i = 0; i < r.objects.size(); ++i) {
    const ts_object& o = r.objects[i];
    Require(o.dim == 0 || o.dim == 1, "dim is 0 or 1");
    Require(o.point_count >= 0, "point count not negative");
    Require(!o.contour_unclosed || o.point_count == 0, "an unclosed trace keeps no points");
    Require(r.places[i].first_point == total, "contours lie back to back");
    const size_t n = static_cast<size_t>(o.point_count);
    total += n;
    Require(total <= r.points.size(), "points within the result");
    if (n == 0) continue;
    const ContourPoint* p = r.points.data() + r.places[i].first_point;
    Require(n >= 4, "a closed walk has at least 4 steps");
    Require(p[n - 1] == r.places[i].start, "the last point is the start vertex");
    for (size_t k = 0; k < n; ++k) {
      Require(p[k].column >= 0 && p[k].column <= r.width && p[k].row >= 0 && p[k].row <= r.height,
              "contour point inside the vertex grid");
      Require(UnitStep(p[k], p[(k + 1) % n]), "unit steps, closing on the first point");
    }
  }
  Require(total == r.points.size(), "every point belongs to an object");
}

// The bytes of a file, read with one call where it fits.
const std::string& ReadWhole(const std::string& path) {
  static std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  Require(fd >= 0, "result file opens");
  struct stat st {};
  Require(fstat(fd, &st) == 0, "result file has a size");
  text.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = read(fd, text.data() + got, text.size() - got);
    Require(n > 0, "result file reads to its end");
    got += static_cast<size_t>(n);
  }
  char extra;
  Require(read(fd, &extra, 1) == 0, "result file ends at its size");
  close(fd);
  return text;
}

// Lines of a result file: optional '-', digits without leading zeros, CR LF.
std::vector<long long> ReadLines(const std::string& path) {
  const std::string& text = ReadWhole(path);
  std::vector<long long> values;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find("\r\n", at);
    Require(end != std::string::npos, "every line ends with CR LF");
    const bool negative = text[at] == '-';
    const size_t digits = at + (negative ? 1 : 0);
    Require(end > digits, "a line holds a number");
    Require(text[digits] != '0' || end == digits + 1, "no leading zero");
    Require(!(negative && text[digits] == '0'), "no negative zero");
    long long value = 0;
    for (size_t k = digits; k < end; ++k) {
      Require(text[k] >= '0' && text[k] <= '9', "digits only");
      Require(end - digits <= 18, "a value of at most 18 digits");
      value = value * 10 + (text[k] - '0');
    }
    values.push_back(negative ? -value : value);
    at = end + 2;
  }
  return values;
}

void CheckFiles(const AnalysisResult& r) {
  // In memory where the system has a tmpfs: on a disk, closing a rewritten
  // file waits for its blocks to be written and took most of the time.
  static const std::string dir = [] {
    std::string name = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    name += "/toposweep-fuzz-XXXXXX";
    Require(mkdtemp(name.data()) != nullptr, "temporary directory");
    return name;
  }();
  const std::string table = dir + "/table.txt", contours = dir + "/contours.txt";
  Require(toposweep::WriteResultFiles(r.points, r.objects, table.c_str(), contours.c_str()) ==
              toposweep::Status::kOk,
          "result files written");
  const std::vector<long long> t = ReadLines(table), c = ReadLines(contours);
  Require(t.size() == 13 * r.objects.size(), "13 table values per object");
  long long points = 0;
  for (size_t i = 0; i < r.objects.size(); ++i) {
    Require(t[13 * i + 12] == r.objects[i].point_count, "13th value is the point count");
    points += t[13 * i + 12];
  }
  Require(static_cast<long long>(c.size()) == 2 * points, "2 x (sum of 13th values) contour lines");
  for (size_t k = 0; k < r.points.size(); ++k) {
    Require(c[2 * k] == r.points[k].column && c[2 * k + 1] == r.points[k].row,
            "contour values in order");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const toposweep::fuzz::AnalysisInput in = toposweep::fuzz::ReadAnalysisInput(data, size);
  static Engine reused;
  reused.keep_memory = true;
  std::string trace;
  toposweep::fuzz::Quiet(reused, &trace);
  AnalysisResult result;
  toposweep::AnalyzePlane(reused, in.plane.data(), in.width, in.height,
                          toposweep::fuzz::ParamsOf(in), result);
  Require(trace.empty(), "no inconsistency message from the engine");
  Require(result.components >= 0 && result.holes >= 0, "counts not negative");
  Require(result.width == in.width && result.height == in.height, "the plane's size");
  CheckContours(result);
  CheckFiles(result);
  // The nodes the sweep kept (those that lived through a level end): one per
  // run of levels through which a cycle stays unchanged, what the memory
  // estimate counts; the level count is the Betti curve's sum.
  uint64_t level_cycles = 0, kept = 0;
  for (int32_t b : result.betti) level_cycles += static_cast<uint64_t>(b);
  for (toposweep::NodeId n = 1; n <= reused.pool.Count(); ++n)
    kept += reused.Node(n).info != 0 && toposweep::LastLevel(reused, n) > 0;
  const toposweep::CycleCounts counts =
      toposweep::CountCycles(in.plane.data(), in.width, in.height);
  Require(counts.runs >= kept, "the memory estimate's runs cover the nodes kept");
  Require(counts.runs <= level_cycles, "no more runs than cycles summed over the levels");
  Require(counts.level_nodes == level_cycles,
          "the level node count equals the sum of the Betti curve");
  return 0;
}

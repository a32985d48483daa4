// Reusing an engine changes no result. Each input is analysed by one engine
// that keeps its memory and carries the state of every input before, as an
// analyser does, and by a fresh one; both results must be equal, objects,
// outlines, counts and curve. One comparison finds whatever a run leaves
// behind that changes a later one, on another input or on the same (libFuzzer
// runs an input again as it minimises or reproduces). The inputs are those of
// fuzz_analysis, which checks that one result holds together.
#include <string>
#include <vector>

#include "analysis_target.h"

namespace {

using toposweep::AnalysisResult;

std::vector<long long> Flatten(const AnalysisResult& r) {
  std::vector<long long> v;
  v.reserve(5 + 14 * r.objects.size() + 2 * r.points.size() + r.betti.size());
  v.insert(v.end(), {r.width, r.height, r.components, r.holes, static_cast<long long>(r.unclosed)});
  for (const ts_object& o : r.objects) {
#define TS_FIELD_VALUE_(type, name) o.name,
    v.insert(v.end(), {TS_OBJECT_FIELDS(TS_FIELD_VALUE_) o.contour_unclosed});
#undef TS_FIELD_VALUE_
  }
  for (const toposweep::ContourPoint& p : r.points) v.insert(v.end(), {p.column, p.row});
  v.insert(v.end(), r.betti.begin(), r.betti.end());
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const toposweep::fuzz::AnalysisInput in = toposweep::fuzz::ReadAnalysisInput(data, size);
  const toposweep::AnalysisParams params = toposweep::fuzz::ParamsOf(in);
  static toposweep::Engine reused;
  reused.keep_memory = true;
  std::string trace;
  toposweep::fuzz::Quiet(reused, &trace);
  AnalysisResult kept, fresh;
  toposweep::AnalyzePlane(reused, in.plane.data(), in.width, in.height, params, kept);
  {
    toposweep::Engine engine;
    toposweep::fuzz::Quiet(engine, &trace);
    toposweep::AnalyzePlane(engine, in.plane.data(), in.width, in.height, params, fresh);
  }
  toposweep::fuzz::Require(trace.empty(), "no inconsistency message from the engine");
  toposweep::fuzz::Require(Flatten(fresh) == Flatten(kept),
                           "a reused engine gives a fresh engine's result");
  return 0;
}

// What the analysis fuzz targets share: the parameters an input chooses, an
// engine whose trace is captured, and the failure of a check.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis_input.h"
#include "api/analysis.h"

namespace toposweep::fuzz {

inline void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "analysis invariant broken: %s\n", what);
  std::abort();
}

// The engine's trace goes to a string: any text at verbosity 0 is an
// inconsistency message, and no pause may wait for input.
inline void Quiet(Engine& e, std::string* sink) {
  e.trace.verbosity = 0;
  e.trace.sink = [](void* user, const char* chunk, size_t len) {
    static_cast<std::string*>(user)->append(chunk, len);
  };
  e.trace.sink_user = sink;
  e.trace.pause_in = nullptr;
  e.trace.key_pause = false;
}

// The five parameters; the channel changes nothing else, so its low bits
// choose where objects are measured, whether only outermost ones are kept,
// whether small outlines are traced, the rules and the stable place.
inline AnalysisParams ParamsOf(const AnalysisInput& in) {
  AnalysisParams params{in.params[0], in.params[1], in.params[2], in.params[3], in.params[4]};
  const auto extra = static_cast<uint32_t>(in.params[4]);
  params.outline_at = static_cast<OutlineAt>(extra % 3);
  params.outermost = (extra >> 2 & 1) != 0;
  params.small_outlines = (extra >> 3 & 1) != 0;
  params.lineage_rules = (extra >> 4 & 1) != 0;
  if ((extra >> 5 & 1) != 0) params.outline_at = OutlineAt::kStable;
  return params;
}

}  // namespace toposweep::fuzz

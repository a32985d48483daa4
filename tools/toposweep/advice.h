// Advice on standard error for a first run whose objects are mostly noise.
#pragma once

#include <string>

#include "toposweep/toposweep.h"

namespace cli {

// Objects of at most this many pixels count as tiny.
inline constexpr long long kTinyArea = 4;

// When at least 100 objects were found and more than half of them are tiny,
// one line that says so and names the filters that would help (those not
// given, or given too low); otherwise empty.
std::string TinyObjectAdvice(const ts_result* result, const ts_params& params);

}  // namespace cli

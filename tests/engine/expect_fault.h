// Checks a call that meets an internal fault of the engine.
#pragma once

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace toposweep::testing {

// Debug builds must stop at the fault's assertion; other builds must refuse
// (`call` returns false), count the fault and write a message whatever the level.
template <class Call>
void ExpectFault(Engine& e, const std::string& text, Call call) {
#ifdef NDEBUG
  const int32_t faults = e.trace.faults;
  const size_t written = text.size();
  EXPECT_FALSE(call());
  EXPECT_EQ(e.trace.faults, faults + 1);
  EXPECT_GT(text.size(), written);
#else
  (void)e;
  (void)text;
  EXPECT_DEATH(call(), "internal fault");
#endif
}

}  // namespace toposweep::testing

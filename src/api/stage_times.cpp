/*
 * Keeps one plain process-wide pointer; the record stays the caller's and must outlive its use.
 */
#include "api/stage_times.h"

namespace toposweep {
namespace {
StageTimes* g_stage_times = nullptr;
}  // namespace

StageTimes* ActiveStageTimes() {
  return g_stage_times;
}
void SetStageTimes(StageTimes* times) {
  g_stage_times = times;
}

}  // namespace toposweep

// The host call: one analysis on the process-wide engine, results in files.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>

#include "api/analysis.h"
#include "api/work_memory.h"
#include "intake/intake.h"
#include "output/result_files.h"

namespace toposweep {

// The engine of the host call. Its trace level stays between calls, and its
// work tables as an analyser's do (see TrimHeldMemory); its node pools go
// once the lineage graph holds them, so that a call never holds both.
Engine& HostEngine() {
  static Engine engine;
  static const bool kept = (engine.keep_memory = true, engine.keep_pools = false);
  (void)kept;
  return engine;
}

namespace {

[[noreturn]] void Fail(const char* what) {
  // Pending standard output is flushed first so that it appears before the error message. Exit
  // code 2 marks a failed analysis, while a failure to write the result files exits with 1.
  std::fflush(stdout);
  std::fprintf(stderr, "toposweep: %s\n", what);
  std::exit(2);
}

void RunHostCall(const char* image_path, const char* table_path, const char* contour_path,
                 const AnalysisParams& params, int32_t* component_count, int32_t* holes_count) {
  GrayImage image;
  IntakeOptions formats;
  formats.fits = false;  // the formats the host call has always read
  if (image_path) ImageIntake(image_path, image, formats);  // undecodable: analysed as empty
  Engine& engine = HostEngine();
  TrimHeldMemory(engine, image.width, image.height);
  // Too big for the memory at hand and what the engine holds: likewise.
  if (!FitsMemoryBudget(image, BudgetOn(engine), false,
                        engine.keep_memory && engine.keep_pools)) image = GrayImage{};
  AnalysisResult result;
  AnalyzePlane(engine, image.plane.data(), image.width, image.height, params, result);
  if (component_count) *component_count = result.components;
  if (holes_count) *holes_count = result.holes;
  image = GrayImage{};
  const Status written = WriteResultFiles(result.points, result.objects, table_path, contour_path);
  if (written != Status::kOk) {
    std::fputs(written == Status::kWriteFailed ? "Error: file could not be written\n"
                                               : "Error: file could not be opened\n",
               stdout);
    std::fflush(stdout);
    std::exit(1);
  }
}

}  // namespace
}  // namespace toposweep

// The last four pointers are unnamed and never written. Parameters not passed in keep their
// AnalysisParams defaults, such as one thread.
extern "C" TOPOSWEEP_API void TOPOSWEEP_CALL AnalysisWrapper(
    const char* image_path, const char* table_path, const char* contour_path, int32_t min_area,
    int32_t min_lifetime, int32_t roundness_limit, int32_t min_volume, int32_t channel,
    int32_t* component_count, int32_t* holes_count, int32_t*, int32_t*, int32_t*, int32_t*) {
  using namespace toposweep;
  // Exceptions end the process here instead of reaching the host. bad_alloc must be caught before
  // std::exception, its base class, to get its own message.
  try {
    RunHostCall(image_path, table_path, contour_path,
                {min_area, min_lifetime, roundness_limit, min_volume, channel}, component_count,
                holes_count);
  } catch (const std::bad_alloc&) {
    Fail("out of memory");
  } catch (const std::exception& ex) {
    Fail(ex.what());
  } catch (...) {
    Fail("internal error");
  }
}

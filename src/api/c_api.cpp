// The re-entrant C API: one Engine per analysis or per analyser, results in
// memory.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "api/analysis.h"
#include "api/parallel.h"
#include "api/work_memory.h"
#include "engine/tiled/to_graph.h"
#include "intake/decoder.h"
#include "intake/intake.h"
#include "objects/measure.h"
#include "output/result_files.h"

// Puts the C interface over the C++ library: a caller's samples or file become a ts_image, an
// analysis turns that into a ts_result, and the remaining calls read, measure or write the result.
// Both kinds of analysis, one-shot and through a kept ts_analyzer, go through AnalyzeOn, which
// validates the parameters, checks the memory budget and runs AnalyzePlane. Exceptions inside
// Guarded become statuses. Functions that create an object set the output pointer to null before
// working and fill it only on success; the caller then owns the object and releases it with the
// matching free function.
struct ts_image {
  toposweep::GrayImage gray;
  bool lineage_rules = false;  // loaded under the lineage rules: what its estimate assumes
};

// Holds no reference to the image it came from, which lets ts_analyze_file free the image before
// handing the result over.
struct ts_result {
  toposweep::AnalysisResult data;
};

// Serves one analysis at a time: AnalyzeOn overwrites the engine's trace and progress hook at the
// start of a run, so two threads must not share an analyser without their own locking.
struct ts_analyzer {
  toposweep::Engine engine;
  toposweep::tiled::TiledAnalyzer tiles;  // the tiled engine's arrays, kept likewise
};

namespace {

using toposweep::AnalysisParams;
using toposweep::GrayImage;

// 0 stands for the default of 2^28 = 268,435,456 pixels, exactly a 16384 by 16384 image.
uint64_t MaxPixels(uint64_t requested) {
  return requested ? requested : uint64_t{1} << 28;
}

bool KnownRules(const ts_params& p) {
  return p.rules == TS_RULES_HOST || p.rules == TS_RULES_LINEAGE;
}

// A tile_size of 0 passes, meaning the tiled engine's default side. The size is checked for the
// serial engine too, so an out-of-range value fails whichever engine is chosen.
bool KnownEngine(const ts_params& p) {
  return (p.engine == TS_ENGINE_SERIAL || p.engine == TS_ENGINE_TILES) && p.tile_size >= 0 &&
         p.tile_size <= toposweep::tiled::kMaxTileSize;
}

// AnalyzeOn accepts deltas from 0 to 127 and reads 0 as the default of 10.
constexpr int32_t kMaxStabilityDelta = 127, kDefaultStabilityDelta = 10;

// The intake's options from params (null: the defaults); false for an unknown mapping or band
// or an invalid range.
bool IntakeOptionsOf(const ts_params* params, toposweep::IntakeOptions& opt) {
  // The caller's struct replaces the defaults whole, with no merging field by field: a zero in it
  // stays a zero here.
  ts_params p;
  ts_params_init(&p);
  if (params) p = *params;
  opt.max_pixels = MaxPixels(p.max_pixels);
  opt.levels = {static_cast<toposweep::LevelMode>(p.levels), p.levels_low, p.levels_high};
  // The lineage rules keep gray as stored: the luma weights instead of the tables.
  opt.band = p.band == TS_BAND_GRAY && p.rules == TS_RULES_LINEAGE
                 ? toposweep::Band::kLuma
                 : static_cast<toposweep::Band>(p.band);
  opt.page = p.page;
  opt.hdu = p.hdu;
  // -1 tells the intake that no slide level was asked for. Without p.slide the value of
  // p.slide_level is ignored, here and in the check below.
  opt.slide_level = p.slide ? p.slide_level : -1;
  opt.keep_samples = true;  // for ts_result_measure
  // The casts above ran before these range checks, so callers must not use opt when this returns
  // false.
  const bool known_mode = p.levels >= TS_LEVELS_HIGH_BYTE && p.levels <= TS_LEVELS_AUTO;
  const bool known_band = p.band >= TS_BAND_GRAY && p.band <= TS_BAND_BLUE;
  const bool known_source = p.page >= 0 && p.hdu >= -1 && (!p.slide || p.slide_level >= 0);
  return known_mode && known_band && known_source && KnownRules(p) &&
         toposweep::ValidRule(opt.levels);
}

// Makes the levels of an array of samples (see ts_image_from_samples) by the intake's rules.
void ArrayLevels(const void* samples, int32_t type, int32_t channels,
                 const toposweep::IntakeOptions& opt, GrayImage& g) {
  using toposweep::LevelMode;
  // Both sides are widened before multiplying, since the product of two int32_t sizes can overflow
  // 32 bits.
  const size_t pixels = static_cast<size_t>(g.width) * static_cast<size_t>(g.height);
  // Zero channels means a plain array with no channel axis, which holds one sample per pixel just
  // like one channel.
  const size_t count = pixels * static_cast<size_t>(channels == 0 ? 1 : channels);
  g.plane.resize(pixels);
  if (type == TS_SAMPLES_FLOAT32 || type == TS_SAMPLES_FLOAT64) {
    // A local copy of the rule, because automatic mode is replaced by stretching for float samples
    // while opt stays as the caller gave it.
    toposweep::LevelRule rule = opt.levels;
    if (rule.mode == LevelMode::kAuto) rule.mode = LevelMode::kStretch;
    // One sample per pixel is kept as it is, for ts_result_measure.
    const bool gray = channels <= 1;
    if (type == TS_SAMPLES_FLOAT32) {
      const auto* floats = static_cast<const float*>(samples);
      toposweep::MapFloat(floats, pixels, channels, rule, opt.band, g.plane.data(), g.levels);
      if (gray) g.floats.assign(floats, floats + pixels);
    } else {
      const auto* doubles = static_cast<const double*>(samples);
      toposweep::MapFloat(doubles, pixels, channels, rule, opt.band, g.plane.data(), g.levels);
      if (gray) g.doubles.assign(doubles, doubles + pixels);
    }
    return;
  }
  if (type == TS_SAMPLES_UINT16) {
    const auto* words = static_cast<const uint16_t*>(samples);
    // Channel counts 0 and 1 are both stored as 1, so `plain` is what still tells them apart
    // later.
    g.deep.channels = channels == 0 ? 1 : channels;
    g.deep.plain = channels == 0;
    g.deep.samples.assign(words, words + count);
    toposweep::FinishLevels(g, opt);  // high-byte too goes by the kept samples
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(samples);
  if (channels == 0) {
    std::copy(bytes, bytes + pixels, g.plane.begin());
  } else {
    toposweep::RowLayout layout{channels, channels, false, false, opt.band};
    // Samples are packed with no padding between rows. At width 100 with 3 channels a row takes
    // 300 bytes, so row 2 is read from byte 600 and its gray levels are written from plane index
    // 200.
    const size_t row = static_cast<size_t>(g.width) * static_cast<size_t>(channels);
    for (int32_t r = 0; r < g.height; ++r) {
      toposweep::GrayRow(layout, bytes + static_cast<size_t>(r) * row,
                         static_cast<size_t>(g.width),
                         g.plane.data() + static_cast<size_t>(r) * static_cast<size_t>(g.width));
      toposweep::KeepStoredRow(g, opt, layout, bytes + static_cast<size_t>(r) * row);
    }
  }
  // Runs once the whole plane is filled, for the plain and the multi-channel case alike.
  toposweep::FinishLevels(g, opt);
}

// Runs `body` and turns an exception into a status: running out of memory is
// TS_ERR_OUT_OF_MEMORY, anything else a fault of the library.
template <class F>
ts_status Guarded(F&& body) {
  // An exception must not leave a C function. The bad_alloc handler has to come first, since the
  // catch-all would otherwise take it and report an internal error. Objects held by unique_ptr in
  // `body` are freed as the exception unwinds.
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return TS_ERR_OUT_OF_MEMORY;
  } catch (...) {
    return TS_ERR_INTERNAL;
  }
}

// The trace of a ts_ analysis: to the caller's sink, else to standard output
// when a level is asked for, else nowhere; pauses only when asked for.
void SetUpTrace(toposweep::Trace& t, const ts_params& p) {
  // Expects a freshly reset Trace: the code below only clears `out` and the pause settings and
  // never restores them, so on a reused trace one silent run would silence the next as well.
  t.verbosity = p.verbosity;
  t.sink = p.trace;
  t.sink_user = p.trace_user;
  if (p.trace || p.verbosity <= 0) t.out = nullptr;
  if (!p.trace_pauses) {
    t.pause_in = nullptr;
    t.key_pause = false;
  }
}

constexpr int32_t kMaxThreads = 4096;

// 0 (the image's own) or a finite positive length.
bool ValidPixelSize(double size) {
  // NaN fails both halves, because it equals nothing and is not finite; infinities and negative
  // sizes fail the second half.
  return size == 0 || (std::isfinite(size) && size > 0);
}

// The intensities of an image: its samples as stored when it kept them, else
// its levels.
toposweep::SampleView SamplesOf(const GrayImage& g) {
  using toposweep::SampleKind;
  // The first non-empty buffer wins. The view only points into the image, so the image must
  // outlive whatever reads through it.
  if (!g.bytes.empty()) return {SampleKind::kUint8, g.bytes.data()};
  if (!g.words.empty()) return {SampleKind::kUint16, g.words.data()};
  if (!g.floats.empty()) return {SampleKind::kFloat32, g.floats.data()};
  if (!g.doubles.empty()) return {SampleKind::kFloat64, g.doubles.data()};
  return {SampleKind::kUint8, g.plane.data()};
}

// Fills one row for each of the objects [first, first + n), spread over
// `threads`.
void MeasureRange(const toposweep::AnalysisResult& d, const toposweep::MeasureFrame& frame,
                  unsigned threads, size_t first, size_t n, double* rows) {
  // Objects are handed to threads in blocks of 16, with the count rounded up so that a remainder
  // gets its own block. For n = 40 that makes (40 + 15) / 16 = 3 blocks: 0 to 15, 16 to 31 and 32
  // to 39.
  constexpr size_t kChunk = 16;
  const size_t chunks = (n + kChunk - 1) / kChunk;
  toposweep::ParallelFor(chunks, threads, [&](size_t c) {
    // Scratch belongs to one block, so threads share no working memory. They also write disjoint
    // rows, which is why no lock is needed.
    toposweep::MeasureScratch scratch;
    for (size_t k = c * kChunk; k < std::min(n, (c + 1) * kChunk); ++k) {
      // k counts within the requested range and places the output row, while i is the object's
      // index in the whole result. With first = 100, object 103 goes to row 3.
      const size_t i = first + k;
      toposweep::MeasureObject(d.objects[i], d.places[i].whole, i, ObjectOutline(d, i), frame,
                               scratch,
                               rows + k * toposweep::kMeasureColumns);
    }
  });
}

// The caller's progress hook is given to the engine as it is, with no translation of stage
// numbers, so the two sets have to agree.
static_assert(toposweep::kSweepStage == TS_STAGE_SWEEP &&
              toposweep::kSelectStage == TS_STAGE_SELECT &&
              toposweep::kContoursStage == TS_STAGE_CONTOURS);

// One analysis of an image on `engine`. Memory the engine holds from earlier
// analyses is there for this one, so a budget of 0 counts it as available.
ts_status AnalyzeOn(toposweep::Engine& engine, toposweep::tiled::TiledAnalyzer* tiles,
                    const ts_image* image, const ts_params* params, ts_result** result) {
  if (!image) return TS_ERR_INVALID_ARGUMENT;
  ts_params p;
  ts_params_init(&p);
  if (params) p = *params;
  // Must come before outline_at is cast to OutlineAt below, which has no check of its own.
  if (p.outline_at < TS_OUTLINE_START || p.outline_at > TS_OUTLINE_STABLE)
    return TS_ERR_INVALID_ARGUMENT;
  if (!KnownRules(p) || p.stability_delta < 0 || p.stability_delta > kMaxStabilityDelta)
    return TS_ERR_INVALID_ARGUMENT;
  if (p.threads < 0 || p.threads > kMaxThreads) return TS_ERR_INVALID_ARGUMENT;
  if (!KnownEngine(p)) return TS_ERR_INVALID_ARGUMENT;
  // The analysis itself takes no pixel size, yet a bad one is refused here, before any sweep is
  // paid for.
  if (!ValidPixelSize(p.pixel_size)) return TS_ERR_INVALID_ARGUMENT;
  // Trimming comes before BudgetOn, so the budget is worked out from what the engine still holds
  // for an image of this size.
  toposweep::TrimHeldMemory(engine, image->gray.width, image->gray.height);
  const uint64_t budget = p.memory_budget != 0 ? p.memory_budget : toposweep::BudgetOn(engine);
  if (!toposweep::FitsMemoryBudget(image->gray, budget, p.rules == TS_RULES_LINEAGE,
                                   engine.keep_memory))
    return TS_ERR_MEMORY_BUDGET;
  // An analyser's engine carries its trace over from the previous run. The reset drops the old
  // sink and faults, and gives SetUpTrace the defaults it relies on.
  engine.trace = toposweep::Trace{};
  SetUpTrace(engine.trace, p);
  engine.progress = {p.progress, p.progress_user};
  // Owned locally until the end, so an exception or a trace fault below frees the partial result
  // and leaves the caller's pointer null.
  auto res = std::make_unique<ts_result>();
  const GrayImage& g = image->gray;
  AnalysisParams a{p.min_area, p.min_lifetime, p.roundness_limit, p.min_volume, p.channel};
  a.outline_at = static_cast<toposweep::OutlineAt>(p.outline_at);
  // A caller who zeroed the struct without ts_params_init still gets the default delta.
  a.stability_delta = p.stability_delta == 0 ? kDefaultStabilityDelta : p.stability_delta;
  a.lineage_rules = p.rules == TS_RULES_LINEAGE;
  a.outermost = p.outermost != 0;
  a.small_outlines = true;  // for ts_result_labels
  a.exclude_border = p.exclude_border != 0;
  a.threads = p.threads;
  a.tiles = p.engine == TS_ENGINE_TILES;
  a.tile_size = p.tile_size;
  toposweep::AnalyzePlane(engine, tiles, g.plane.data(), g.width, g.height, a, res->data);
  // A fault recorded during the run discards the result even though AnalyzePlane returned
  // normally.
  if (engine.trace.faults) return TS_ERR_INTERNAL;
  *result = res.release();
  return TS_OK;
}

}  // namespace

extern "C" {

TOPOSWEEP_API const char* ts_status_text(ts_status status) {
  // The cast relies on the public and internal statuses sharing their numbers.
  return toposweep::StatusText(static_cast<toposweep::Status>(status));
}

TOPOSWEEP_API const char* ts_version(void) {
  return TOPOSWEEP_VERSION;
}

// Clears the struct, then sets the fields whose default is given explicitly. A struct that was
// merely zeroed is not the same: it has threads 0, meaning one per core, and hdu 0 where the
// default is -1.
TOPOSWEEP_API void ts_params_init(ts_params* params) {
  if (!params) return;
  *params = ts_params{};
  params->threads = 1;
  params->hdu = -1;
  params->rules = TS_RULES_HOST;
  params->stability_delta = kDefaultStabilityDelta;
}

TOPOSWEEP_API ts_status ts_image_load(const char* path, uint64_t max_pixels, ts_image** image) {
  ts_params p;
  ts_params_init(&p);
  p.max_pixels = max_pixels;
  return ts_image_load_with(path, &p, image);
}

TOPOSWEEP_API ts_status ts_image_load_with(const char* path, const ts_params* params,
                                           ts_image** image) {
  // A null reason is valid only together with capacity 0, the pair passed here.
  return ts_image_load_reason(path, params, image, nullptr, 0);
}

TOPOSWEEP_API ts_status ts_image_load_reason(const char* path, const ts_params* params,
                                             ts_image** image, char* reason, size_t capacity) {
  // Emptied before any check, so the caller finds a terminated string even when the arguments are
  // refused.
  if (reason && capacity > 0) reason[0] = '\0';
  if (!image || (!reason && capacity > 0)) return TS_ERR_INVALID_ARGUMENT;
  *image = nullptr;
  toposweep::IntakeOptions opt;
  if (!path || !IntakeOptionsOf(params, opt)) return TS_ERR_INVALID_ARGUMENT;
  return Guarded([&] {
    auto img = std::make_unique<ts_image>();
    img->lineage_rules = params != nullptr && params->rules == TS_RULES_LINEAGE;
    ts_status s = ToPublic(toposweep::ImageIntake(path, img->gray, opt));
    if (s == TS_OK) {
      *image = img.release();
    } else if (capacity > 0) {
      const std::string& why = img->gray.reason;
      // One byte is kept for the terminator, so a long reason is cut: capacity 10 and a text of 25
      // bytes give 9 bytes and the final zero. Capacity 1 gives an empty string. The subtraction
      // cannot wrap, because this branch needs capacity above 0.
      const size_t n = std::min(why.size(), capacity - 1);
      std::memcpy(reason, why.data(), n);
      reason[n] = '\0';
    }
    return s;
  });
}

TOPOSWEEP_API int32_t ts_image_pages(const ts_image* image) {
  return image ? image->gray.pages : 0;
}

TOPOSWEEP_API ts_status ts_image_from_gray(const uint8_t* pixels, int32_t width, int32_t height,
                                           ts_image** image) {
  if (!image) return TS_ERR_INVALID_ARGUMENT;
  *image = nullptr;
  // Null pixels are accepted when the image has no pixels. The product is taken in 64 bits, so
  // large sizes do not overflow it.
  if (width < 0 || height < 0 || (!pixels && int64_t{width} * height > 0))
    return TS_ERR_INVALID_ARGUMENT;
  return Guarded([&] {
    auto img = std::make_unique<ts_image>();
    img->gray.width = width;
    img->gray.height = height;
    // The pixels are copied, so the caller may release its buffer once this returns.
    img->gray.plane.assign(pixels, pixels + static_cast<size_t>(width) * height);
    *image = img.release();
    return TS_OK;
  });
}

TOPOSWEEP_API ts_status ts_image_from_rgba(const uint8_t* pixels, int32_t width, int32_t height,
                                           int32_t channels, ts_image** image) {
  if (!image) return TS_ERR_INVALID_ARGUMENT;
  *image = nullptr;
  // Refuses 0 channels, which ts_image_from_samples would accept as a plain array.
  if (width < 0 || height < 0 || channels < 1 || channels > 4 ||
      (!pixels && int64_t{width} * height > 0))
    return TS_ERR_INVALID_ARGUMENT;
  // The 8-bit array path at the defaults: high-byte levels, the gray band.
  return ts_image_from_samples(pixels, TS_SAMPLES_UINT8, width, height, channels, nullptr, image);
}

TOPOSWEEP_API int32_t ts_image_width(const ts_image* image) {
  return image ? image->gray.width : 0;
}
TOPOSWEEP_API int32_t ts_image_height(const ts_image* image) {
  return image ? image->gray.height : 0;
}
// The pointer is borrowed from the image and is valid until ts_image_free.
TOPOSWEEP_API const uint8_t* ts_image_pixels(const ts_image* image) {
  return image ? image->gray.plane.data() : nullptr;
}
TOPOSWEEP_API void ts_image_free(ts_image* image) {
  delete image;
}

TOPOSWEEP_API uint64_t ts_image_work_memory(const ts_image* image) {
  if (!image) return 0;
  const GrayImage& g = image->gray;
  try {
    return toposweep::EstimateWorkMemory(g.plane.data(), g.width, g.height, image->lineage_rules);
  } catch (...) {
    // The largest value makes a caller's comparison with a budget come out as too big, rather than
    // as fitting.
    return UINT64_MAX;  // not even the count's own memory could be had
  }
}

TOPOSWEEP_API uint64_t ts_memory_budget(uint64_t requested) {
  return toposweep::MemoryBudget(requested);
}

TOPOSWEEP_API ts_status ts_check_size(int64_t width, int64_t height, const ts_params* params) {
  if (width < 0 || height < 0) return TS_ERR_INVALID_ARGUMENT;
  // Zeros are enough here in place of ts_params_init, since only max_pixels and memory_budget are
  // read and 0 has a meaning for both.
  ts_params p{};
  if (params) p = *params;
  const uint64_t w = static_cast<uint64_t>(width), h = static_cast<uint64_t>(height);
  const uint64_t limit = MaxPixels(p.max_pixels);
  // Dividing avoids overflowing w * h. With the default limit and w = 100000 the quotient is 2684,
  // so a height of 2684 passes and 2685 does not. Past this line w * h is at most the limit and
  // can be multiplied below.
  if (w != 0 && h > limit / w) return TS_ERR_TOO_LARGE;
  // A budget of 0 skips the memory check here, whereas AnalyzeOn replaces 0 with a budget taken
  // from BudgetOn.
  if (p.memory_budget != 0 && !toposweep::SizeFitsMemoryBudget(w * h, p.memory_budget))
    return TS_ERR_MEMORY_BUDGET;
  return TS_OK;
}

TOPOSWEEP_API ts_status ts_analyze_image(const ts_image* image, const ts_params* params,
                                         ts_result** result) {
  if (!result) return TS_ERR_INVALID_ARGUMENT;
  *result = nullptr;
  return Guarded([&] {
    // The engine lives for this call only, so its memory is gone on return. The null tiles
    // argument lets a tiled run use arrays of its own.
    toposweep::Engine engine;
    return AnalyzeOn(engine, nullptr, image, params, result);
  });
}

TOPOSWEEP_API ts_status ts_analyze_file(const char* path, const ts_params* params,
                                        ts_result** result) {
  if (!result) return TS_ERR_INVALID_ARGUMENT;
  *result = nullptr;
  ts_image* image = nullptr;
  ts_status s = ts_image_load_with(path, params, &image);
  if (s != TS_OK) return s;
  s = ts_analyze_image(image, params, result);
  // Reached whether or not the analysis succeeded, so the image does not leak. A caller who wants
  // measurements has to load the image separately, because ts_result_measure needs it.
  ts_image_free(image);
  return s;
}

TOPOSWEEP_API ts_status ts_analyzer_new(ts_analyzer** analyzer) {
  if (!analyzer) return TS_ERR_INVALID_ARGUMENT;
  *analyzer = nullptr;
  return Guarded([&] {
    auto a = std::make_unique<ts_analyzer>();
    // Lets later analyses on this analyser reuse the engine's memory, which a one-shot
    // ts_analyze_image cannot do.
    a->engine.keep_memory = true;
    // Its node pools go at each hand-over, as the graph takes them: held
    // beside the graph they would double the peak of the objects stage.
    a->engine.keep_pools = false;
    *analyzer = a.release();
    return TS_OK;
  });
}

TOPOSWEEP_API ts_status ts_analyzer_analyze_image(ts_analyzer* analyzer, const ts_image* image,
                                                  const ts_params* params, ts_result** result) {
  if (!result) return TS_ERR_INVALID_ARGUMENT;
  *result = nullptr;
  // Tested after the result pointer is cleared, so the caller reads null even when the analyser is
  // missing.
  if (!analyzer) return TS_ERR_INVALID_ARGUMENT;
  return Guarded([&] { return AnalyzeOn(analyzer->engine, &analyzer->tiles, image, params, result); });
}

TOPOSWEEP_API ts_status ts_analyzer_analyze_file(ts_analyzer* analyzer, const char* path,
                                                 const ts_params* params, ts_result** result) {
  if (!result) return TS_ERR_INVALID_ARGUMENT;
  *result = nullptr;
  if (!analyzer) return TS_ERR_INVALID_ARGUMENT;
  ts_image* image = nullptr;
  ts_status s = ts_image_load_with(path, params, &image);
  if (s != TS_OK) return s;
  s = ts_analyzer_analyze_image(analyzer, image, params, result);
  ts_image_free(image);
  return s;
}

TOPOSWEEP_API uint64_t ts_analyzer_memory(const ts_analyzer* analyzer) {
  return analyzer ? HeldMemory(analyzer->engine) : 0;
}

TOPOSWEEP_API void ts_analyzer_free(ts_analyzer* analyzer) {
  delete analyzer;
}

TOPOSWEEP_API int32_t ts_result_components(const ts_result* r) {
  return r ? r->data.components : 0;
}
TOPOSWEEP_API int32_t ts_result_holes(const ts_result* r) {
  return r ? r->data.holes : 0;
}
TOPOSWEEP_API int32_t ts_result_width(const ts_result* r) {
  return r ? r->data.width : 0;
}
TOPOSWEEP_API int32_t ts_result_height(const ts_result* r) {
  return r ? r->data.height : 0;
}

// Returns the full count whatever the capacity, so a caller can ask with a null buffer, allocate,
// then call again. With 50 objects and capacity 20, 20 are copied and 50 is returned.
TOPOSWEEP_API size_t ts_result_objects(const ts_result* r, ts_object* buffer, size_t capacity) {
  if (!r) return 0;
  const auto& objects = r->data.objects;
  if (buffer) std::copy_n(objects.begin(), std::min(capacity, objects.size()), buffer);
  return objects.size();
}

TOPOSWEEP_API size_t ts_result_contour(const ts_result* r, size_t index, ts_point* buffer,
                                       size_t capacity) {
  if (!r || index >= r->data.objects.size()) return 0;
  // An object too small for a contour has a point_count of 0 and reports no points here, even if
  // its outline was traced for the labels.
  const size_t count = static_cast<size_t>(r->data.objects[index].point_count);
  const auto* first = r->data.points.data() + r->data.places[index].first_point;
  if (buffer) {
    for (size_t i = 0; i < std::min(capacity, count); ++i) buffer[i] = {first[i].column, first[i].row};
  }
  return count;
}

TOPOSWEEP_API ts_status ts_result_betti(const ts_result* r, int32_t* buffer, size_t capacity) {
  // The curve is not cut to fit, unlike objects and contours: a buffer below its 512 entries is
  // refused.
  if (!r || !buffer || capacity < r->data.betti.size()) return TS_ERR_INVALID_ARGUMENT;
  std::copy(r->data.betti.begin(), r->data.betti.end(), buffer);
  return TS_OK;
}

TOPOSWEEP_API size_t ts_result_unclosed_contours(const ts_result* r) {
  return r ? r->data.unclosed : 0;
}

TOPOSWEEP_API ts_status ts_result_labels(const ts_result* r, int32_t* buffer, size_t capacity) {
  if (!r || !buffer) return TS_ERR_INVALID_ARGUMENT;
  const auto& d = r->data;
  const size_t pixels = static_cast<size_t>(d.width) * static_cast<size_t>(d.height);
  if (capacity < pixels) return TS_ERR_INVALID_ARGUMENT;
  return Guarded([&] {
    std::vector<toposweep::OutlineView> outlines;
    // An object whose trace did not close still adds an empty view, which keeps position i in the
    // list equal to object i. The views borrow from the result's points.
    for (size_t i = 0; i < d.objects.size(); ++i) outlines.push_back(ObjectOutline(d, i));
    toposweep::DrawLabels(outlines, d.width, d.height, buffer);
    return TS_OK;
  });
}

TOPOSWEEP_API size_t ts_measure_column_count(void) {
  return toposweep::kMeasureColumns;
}

TOPOSWEEP_API const char* ts_measure_column_name(size_t column) {
  return column < toposweep::kMeasureColumns ? toposweep::kColumnInfo[column].name : nullptr;
}

TOPOSWEEP_API int32_t ts_measure_column_scale(size_t column) {
  // -1 marks a column out of range, here and in ts_measure_column_form.
  return column < toposweep::kMeasureColumns ? toposweep::kColumnInfo[column].scale : -1;
}

TOPOSWEEP_API int32_t ts_measure_column_form(size_t column) {
  return column < toposweep::kMeasureColumns ? toposweep::kColumnInfo[column].form : -1;
}

TOPOSWEEP_API ts_status ts_result_measure(const ts_result* r, const ts_image* image,
                                          const ts_params* params, double* buffer,
                                          size_t capacity) {
  // With a null result the count is 0, and the range call then refuses the null itself.
  return ts_result_measure_range(r, image, params, 0, r ? r->data.objects.size() : 0, buffer,
                                 capacity);
}

TOPOSWEEP_API ts_status ts_result_measure_range(const ts_result* r, const ts_image* image,
                                                const ts_params* params, size_t first,
                                                size_t count, double* buffer, size_t capacity) {
  if (!r || !image) return TS_ERR_INVALID_ARGUMENT;
  ts_params p;
  ts_params_init(&p);
  if (params) p = *params;
  const auto& d = r->data;
  const GrayImage& g = image->gray;
  // Guards the subtraction below, which would wrap around if first exceeded the object count.
  // first equal to the count is allowed and measures nothing.
  if (first > d.objects.size()) return TS_ERR_INVALID_ARGUMENT;
  const size_t n = std::min(count, d.objects.size() - first);
  // The image must match the result's size, since the outlines are laid over its samples. The
  // capacity counts doubles, not rows, and is divided rather than n multiplied, which rules out
  // overflow. The buffer may be null when there are no rows to write.
  if (g.width != d.width || g.height != d.height || !ValidPixelSize(p.pixel_size) ||
      p.threads < 0 || p.threads > kMaxThreads || (n > 0 && !buffer) ||
      capacity / toposweep::kMeasureColumns < n)
    return TS_ERR_INVALID_ARGUMENT;
  toposweep::MeasureFrame frame{d.width, d.height, SamplesOf(g), 1.0};
  // The caller's pixel size goes before the image's own; with neither, the frame keeps 1.0 and
  // lengths stay in pixels.
  if (p.pixel_size > 0) {
    frame.pixel_size = p.pixel_size;
  } else if (g.pixel_size > 0) {
    frame.pixel_size = g.pixel_size;
  }
  return Guarded([&] {
    MeasureRange(d, frame, toposweep::ThreadCount(p.threads), first, n, buffer);
    return TS_OK;
  });
}

TOPOSWEEP_API double ts_image_pixel_size(const ts_image* image) {
  return image ? image->gray.pixel_size : 0;
}

// The text belongs to the image and must be copied by a caller who needs it after ts_image_free.
TOPOSWEEP_API const char* ts_image_unit(const ts_image* image) {
  return image ? image->gray.unit.c_str() : "";
}

TOPOSWEEP_API ts_status ts_result_write_files(const ts_result* r, const char* table_path,
                                              const char* contour_path) {
  if (!r) return TS_ERR_INVALID_ARGUMENT;
  return ToPublic(
      toposweep::WriteResultFiles(r->data.points, r->data.objects, table_path, contour_path));
}

TOPOSWEEP_API void ts_result_free(ts_result* r) {
  delete r;
}

}  // extern "C"

extern "C" TOPOSWEEP_API ts_status ts_image_from_samples(const void* samples, int32_t type,
                                                         int32_t width, int32_t height,
                                                         int32_t channels, const ts_params* params,
                                                         ts_image** image) {
  if (!image) return TS_ERR_INVALID_ARGUMENT;
  *image = nullptr;
  toposweep::IntakeOptions opt;
  const bool is_float = type == TS_SAMPLES_FLOAT32 || type == TS_SAMPLES_FLOAT64;
  // Two and four channels are accepted for integer samples only.
  const bool float_ok = channels == 0 || channels == 1 || channels == 3;
  // IntakeOptionsOf has to stand first: when it fails, the short circuit stops the later test from
  // reading opt.levels. Float samples have no high byte, so that mode is refused for them.
  if (!IntakeOptionsOf(params, opt) || type < TS_SAMPLES_UINT8 || type > TS_SAMPLES_FLOAT64 ||
      width < 0 || height < 0 || channels < 0 || channels > 4 ||
      (!samples && int64_t{width} * height > 0) ||
      (is_float && (!float_ok || opt.levels.mode == toposweep::LevelMode::kHighByte))) {
    return TS_ERR_INVALID_ARGUMENT;
  }
  // Negative sizes are already ruled out, so the casts keep their values, and two factors below
  // 2^31 cannot overflow 64 bits.
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > opt.max_pixels)
    return TS_ERR_TOO_LARGE;
  return Guarded([&] {
    auto img = std::make_unique<ts_image>();
    img->gray.width = width;
    img->gray.height = height;
    img->lineage_rules = params != nullptr && params->rules == TS_RULES_LINEAGE;
    ArrayLevels(samples, type, channels, opt, img->gray);
    *image = img.release();
    return TS_OK;
  });
}

extern "C" TOPOSWEEP_API ts_status ts_image_levels(const ts_image* image, ts_levels_used* used) {
  if (!image || !used) return TS_ERR_INVALID_ARGUMENT;
  // Reports what the intake recorded for the image. One made by ts_image_from_gray never went
  // through level mapping, so its record is still as constructed.
  const toposweep::LevelsUsed& l = image->gray.levels;
  *used = {static_cast<int32_t>(l.mode), l.bits, l.low, l.high, l.nan_samples};
  return TS_OK;
}

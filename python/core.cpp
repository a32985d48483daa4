// toposweep._core: the library's re-entrant API for Python. Every call returns
// (status, payload); the package turns a failed status into an exception. The
// GIL is released while an image is decoded and analysed.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "toposweep/toposweep.h"

namespace py = pybind11;

namespace {

// Turns Python arguments into a ts_params and a ts_image, runs the library on them and copies the
// outcome into numpy arrays. AnalyzeFile and GrayFile load the image from a path, AnalyzeArray and
// GrayArray build it through FromArray, and the two routes then meet in Analyze or in Plane.
// Library objects sit in unique_ptrs whose deleters call the matching ts_ function, so an early
// return or an exception still frees them. Loading, conversion and analysis run with the GIL
// released; Python objects are built after it is held again. One analyser per thread is kept
// between calls.
struct ImageFree {
  void operator()(ts_image* image) const { ts_image_free(image); }
};
struct ResultFree {
  void operator()(ts_result* result) const { ts_result_free(result); }
};
using ImagePtr = std::unique_ptr<ts_image, ImageFree>;
using ResultPtr = std::unique_ptr<ts_result, ResultFree>;

// A C-contiguous array of samples in host order: uint8, uint16, float32 or float64.
using Pixels = py::array;

// What the package passes beside the four filters, as keywords.
struct Extra {
  int32_t outline_at = TS_OUTLINE_START;
  bool outermost = false;
  int32_t levels = TS_LEVELS_HIGH_BYTE;  // a ts_levels, with its range
  double levels_low = 0, levels_high = 0;
  int32_t band = TS_BAND_GRAY;  // a ts_band
  int32_t threads = 1;
  uint64_t memory_budget = 0;   // 0: the memory available
  uint64_t max_pixels = 0;      // 0: the library's default
  int32_t page = 0;             // of a multi-page file, from 1; 0: the first
  int32_t hdu = -1;             // FITS: 0 the primary, N the Nth extension; -1 the first image
  int32_t slide_level = -1;     // >= 0: read as a whole slide at that pyramid level
  int32_t rules = TS_RULES_HOST;  // a ts_rules
  int32_t stability_delta = 10;   // of TS_OUTLINE_STABLE
  double pixel_size = 0;        // 0: the image's own, else 1
  bool exclude_border = false;
  int32_t engine = TS_ENGINE_SERIAL;  // a ts_engine
  int32_t tile_size = 0;              // of TS_ENGINE_TILES; 0: its default
};

ts_params Params(int32_t min_area, int32_t min_lifetime, int32_t roundness, int32_t min_volume,
                 const Extra& extra) {
  ts_params p;
  ts_params_init(&p);
  p.min_area = min_area;
  p.min_lifetime = min_lifetime;
  p.roundness_limit = roundness;
  p.min_volume = min_volume;
  p.outline_at = extra.outline_at;
  p.outermost = extra.outermost ? 1 : 0;
  p.levels = extra.levels;
  p.levels_low = extra.levels_low;
  p.levels_high = extra.levels_high;
  p.band = extra.band;
  p.threads = extra.threads;
  p.memory_budget = extra.memory_budget;
  p.max_pixels = extra.max_pixels;
  p.page = extra.page;
  p.hdu = extra.hdu;
  p.slide = extra.slide_level >= 0 ? 1 : 0;
  p.slide_level = extra.slide_level >= 0 ? extra.slide_level : 0;
  p.rules = extra.rules;
  p.engine = extra.engine;
  p.tile_size = extra.tile_size;
  p.stability_delta = extra.stability_delta;
  p.pixel_size = extra.pixel_size;
  p.exclude_border = extra.exclude_border ? 1 : 0;
  return p;
}

struct AnalyzerFree {
  void operator()(ts_analyzer* analyzer) const { ts_analyzer_free(analyzer); }
};

// The calling thread's analyser, which keeps its memory from image to image
// until the thread ends or ReleaseMemory; null when none could be made.
std::unique_ptr<ts_analyzer, AnalyzerFree>& ThreadAnalyzer() {
  // Being thread_local, the analyser needs no lock though it is used with the GIL released. A
  // failed creation leaves the pointer null, so the next call on this thread tries again.
  thread_local std::unique_ptr<ts_analyzer, AnalyzerFree> analyzer;
  if (!analyzer) {
    ts_analyzer* raw = nullptr;
    if (ts_analyzer_new(&raw) == TS_OK) analyzer.reset(raw);
  }
  return analyzer;
}

void ReleaseMemory() {
  // Resets the pointer of the calling thread and no other. ThreadAnalyzer makes a new analyser at
  // the next analysis; on a thread that had none, this call makes one and frees it at once.
  ThreadAnalyzer().reset();
}

// (mode, bits, low, high, nan_samples) of an image: how its samples became levels.
py::tuple LevelsOf(const ts_image* image) {
  ts_levels_used used{};
  ts_image_levels(image, &used);
  return py::make_tuple(used.mode, used.bits, used.low, used.high, used.nan_samples);
}

// (width, height, components, holes, objects, points, point_counts, betti, unclosed,
// labels): the objects as ts_object records, every contour point back to back as
// (P, 2) int32, the Betti curve as (256, 2) and the label image as (H, W) int32.
py::tuple Pack(const ts_result* r) {
  // Called with a null buffer and capacity 0 to learn the count; the second call fills an array of
  // just that size.
  const size_t n = ts_result_objects(r, nullptr, 0);
  py::array_t<ts_object> objects(static_cast<py::ssize_t>(n));
  ts_result_objects(r, objects.mutable_data(), n);
  py::array_t<int64_t> counts(static_cast<py::ssize_t>(n));
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    // The same ask-then-fill scheme per object: this pass collects the lengths, since the points
    // array must be allocated in one piece before any contour is copied.
    counts.mutable_at(i) = static_cast<int64_t>(ts_result_contour(r, i, nullptr, 0));
    total += static_cast<size_t>(counts.at(i));
  }
  py::array_t<int32_t> points({static_cast<py::ssize_t>(total), py::ssize_t{2}});
  // The cast below writes ts_point records straight into an int32 array, which works only while a
  // point is exactly two int32 without padding.
  static_assert(sizeof(ts_point) == 2 * sizeof(int32_t));
  auto* at = reinterpret_cast<ts_point*>(points.mutable_data());
  // Must go in the same order as the counting pass, as a reader finds object i by summing the
  // counts before it. With counts 12, 0 and 20 the array has 32 rows, and the third object starts
  // at row 12.
  for (size_t i = 0; i < n; ++i) {
    const auto count = static_cast<size_t>(counts.at(i));
    ts_result_contour(r, i, at, count);
    at += count;
  }
  py::array_t<int32_t> betti({py::ssize_t{256}, py::ssize_t{2}});
  // The capacity is in int32 values, not rows: 256 rows of 2 make 512.
  ts_result_betti(r, betti.mutable_data(), 512);
  const py::ssize_t w = ts_result_width(r), h = ts_result_height(r);
  py::array_t<int32_t> labels({h, w});
  ts_result_labels(r, labels.mutable_data(), static_cast<size_t>(h * w));
  return py::make_tuple(w, h, ts_result_components(r), ts_result_holes(r), objects, points, counts,
                        betti, ts_result_unclosed_contours(r), labels);
}

// (table, pixel_size, unit): the measurement table as (objects, columns)
// float64 and the calibration it was made with (the image's own when p gives
// none; unit "" when neither states one).
py::tuple Measured(const ts_result* r, const ts_image* image, const ts_params& p,
                   ts_status* status) {
  const size_t n = ts_result_objects(r, nullptr, 0), columns = ts_measure_column_count();
  py::array_t<double> table({static_cast<py::ssize_t>(n), static_cast<py::ssize_t>(columns)});
  ts_params used = p;
  std::string unit;
  if (used.pixel_size == 0 && ts_image_pixel_size(image) > 0) {
    used.pixel_size = ts_image_pixel_size(image);
    unit = ts_image_unit(image);
  }
  if (used.pixel_size == 0) used.pixel_size = 1;
  {
    py::gil_scoped_release unlocked;
    *status = ts_result_measure(r, image, &used, table.mutable_data(), n * columns);
  }
  return py::make_tuple(table, used.pixel_size, unit);
}

py::tuple Failed(ts_status s, const std::string& reason = "") {
  return py::make_tuple(static_cast<int>(s), reason.empty() ? py::object(py::none())
                                                             : py::object(py::str(reason)));
}

// Loads an image file without the GIL: the status, and the library's words on a failure.
ts_status LoadFile(const std::string& path, const ts_params& p, ImagePtr* image,
                   std::string* reason) {
  char why[512];
  ts_image* raw = nullptr;
  ts_status s;
  {
    py::gil_scoped_release unlocked;
    s = ts_image_load_reason(path.c_str(), &p, &raw, why, sizeof why);
  }
  image->reset(raw);
  *reason = s == TS_OK ? "" : why;
  return s;
}

py::tuple Analyze(const ts_image* image, const ts_params& p) {
  ts_result* raw = nullptr;
  ts_status s;
  {
    py::gil_scoped_release unlocked;
    ts_analyzer* analyzer = ThreadAnalyzer().get();
    s = analyzer ? ts_analyzer_analyze_image(analyzer, image, &p, &raw)
                 : ts_analyze_image(image, &p, &raw);
  }
  ResultPtr result(raw);
  if (s != TS_OK) return Failed(s);
  py::tuple measured = Measured(result.get(), image, p, &s);
  if (s != TS_OK) return Failed(s);
  return py::make_tuple(static_cast<int>(TS_OK),
                        Pack(result.get()) + py::make_tuple(LevelsOf(image)) + measured +
                            py::make_tuple(ts_image_pages(image)));
}

// A copy of a C-contiguous (H, W) or (H, W, C) array as a library image: a 2-D
// array's samples are the levels (mapped when not uint8), a 3-D array's pixels
// are converted by the rules for files.
ts_status FromArray(const Pixels& pixels, bool convert, const ts_params& p, ImagePtr* image) {
  // Needs at least two dimensions: pybind11 raises IndexError from shape(1) on a 1-D array.
  const py::ssize_t h = pixels.shape(0), w = pixels.shape(1);
  const auto channels = static_cast<int32_t>(pixels.ndim() == 3 ? pixels.shape(2) : 1);
  int32_t type = -1;  // refused below
  // These tests compare the dtype and convert nothing, so a byte-swapped uint16 array matches none
  // of them and keeps -1.
  if (py::isinstance<py::array_t<uint8_t>>(pixels)) type = TS_SAMPLES_UINT8;
  if (py::isinstance<py::array_t<uint16_t>>(pixels)) type = TS_SAMPLES_UINT16;
  if (py::isinstance<py::array_t<float>>(pixels)) type = TS_SAMPLES_FLOAT32;
  if (py::isinstance<py::array_t<double>>(pixels)) type = TS_SAMPLES_FLOAT64;
  // The library gets a pointer and sizes but no strides, so a transposed or stepped view would be
  // read in the wrong order.
  if (!(pixels.flags() & py::array::c_style)) type = -1;
  ts_image* raw = nullptr;
  ts_status s;
  {
    py::gil_scoped_release unlocked;
    // A channel count of 0 stands for convert=False; with convert=True a 2-D array passes 1 and an
    // (H, W, 3) array passes 3.
    s = ts_image_from_samples(pixels.data(), type, static_cast<int32_t>(w),
                              static_cast<int32_t>(h), convert ? channels : 0, &p, &raw);
  }
  image->reset(raw);
  return s;
}

// A path as the file system takes it (the bytes of os.fsencode); a NUL would cut it short.
void CheckPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) throw py::value_error("embedded null byte");
}

py::tuple AnalyzeFile(const std::string& path, int32_t min_area, int32_t min_lifetime,
                      int32_t roundness, int32_t min_volume, const Extra& extra) {
  CheckPath(path);
  const ts_params p = Params(min_area, min_lifetime, roundness, min_volume, extra);
  ImagePtr image;
  std::string reason;
  const ts_status s = LoadFile(path, p, &image, &reason);
  if (s != TS_OK) return Failed(s, reason);
  return Analyze(image.get(), p);
}

py::tuple AnalyzeArray(const Pixels& pixels, bool convert, int32_t min_area, int32_t min_lifetime,
                       int32_t roundness, int32_t min_volume, const Extra& extra) {
  const ts_params p = Params(min_area, min_lifetime, roundness, min_volume, extra);
  ImagePtr image;
  const ts_status s = FromArray(pixels, convert, p, &image);
  if (s != TS_OK) return Failed(s);
  // FromArray has copied the samples, so the analysis no longer reads the caller's array.
  return Analyze(image.get(), p);
}

// The status of an image of this size before its samples are copied: too
// large for the pixel limit, or, for an analysis, for the work-memory budget
// (0: the memory available and what this thread's analyser holds).
int CheckSize(int64_t width, int64_t height, const Extra& extra, bool analysis) {
  ts_params p = Params(0, 0, 0, 0, extra);
  if (!analysis) {
    p.memory_budget = 0;
  } else if (p.memory_budget == 0) {
    const uint64_t available = ts_memory_budget(0);
    const ts_analyzer* analyzer = ThreadAnalyzer().get();
    const uint64_t held = analyzer ? ts_analyzer_memory(analyzer) : 0;
    p.memory_budget = available > UINT64_MAX - held ? UINT64_MAX : available + held;
  }
  return static_cast<int>(ts_check_size(width, height, &p));
}

py::array_t<uint8_t> PlaneOf(const ts_image* image) {
  const py::ssize_t h = ts_image_height(image), w = ts_image_width(image);
  py::array_t<uint8_t> plane({h, w});
  // The plane is copied because the image is freed when the caller returns, while the array lives
  // on in Python. Samples are one byte, so h * w is also the byte count; an empty image skips
  // memcpy, which must not be given invalid pointers even for 0 bytes.
  if (h * w > 0) std::memcpy(plane.mutable_data(), ts_image_pixels(image), h * w);
  return plane;
}

// (status, (plane, LevelsOf the image, its file's pages)); a failure's reason in words.
py::tuple Plane(ts_status s, const ImagePtr& image, const std::string& reason = "") {
  if (s != TS_OK) return Failed(s, reason);
  return py::make_tuple(static_cast<int>(TS_OK),
                        py::make_tuple(PlaneOf(image.get()), LevelsOf(image.get()),
                                       ts_image_pages(image.get())));
}

py::tuple GrayFile(const std::string& path, const Extra& extra) {
  CheckPath(path);
  ImagePtr image;
  std::string reason;
  const ts_status s = LoadFile(path, Params(0, 0, 0, 0, extra), &image, &reason);
  return Plane(s, image, reason);
}

py::tuple GrayArray(const Pixels& pixels, bool convert, const Extra& extra) {
  ImagePtr image;
  const ts_status s = FromArray(pixels, convert, Params(0, 0, 0, 0, extra), &image);
  return Plane(s, image);
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Low-level binding of the toposweep library; use the toposweep package instead.";
#define TS_FIELD_NAME_(type, name) name,
  PYBIND11_NUMPY_DTYPE(ts_object, TS_OBJECT_FIELDS(TS_FIELD_NAME_) contour_unclosed);
#undef TS_FIELD_NAME_
  py::class_<Extra>(m, "Extra", "Options beside the filters.")
      .def(py::init<>())
      .def_readwrite("outline_at", &Extra::outline_at)
      .def_readwrite("outermost", &Extra::outermost)
      .def_readwrite("levels", &Extra::levels)
      .def_readwrite("levels_low", &Extra::levels_low)
      .def_readwrite("levels_high", &Extra::levels_high)
      .def_readwrite("band", &Extra::band)
      .def_readwrite("threads", &Extra::threads)
      .def_readwrite("memory_budget", &Extra::memory_budget)
      .def_readwrite("max_pixels", &Extra::max_pixels)
      .def_readwrite("page", &Extra::page)
      .def_readwrite("hdu", &Extra::hdu)
      .def_readwrite("slide_level", &Extra::slide_level)
      .def_readwrite("rules", &Extra::rules)
      .def_readwrite("engine", &Extra::engine)
      .def_readwrite("tile_size", &Extra::tile_size)
      .def_readwrite("stability_delta", &Extra::stability_delta)
      .def_readwrite("pixel_size", &Extra::pixel_size)
      .def_readwrite("exclude_border", &Extra::exclude_border);
  m.attr("LEVELS") = py::dict(py::arg("high-byte") = static_cast<int>(TS_LEVELS_HIGH_BYTE),
                              py::arg("stretch") = static_cast<int>(TS_LEVELS_STRETCH),
                              py::arg("range") = static_cast<int>(TS_LEVELS_RANGE),
                              py::arg("auto") = static_cast<int>(TS_LEVELS_AUTO));
  m.attr("BANDS") = py::dict(py::arg("gray") = static_cast<int>(TS_BAND_GRAY),
                             py::arg("red") = static_cast<int>(TS_BAND_RED),
                             py::arg("green") = static_cast<int>(TS_BAND_GREEN),
                             py::arg("blue") = static_cast<int>(TS_BAND_BLUE));
  m.attr("OUTLINE_AT") = py::dict(py::arg("start") = static_cast<int>(TS_OUTLINE_START),
                                  py::arg("half") = static_cast<int>(TS_OUTLINE_HALF),
                                  py::arg("end") = static_cast<int>(TS_OUTLINE_END),
                                  py::arg("stable") = static_cast<int>(TS_OUTLINE_STABLE));
  m.attr("ENGINES") = py::dict(py::arg("serial") = static_cast<int>(TS_ENGINE_SERIAL),
                               py::arg("tiles") = static_cast<int>(TS_ENGINE_TILES));
  m.attr("RULES") = py::dict(py::arg("lineage") = static_cast<int>(TS_RULES_LINEAGE),
                             py::arg("host") = static_cast<int>(TS_RULES_HOST));
  m.def("analyze_file", &AnalyzeFile,
        "(status, payload) for an image file (the path as bytes or str, without NUL); the "
        "payload ends with the levels used, the measurement table with its pixel size and unit, "
        "and the file's pages; a failure's payload is the "
        "reason in words or None.",
        py::arg("path"),
        py::arg("min_area"), py::arg("min_lifetime"), py::arg("roundness"), py::arg("min_volume"),
        py::arg("extra") = Extra{});
  m.def("analyze_array", &AnalyzeArray,
        "(status, payload) for a C-contiguous uint8, uint16, float32 or float64 array; "
        "convert=False keeps a 2-D array's samples as the levels.",
        py::arg("pixels"), py::arg("convert"), py::arg("min_area"), py::arg("min_lifetime"),
        py::arg("roundness"), py::arg("min_volume"), py::arg("extra") = Extra{});
  m.def("check_size", &CheckSize,
        "The status of an image of width x height pixels under the pixel limit and, for an "
        "analysis, the work-memory budget, before any sample is copied.",
        py::arg("width"), py::arg("height"), py::arg("extra"), py::arg("analysis"));
  m.def("release_memory", &ReleaseMemory,
        "Frees the memory the calling thread's analyser keeps between analyses.");
  m.def("gray_file", &GrayFile,
        "(status, (plane, levels used, pages)) of an image file; a failure's payload is the "
        "reason in words or None.",
        py::arg("path"), py::arg("extra") = Extra{});
  m.def("gray_array", &GrayArray,
        "(status, (plane, levels used, pages)) of a pixel array; convert=False keeps a 2-D array's "
        "samples as the levels.",
        py::arg("pixels"), py::arg("convert") = true, py::arg("extra") = Extra{});
  m.def(
      "status_text", [](int status) { return ts_status_text(static_cast<ts_status>(status)); },
      "The library's text for a status code.", py::arg("status"));
  m.def("version", &ts_version, "The library's version.");
  m.attr("object_dtype") = py::dtype::of<ts_object>();
#define TS_FIELD_STRING_(type, name) #name,
  const char* const fields[] = {TS_OBJECT_FIELDS(TS_FIELD_STRING_)};
#undef TS_FIELD_STRING_
  py::list names;
  for (const char* name : fields) names.append(name);
  m.attr("object_fields") = py::tuple(names);
  py::list columns;
  for (size_t c = 0; c < ts_measure_column_count(); ++c) {
    columns.append(py::make_tuple(ts_measure_column_name(c), ts_measure_column_scale(c),
                                  ts_measure_column_form(c)));
  }
  m.attr("measure_columns") = py::tuple(columns);
  m.attr("COLUMN_FORMS") = py::dict(py::arg("integer") = static_cast<int>(TS_COLUMN_INTEGER),
                                    py::arg("real") = static_cast<int>(TS_COLUMN_REAL),
                                    py::arg("kind") = static_cast<int>(TS_COLUMN_KIND),
                                    py::arg("flag") = static_cast<int>(TS_COLUMN_FLAG));
  py::dict statuses;
#define TS_STATUS_ENTRY_(name, value, text) statuses[#name] = static_cast<int>(value);
  TS_STATUS_CODES(TS_STATUS_ENTRY_)
#undef TS_STATUS_ENTRY_
  m.attr("statuses") = statuses;
}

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

// How samples become levels: a ts_levels mode, its range, and a ts_band.
struct Levels {
  int32_t mode = TS_LEVELS_HIGH_BYTE;
  double low = 0, high = 0;
  int32_t band = TS_BAND_GRAY;
};

ts_params Params(int32_t min_area, int32_t min_lifetime, int32_t roundness, int32_t min_volume,
                 const Levels& levels = {}) {
  ts_params p;
  ts_params_init(&p);
  p.min_area = min_area;
  p.min_lifetime = min_lifetime;
  p.roundness_limit = roundness;
  p.min_volume = min_volume;
  p.levels = levels.mode;
  p.levels_low = levels.low;
  p.levels_high = levels.high;
  p.band = levels.band;
  return p;
}

// (mode, bits, low, high, nan_samples) of an image: how its samples became levels.
py::tuple LevelsOf(const ts_image* image) {
  ts_levels_used used{};
  ts_image_levels(image, &used);
  return py::make_tuple(used.mode, used.bits, used.low, used.high, used.nan_samples);
}

// (width, height, components, holes, objects, points, point_counts, betti, unclosed):
// the objects as ts_object records, every contour point back to back as (P, 2)
// int32, and the Betti curve as (256, 2).
py::tuple Pack(const ts_result* r) {
  const size_t n = ts_result_objects(r, nullptr, 0);
  py::array_t<ts_object> objects(static_cast<py::ssize_t>(n));
  ts_result_objects(r, objects.mutable_data(), n);
  py::array_t<int64_t> counts(static_cast<py::ssize_t>(n));
  size_t total = 0;
  for (size_t i = 0; i < n; ++i) {
    counts.mutable_at(i) = static_cast<int64_t>(ts_result_contour(r, i, nullptr, 0));
    total += static_cast<size_t>(counts.at(i));
  }
  py::array_t<int32_t> points({static_cast<py::ssize_t>(total), py::ssize_t{2}});
  static_assert(sizeof(ts_point) == 2 * sizeof(int32_t));
  auto* at = reinterpret_cast<ts_point*>(points.mutable_data());
  for (size_t i = 0; i < n; ++i) {
    const auto count = static_cast<size_t>(counts.at(i));
    ts_result_contour(r, i, at, count);
    at += count;
  }
  py::array_t<int32_t> betti({py::ssize_t{256}, py::ssize_t{2}});
  ts_result_betti(r, betti.mutable_data(), 512);
  return py::make_tuple(ts_result_width(r), ts_result_height(r), ts_result_components(r),
                        ts_result_holes(r), objects, points, counts, betti,
                        ts_result_unclosed_contours(r));
}

py::tuple Failed(ts_status s) {
  return py::make_tuple(static_cast<int>(s), py::none());
}

// The payload of Pack, then LevelsOf the image.
py::tuple Analyze(const ts_image* image, const ts_params& p) {
  ts_result* raw = nullptr;
  ts_status s;
  {
    py::gil_scoped_release unlocked;
    s = ts_analyze_image(image, &p, &raw);
  }
  ResultPtr result(raw);
  if (s != TS_OK) return Failed(s);
  return py::make_tuple(static_cast<int>(TS_OK), Pack(result.get()) + py::make_tuple(LevelsOf(image)));
}

// A copy of a C-contiguous (H, W) or (H, W, C) array as a library image: a 2-D
// array's samples are the levels (mapped when not uint8), a 3-D array's pixels
// are converted by the rules for files.
ts_status FromArray(const Pixels& pixels, bool convert, const ts_params& p, ImagePtr* image) {
  const py::ssize_t h = pixels.shape(0), w = pixels.shape(1);
  const auto channels = static_cast<int32_t>(pixels.ndim() == 3 ? pixels.shape(2) : 1);
  int32_t type = -1;  // refused below
  if (py::isinstance<py::array_t<uint8_t>>(pixels)) type = TS_SAMPLES_UINT8;
  if (py::isinstance<py::array_t<uint16_t>>(pixels)) type = TS_SAMPLES_UINT16;
  if (py::isinstance<py::array_t<float>>(pixels)) type = TS_SAMPLES_FLOAT32;
  if (py::isinstance<py::array_t<double>>(pixels)) type = TS_SAMPLES_FLOAT64;
  if (!(pixels.flags() & py::array::c_style)) type = -1;
  ts_image* raw = nullptr;
  ts_status s;
  {
    py::gil_scoped_release unlocked;
    s = ts_image_from_samples(pixels.data(), type, static_cast<int32_t>(w),
                              static_cast<int32_t>(h), convert ? channels : 0, &p, &raw);
  }
  image->reset(raw);
  return s;
}

py::tuple AnalyzeFile(const std::string& path, int32_t min_area, int32_t min_lifetime,
                      int32_t roundness, int32_t min_volume, const Levels& levels) {
  const ts_params p = Params(min_area, min_lifetime, roundness, min_volume, levels);
  ts_image* raw = nullptr;
  ts_status s;
  {
    py::gil_scoped_release unlocked;
    s = ts_image_load_with(path.c_str(), &p, &raw);
  }
  ImagePtr image(raw);
  if (s != TS_OK) return Failed(s);
  return Analyze(image.get(), p);
}

py::tuple AnalyzeArray(const Pixels& pixels, bool convert, int32_t min_area, int32_t min_lifetime,
                       int32_t roundness, int32_t min_volume, const Levels& levels) {
  const ts_params p = Params(min_area, min_lifetime, roundness, min_volume, levels);
  ImagePtr image;
  const ts_status s = FromArray(pixels, convert, p, &image);
  if (s != TS_OK) return Failed(s);
  return Analyze(image.get(), p);
}

py::array_t<uint8_t> PlaneOf(const ts_image* image) {
  const py::ssize_t h = ts_image_height(image), w = ts_image_width(image);
  py::array_t<uint8_t> plane({h, w});
  if (h * w > 0) std::memcpy(plane.mutable_data(), ts_image_pixels(image), h * w);
  return plane;
}

py::tuple GrayFile(const std::string& path, const Levels& levels) {
  const ts_params p = Params(0, 0, 0, 0, levels);
  ts_image* raw = nullptr;
  ts_status s;
  {
    py::gil_scoped_release unlocked;
    s = ts_image_load_with(path.c_str(), &p, &raw);
  }
  ImagePtr image(raw);
  if (s != TS_OK) return Failed(s);
  return py::make_tuple(static_cast<int>(TS_OK),
                        py::make_tuple(PlaneOf(image.get()), LevelsOf(image.get())));
}

py::tuple GrayArray(const Pixels& pixels, bool convert, const Levels& levels) {
  ImagePtr image;
  const ts_status s = FromArray(pixels, convert, Params(0, 0, 0, 0, levels), &image);
  if (s != TS_OK) return Failed(s);
  return py::make_tuple(static_cast<int>(TS_OK),
                        py::make_tuple(PlaneOf(image.get()), LevelsOf(image.get())));
}

}  // namespace

PYBIND11_MODULE(_core, m) {
  m.doc() = "Low-level binding of the toposweep library; use the toposweep package instead.";
#define TS_FIELD_NAME_(type, name) name,
  PYBIND11_NUMPY_DTYPE(ts_object, TS_OBJECT_FIELDS(TS_FIELD_NAME_) contour_unclosed);
#undef TS_FIELD_NAME_
  py::class_<Levels>(m, "Levels", "How samples become levels: a ts_levels mode, its range, a band.")
      .def(py::init([](int32_t mode, double low, double high, int32_t band) {
             return Levels{mode, low, high, band};
           }),
           py::arg("mode") = static_cast<int32_t>(TS_LEVELS_HIGH_BYTE), py::arg("low") = 0.0,
           py::arg("high") = 0.0, py::arg("band") = static_cast<int32_t>(TS_BAND_GRAY));
  m.attr("levels_modes") = py::dict(
      py::arg("high-byte") = static_cast<int>(TS_LEVELS_HIGH_BYTE),
      py::arg("stretch") = static_cast<int>(TS_LEVELS_STRETCH),
      py::arg("range") = static_cast<int>(TS_LEVELS_RANGE),
      py::arg("auto") = static_cast<int>(TS_LEVELS_AUTO));
  m.attr("bands") = py::dict(py::arg("gray") = static_cast<int>(TS_BAND_GRAY),
                             py::arg("red") = static_cast<int>(TS_BAND_RED),
                             py::arg("green") = static_cast<int>(TS_BAND_GREEN),
                             py::arg("blue") = static_cast<int>(TS_BAND_BLUE));
  m.def("analyze_file", &AnalyzeFile,
        "(status, payload) for an image file; the payload ends with the levels used.",
        py::arg("path"), py::arg("min_area"), py::arg("min_lifetime"), py::arg("roundness"),
        py::arg("min_volume"), py::arg("levels") = Levels{});
  m.def("analyze_array", &AnalyzeArray,
        "(status, payload) for a C-contiguous uint8, uint16, float32 or float64 array; "
        "convert=False keeps a 2-D array's samples as the levels.",
        py::arg("pixels"), py::arg("convert"), py::arg("min_area"), py::arg("min_lifetime"),
        py::arg("roundness"), py::arg("min_volume"), py::arg("levels") = Levels{});
  m.def("gray_file", &GrayFile, "(status, (plane, levels used)) of an image file.", py::arg("path"),
        py::arg("levels") = Levels{});
  m.def("gray_array", &GrayArray, "(status, (plane, levels used)) of a pixel array.",
        py::arg("pixels"),
        py::arg("convert") = true, py::arg("levels") = Levels{});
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
  py::dict statuses;
#define TS_STATUS_ENTRY_(name, value, text) statuses[#name] = static_cast<int>(value);
  TS_STATUS_CODES(TS_STATUS_ENTRY_)
#undef TS_STATUS_ENTRY_
  m.attr("statuses") = statuses;
}

/*
 * Builds one analysis as a single HTML page and streams it through a Chunks buffer, which all the
 * large parts append to, so the order of the calls is the order of the bytes on the page.
 * HtmlReport gathers the objects, row source and calibration first, then writes the header, the
 * contour overlay, two SVG plots, the empty table shell and the compressed records, with the
 * script last. The plots come back as strings, while the overlay and the records, which grow with
 * the image and the object count, pass pieces on as they go. A false from either ends the page at
 * once.
 */
#include "report.h"

#include "outputs.h"
#include "report_css.h"
#include "report_js.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

namespace cli {
namespace {

// Makes text fit for both element content and quoted attribute values, hence both kinds of quote.
// Each input character is looked at once and the output is not scanned again, so "<&" becomes
// "&lt;&amp;" with nothing escaped twice. Bytes of multi-byte UTF-8 characters match no case and
// pass unchanged.
std::string Escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// NaN has no numeric form in JSON or SVG, so it comes out as the word null; snprintf cuts anything
// longer than 47 characters.
std::string Fixed(double v, int digits) {
  if (std::isnan(v)) return "null";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// An SVG path through the contour's points, runs of equal unit steps merged; it
// starts at the last point, where the first step began.
std::string PathData(const std::vector<ts_point>& points) {
  // The points must not be empty, as back() is read at once; Overlay only passes contours that
  // have points. For (1,0) (2,0) (2,1) (1,1) (0,1) (0,0) the result is "M0 0h2v1h-2v-1Z".
  std::string d = "M";
  d += std::to_string(points.back().x);
  d += ' ';
  d += std::to_string(points.back().y);
  ts_point at = points.back();
  for (size_t i = 0; i < points.size();) {
    // The step from the pen to the next point sets the pattern; the loop below extends the run
    // while the following steps equal it.
    const int32_t dx = points[i].x - at.x, dy = points[i].y - at.y;
    size_t run = i;
    ts_point end = at;
    // A run needs a step along exactly one axis, since h and v can express nothing else. A
    // diagonal step or a repeated point fails on the first test, leaves run at i and is drawn as
    // an L.
    while (run < points.size() && points[run].x - end.x == dx && points[run].y - end.y == dy &&
           (dx == 0) != (dy == 0)) {
      end = points[run++];
    }
    if (run == i) {  // not a unit step: draw a line to the point
      d += 'L';
      d += std::to_string(points[i].x);
      d += ' ';
      d += std::to_string(points[i].y);
      at = points[i++];
      continue;
    }
    // Lower-case h and v are relative, so the length is measured from `at`, which must stay the
    // pen's true position after every command.
    d += dx ? 'h' : 'v';
    d += std::to_string(dx ? end.x - at.x : end.y - at.y);
    at = end;
    i = run;
  }
  return d + "Z";
}

// Sizes and records are copies, but `result` is borrowed and must outlive this struct.
struct Data {
  int32_t width, height;
  std::vector<ts_object> objects;
  const ts_result* result;  // the contours, fetched one at a time
};

Data Collect(const ts_image* image, const ts_result* r) {
  // Called with a null buffer, ts_result_objects gives the count that sizes the vector; the second
  // call fills it.
  Data d{ts_image_width(image), ts_image_height(image), {}, r};
  d.objects.resize(ts_result_objects(r, nullptr, 0));
  ts_result_objects(r, d.objects.data(), d.objects.size());
  return d;
}

// Object i's contour, in `points`.
void FetchContour(const Data& d, size_t i, std::vector<ts_point>& points) {
  // Same two calls as in Collect: length first, then points. Reusing one vector for all objects
  // saves an allocation for each contour.
  points.resize(ts_result_contour(d.result, i, nullptr, 0));
  ts_result_contour(d.result, i, points.data(), points.size());
}

// The image with every contour over it: the gray plane as an inline PNG,
// one path per kind, one subpath per object in the order data-objects lists
// them, and an empty path that the script fills with the object under the
// pointer. False when the PNG could not be made or the sink failed.
bool Overlay(const Data& d, const ts_image* image, Chunks& out) {
  // The viewBox is in image pixels, so contour coordinates go into the paths unscaled.
  out.text() += "<svg id=\"overlay\" viewBox=\"0 0 " + std::to_string(d.width) + " " +
                std::to_string(d.height) + "\" role=\"img\" aria-label=\"image with contours\">";
  // Widened to 64 bits because a product of two int32_t sides can overflow. An empty image skips
  // this element, as WritePng returns false for one and would fail the whole report.
  if (static_cast<int64_t>(d.width) * d.height > 0) {
    out.text() += "<image href=\"data:image/png;base64,";
    Base64Stream base64(out);
    const Sink png = [&](std::string_view bytes) { return base64.Add(bytes); };
    // End must follow the last PNG byte and precede the closing quote, because it writes the final
    // base64 group and its padding into the same text.
    if (!WritePng(ts_image_pixels(image), d.width, d.height, 1, png) || !base64.End())
      return false;
    out.text() += "\" x=\"0\" y=\"0\" width=\"" + std::to_string(d.width) + "\" height=\"" +
                  std::to_string(d.height) + "\"/>";
  }
  std::vector<ts_point> points;
  for (int32_t kind = 0; kind < 2; ++kind) {
    // Both loops below must use this one test: the nth number in data-objects belongs to the nth
    // subpath in d, so an object without a contour has to be missing from both. With objects 0
    // dark, 1 light and 2 dark, the dark path lists "0 2" and the light one "1".
    auto drawn = [&](size_t i) {
      return (d.objects[i].dim == 0) == (kind == 0) &&
             ts_result_contour(d.result, i, nullptr, 0) > 0;
    };
    out.text() += "<path class=\"contour " + std::string(kind == 0 ? "dark" : "light") +
                  "\" data-objects=\"";
    bool first = true;
    for (size_t i = 0; i < d.objects.size(); ++i) {
      if (!drawn(i)) continue;
      out.text() += (first ? "" : " ") + std::to_string(i);
      first = false;
      if (!out.Pass()) return false;
    }
    out.text() += "\" d=\"";
    for (size_t i = 0; i < d.objects.size(); ++i) {
      if (!drawn(i)) continue;
      FetchContour(d, i, points);
      out.text() += PathData(points);
      if (!out.Pass()) return false;
    }
    out.text() += "\"/>";
  }
  out.text() += "<path id=\"hot-outline\" d=\"\"/></svg>";
  // Pass rather than Flush: a remainder under 64 KiB stays in the buffer and goes out with what
  // the caller appends next.
  return out.Pass();
}

// Plot side and left margin in viewBox units; the top margin is half of kMargin, so the plot spans
// x 48 to 348 and y 24 to 324.
constexpr double kPlot = 300, kMargin = 48;

// A count of at most four characters, which keeps clear of the y axis title:
// 9999, 65k, 1.2M, 12M.
std::string Short(double v) {
  // The limits sit where rounding would add a digit: 9999.5 could print as 10000, 999500 as 1000k
  // and 9.95e6 as 10.0M, so each moves on to the next form.
  if (v < 9999.5) return Fixed(v, 0);
  if (v < 999500) return Fixed(v / 1e3, 0) + "k";
  if (v < 9.95e6) return Fixed(v / 1e6, 1) + "M";
  return Fixed(v / 1e6, 0) + "M";
}

// Draws the axis lines, tick labels and titles for both plots. x_max and y_max must not be zero,
// as they divide, and x_labels needs an entry for each tick. Labels and titles are inserted as
// markup, so they must be free of characters that need escaping.
std::string Axes(double x_max, double y_max, const std::vector<double>& x_ticks,
                 const std::vector<std::string>& x_labels, const std::vector<double>& y_ticks,
                 const std::string& x_title, const std::string& y_title) {
  auto x = [&](double v) { return Fixed(kMargin + v / x_max * kPlot, 1); };
  // SVG's y grows downwards, so the value is subtracted from the bottom edge: 0 lands at 324 and
  // y_max at 24.
  auto y = [&](double v) { return Fixed(kMargin / 2 + kPlot - v / y_max * kPlot, 1); };
  std::string out = "<g class=\"axes\"><path d=\"M" + x(0) + " " + y(y_max) + "V" + y(0) + "H" +
                    x(x_max) + "\"/>";
  for (size_t i = 0; i < x_ticks.size(); ++i) {
    out += "<text x=\"" + x(x_ticks[i]) + "\" y=\"" + Fixed(kMargin / 2 + kPlot + 14, 1) +
           "\" text-anchor=\"middle\">" + x_labels[i] + "</text>";
  }
  for (double t : y_ticks) {
    out += "<text x=\"" + Fixed(kMargin - 4, 1) + "\" y=\"" + y(t) +
           "\" text-anchor=\"end\" dy=\"4\">" + Short(t) + "</text>";
  }
  out += "<text x=\"" + x(x_max / 2) + "\" y=\"" + Fixed(kMargin / 2 + kPlot + 32, 1) +
         "\" text-anchor=\"middle\">" + x_title + "</text>";
  out += "<text transform=\"translate(12 " + y(y_max / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">" + y_title + "</text>";
  return out + "</g>";
}

// The text must end with the tag's closing ">", because Lifetimes inserts an attribute just before
// that last character.
std::string SvgOpen(const char* id, const char* label) {
  return std::string("<svg id=\"") + id + "\" viewBox=\"0 0 " + Fixed(kMargin + kPlot + 16, 0) +
         " " + Fixed(kMargin / 2 + kPlot + 40, 0) + "\" role=\"img\" aria-label=\"" + label + "\">";
}

// Lifetime against the level each object appears at, one dot per object;
// the script draws the dots from the records, by the
// scale in data-plot: left margin, top margin, plot size, top value. The
// dashed line is the lifetime filter.
std::string Lifetimes(int32_t min_lifetime) {
  // One more than the last tick, 256, so that a dot at 256 stays just inside the plot.
  const double top = 257;
  auto x = [&](double v) { return Fixed(kMargin + v / top * kPlot, 1); };
  auto y = [&](double v) { return Fixed(kMargin / 2 + kPlot - v / top * kPlot, 1); };
  std::string out = SvgOpen("lifetimes", "lifetime diagram");
  // Goes in front of the final ">" of the opening tag, giving data-plot="48.0 24.0 300.0 257".
  // These must match the scale used by x and y here, or the script's dots would drift from the
  // axes and the dashed line.
  out.insert(out.size() - 1, " data-plot=\"" + Fixed(kMargin, 1) + " " + Fixed(kMargin / 2, 1) +
                                 " " + Fixed(kPlot, 1) + " " + Fixed(top, 0) + "\"");
  out += Axes(top, top, {0, 64, 128, 192, 256}, {"0", "64", "128", "192", "256"},
              {0, 64, 128, 192, 256}, "appears at level (dark: birth, light: peak)",
              "lifetime (dark: last \u2212 birth, light: peak \u2212 last)");
  // No line is drawn for 0 or less, nor for a limit beyond the last tick.
  if (min_lifetime > 0 && min_lifetime <= 256) {
    out += "<path class=\"limit\" d=\"M" + x(0) + " " + y(min_lifetime) + "H" + x(top) +
           "\"><title>--min-lifetime " + std::to_string(min_lifetime) + "</title></path>";
  }
  // The circle follows the image because SVG paints later elements on top.
  return out +
         "<g id=\"lifetime-dots\"><image x=\"0\" y=\"0\"/><circle id=\"hot-dot\" r=\"5\" "
         "style=\"display:none\"/></g></svg>";
}

// A count in few characters: 512, 1k, 64k, 2M.
std::string Compact(uint64_t v) {
  // Shifts drop the remainder, which loses nothing for the powers of two that AreaHistogram
  // passes: 65536 gives 64k.
  if (v >= (uint64_t{1} << 30)) return std::to_string(v >> 30) + "G";
  if (v >= (uint64_t{1} << 20)) return std::to_string(v >> 20) + "M";
  if (v >= 1024) return std::to_string(v >> 10) + "k";
  return std::to_string(v);
}

// Objects by |area| in bins of powers of two, dark and light stacked.
std::string AreaHistogram(const Data& d) {
  std::vector<std::array<size_t, 2>> bins(1);  // bin 0: area 0; bin k: 2^(k-1) <= |a| < 2^k
  for (const ts_object& o : d.objects) {
    const auto a = static_cast<uint64_t>(std::llabs(o.area));
    // The bit length of the area is its bin: 5 is 101 in binary, clzll gives 61, so k is 3, the
    // bin for 4 to 7. Zero is handled apart because __builtin_clzll(0) is undefined.
    const size_t k = a == 0 ? 0 : 64 - static_cast<size_t>(__builtin_clzll(a));
    if (bins.size() <= k) bins.resize(k + 1, {0, 0});
    ++bins[k][o.dim == 0 ? 0 : 1];
  }
  // Starts at 1 so that a result without objects does not make the y scale divide by zero.
  size_t most = 1;
  for (const auto& b : bins) most = std::max(most, b[0] + b[1]);
  const double n = static_cast<double>(bins.size());
  auto from = [](size_t k) { return k == 0 ? uint64_t{0} : uint64_t{1} << (k - 1); };
  // At most six labels, at least about 50 px apart.
  const size_t step = std::max<size_t>(1, (bins.size() + 5) / 6);
  std::vector<double> x_ticks;
  std::vector<std::string> x_labels;
  for (size_t k = 0; k < bins.size(); k += step) {
    // The half puts the label under the middle of its bar.
    x_ticks.push_back(static_cast<double>(k) + 0.5);
    x_labels.push_back(Compact(from(k)));
  }
  const double top = static_cast<double>(most);
  std::string out = SvgOpen("areas", "area histogram");
  out += Axes(n, top, x_ticks, x_labels, {0, top / 2, top},
              "|area| in pixels, from (bins of powers of 2)", "objects");
  const double bar = kPlot / n;
  for (size_t k = 0; k < bins.size(); ++k) {
    // Height already used in this bin, so light stands on dark. With top 4, one dark and three
    // light: dark is 75 high at y 249, light 225 high at y 24.
    double base = 0;
    for (int kind = 0; kind < 2; ++kind) {
      const double count = static_cast<double>(bins[k][kind]);
      if (count == 0) continue;
      const double h = count / top * kPlot;
      // One unit is left free on each side of a bar, which keeps neighbouring bins apart.
      out += "<rect class=\"" + std::string(kind == 0 ? "dark" : "light") + "\" x=\"" +
             Fixed(kMargin + static_cast<double>(k) * bar + 1, 1) + "\" y=\"" +
             Fixed(kMargin / 2 + kPlot - base - h, 1) + "\" width=\"" +
             Fixed(std::max(1.0, bar - 2), 1) + "\" height=\"" + Fixed(h, 1) + "\"><title>|area| " +
             (k == 0 ? std::string("0")
                     : std::to_string(from(k)) + " to " + std::to_string(from(k + 1) - 1)) +
             ": " + std::to_string(bins[k][kind]) + (kind == 0 ? " dark" : " light") +
             "</title></rect>";
      base += h;
    }
  }
  return out + "</svg>";
}

// The measurement columns' names, as a JSON array.
std::string FieldNames() {
  // Names follow the same column index that Records uses for its cells, so name c describes cell c
  // of each row. They are quoted without escaping.
  std::string out = "[";
  for (size_t c = 0; c < TS_MEASURE_COLUMN_COUNT; ++c)
    out += std::string(c ? ",\"" : "\"") + ts_measure_column_name(c) + "\"";
  return out + "]";
}

// The measurement table as a JSON array of arrays of numbers (NaN null),
// deflated (zlib format) as it is made and given to `out` in base64; false on
// failure.
bool Records(MeasuredRows& rows, Chunks& out) {
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) return false;
  Base64Stream base64(out);
  std::string packed(size_t{1} << 16, '\0');
  // Deflates `json` (all of it, and the end of the stream when `finish`).
  auto deflate_all = [&](std::string& json, bool finish) {
    // zlib reads straight from `json`, so the string must not change until the loop has used all
    // of it.
    z.next_in = reinterpret_cast<Bytef*>(json.data());
    z.avail_in = static_cast<uInt>(json.size());
    int status = Z_OK;
    // A full output buffer may mean more is waiting, so deflate is called again until it leaves
    // room; when finishing, until it reports the end of the stream.
    do {
      z.next_out = reinterpret_cast<Bytef*>(packed.data());
      z.avail_out = static_cast<uInt>(packed.size());
      status = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
      // Only Z_STREAM_ERROR counts as failure. If the previous call filled the buffer exactly, the
      // next may return Z_BUF_ERROR with no output, which is harmless and ends the loop.
      if (status == Z_STREAM_ERROR ||
          !base64.Add({packed.data(), packed.size() - z.avail_out}))
        return false;
    } while (z.avail_out == 0 || (finish && status != Z_STREAM_END));
    json.clear();
    return true;
  };
  std::string json = "[";
  bool ok = true;
  for (size_t i = 0; ok && i < rows.size(); ++i) {
    const double* row = rows.Row(i);
    // A missing row stops both loops and skips the final deflate, so the function returns false.
    if (!row) ok = false;
    json += i ? ",[" : "[";
    for (size_t k = 0; ok && k < TS_MEASURE_COLUMN_COUNT; ++k) {
      const double v = row[k];
      json += (k ? "," : "") +
              MeasureCell(v, std::isnan(v) ? TS_COLUMN_REAL : TS_COLUMN_INTEGER, true);
    }
    json += "]";
    // Tested between rows, so the text passes 64 KiB by less than one row. The pieces still form
    // one zlib stream, as nothing is finished until the closing bracket.
    if (json.size() >= (size_t{1} << 16)) ok = deflate_all(json, false);
  }
  json += "]";
  // The compressed stream has to end before base64 can pad its last group. deflateEnd below runs
  // whatever the outcome, to free zlib's state.
  ok = ok && deflate_all(json, true) && base64.End();
  deflateEnd(&z);
  return ok;
}

}  // namespace

// `in.params` and `in.table` are dereferenced, so they must not be null. On false, part of the
// page may already have reached the sink, and the caller has to discard it.
bool HtmlReport(const TableInput& in, const Sink& sink) {
  const ts_image* image = in.image;
  const ts_result* result = in.result;
  const ts_params& params = *in.params;
  const std::string name = ValidUtf8(in.image_name);  // the page is UTF-8
  const Data d = Collect(image, result);
  MeasuredRows rows(in);
  const Calibration calibration = CalibrationOf(image, params, *in.table);
  Chunks chunks(sink);
  // A reference to the buffer itself, so text added here and pieces added by Overlay and Records
  // interleave correctly. The plain assignment further down is right only while the buffer is
  // still empty.
  std::string& out = chunks.text();
  size_t dark = 0;
  for (const ts_object& o : d.objects) dark += o.dim == 0;
  const std::string outline_at = OutlineAtName(params.outline_at);
  // The file name alone: "scans/a.png" gives "a.png". Without a slash, npos + 1 wraps to 0 and the
  // whole name is kept.
  const std::string title = Escape(name.substr(name.find_last_of('/') + 1));
  out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>toposweep: " + title + "</title>\n<style>" + std::string(kReportCSS) +
         "</style></head>\n<body>\n";
  // The name and the calibration unit are free text and go through ValidUtf8 and Escape; the
  // filter values and counts are numbers and need neither.
  out += "<h1>" + title + "</h1>\n<p class=\"facts\">" + Escape(name) + " &middot; " +
         std::to_string(d.width) + " &times; " + std::to_string(d.height) +
         " pixels &middot; filters: min_area " + std::to_string(params.min_area) +
         ", min_lifetime " + std::to_string(params.min_lifetime) + ", roundness " +
         std::to_string(params.roundness_limit) + ", min_volume " +
         std::to_string(params.min_volume) + " &middot; outlines at " + outline_at +
         (params.outermost ? ", outermost only" : "") + "</p>\n<p class=\"facts\">" +
         std::to_string(d.objects.size()) + " objects: <span class=\"swatch dark\"></span> " +
         std::to_string(dark) + " dark, <span class=\"swatch light\"></span> " +
         std::to_string(d.objects.size() - dark) +
         " light &middot; significant lineages of the sweep: components " +
         std::to_string(ts_result_components(result)) + ", holes " +
         std::to_string(ts_result_holes(result)) + "</p>\n<p class=\"facts\">pixel size " +
         MeasureCell(calibration.pixel_size, TS_COLUMN_REAL, false) + " " +
         Escape(ValidUtf8(calibration.unit)) + " (lengths in " +
         Escape(ValidUtf8(calibration.unit)) + ", areas in its square) &middot; toposweep " +
         ts_version() + (params.exclude_border ? " &middot; objects on the edge left out" : "") +
         "</p>\n";
  // The closing sentence has three cases: lineage rules come first whatever outline_at says,
  // outlines at the start add nothing, and the other settings explain why a dot may lie under the
  // dashed line.
  out +=
      std::string(
          "<p class=\"note\">The objects are what all the filters selected, each "
          "measured ") +
      MeasuredAt(params.outline_at, params.rules) +
      (params.outermost ? "; outermost ones only"
                        : " (nested ones too, unless <span class=\"nowrap\">--outermost</span>)") +
      ". Their lifetime, which min_lifetime tests: for a dark object last_level &minus; "
      "birth_level, for a light one peak_level &minus; last_level. The significant lineages "
      "are what the sweep itself counted by min_area and min_lifetime alone, lifetime there "
      "being levels since birth for both kinds, so the two counts need not agree." +
      (params.rules == TS_RULES_LINEAGE
           ? " The lifetime diagram plots each object where it is measured; the filter "
             "tested its lineage as a whole, from where it appears to where it ends, so a "
             "dot may lie below the dashed min_lifetime line."
       : params.outline_at == TS_OUTLINE_START
           ? ""
           : " The lifetime diagram plots each object where it is measured; the filter "
             "tested it where its significant run begins, so a dot may lie below the "
             "dashed min_lifetime line.") +
      "</p>\n";
  out += "<div class=\"top\"><section id=\"image-panel\"><h2>Contours</h2>";
  if (!Overlay(d, image, chunks)) return false;
  out += "</section>\n<section class=\"plots\"><h2>Lifetimes</h2>" +
         Lifetimes(params.min_lifetime) + "<h2>Areas</h2>" + AreaHistogram(d) +
         "</section></div>\n";
  out +=
      "<section><h2>Objects</h2><div class=\"pager\"><button id=\"prev\">previous</button>"
      "<span id=\"page-info\"></span><button id=\"next\">next</button></div>"
      "<div class=\"table-wrap\"><table id=\"objects\"><thead><tr></tr></thead><tbody></tbody>"
      "</table></div></section>\n<div id=\"tip\" hidden></div>\n";
  out += "<script id=\"fields\" type=\"application/json\">" + FieldNames() + "</script>\n";
  // Base64 holds no "<", so the data cannot close its script element early.
  out += "<script id=\"records\" type=\"application/octet-stream\">";
  if (!Records(rows, chunks)) return false;
  out += "</script>\n";
  // An inline script runs as soon as the parser reaches it, so it stands after the elements and
  // data it works on.
  out += std::string("<script>") + kReportJS + "</script>\n</body></html>\n";
  // Pass holds back anything under 64 KiB, so without this Flush the end of the page would be
  // lost.
  return chunks.Flush();
}

}  // namespace cli

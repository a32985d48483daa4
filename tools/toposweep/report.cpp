#include "report.h"

#include "object_fields.h"
#include "outputs.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

namespace cli {
namespace {

constexpr const char* kDark = "#ff8c00";
constexpr const char* kLight = "#1e9bff";

// The gray plane as an 8-bit gray PNG; empty for an empty image or on failure.
std::string GrayPng(const ts_image* image) {
  return EncodePng(ts_image_pixels(image), ts_image_width(image), ts_image_height(image), 1);
}

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t v = 0;
    for (size_t k = 0; k < 3; ++k)
      v = v << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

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

std::string Fixed(double v, int digits) {
  if (std::isnan(v)) return "null";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// An SVG path through the contour's points, runs of equal unit steps merged; it
// starts at the last point, where the first step began.
std::string PathData(const std::vector<ts_point>& points) {
  std::string d = "M";
  d += std::to_string(points.back().x);
  d += ' ';
  d += std::to_string(points.back().y);
  ts_point at = points.back();
  for (size_t i = 0; i < points.size();) {
    const int32_t dx = points[i].x - at.x, dy = points[i].y - at.y;
    size_t run = i;
    ts_point end = at;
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
    d += dx ? 'h' : 'v';
    d += std::to_string(dx ? end.x - at.x : end.y - at.y);
    at = end;
    i = run;
  }
  return d + "Z";
}

struct Data {
  int32_t width, height;
  std::vector<ts_object> objects;
  std::vector<std::vector<ts_point>> contours;
};

Data Collect(const ts_image* image, const ts_result* r) {
  Data d{ts_image_width(image), ts_image_height(image), {}, {}};
  d.objects.resize(ts_result_objects(r, nullptr, 0));
  ts_result_objects(r, d.objects.data(), d.objects.size());
  for (size_t i = 0; i < d.objects.size(); ++i) {
    std::vector<ts_point> points(ts_result_contour(r, i, nullptr, 0));
    ts_result_contour(r, i, points.data(), points.size());
    d.contours.push_back(std::move(points));
  }
  return d;
}

// The image with one path per contour; smaller objects drawn last, on top.
std::string Overlay(const Data& d, const std::string& png) {
  std::string out = "<svg id=\"overlay\" viewBox=\"0 0 " + std::to_string(d.width) + " " +
                    std::to_string(d.height) +
                    "\" role=\"img\" aria-label=\"image with contours\">";
  if (!png.empty()) {
    out += "<image href=\"data:image/png;base64," + Base64(png) + "\" x=\"0\" y=\"0\" width=\"" +
           std::to_string(d.width) + "\" height=\"" + std::to_string(d.height) + "\"/>";
  }
  std::vector<size_t> order(d.objects.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::llabs(d.objects[a].area) > std::llabs(d.objects[b].area);
  });
  out += "<g id=\"contours\">";
  for (size_t i : order) {
    if (d.contours[i].empty()) continue;
    out += "<path class=\"contour " + std::string(d.objects[i].dim == 0 ? "dark" : "light") +
           "\" data-i=\"" + std::to_string(i) + "\" d=\"" + PathData(d.contours[i]) + "\"/>";
  }
  return out + "</g></svg>";
}

constexpr double kPlot = 300, kMargin = 44;

std::string Axes(double x_max, double y_max, const std::vector<double>& x_ticks,
                 const std::vector<std::string>& x_labels, const std::vector<double>& y_ticks,
                 const std::string& x_title, const std::string& y_title) {
  auto x = [&](double v) { return Fixed(kMargin + v / x_max * kPlot, 1); };
  auto y = [&](double v) { return Fixed(kMargin / 2 + kPlot - v / y_max * kPlot, 1); };
  std::string out = "<g class=\"axes\"><path d=\"M" + x(0) + " " + y(y_max) + "V" + y(0) + "H" +
                    x(x_max) + "\"/>";
  for (size_t i = 0; i < x_ticks.size(); ++i) {
    out += "<text x=\"" + x(x_ticks[i]) + "\" y=\"" + Fixed(kMargin / 2 + kPlot + 14, 1) +
           "\" text-anchor=\"middle\">" + x_labels[i] + "</text>";
  }
  for (double t : y_ticks) {
    out += "<text x=\"" + Fixed(kMargin - 4, 1) + "\" y=\"" + y(t) +
           "\" text-anchor=\"end\" dy=\"4\">" + Fixed(t, 0) + "</text>";
  }
  out += "<text x=\"" + x(x_max / 2) + "\" y=\"" + Fixed(kMargin / 2 + kPlot + 32, 1) +
         "\" text-anchor=\"middle\">" + x_title + "</text>";
  out += "<text transform=\"translate(12 " + y(y_max / 2) +
         ") rotate(-90)\" text-anchor=\"middle\">" + y_title + "</text>";
  return out + "</g>";
}

std::string SvgOpen(const char* id, const char* label) {
  return std::string("<svg id=\"") + id + "\" viewBox=\"0 0 " + Fixed(kMargin + kPlot + 16, 0) +
         " " + Fixed(kMargin / 2 + kPlot + 40, 0) + "\" role=\"img\" aria-label=\"" + label + "\">";
}

// birth_level against last_level, one dot per object, with the diagonal.
std::string Lifetimes(const Data& d) {
  const double top = 257;
  auto x = [&](double v) { return Fixed(kMargin + v / top * kPlot, 1); };
  auto y = [&](double v) { return Fixed(kMargin / 2 + kPlot - v / top * kPlot, 1); };
  std::string out = SvgOpen("lifetimes", "lifetime diagram");
  out += Axes(top, top, {0, 64, 128, 192, 256}, {"0", "64", "128", "192", "256"},
              {0, 64, 128, 192, 256}, "birth level", "last level");
  out += "<path class=\"diagonal\" d=\"M" + x(0) + " " + y(0) + "L" + x(top) + " " + y(top) +
         "\"/><g id=\"lifetime-dots\">";
  for (size_t i = 0; i < d.objects.size(); ++i) {
    const ts_object& o = d.objects[i];
    out += "<circle class=\"" + std::string(o.dim == 0 ? "dark" : "light") + "\" data-i=\"" +
           std::to_string(i) + "\" cx=\"" + x(o.birth_level) + "\" cy=\"" + y(o.last_level) +
           "\" r=\"2.5\"/>";
  }
  return out + "</g></svg>";
}

// Objects by |area| in bins of powers of two, dark and light stacked.
std::string AreaHistogram(const Data& d) {
  std::vector<std::array<size_t, 2>> bins(1);  // bin 0: area 0; bin k: 2^(k-1) <= |a| < 2^k
  for (const ts_object& o : d.objects) {
    const auto a = static_cast<uint64_t>(std::llabs(o.area));
    const size_t k = a == 0 ? 0 : 64 - static_cast<size_t>(__builtin_clzll(a));
    if (bins.size() <= k) bins.resize(k + 1, {0, 0});
    ++bins[k][o.dim == 0 ? 0 : 1];
  }
  size_t most = 1;
  for (const auto& b : bins) most = std::max(most, b[0] + b[1]);
  const double n = static_cast<double>(bins.size());
  auto label = [](size_t k) { return k == 0 ? std::string("0") : std::to_string(1ull << (k - 1)); };
  std::vector<double> x_ticks;
  std::vector<std::string> x_labels;
  for (size_t k = 0; k < bins.size(); k += std::max<size_t>(1, bins.size() / 8)) {
    x_ticks.push_back(static_cast<double>(k) + 0.5);
    x_labels.push_back(label(k));
  }
  const double top = static_cast<double>(most);
  std::string out = SvgOpen("areas", "area histogram");
  out += Axes(n, top, x_ticks, x_labels, {0, top / 2, top}, "|area| in pixels, from", "objects");
  const double bar = kPlot / n;
  for (size_t k = 0; k < bins.size(); ++k) {
    double base = 0;
    for (int kind = 0; kind < 2; ++kind) {
      const double count = static_cast<double>(bins[k][kind]);
      if (count == 0) continue;
      const double h = count / top * kPlot;
      out += "<rect class=\"" + std::string(kind == 0 ? "dark" : "light") + "\" x=\"" +
             Fixed(kMargin + static_cast<double>(k) * bar + 1, 1) + "\" y=\"" +
             Fixed(kMargin / 2 + kPlot - base - h, 1) + "\" width=\"" +
             Fixed(std::max(1.0, bar - 2), 1) + "\" height=\"" + Fixed(h, 1) + "\"><title>|area| " +
             (k == 0 ? std::string("0") : label(k) + " to " + label(k + 1)) + ": " +
             std::to_string(bins[k][kind]) + (kind == 0 ? " dark" : " light") + "</title></rect>";
      base += h;
    }
  }
  return out + "</svg>";
}

// The names of a record's values, as a JSON array.
std::string FieldNames() {
  std::string out = "[";
  for (const char* name : kObjectFieldNames) out += std::string("\"") + name + "\",";
  return out + "\"centroid_x\",\"centroid_y\"]";
}

// Every record as a JSON array: the 13 fields, then the centroid.
std::string Records(const Data& d) {
  std::string out = "[";
  for (size_t i = 0; i < d.objects.size(); ++i) {
    const ts_object& o = d.objects[i];
    out += i ? ",[" : "[";
    for (long long x : ObjectFieldValues(o)) out += std::to_string(x) + ",";
    const double area = static_cast<double>(o.area);
    out += Fixed(o.area ? static_cast<double>(o.moment_x) / area : NAN, 2) + "," +
           Fixed(o.area ? static_cast<double>(o.moment_y) / area : NAN, 2) + "]";
  }
  return out + "]";
}

const char kStyle[] = R"css(
body { font: 14px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; background: #fafafa; }
h1 { font-size: 1.4em; margin: 0 0 .2em; } h2 { font-size: 1.1em; margin: 1em 0 .4em; }
.facts { color: #555; margin: 0 0 1em; }
.swatch { display: inline-block; width: .8em; height: .8em; border-radius: 2px; }
.swatch.dark { background: DARK; } .swatch.light { background: LIGHT; }
.top { display: flex; flex-wrap: wrap; gap: 1.5em; align-items: flex-start; }
#image-panel { flex: 1 1 520px; max-width: 900px; }
#overlay { width: 100%; height: auto; background: #000; display: block; }
#overlay image { image-rendering: pixelated; }
.contour { fill: transparent; stroke-width: 1.5px; vector-effect: non-scaling-stroke;
  pointer-events: all; }
.contour.dark { stroke: DARK; } .contour.light { stroke: LIGHT; }
.contour.hot { stroke: #ff2d55; stroke-width: 3px; fill: rgba(255, 45, 85, .18); }
.plots { display: flex; flex-direction: column; gap: .5em; }
.plots svg { width: 360px; height: auto; background: #fff; border: 1px solid #ddd; }
.axes path, .diagonal { fill: none; stroke: #888; } .axes text { font-size: 11px; fill: #444; }
circle.dark, rect.dark { fill: DARK; } circle.light, rect.light { fill: LIGHT; }
circle { opacity: .6; } circle.hot { opacity: 1; stroke: #ff2d55; stroke-width: 2; }
#tip { position: fixed; pointer-events: none; background: rgba(20, 20, 20, .92); color: #fff;
  padding: .5em .7em; border-radius: 4px; font: 12px/1.35 ui-monospace, monospace; z-index: 2; }
#tip table td:first-child { color: #bbb; padding-right: 1em; }
table#objects { border-collapse: collapse; background: #fff; font-variant-numeric: tabular-nums; }
#objects th, #objects td { border: 1px solid #ddd; padding: .2em .5em; text-align: right; }
#objects th { background: #eee; cursor: pointer; position: sticky; top: 0; user-select: none; }
#objects th[aria-sort=ascending]::after { content: " \25B2"; }
#objects th[aria-sort=descending]::after { content: " \25BC"; }
#objects tr.hot td { background: #ffe3ea; }
.table-wrap { max-height: 32em; overflow: auto; display: inline-block; border: 1px solid #ddd; }
)css";

const char kScript[] = R"js(
(function () {
  "use strict";
  var records = JSON.parse(document.getElementById("records").textContent);
  var fields = JSON.parse(document.getElementById("fields").textContent);
  var columns = ["#", "kind"].concat(fields);
  var tip = document.getElementById("tip");
  var body = document.querySelector("#objects tbody");
  var rows = [];

  function cell(i, c) {
    if (c === 0) return i;
    if (c === 1) return records[i][1] === 0 ? "dark" : "light";
    var v = records[i][c - 2];
    return v === null ? "" : v;
  }
  function key(i, c) { return c === 1 ? records[i][1] : c === 0 ? i : records[i][c - 2]; }

  var head = document.querySelector("#objects thead tr");
  columns.forEach(function (name, c) {
    var th = document.createElement("th");
    th.textContent = name;
    th.dataset.col = c;
    th.setAttribute("aria-sort", c === 0 ? "ascending" : "none");
    th.addEventListener("click", function () { sortBy(c); });
    head.appendChild(th);
  });
  records.forEach(function (r, i) {
    var tr = document.createElement("tr");
    tr.dataset.i = i;
    for (var c = 0; c < columns.length; c++) {
      var td = document.createElement("td");
      td.textContent = cell(i, c);
      tr.appendChild(td);
    }
    rows.push(tr);
    body.appendChild(tr);
  });

  function sortBy(c) {
    var th = head.children[c];
    var dir = th.getAttribute("aria-sort") === "ascending" ? -1 : 1;
    Array.prototype.forEach.call(head.children, function (h) { h.setAttribute("aria-sort", "none"); });
    th.setAttribute("aria-sort", dir === 1 ? "ascending" : "descending");
    var order = rows.map(function (tr) { return +tr.dataset.i; });
    order.sort(function (a, b) {
      var x = key(a, c), y = key(b, c);
      if (x === null) x = -Infinity;
      if (y === null) y = -Infinity;
      return x < y ? -dir : x > y ? dir : a - b;
    });
    var frag = document.createDocumentFragment();
    order.forEach(function (i) { frag.appendChild(rows[i]); });
    body.appendChild(frag);
  }

  var hot = [];
  function highlight(i) {
    hot.forEach(function (e) { e.classList.remove("hot"); });
    hot = i === null ? [] : Array.prototype.slice.call(
      document.querySelectorAll('[data-i="' + i + '"]'));
    hot.forEach(function (e) { e.classList.add("hot"); });
  }
  function show(i, event) {
    var r = records[i];
    var html = "<b>object " + i + " (" + (r[1] === 0 ? "dark" : "light") + ")</b><table>";
    fields.forEach(function (f, k) {
      html += "<tr><td>" + f + "</td><td>" + (r[k] === null ? "" : r[k]) + "</td></tr>";
    });
    tip.innerHTML = html + "</table>";
    tip.hidden = false;
    var x = event.clientX + 14, y = event.clientY + 14;
    if (x + tip.offsetWidth > window.innerWidth) x = event.clientX - tip.offsetWidth - 14;
    if (y + tip.offsetHeight > window.innerHeight) y = Math.max(0, window.innerHeight - tip.offsetHeight);
    tip.style.left = x + "px";
    tip.style.top = y + "px";
    highlight(i);
  }
  ["overlay", "lifetimes"].forEach(function (id) {
    var svg = document.getElementById(id);
    svg.addEventListener("mousemove", function (e) {
      var i = e.target.dataset ? e.target.dataset.i : undefined;
      if (i === undefined) { tip.hidden = true; highlight(null); } else { show(+i, e); }
    });
    svg.addEventListener("mouseleave", function () { tip.hidden = true; highlight(null); });
  });
  body.addEventListener("click", function (e) {
    var tr = e.target.closest("tr");
    if (tr) highlight(+tr.dataset.i);
  });
  document.body.dataset.ready = "1";
})();
)js";

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

}  // namespace

std::string HtmlReport(const ts_image* image, const ts_result* result, const std::string& name,
                       const ts_params& params) {
  const Data d = Collect(image, result);
  const std::string png = GrayPng(image);
  if (png.empty() && static_cast<int64_t>(d.width) * d.height > 0) return "";
  size_t dark = 0;
  for (const ts_object& o : d.objects) dark += o.dim == 0;
  const std::string title = Escape(name.substr(name.find_last_of('/') + 1));
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>toposweep: " + title + "</title>\n<style>" +
         Replace(Replace(kStyle, "DARK", kDark), "LIGHT", kLight) + "</style></head>\n<body>\n";
  out += "<h1>" + title + "</h1>\n<p class=\"facts\">" + Escape(name) + " &middot; " +
         std::to_string(d.width) + " &times; " + std::to_string(d.height) +
         " pixels &middot; filters: min_area " + std::to_string(params.min_area) +
         ", min_lifetime " + std::to_string(params.min_lifetime) + ", roundness " +
         std::to_string(params.roundness_limit) + ", min_volume " +
         std::to_string(params.min_volume) + " &middot; significant components " +
         std::to_string(ts_result_components(result)) + ", holes " +
         std::to_string(ts_result_holes(result)) + " &middot; " + std::to_string(d.objects.size()) +
         " objects: <span class=\"swatch dark\"></span> " + std::to_string(dark) +
         " dark, <span class=\"swatch light\"></span> " + std::to_string(d.objects.size() - dark) +
         " light</p>\n";
  out += "<div class=\"top\"><section id=\"image-panel\"><h2>Contours</h2>" + Overlay(d, png) +
         "</section>\n<section class=\"plots\"><h2>Lifetimes</h2>" + Lifetimes(d) +
         "<h2>Areas</h2>" + AreaHistogram(d) + "</section></div>\n";
  out +=
      "<section><h2>Objects</h2><div class=\"table-wrap\"><table id=\"objects\"><thead><tr>"
      "</tr></thead><tbody></tbody></table></div></section>\n<div id=\"tip\" hidden></div>\n";
  out += "<script id=\"fields\" type=\"application/json\">" + FieldNames() + "</script>\n";
  out += "<script id=\"records\" type=\"application/json\">" + Records(d) + "</script>\n";
  out += std::string("<script>") + kScript + "</script>\n</body></html>\n";
  return out;
}

}  // namespace cli

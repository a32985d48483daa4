/*
 * Turns one analysis into CSV or JSON text: a header or provenance block, then one entry per
 * object. Both writers build text in a Chunks buffer that goes on to the caller's sink piece by
 * piece, and both stop with false as soon as a measurement or a write fails. Measured values come
 * from MeasuredRows a part at a time and are formatted cell by cell according to their column's
 * form. CalibrationOf settles pixel size and unit for the measurements, the CSV columns and the
 * provenance alike, so the three agree.
 */
#include "tables.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis_options.h"
#include "outputs.h"

namespace cli {
namespace {

// Ten significant digits, trailing zeros dropped: 0.5 gives 0.5 and 1/3 gives 0.3333333333. NaN
// and infinities would come out as words that JSON does not accept, so MeasureCell handles them
// before calling this.
std::string Real(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

std::string Bool(bool v) {
  return v ? "true" : "false";
}

// The levels that the image's samples were mapped onto, as a JSON object.
std::string LevelsJson(const ts_image* image) {
  ts_levels_used used{};
  ts_image_levels(image, &used);
  return std::string("{\"mode\": \"") + LevelsModeName(used.mode) +
         "\", \"bits\": " + std::to_string(used.bits) + ", \"low\": " + Real(used.low) +
         ", \"high\": " + Real(used.high) +
         ", \"nan_samples\": " + std::to_string(used.nan_samples) + "}";
}

// "version", "image", "parameters", "levels", "pixel_size" and "unit" as
// JSON members.
std::string Provenance(const TableInput& in) {
  // This is the calibration in force, while ParametersJson records the options as given: with no
  // pixel size from either source, "parameters" holds null and the outer "pixel_size" is 1.
  const Calibration c = CalibrationOf(in.image, *in.params, *in.table);
  return std::string("\"version\": \"") + ts_version() +
         "\", \"image\": " + JsonString(in.image_name) +
         ", \"parameters\": " + ParametersJson(*in.params, *in.table) +
         ", \"levels\": " + LevelsJson(in.image) + ", \"pixel_size\": " + Real(c.pixel_size) +
         ", \"unit\": " + JsonString(c.unit);
}

}  // namespace

Calibration CalibrationOf(const ts_image* image, const ts_params& params,
                          const TableOptions& table) {
  Calibration c;
  const double own = ts_image_pixel_size(image);
  // Size and unit are taken as a pair from one source. With 0.5 and "um" given and 0.2 in the
  // image, the result is 0.5 um; without a given size, table.unit is not used.
  if (params.pixel_size > 0) {
    c.pixel_size = params.pixel_size;
    c.unit = table.unit;
  } else if (own > 0) {
    c.pixel_size = own;
    c.unit = ts_image_unit(image);
  }
  return c;
}

std::string MeasureCell(double v, int32_t form, bool json) {
  // Must come before the switch: NaN != 0 is true, so a flag column would otherwise print "true"
  // for a missing value.
  if (std::isnan(v)) return json ? "null" : "";
  // JSON has no infinities (a float image's infinite samples give them).
  if (std::isinf(v)) return json ? "null" : v > 0 ? "inf" : "-inf";
  switch (form) {
    case TS_COLUMN_KIND:
      return json ? (v == 0 ? "\"dark\"" : "\"light\"") : (v == 0 ? "dark" : "light");
    case TS_COLUMN_FLAG:
      return Bool(v != 0);
    case TS_COLUMN_INTEGER:
      // Whole numbers keep all their digits here; Real would turn 12345678901 into 1.23456789e+10.
      // Below 1e15 the text has at most 15 digits and a sign, well within the buffer.
      if (v == std::floor(v) && std::fabs(v) < 1e15) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", v);
        return buf;
      }
      return Real(v);
    default:
      return Real(v);
  }
}

std::string ParametersJson(const ts_params& p, const TableOptions& t) {
  std::string levels = std::string("\"") + LevelsModeName(p.levels);
  // The range mode carries its bounds inside the same JSON string, for example "range 10 200" when
  // that is the mode's name.
  if (p.levels == TS_LEVELS_RANGE) levels += " " + Real(p.levels_low) + " " + Real(p.levels_high);
  levels += "\"";
  // Each value is finished JSON text, quotes included, because the loop below inserts it
  // unchanged.
  const std::pair<const char*, std::string> members[] = {
      {"min_area", std::to_string(p.min_area)},
      {"min_lifetime", std::to_string(p.min_lifetime)},
      {"roundness", std::to_string(p.roundness_limit)},
      {"min_volume", std::to_string(p.min_volume)},
      {"outline_at", std::string("\"") + OutlineAtName(p.outline_at) + "\""},
      {"outermost", Bool(p.outermost != 0)},
      {"exclude_border", Bool(p.exclude_border != 0)},
      {"channel", std::to_string(p.channel)},
      {"levels", levels},
      {"band", std::string("\"") + BandName(p.band) + "\""},
      {"pixel_size", p.pixel_size > 0 ? Real(p.pixel_size) : "null"},
      {"unit", t.unit.empty() ? "null" : JsonString(t.unit)},
      {"fields", t.record_fields ? "\"record\"" : "\"measure\""},
      {"threads", std::to_string(p.threads)},
      {"memory_budget", p.memory_budget ? std::to_string(p.memory_budget) : "null"},
      {"verbosity", std::to_string(p.verbosity)},
  };
  std::string out = "{";
  for (const auto& [name, value] : members) {
    // Only the opening brace gives a size of 1, so the first member gets no comma.
    out += std::string(out.size() > 1 ? ", " : "") + "\"" + name + "\": " + value;
  }
  return out + "}";
}

MeasuredRows::MeasuredRows(const TableInput& in)
    : in_(in), params_(*in.params), count_(ts_result_objects(in.result, nullptr, 0)) {
  // The measuring call sees the resolved pixel size, not just the option. The input is held by
  // reference and must outlive this object.
  params_.pixel_size = CalibrationOf(in.image, params_, *in.table).pixel_size;
}

const double* MeasuredRows::Row(size_t i) {
  // Nothing is held at first, so the first call always measures. With 10000 objects, parts start
  // at 0, 4096 and 8192, the last holding 1808.
  if (i < first_ || i >= first_ + held_) {
    first_ = i;
    // Needs i below count_, since the subtraction is unsigned.
    held_ = std::min(kPart, count_ - i);
    part_.resize(held_ * TS_MEASURE_COLUMN_COUNT);
    if (ts_result_measure_range(in_.result, in_.image, &params_, first_, held_, part_.data(),
                                part_.size()) != TS_OK) {
      // Marks the part as empty, so a later call measures again instead of returning stale values.
      held_ = 0;
      return nullptr;
    }
  }
  // The pointer is good only until a call that loads another part, which overwrites the buffer.
  return part_.data() + (i - first_) * TS_MEASURE_COLUMN_COUNT;
}

std::string CsvHeader(const TableOptions& table, bool image_column) {
  if (table.record_fields) {
    const std::string none;
    const std::string csv = RecordsCsv(nullptr, image_column ? &none : nullptr);
    // Keeps the first line with its line feed. Without one, npos + 1 wraps to 0 and the result is
    // empty.
    return csv.substr(0, csv.find('\n') + 1);
  }
  std::string out = image_column ? "image," : "";
  for (size_t c = 0; c < TS_MEASURE_COLUMN_COUNT; ++c)
    out += std::string(ts_measure_column_name(c)) + ",";
  return out + "pixel_size,unit\n";
}

bool ObjectsCsv(const TableInput& in, bool image_column, const Sink& sink) {
  // Goes straight to the sink before any table text is buffered, so it comes first for records and
  // measurements alike.
  if (in.table->header_comments && !sink("# toposweep {" + Provenance(in) + "}\n")) return false;
  if (in.table->record_fields)
    return RecordsCsv(in.result, image_column ? &in.image_name : nullptr, sink);
  MeasuredRows rows(in);
  const Calibration c = CalibrationOf(in.image, *in.params, *in.table);
  const std::string lead = image_column ? CsvCell(in.image_name) + "," : "";
  const std::string tail = Real(c.pixel_size) + "," + CsvCell(c.unit) + "\n";
  Chunks chunks(sink);
  std::string& out = chunks.text();
  out = CsvHeader(*in.table, image_column);
  for (size_t i = 0; i < rows.size(); ++i) {
    const double* row = rows.Row(i);
    if (!row) return false;
    out += lead;
    // Every cell ends with a comma, so the tail's pixel size follows directly.
    for (size_t k = 0; k < TS_MEASURE_COLUMN_COUNT; ++k)
      out += MeasureCell(row[k], ts_measure_column_form(k), false) + ",";
    out += tail;
    if (!chunks.Pass()) return false;
  }
  return chunks.Flush();
}

bool ObjectsJson(const TableInput& in, const Sink& sink) {
  MeasuredRows rows(in);
  const ts_result* r = in.result;
  Chunks chunks(sink);
  std::string& out = chunks.text();
  out = "{" + Provenance(in) + ", \"width\": " + std::to_string(ts_result_width(r)) +
        ", \"height\": " + std::to_string(ts_result_height(r)) +
        ", \"components\": " + std::to_string(ts_result_components(r)) +
        ", \"holes\": " + std::to_string(ts_result_holes(r)) + ", \"objects\": [";
  // The index i must mean the same object in this list, in the measured rows and in the contours.
  const std::vector<ts_object> objects = Objects(r);
  std::vector<ts_point> points;
  for (size_t i = 0; i < objects.size(); ++i) {
    out += i ? ",\n  {" : "\n  {";
    if (in.table->record_fields) {
      out += RecordMembers(objects[i]);
    } else {
      // Rows are measured only on this branch; with record fields the MeasuredRows above costs
      // just the count.
      const double* row = rows.Row(i);
      if (!row) return false;
      for (size_t k = 0; k < TS_MEASURE_COLUMN_COUNT; ++k) {
        out += std::string(k ? ", \"" : "\"") + ts_measure_column_name(k) +
               "\": " + MeasureCell(row[k], ts_measure_column_form(k), true);
      }
    }
    out += ", \"contour\": ";
    if (!ContourJson(r, i, points, chunks)) return false;
    out += "}";
    if (!chunks.Pass()) return false;
  }
  // Closes the array and the outer object. After an earlier false return this is never written, so
  // what the sink already took is incomplete JSON.
  out += "\n]}\n";
  return chunks.Flush();
}

}  // namespace cli

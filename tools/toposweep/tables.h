// The measurement table as CSV and JSON, with the calibration and the
// provenance of the analysis (version, image, options in force, levels).
#pragma once

#include <string>
#include <vector>

#include "outputs.h"
#include "toposweep/toposweep.h"

namespace cli {

// What the table options ask for beside ts_params (which holds --pixel-size
// and --exclude-border).
struct TableOptions {
  bool record_fields = false;    // --fields record: the raw records instead
  std::string unit;              // --unit, "" when not given
  bool header_comments = false;  // --csv-header-comments
};

// The length of a pixel's side and its unit as the tables use them: the
// --pixel-size given, else the image file's own, else 1 px.
struct Calibration {
  double pixel_size = 1;
  std::string unit = "px";
};
Calibration CalibrationOf(const ts_image* image, const ts_params& params,
                          const TableOptions& table);

// One analysis as the tables describe it.
struct TableInput {
  const ts_result* result = nullptr;
  const ts_image* image = nullptr;
  const ts_params* params = nullptr;
  const TableOptions* table = nullptr;
  std::string image_name;
};

// The header line of ObjectsCsv, ended by a line feed.
std::string CsvHeader(const TableOptions& table, bool image_column);
// The objects, one row per object: the measurement columns and the pixel
// size and unit, or the raw records (--fields record); with `image_column`, a
// first column naming the image on every row. With --csv-header-comments, a
// first line "# toposweep " and the provenance as one line of JSON. Given to
// `sink` a piece at a time; false when the sink failed or the measurements
// could not be made.
bool ObjectsCsv(const TableInput& in, bool image_column, const Sink& sink);
// The provenance, calibration, counts and the objects (measurement columns or
// records) with their contours as JSON, given to `sink` a piece at a time;
// false as ObjectsCsv.
bool ObjectsJson(const TableInput& in, const Sink& sink);
// Every option in force as one JSON object.
std::string ParametersJson(const ts_params& params, const TableOptions& table);
// The measurement table a part at a time, so that a long one never sits
// whole in memory: Row(i) for i = 0, 1, ... in order measures the next
// objects when i leaves the part it holds.
class MeasuredRows {
 public:
  explicit MeasuredRows(const TableInput& in);
  // The number of objects.
  size_t size() const { return count_; }
  // Object i's TS_MEASURE_COLUMN_COUNT values; null when they could not be
  // measured (their memory could not be had).
  const double* Row(size_t i);

 private:
  static constexpr size_t kPart = 4096;  // objects measured at once
  const TableInput& in_;
  ts_params params_;
  size_t count_ = 0, first_ = 0, held_ = 0;
  std::vector<double> part_;
};
// One value of a column of the given ts_column_form, as CSV (NaN empty,
// infinities inf and -inf) or JSON (NaN and infinities null, kinds quoted).
std::string MeasureCell(double value, int32_t form, bool json);

}  // namespace cli

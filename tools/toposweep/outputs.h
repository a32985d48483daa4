// What the command line writes besides the two result files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "toposweep/toposweep.h"

namespace cli {

// Parses a whole decimal integer within [lo, hi]; false for anything else.
bool ParseInteger(const std::string& text, long long lo, long long hi, long long* out);

// A PNG of width x height pixels of 1 (gray) or 3 (RGB) bytes each, rows
// back to back; empty for an empty image or on failure.
std::string EncodePng(const uint8_t* pixels, int32_t width, int32_t height, int channels);

// A JPEG (quality 90) of width x height pixels of 1 or 3 bytes each; empty
// for an empty image or on failure.
std::string EncodeJpeg(const uint8_t* pixels, int32_t width, int32_t height, int channels);

// One CSV cell: quoted when it holds a comma, quote or line end, and, unless
// it is a plain number, prefixed with a single quote when it begins with
// =, +, -, @, a tab or a carriage return, so that a spreadsheet shows it as
// text instead of running it as a formula.
std::string CsvCell(const std::string& text);

// The objects' raw records (the 13 fields and the centroid from the first
// moments), one row per object; with `image`, a first column "image" naming
// it on every row.
std::string RecordsCsv(const ts_result* result, const std::string* image = nullptr);
// A JSON string; a name that is not valid UTF-8 gets U+FFFD for each byte
// that is not, so the text stays valid JSON.
std::string JsonString(const std::string& s);
// Object i's 13 record fields and centroid as JSON members, "birth_level": 1, ...
std::string RecordMembers(const ts_object& o);
// Object i's contour as a JSON array of [x, y] pairs.
std::string ContourJson(const ts_result* result, size_t i);
// `s` with U+FFFD in place of each byte that is not part of valid UTF-8.
std::string ValidUtf8(const std::string& s);
std::string BettiCsv(const ts_result* result);
// Binary PGM of a gray image.
std::string GrayPgm(const ts_image* image);
enum class ImageFormat { kPng, kJpeg, kPpm, kUnknown };
// The format a file name asks for by its extension (any case): .png, .jpg or
// .jpeg, .ppm; PNG for a name without one; kUnknown for another.
ImageFormat FormatOfName(const std::string& path);
// The gray image with every contour drawn over it, dark objects in orange,
// light objects in blue, encoded as `format`. Empty on failure.
std::string OverlayImage(const ts_image* image, const ts_result* result, ImageFormat format);
// Every object of a result, in object order.
std::vector<ts_object> Objects(const ts_result* r);
// The --outline-at words, in ts_outline_at order, and the word for a value ("?" for none).
inline constexpr const char* kOutlineAtNames[] = {"start", "half", "end"};
const char* OutlineAtName(int32_t outline_at);
// How each object was measured, for --outline-at's value: "where its significant run begins",
// "half way along its lineage" or "at its largest, where its lineage ends".
const char* MeasuredAt(int32_t outline_at);
// The readable summary printed when no output is asked for: the counts, what
// they count (by `params`), then up to `max_rows` objects.
std::string Summary(const ts_result* result, const std::string& image, const ts_params& params,
                    size_t max_rows);

}  // namespace cli

// What the command line writes besides the two result files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "toposweep/toposweep.h"

namespace cli {

// Where an output's bytes go, a piece at a time: true when they were taken.
using Sink = std::function<bool(std::string_view)>;

// Text gathered a piece at a time and handed to a sink whenever it passes
// 64 KiB, so that a large output never sits whole in memory.
class Chunks {
 public:
  explicit Chunks(const Sink& sink) : sink_(sink) {}
  Chunks(const Chunks&) = delete;
  Chunks& operator=(const Chunks&) = delete;
  // The text gathered so far, to append to.
  std::string& text() { return text_; }
  // Hands the text on once it is large enough; false once the sink failed.
  bool Pass() { return text_.size() < kSize ? ok_ : Flush(); }
  // Hands on all that is gathered; false once the sink failed.
  bool Flush();

 private:
  static constexpr size_t kSize = size_t{1} << 16;
  const Sink& sink_;
  std::string text_;
  bool ok_ = true;
};

// Bytes given to a sink as base64, a piece at a time (End adds the last
// group and its padding).
class Base64Stream {
 public:
  explicit Base64Stream(Chunks& out) : out_(out) {}
  // False once the sink failed.
  bool Add(std::string_view bytes);
  bool End();

 private:
  Chunks& out_;
  std::string carry_;  // up to two bytes not yet in a group of three
};
// `bytes` in base64.
std::string Base64(std::string_view bytes);

// Parses a whole decimal integer within [lo, hi]; false for anything else.
bool ParseInteger(const std::string& text, long long lo, long long hi, long long* out);

// A PNG of width x height pixels of 1 (gray) or 3 (RGB) bytes each, rows
// back to back, given to `sink` as it is made; false for an empty image or
// on failure (the sink's or the encoder's).
bool WritePng(const uint8_t* pixels, int32_t width, int32_t height, int channels,
              const Sink& sink);
// The same PNG as a string; empty for an empty image or on failure.
std::string EncodePng(const uint8_t* pixels, int32_t width, int32_t height, int channels);

// The most pixels a side that a JPEG holds.
inline constexpr int32_t kJpegMaxSide = 65500;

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
// it on every row. Given to `sink` a piece at a time; false when the sink
// failed.
bool RecordsCsv(const ts_result* result, const std::string* image, const Sink& sink);
// The same table as a string (a null result: the header alone).
std::string RecordsCsv(const ts_result* result, const std::string* image = nullptr);
// A JSON string; a name that is not valid UTF-8 gets U+FFFD for each byte
// that is not, so the text stays valid JSON.
std::string JsonString(const std::string& s);
// An object's 13 record fields and centroid as JSON members, "birth_level": 1, ...
std::string RecordMembers(const ts_object& o);
// Appends object i's contour as a JSON array of [x, y] pairs to `chunks`
// (`points` its scratch); false when the sink failed.
bool ContourJson(const ts_result* result, size_t i, std::vector<ts_point>& points,
                 Chunks& chunks);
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
// light objects in blue, encoded as `format` and given to `sink`. False on
// failure, with `why` set when the encoder, not the sink, failed.
bool OverlayImage(const ts_image* image, const ts_result* result, ImageFormat format,
                  const Sink& sink, std::string* why);
// Every object of a result, in object order.
std::vector<ts_object> Objects(const ts_result* r);
// The --outline-at words, in ts_outline_at order, and the word for a value ("?" for none).
inline constexpr const char* kOutlineAtNames[] = {"start", "half", "end", "stable"};
const char* OutlineAtName(int32_t outline_at);
// How each object was measured, for --outline-at's value: "where its significant run begins",
// "half way along its lineage" or "at its largest, where its lineage ends"; under the lineage
// rules, start is "where its lineage appears".
const char* MeasuredAt(int32_t outline_at, int32_t rules = TS_RULES_HOST);
// The readable summary printed when no output is asked for: the counts, what
// they count (by `params`), then up to `max_rows` objects.
std::string Summary(const ts_result* result, const std::string& image, const ts_params& params,
                    size_t max_rows);

}  // namespace cli

// What the command line writes besides the two result files.
#pragma once

#include <cstdint>
#include <string>

#include "toposweep/toposweep.h"

namespace cli {

// Parses a whole decimal integer within [lo, hi]; false for anything else.
bool ParseInteger(const std::string& text, long long lo, long long hi, long long* out);

// A PNG of width x height pixels of 1 (gray) or 3 (RGB) bytes each, rows
// back to back; empty for an empty image or on failure.
std::string EncodePng(const uint8_t* pixels, int32_t width, int32_t height, int channels);

// Writes `content` to a temporary file beside `path` and renames it into
// place, so an interrupted run never leaves a truncated file. False on failure.
bool WriteAtomically(const std::string& path, const std::string& content);

std::string ObjectsCsv(const ts_result* result);
std::string ObjectsJson(const ts_result* result, const std::string& image);
std::string BettiCsv(const ts_result* result);
// Binary PGM of a gray image.
std::string GrayPgm(const ts_image* image);
// PNG of the gray image with every contour drawn over it: dark objects in
// orange, light objects in blue. Empty on failure.
std::string OverlayPng(const ts_image* image, const ts_result* result);
// The readable summary printed when no output is asked for.
std::string Summary(const ts_result* result, const std::string& image, size_t max_rows);

}  // namespace cli

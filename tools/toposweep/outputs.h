// What the command line writes besides the two result files.
#pragma once

#include <string>

#include "toposweep/toposweep.h"

namespace cli {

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

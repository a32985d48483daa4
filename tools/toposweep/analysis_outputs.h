// Writing the files that `toposweep analyze` and `gray` are asked for.
#pragma once

#include <map>
#include <string>

#include "tables.h"
#include "toposweep/toposweep.h"

namespace cli {

// Writes the outputs named in `files` (option name such as "--table" or
// "--csv" -> path) all together: each replaces its target only when every
// one was written, and none may be the input image. Prints one line to
// standard error for the output that failed. Returns 0, or 1 when an output
// could not be written (then no target was replaced).
int WriteAnalysisOutputs(const std::map<std::string, std::string>& files,
                         const std::string& image_path, const ts_params& params,
                         const TableOptions& table, const ts_image* image,
                         const ts_result* result);

// Writes the gray plane of `image` as a binary PGM to `path`; 0, or 1 with
// one line on standard error.
int WriteGrayOutput(const std::string& path, const std::string& image_path, const ts_image* image);

}  // namespace cli

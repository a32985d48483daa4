// The HTML report of one analysis.
#pragma once

#include <string>

#include "toposweep/toposweep.h"

namespace cli {

// One self-contained HTML page (no network access: the image is an inline PNG,
// the plots inline SVG, the script and styles inline): the image with every
// contour drawn over it (dark objects orange, light ones blue; hovering shows the
// object's record), a sortable table of the objects, the lifetime diagram
// (birth_level against last_level) and the histogram of |area|. Empty on failure.
std::string HtmlReport(const ts_image* image, const ts_result* result, const std::string& name,
                       const ts_params& params);

}  // namespace cli

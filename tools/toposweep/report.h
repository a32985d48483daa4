// The HTML report of one analysis.
#pragma once

#include <string>

#include "outputs.h"
#include "toposweep/toposweep.h"

namespace cli {

// One self-contained HTML page (no network access: the image is an inline PNG,
// the plots inline SVG, the records deflated in base64, the script and styles
// from report/report.js and report/report.css, embedded at build time): the
// image with every contour drawn over it (one path per kind: dark objects
// orange, light ones blue; hovering shows the record of the smallest object
// under the pointer), the lifetime diagram (the lifetime the selection tests
// against the level where it starts), the histogram of |area| and the objects'
// table, sortable and shown a page at a time, rows numbered from 1. Given to
// `sink` a piece at a time, so that the page never sits whole in memory;
// false on failure (the sink's or the image encoder's).
bool HtmlReport(const ts_image* image, const ts_result* result, const std::string& name,
                const ts_params& params, const Sink& sink);

}  // namespace cli

// The HTML report of one analysis.
#pragma once

#include <string>

#include "outputs.h"
#include "tables.h"
#include "toposweep/toposweep.h"

namespace cli {

// One self-contained HTML page (no network access: the image is an inline PNG,
// the plots inline SVG, the measurement table deflated in base64, the script
// and styles from report/report.js and report/report.css, embedded at build
// time): the image with every contour drawn over it (one path per kind: dark
// objects orange, light ones blue; hovering shows the measurements of the
// smallest object under the pointer), the lifetime diagram (the lifetime the
// selection tests against the level where it starts), the histogram of |area|
// and the measurement table, sortable and shown a page at a time, rows
// numbered from 1. Given to `sink` a piece at a time, so that the page never
// sits whole in memory; false on failure (the sink's, the image encoder's or
// the measurements').
bool HtmlReport(const TableInput& in, const Sink& sink);

}  // namespace cli

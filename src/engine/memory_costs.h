// The costs of the work-memory model (see ts_image_work_memory), kept beside
// the records they stand for.
#pragma once

#include <cstdint>

#include "engine/records.h"

namespace toposweep {

// Measured peak resident memory of the command line's analysis (optimised
// build, glibc), by image: a flat 300 x 300 image 134 bytes per pixel (mostly
// the process), coins 152, a photograph of the sky 117, uniform noise 230, a
// lattice of isolated dots 172, a single row or column of noise 287. Two
// terms cover all of them, each estimate between 1.05 and 1.4 times the
// measured peak.

// Per pixel: the plane, the pixel order and the edge table (four slots per
// vertex; (W + 1) (H + 1) <= 4 W H vertices, so a single row or column stays
// within it too; an image without pixels has no table), then, measured, the
// nodes that cell insertion makes (a node serves a whole run of pixels that
// extend one cycle within a level) and the result.
inline constexpr uint64_t kPixelTablesPerPixel = 1 + sizeof(uint32_t) + 4 * sizeof(NodeId);
inline constexpr uint64_t kPerPixel = kPixelTablesPerPixel + 59;

// Per run of levels (RunCount): its node and record, and its share of the
// nodes made and retired within a level, measured. The lineage graph's row
// for it takes the place of its record, released as the graph is handed
// over (HandOverGraph), and its links that of the nodes.
inline constexpr uint64_t kPerRun = sizeof(CycleNode) + sizeof(CycleInfo) + 48;

// Per run on an engine that keeps its memory, whose pools stay beside the
// lineage graph: the graph's row and its share of the links and hole totals
// (measured: 143 bytes a row on a photograph of the sky, 160 on noise), and
// the batch's own buffers beside them (a lattice of 300² dots peaks 0.8 %
// above the estimate with 160).
inline constexpr uint64_t kKeptGraphPerRun = 176;

// Per run under the lineage rules, which may make every run an object: its
// place in the selection and its small outline, measured (41 bytes an object
// on a row of 524,288 one-pixel objects).
inline constexpr uint64_t kLineagePerRun = 48;

// The bytes per run of either rules, on an engine that keeps its memory or not.
constexpr uint64_t PerRun(bool lineage_rules, bool kept = false) {
  return kPerRun + (lineage_rules ? kLineagePerRun : 0) + (kept ? kKeptGraphPerRun : 0);
}

// The process, pool blocks and selection queues.
inline constexpr uint64_t kFixedCost = uint64_t{6} << 20;

// The measured parts above hold for these record sizes: measure again when
// they change.
static_assert(sizeof(CycleNode) == 28 && sizeof(CycleInfo) == 72,
              "the work-memory costs were measured with other record sizes");

}  // namespace toposweep

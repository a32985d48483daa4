// The lineage graph from the tiled engine: the records of one serial node
// joined into one row, rows in canonical key order (the serial id order),
// every row attribute taken from the tiled passes (origins, links,
// significance) or derived from the records and their links.
//
// Not every field is the serial engine's yet: tests/engine/tiled_graph_test.cpp
// says which are, and AnalyzeToGraph is no engine option until all are.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/graph.h"
#include "engine/tiled/anchors.h"
#include "engine/tiled/links.h"
#include "engine/tiled/origins.h"
#include "engine/tiled/significance.h"
#include "engine/tiled/tiled.h"

namespace toposweep::tiled {

// Seconds each pass after the shapes took in the last analysis.
struct GraphSeconds {
  double origins = 0, links = 0, significance = 0, rows = 0;
  double anchors = 0;  // the anchor walk's fields, part of rows
};

// A record (index * 2 + tree) with its node's place within its made level
// (cell index * 4 + side) and its first level, which orders the records of one node.
struct KeyedRecord {
  uint64_t place, record;
  int16_t lo;
};

// The tiled analysis: the TiledEngine and every pass's arrays. AnalyzeToGraph
// frees each part as soon as the rows no longer read it, so that the parts
// and the graph are never held whole together: afterwards only the engine's
// Betti curve, the seconds and, for a graph small beside the plane, the
// engine's tiles (whose memory the next call reuses) are left; the next call
// builds everything anew.
struct TiledAnalyzer {
  TiledEngine engine;
  RecordNodes nodes[2];  // per tree (0 dark, 1 light), each record's serial node
  OriginScratch origin_scratch;
  RecordLineage lineage;
  Significance significance;
  AnchorScratch anchors;
  // Work arrays of the rows: both trees' records (index * 2 + tree) in key
  // order, and per tree and record its row.
  std::vector<KeyedRecord> by_key;
  std::vector<GraphRow> row_of[2];
  std::vector<uint64_t> first_record, last_record;  // per row, its records at its ends
  std::vector<uint64_t> begin;   // per row, where its inverted links start
  std::vector<GraphRow> links;  // the inverted links
  GraphSeconds seconds;
};

// Analyses `plane` with the tiled engine and fills *graph as ExportGraph fills it after a serial
// sweep with the same thresholds (flags_read: whether the sweep's flags are read, i.e. the
// serial engine's !flags_refiltered), *components and *holes as ThresholdSweep's counts, and
// b0_b1 (512 values) with the Betti curve. Returns false, with nothing filled, for a tile size
// out of range or an empty plane; throws std::bad_alloc when memory runs out.
bool AnalyzeToGraph(TiledAnalyzer& a, const uint8_t* plane, int64_t width, int64_t height,
                    int32_t min_area, int32_t min_lifetime, bool flags_read, int32_t tile_size,
                    int32_t threads, LineageGraph* graph, int32_t* components, int32_t* holes,
                    int32_t* b0_b1);

}  // namespace toposweep::tiled

// Contour tracing on a gray plane: a walk along the vertex grid, one unit
// edge per step, that keeps the pixels of value t or less on its right.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/records.h"

namespace toposweep {

// The objects stage names positions by column and row: the engine's GridEdge
// calls its row x and its column y, and StartState is where the two meet.

// Heading of a walk on the vertex grid. A left turn goes one code up (4 to 1).
// Any value but the four is no direction.
enum class Direction : int32_t {
  kNone = 0,
  kRight = 1,  // column + 1
  kUp = 2,     // row - 1
  kLeft = 3,   // column - 1
  kDown = 4,   // row + 1
};

struct TracerState {
  int32_t column = 0;  // of the vertex
  int32_t row = 0;
  Direction d = Direction::kNone;
  friend bool operator==(const TracerState&, const TracerState&) = default;
};

// A contour vertex (or, from the pixel helpers, a pixel).
struct ContourPoint {
  int32_t column = 0;
  int32_t row = 0;
  friend bool operator==(const ContourPoint&, const ContourPoint&) = default;
};

// Turns of StepContour.
enum class Turn : int32_t {
  kRight = -1,
  kKeep = 0,
  kLeft = 1,
  kKeepOutside = 10,  // kept: no candidate vertex is in the grid
};

// Outcomes of TraceContour.
enum class TraceResult : int32_t { kOpen = -1, kNothing = 0, kClosed = 1 };

// Rotations and the step; a value that is no direction is left as it is.
void TurnLeft(TracerState* s);
void TurnRight(TracerState* s);
void MoveAhead(TracerState* s);

// Vertices one step ahead, to the left and to the right; the vertex itself
// when d is no direction.
ContourPoint AheadVertex(const TracerState& s);
ContourPoint LeftVertex(const TracerState& s);
ContourPoint RightVertex(const TracerState& s);

// The pixels ahead of the vertex on the left and on the right of d; (0, 0)
// when d is no direction.
ContourPoint AheadLeftPixel(const TracerState& s);
ContourPoint AheadRightPixel(const TracerState& s);

// One step of the walk on a width x height plane (pixel (column, row) at
// column + width row; positions outside read as 255, dark means value <= t).
// Writes the next state and returns its turn. Without pixel data or without a
// direction it returns kKeep and leaves *next alone.
Turn StepContour(const uint8_t* plane, int32_t width, int32_t height, const TracerState& current,
                    uint8_t t, TracerState* next);

// Traces the closed walk from `start` into *list, one vertex per step, the
// start vertex last, and returns kClosed. Returns kNothing with the
// list unchanged when there is no list, no direction or no pixel data. A walk
// that can never come back to its start (it starts outside the vertex grid or
// heads out of it, or has not closed after one step per directed unit edge of
// the grid, plus 4, or after max_steps when that is not 0) empties the list
// and returns kOpen.
TraceResult TraceContour(std::vector<ContourPoint>* list, const uint8_t* plane, int32_t width,
                         int32_t height, TracerState start, uint8_t t, uint64_t max_steps = 0);

// Direction of an engine step (dx along rows, dy along columns); kNone for
// anything but the four unit steps.
Direction DirectionOf(int32_t dx, int32_t dy);

// Start state of a contour from an engine origin edge (x row, y column).
TracerState StartState(const GridEdge& origin);

// Threshold byte of a contour: the low 8 bits of last_level - 1.
uint8_t ContourThreshold(int32_t last_level);

}  // namespace toposweep

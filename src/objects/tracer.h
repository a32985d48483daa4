// Contour tracing on a gray plane: a walk along the vertex grid, one unit
// edge per step, that keeps the pixels of value t or less on its right.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/records.h"

namespace toposweep {

// Direction codes: 1 right (x + 1), 2 up (y - 1), 3 left (x - 1), 4 down
// (y + 1); any other value is no direction.
struct TracerState {
  int32_t x = 0;  // vertex column
  int32_t y = 0;  // vertex row
  int32_t d = 0;  // direction code
  friend bool operator==(const TracerState&, const TracerState&) = default;
};

// A contour vertex (or, from the pixel helpers, a pixel): x column, y row.
struct ContourPoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const ContourPoint&, const ContourPoint&) = default;
};

// Turn values of StepContour.
inline constexpr int32_t kTurnLeft = 1;
inline constexpr int32_t kKeep = 0;
inline constexpr int32_t kTurnRight = -1;
inline constexpr int32_t kKeepOutside = 10;  // kept; no candidate vertex is in the grid

// TraceContour results.
inline constexpr int32_t kTraceClosed = 1;
inline constexpr int32_t kTraceNothing = 0;
inline constexpr int32_t kTraceOpen = -1;

// Rotations and the step; codes outside 1..4 are left as they are.
void TurnLeft(TracerState* s);
void TurnRight(TracerState* s);
void MoveAhead(TracerState* s);

// Vertices one step ahead, to the left and to the right; (x, y) itself for a
// code outside 1..4.
ContourPoint AheadVertex(const TracerState& s);
ContourPoint LeftVertex(const TracerState& s);
ContourPoint RightVertex(const TracerState& s);

// The pixels ahead of vertex (x, y) on the left and on the right of d;
// (0, 0) for a code outside 1..4.
ContourPoint AheadLeftPixel(const TracerState& s);
ContourPoint AheadRightPixel(const TracerState& s);

// One step of the walk on a width x height plane (pixel (i, j) at i + width j;
// positions outside read as 255, dark means value <= t). Writes the next state
// and returns its turn value. Without pixel data or without a direction it
// returns 0 and leaves *next alone.
int32_t StepContour(const uint8_t* plane, int32_t width, int32_t height, const TracerState& current,
                    uint8_t t, TracerState* next);

// Traces the closed walk from `start` into *list, one vertex per step, the
// start vertex last, and returns kTraceClosed. Returns kTraceNothing with the
// list unchanged when there is no list, no direction or no pixel data. A walk
// that can never come back to its start (it starts outside the vertex grid or
// heads out of it, or has not closed after one step per directed unit edge of
// the grid, plus 4) empties the list and returns kTraceOpen.
int32_t TraceContour(std::vector<ContourPoint>* list, const uint8_t* plane, int32_t width,
                     int32_t height, TracerState start, uint8_t t);

// Direction code of an engine step (dx along rows, dy along columns); 0 for
// anything but the four unit steps.
int32_t DirectionCode(int32_t dx, int32_t dy);

// Start state of a contour from an origin edge (x row, y column).
TracerState StartState(const GridEdge& origin);

// Threshold byte of a contour: the low 8 bits of last_level - 1.
uint8_t ContourThreshold(int32_t last_level);

}  // namespace toposweep

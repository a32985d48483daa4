// The 24-bit drawing surface the Windows decoder draws an image onto: a
// top-down DIB section selected into a memory device context.
#pragma once

#include <windows.h>

#include <cstdint>

#include "intake/intake.h"

namespace toposweep {

struct RenderSurface {
  int32_t width = 0, height = 0;
  int32_t stride = 0;         // bytes per row: 3 * width rounded up to a multiple of 4
  HDC dc = nullptr;           // memory context holding `bitmap`
  uint8_t* pixels = nullptr;  // blue, green, red per pixel; row 0 at the top
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;  // what `dc` held before `bitmap`
  BITMAPINFOHEADER header{};
};

// Releases what the surface held, then makes a black width x height surface.
// False when the platform refuses the bitmap: the surface is then empty.
bool CreateSurface(RenderSurface& s, int32_t width, int32_t height);

// Puts the previous bitmap back, deletes bitmap and context, zeroes every
// field. Safe on an empty surface.
void ReleaseSurface(RenderSurface& s);

// Turns every pixel into its level in the band (its gray value for Band::kGray) in place.
// False for an empty surface.
bool MakeSurfaceGray(RenderSurface& s, Band band);

// Copies the red byte of every pixel of a gray surface into a plane of
// width x height bytes. False when the plane's memory cannot be had.
bool CutPlane(const RenderSurface& s, GrayImage& out);

}  // namespace toposweep

// Device-pixel line painters of the drawing primitives, for the outline code
// of polylines, polygons, curves and rectangles here and for the other
// subsystems. Points are device pixels (1/256 pixel for DrawSubpixelLine);
// colours are already converted for the image. None of them writes the
// render state's current position.
#pragma once

#include <cstdint>

#include "platform/zndclr/zndclr.h"
#include "qmkrip/types.h"

struct _RS;
struct _RIMAGE;

// One-pixel aliased line (run-length slices) from p0 to p1, end points
// inclusive; a nonzero skip flag leaves out the pixel of that end. Through
// the render state's raster operation and opacity and the image's clip
// rectangle, run-length mask and alpha image. 1 when done (also when nothing
// lies inside or nothing is left after skipping), 0 for a null image, colour
// or render state, a raster operation above 41, a failure or a cancel.
int DrawDeviceLine(_RS* rs, _RIMAGE* image, const POINT* p0, const POINT* p1, int skipFirst,
                   int skipLast, const CLR_COLORSPEC* colour);

// Distance-filtered anti-aliased line: up to three pixels per step with
// coverages of `table` (null: the start-up coverage table of lines), scaled
// by the render state's opacity. skipLast leaves out p1's step; `first` is
// not read. 1 when done, 0 on failure.
int DrawAntialiasedLine(_RS* rs, _RIMAGE* image, const POINT* p0, const POINT* p1, int first,
                        int skipLast, const CLR_COLORSPEC* colour, const uint8_t* table);

// Line between points in 1/256 pixel that adds gray coverage (the colour's
// gray value times the coverage) to the image, whatever the render state's
// raster operation and opacity. The two flags are not read. 1 when done, 0
// for a null render state, image or colour or on failure.
int DrawSubpixelLine(_RS* rs, _RIMAGE* image, const POINT* p0, const POINT* p1, int flagA,
                     int flagB, const CLR_COLORSPEC* colour, const uint8_t* table);

// The column cases of the line clipper, for callers that know where p0 lies
// against the rectangle: left of it (x0 < left), within its columns, right
// of it (x0 > right). Same arguments and results as RIPClipLineToRRect.
int ClipLineFromLeft(POINT* q0, POINT* q1, const POINT* p0, const POINT* p1, const RECT* rect);
int ClipLineFromColumn(POINT* q0, POINT* q1, const POINT* p0, const POINT* p1, const RECT* rect);
int ClipLineFromRight(POINT* q0, POINT* q1, const POINT* p0, const POINT* p1, const RECT* rect);

// The drawable part of an image: its rectangle within its clip rectangle.
// False when that is empty.
bool ImageClipRect(const _RIMAGE* image, RECT* out);

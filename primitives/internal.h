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

// ---- Polygon scan fill -------------------------------------------------------

// One crossing of a pixel row by a polygon edge: its x and winding
// direction (+1 upward, -1 downward).
struct RSCANCROSSING {
  int32_t x;
  int32_t direction;
};
// The crossings of one pixel row.
struct RSCANROW {
  int32_t count;
  int32_t capacity;
  RSCANCROSSING* crossings;
};
inline constexpr int32_t kScanChunkEntries = 8192;
// Room for crossings, handed out from the end of the array downward.
struct RSCANCHUNK {
  RSCANCHUNK* previous;
  int32_t free;
  RSCANCROSSING entries[kScanChunkEntries];
};
struct RSCANPOOL {
  int32_t chunkCapacity;
  int32_t rows;
  RSCANCHUNK* newest;
};

// Fills polygons given in device pixels (`points`, `total` in all, `counts`
// points each or null for one polygon; under anti-alias mode 2 `working`
// holds the same vertices in 1/256 pixel) in colour stop 0 of the render
// state's fill mode, even-odd or (rule 1) nonzero, with the edges of the
// anti-alias mode. 1 on success (also when nothing lies inside the clip
// rectangle), 0 on failure, including a row crossed more than 5120 times.
int ScanFillPolygons(_RS* rs, _RIMAGE* image, const POINT* points, const POINT* working, int total,
                     const int* counts, int rule);
// Stores a crossing of row `row` (0 the pool's first row): 1 when stored or
// when the row lies outside the pool's rows, 0 when no room can be had.
int AddRowCrossing(RSCANROW* rows, RSCANPOOL* pool, int x, int row, int direction);
// Frees the pool's chunks.
void FreeScanPool(RSCANPOOL* pool);

// The closed outline of one device polygon in the pen colour (working points
// in 1/256 pixel under anti-alias mode 2); the current position becomes the
// first point.
int OutlinePolygon(_RS* rs, _RIMAGE* image, const POINT* device, const POINT* working, int count);

// ---- Rectangles ----------------------------------------------------------------

// The device rectangle of the logical rectangle at (x, y) of w by h units (a
// size below 0 runs back from the position), normalised; the empty
// rectangle {0, -1, -1, 0} for a null render state or a size of 0.
void LogPosSizeToDevRRect(RECT* out, _RS* rs, int x, int y, int w, int h);
// Fills the device rectangle (null: the whole image), within the image and
// its clip rectangle, with the colour through the render state's raster
// operation and opacity. 1 also when nothing is left after clipping.
int SolidFillDevRRect(_RS* rs, _RIMAGE* image, const RECT* rect, const CLR_COLORSPEC* colour);

// ---- Ellipses ------------------------------------------------------------------

// Ellipses of w x h device pixels about `centre` in a colour converted for
// the image: aliased solid and outline, anti-aliased solid and outline. 1
// when done, 0 on failure, a cancel from the progress callback or a size
// above 2^24 pixels (the outline is stepped whole).
int FillEllipseSpans(_RS* rs, _RIMAGE* image, int64_t w, int64_t h, const CLR_COLORSPEC* colour,
                     POINT centre);
int DrawEllipseOutline(_RS* rs, _RIMAGE* image, int64_t w, int64_t h, const CLR_COLORSPEC* colour,
                       POINT centre);
int FillAntialiasedEllipse(_RS* rs, _RIMAGE* image, int64_t w, int64_t h,
                           const CLR_COLORSPEC* colour, POINT centre);
int DrawAntialiasedEllipseOutline(_RS* rs, _RIMAGE* image, int64_t w, int64_t h,
                                  const CLR_COLORSPEC* colour, POINT centre);
// The outline of a device rectangle in the pen colour, and its fill by the
// fill mode.
int OutlineDevRRect(_RS* rs, _RIMAGE* image, const RECT& r);
int FillModeDevRRect(_RS* rs, _RIMAGE* image, const RECT& r);
// The aliased ring; callers pass W = w - t - 1, H = h - t and the centre
// one pixel left of the ring's, for a ring of outer size w x h and
// thickness t.
int DrawEllipseRing(_RS* rs, _RIMAGE* image, int64_t W, int64_t H, int64_t t, POINT centre,
                    const CLR_COLORSPEC* colour);

// ---- Fill-mode routes -------------------------------------------------------

// Polygons (as ScanFillPolygons) drawn into a one-bit stencil of their box,
// then the render state's fill mode painted through it.
int StencilFillPolygons(_RS* rs, _RIMAGE* image, const POINT* points, int total,
                        const int* counts);
// One polygon drawn anti-aliased (by the render state's mode, even-odd) into
// a coverage mask of its box, then the fill mode painted through it.
int MaskFillPolygon(_RS* rs, _RIMAGE* image, const POINT* device, const POINT* working, int count);

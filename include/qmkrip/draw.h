// Drawing primitives in the render state's logical coordinates: lines in
// the pen colour (aliased, anti-aliased or at 1/256 pixel by the render
// state's anti-alias mode), single pixels, node-typed curves filled and
// stroked in the fill mode's first colour stop, and the segment clipper.
//
// Coordinates map through the render state's map mode to device pixels (x
// from the left, y from the bottom row). Every function gives 1 on success
// and 0 on failure; a primitive puts back every render-state field it
// changes except the current position.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

#include "platform/qmkcrv/qmkcrv.h"
#include "platform/zndclr/zndclr.h"

struct _RS;
struct _RIMAGE;

// ---- Clipping -----------------------------------------------------------------

// Clips the segment p0-p1 to the inclusive rectangle: 1 when some part of it
// lies inside (touching counts), with the clipped ends in q0 (p0's end) and
// q1; 0 when none does (q0 and q1 are then undefined), for a null pointer or
// an empty rectangle. Intersections are exact, truncated toward p0.
QMKRIP_API int RIPClipLineToRRect(POINT* q0, POINT* q1, const POINT* p0, const POINT* p1,
                                  const RECT* rect);

// ---- Lines --------------------------------------------------------------------

// Draws from the current position to p (end points inclusive) in the pen
// colour, through the raster operation, opacity, clip rectangle, run-length
// mask and alpha image. Anti-alias mode 1 paints a distance-filtered line,
// mode 2 adds the pen's gray value as coverage at 1/256 pixel, any other
// mode an aliased line. On success the current position becomes p. 0 for a
// null argument, an image without pixel memory, a colour that cannot be
// converted, a raster operation above 41 or a failure; a line outside the
// image gives 1.
QMKRIP_API int RIPLineTo(_RS* rs, _RIMAGE* image, const POINT* p);
// The line from p0 to p1; the current position ends at p1.
QMKRIP_API int RIPLine(_RS* rs, _RIMAGE* image, const POINT* p0, const POINT* p1);

// ---- Polylines and polygons --------------------------------------------------

// Connected segments through the points in the pen colour; under modes 0 and
// 1 each segment leaves its end pixel to the next, so the last point is not
// painted. The current position becomes the first point. 0 for fewer than
// two points or a null argument.
QMKRIP_API int RIPPolyLine(_RS* rs, _RIMAGE* image, const POINT* points, int count);
// One closed polygon by the fill mode's type: 1 the outline in the pen
// colour, 2 a fill in colour stop 0 by the fill mode's rule (1 nonzero, else
// even-odd). A last point equal to the first is dropped. 1 for a count of 0
// or a render state without fill mode; 0 for a negative count.
QMKRIP_API int RIPPolygon(_RS* rs, _RIMAGE* image, const POINT* points, int count);
// Several polygons (counts[i] points each, one after another) as one shape;
// negative counts count as 0. 0 under anti-alias mode 1, and under mode 2
// for fill types other than 1 and 2.
QMKRIP_API int RIPPolyPolygon(_RS* rs, _RIMAGE* image, const POINT* points, const int* counts,
                              int polygons);

// ---- Rectangles ----------------------------------------------------------------

// Copies the colour (not converted) into the device rectangle (null: the
// whole image) within the image and its clip rectangle, whatever the
// render state's raster operation, opacity and the image's masks.
QMKRIP_API int RIPFastSolidRect(_RS* rs, _RIMAGE* image, const RECT* rect,
                                const CLR_COLORSPEC* colour);
// The logical rectangle at (x, y) of w by h units (negative sizes run back
// from the position) filled with the colour through the raster operation and
// opacity. A null render state stands for a default one.
QMKRIP_API int RIPSolidRectangle(_RS* rs, _RIMAGE* image, int x, int y, int w, int h,
                                 const CLR_COLORSPEC* colour);
// The rectangle by the fill mode's type: 1 its outline in the pen colour, 2
// filled in colour stop 0, 3 to 9 filled by the fill mode. 1 without drawing
// for a render state without fill mode or a size of 0.
QMKRIP_API int RIPRectangle(_RS* rs, _RIMAGE* image, const POINT* position, int w, int h);

// ---- Single pixels ------------------------------------------------------------

// Paints the pixel at the current position in `colour` through the raster
// operation and opacity. 0 for a null argument or a pixel outside the image
// or its clip rectangle.
QMKRIP_API int RIPSetPixel(_RS* rs, _RIMAGE* image, const CLR_COLORSPEC* colour);
// Moves the current position to the logical point first (also when the call
// then fails), then paints as RIPSetPixel.
QMKRIP_API int RIPSetPixelAt(_RS* rs, _RIMAGE* image, const CLR_COLORSPEC* colour, int x, int y);
// Reads the pixel at the current position as a colour of the image's model.
// Without a render state the output becomes invalid; outside the image it
// is left as it was; 0 in both cases.
QMKRIP_API int RIPGetPixel(CLR_COLORSPEC* out, _RS* rs, _RIMAGE* image);
// Moves the current position to the logical point and reads it; without a
// render state (x, y) is read as a device pixel. The output is invalid
// unless the read succeeds.
QMKRIP_API int RIPGetPixelAt(CLR_COLORSPEC* out, _RS* rs, _RIMAGE* image, int x, int y);

// ---- Node-typed curves --------------------------------------------------------

// Fills the node-typed path (count points and node types, logical
// coordinates) even-odd in colour stop 0 of the render state's fill mode,
// whatever its type, anti-aliased unless the anti-alias mode is 0; the
// alignment flag snaps each sub-path to the pixel grid. Images of types 1, 3,
// 5, 17, 19, 20 and 99 only. 0 for a null render state, another image type,
// a count above 2^31 - 1 or a failure; 1 without drawing when the render
// state has no fill mode or (anti-aliased) fewer than three nodes are given.
QMKRIP_API int RIPQmkCurve(_RS* rs, _RIMAGE* image, const POINT* points, const NODETYPE* types,
                           uint64_t count, bool alignToPixel);
// Strokes the path as a hairline in colour stop 0; open sub-paths run
// exactly from their first to their last node. 0 also for a count of 0 or
// missing node types.
QMKRIP_API int RIPQmkCurveOutline(_RS* rs, _RIMAGE* image, const POINT* points,
                                  const NODETYPE* types, uint64_t count);

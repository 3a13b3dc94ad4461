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

// ---- Ellipses -------------------------------------------------------------------

// The ellipse of the logical size (negative sizes count as positive) about
// the current position: fill type 1 its outline in the pen colour, 2 filled
// in colour stop 0, aliased or anti-aliased by the anti-alias mode. Sizes
// below 3 device pixels draw the device box as RIPRectangle does.
QMKRIP_API int RIPEllipse(_RS* rs, _RIMAGE* image, RIPLong width, RIPLong height);
// An elliptical ring `thickness` device pixels wide about the current
// position in `colour` (aliased, converted for the image) or, anti-aliased,
// in the pen colour (fill type 1) or colour stop 0 (fill type 2); a ring
// that would close is the filled ellipse, thickness 1 the outline. 0 for a
// size mapping to 0; 1 without drawing for a thickness below 1.
QMKRIP_API int RIPEllipseThick(_RS* rs, _RIMAGE* image, RIPLong width, RIPLong height,
                               const CLR_COLORSPEC* colour, RIPLong thickness);

// The one-pixel elliptical arc of logical radii about the current position
// from angle a0 counter-clockwise to a1 (tenths of a degree, 0 along +x; a1
// of 0 or 3600 is a full turn) in the pen colour, for fill type 1; other
// fill type 2 fills the pie bounded by the arc and the two radii in colour
// stop 0; other fill types give 0. 0 for a radius below 1.
QMKRIP_API int RIPArc(_RS* rs, _RIMAGE* image, RIPLong radiusX, RIPLong radiusY, int a0, int a1);

// ---- Device curves ------------------------------------------------------------

// Kind of a curve point in the low two bits: 0 a move (starts a sub-path), 1
// a line point, 3 a Bezier control point, 2 a Bezier end point; bit 2 closes
// the sub-path. Higher bits are carried along.
using RCPTYPE = uint32_t;
// A curve in logical units, given by the caller.
struct RCURVE {
  int32_t count;
  POINT* points;
  RCPTYPE* types;
};
// A curve in device units that grows by `growth` points at a time; both
// arrays hold count + freeSlots entries.
struct DEVRCURVE {
  int32_t count;
  POINT* points;
  RCPTYPE* types;
  int32_t growth;
  int32_t freeSlots;
};
// Room for n points (n at least 1), growing by n; null when memory runs out.
QMKRIP_API DEVRCURVE* RIPCreateDevRCurve(int n);
// 0 for null, else frees the curve and gives 1.
QMKRIP_API int RIPDestroyDevRCurve(DEVRCURVE* curve);
// Appends a point; 0 when the curve cannot grow (nothing appended).
QMKRIP_API int RIPAddDevRCurvePoint(DEVRCURVE* curve, const POINT* point, RCPTYPE type);
// Draws the curve: fill type 1 strokes each sub-path as an open polyline in
// the pen colour, fill type 2 fills the sub-paths as one shape when the curve
// has at least three points and a closing bit after its first point (else 1,
// nothing drawn). 0 for a null render state or curve, a malformed Bezier
// (an end point without its controls, a triple cut short), a negative count
// or a failure.
QMKRIP_API int RIPCurve(_RS* rs, _RIMAGE* image, const RCURVE* curve);

// ---- Thick lines ----------------------------------------------------------------

// Flags of RIPThickPolyline: bit 0 closes the polyline; flags & 30 is the
// join style: 2 bands only, 4 bevel joins, 8 round joins (the current
// position ends at the last disc, in the box of the polyline), 16 pointed
// (mitre) joins.
// Polyline of `width` device pixels in the pen colour, each segment a band,
// painted once through a coverage mask (anti-aliased under mode 1) with the
// raster operation and opacity; width 1 is RIPPolyLine (closed: with the
// first point appended). 0 for a null argument, fewer than two points, a
// width below 1 or another join style; 1 when nothing lies inside the clip.
QMKRIP_API int RIPThickPolyline(_RS* rs, _RIMAGE* image, const POINT* points, int count,
                                RIPLong width, unsigned flags);
// One thick segment with bevel style; width 1 is RIPLine, below 1 nothing (1).
QMKRIP_API int RIPThickLine(_RS* rs, _RIMAGE* image, const POINT* p0, const POINT* p1,
                            RIPLong width);
// The box of every band corner and mitre point of the polyline with pointed
// joins (only bit 0 of the flags is read). 0 for fewer than two points.
QMKRIP_API int RIPPointedPolyBBox(RECT* rect, const POINT* points, int count, RIPLong width,
                                  unsigned flags);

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

// Corner styles of rounded rectangles.
enum R_ROUNDRECTTYPE : int32_t {
  R_ROUNDRECT_ROUND = 0,     // a quarter ellipse bulging outward
  R_ROUNDRECT_CHAMFER = 1,   // a straight cut across the corner
  R_ROUNDRECT_INVERTED = 2,  // a quarter ellipse cut into the corner
};
// The rectangle with corners of `radius` device pixels (not mapped): fill
// type 1 its outline in the pen colour, 2 filled in colour stop 0; a radius
// below 1 is RIPRectangle. A null render state stands for a default one.
QMKRIP_API int RIPRoundRectangle(_RS* rs, _RIMAGE* image, const POINT* position, int w, int h,
                                 int radius, R_ROUNDRECTTYPE style);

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

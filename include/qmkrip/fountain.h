// Vector fountain fills: linear, radial (elliptic), conical and square
// fountains built from a colour array, written straight into a rectangle of
// an image (one buffer or tile by tile).
//
// Coordinates are device pixels of the image: x to the right, y upward, row
// 0 at the bottom; the rectangle is inclusive with top the larger y. The
// control points by kind:
//   linear:  p0 the middle of the axis, p1 its end (the axis starts at
//            2 p0 - p1); p2 unused.
//   radial:  p0 the centre, p1 and p2 the ends of two conjugate semi-diameters
//            of the outer ellipse.
//   conical: p0 the centre, p1 the direction of the first colour, p2 the
//            direction of the quarter turn.
//   square:  p0 the centre, p1 and p2 the middles of two adjacent sides.
// Flags: bits 0-1 the repeat mode (0 none, 1 mirrored, 2 and 3 repeat), bit 2
// smoothing (also set by a render state's anti-alias mode).
#pragma once

#include <cstdint>
#include <memory>

#include <qmkrip/export.h>
#include <qmkrip/rasterizer.h>
#include <qmkrip/render_state.h>
#include <qmkrip/types.h>
#include "platform/zndclr/zndclr.h"
#include "platform/zndmath/zndmath.h"

struct _RIMAGE;

namespace VectorFountain {
// A prepared fountain (the library's state record).
class FountainFillState;

// Prepares `state` for drawing chunks of the fountain: 1 on success, 0 when
// the arguments are refused (as for RIPVectorFountainFill).
QMKRIP_API int SetupFountainFill(FountainFillState& state, _RS* rs, ClrFountainFillType kind,
                                 const CLR_FOUNTCOLOR_ARRAY& colors, int steps, _RIMAGE* image,
                                 const RECT* rect, const ZndMath::vector2dT<double, 1>& p0,
                                 const ZndMath::vector2dT<double, 1>& p1,
                                 const ZndMath::vector2dT<double, 1>& p2, unsigned int flags);
}  // namespace VectorFountain

// Overwrites the rectangle (clipped to the image, and on a tiled image to its
// clip rectangle) with the fountain. The render state may be null; given, its
// raster operation must be 0 or 37 and its opacity 255. 1 on success, 0 when
// the arguments are refused or a tile cannot be locked; nothing is touched
// when the arguments are refused.
QMKRIP_API int RIPVectorFountainFill(_RS* rs, ClrFountainFillType kind,
                                     const CLR_FOUNTCOLOR_ARRAY& colors, int steps, _RIMAGE* image,
                                     const RECT* rect, const ZndMath::vector2dT<double, 1>& p0,
                                     const ZndMath::vector2dT<double, 1>& p1,
                                     const ZndMath::vector2dT<double, 1>& p2, unsigned int flags);

// Draws the part of `rect` (null: the whole area) inside a prepared state's
// area. 1 on success and when the rectangle misses the area; 0 for a null
// state or a failure of the tiles.
QMKRIP_API int RIPFountainFillDrawChunk(void* state, const RECT* rect);

// A rasterizer context whose fills (paths, polygons, curves, with or without
// anti-aliasing, under the image's alpha image) are coloured with a linear
// (1), radial (2) or square (4) fountain, exactly as RIPVectorFountainFill
// colours a rectangle with the same arguments; hatches, dotted lines and
// rectangle fills keep the context's colour. Null for the conical kind, other
// kinds, a refused set-up, an image without such a context (types other than
// 1, 3, 5, 17, 19, 20 and 99, no pixel memory, an alpha image held in tiles)
// and on allocation failure. On an image held in tiles the context paints the
// default colour of the image type instead of the fountain.
QMKRIP_API std::unique_ptr<CRasterizerContext> RIPGetFFRasterizer(
    _RS* rs, ClrFountainFillType kind, const CLR_FOUNTCOLOR_ARRAY& colors, int steps,
    _RIMAGE* image, const RECT* rect, const ZndMath::vector2dT<double, 1>& p0,
    const ZndMath::vector2dT<double, 1>& p1, const ZndMath::vector2dT<double, 1>& p2,
    unsigned int flags);

// Logical and device coordinates, and the algebra of inclusive rectangles.
//
// A render state maps each axis from logical to device coordinates by its
// logical and device extents and origins (RIPSetMapMode). Rectangles (RRects)
// are inclusive {left, top, right, bottom} with top the larger y; a rectangle
// is empty when right < left or bottom > top. Every pointer argument must be
// given: a missing one writes nothing (and gives 0 where there is a result).
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

#include "platform/zndmath/zndmath.h"

struct _RS;
struct _RIMAGE;

// How one axis maps, from the signs of its logical extent L and device extent D.
enum R_MAPKIND_ENUM : int32_t {
  R_MAPKIND_DEGENERATE = 0,  // L or D is 0: everything maps to 0
  R_MAPKIND_EQUAL = 1,       // L = D
  R_MAPKIND_NEGATED = 2,     // L = -D
  R_MAPKIND_POS_POS = 3,     // scaled, L > 0 and D > 0
  R_MAPKIND_POS_NEG = 4,     // scaled, L > 0 and D < 0
  R_MAPKIND_NEG_POS = 5,     // scaled, L < 0 and D > 0
  R_MAPKIND_NEG_NEG = 6,     // scaled, L < 0 and D < 0
};

// ---- Points, arrays, lengths -------------------------------------------------

QMKRIP_API void RIPLogPtToDevPt(POINT* out, const _RS* rs, const POINT* in);
QMKRIP_API void RIPDevPtToLogPt(POINT* out, const _RS* rs, const POINT* in);

// Points with fractional coordinates: the same maps without rounding to pixels.
QMKRIP_API void RIPLogPtToDevPt(ZndMath::vector2dT<double, 1>* out, const _RS* rs,
                                const ZndMath::vector2dT<double, 1>* in);
QMKRIP_API void RIPDevPtToLogPt(ZndMath::vector2dT<double, 1>* out, const _RS* rs,
                                const ZndMath::vector2dT<double, 1>* in);
QMKRIP_API void RIPLogPtToDevPt(ZndMath::vector2dT<float, 1>* out, const _RS* rs,
                                const ZndMath::vector2dT<float, 1>* in);
QMKRIP_API void RIPDevPtToLogPt(ZndMath::vector2dT<float, 1>* out, const _RS* rs,
                                const ZndMath::vector2dT<float, 1>* in);

// Vectors map without origins (scaled axes still add their half-pixel
// offset, so the zero vector maps to +-0.5 * scale).
QMKRIP_API void RIPLogVecToDevVec(ZndMath::vector2dT<double, 0>* out, const _RS* rs,
                                  const ZndMath::vector2dT<double, 0>* in);
QMKRIP_API void RIPDevVecToLogVec(ZndMath::vector2dT<double, 0>* out, const _RS* rs,
                                  const ZndMath::vector2dT<double, 0>* in);
QMKRIP_API void RIPLogVecToDevVec(ZndMath::vector2dT<float, 0>* out, const _RS* rs,
                                  const ZndMath::vector2dT<float, 0>* in);
QMKRIP_API void RIPDevVecToLogVec(ZndMath::vector2dT<float, 0>* out, const _RS* rs,
                                  const ZndMath::vector2dT<float, 0>* in);

// Each point in order; `out` and `in` may be the same array. 1, or 0 for a
// missing pointer or a count below 1.
QMKRIP_API int RIPLogToDevPoints(POINT* out, const _RS* rs, const POINT* in, int count);
QMKRIP_API int RIPDevToLogPoints(POINT* out, const _RS* rs, const POINT* in, int count);
QMKRIP_API int RIPLogToDevPoints(ZndMath::vector2dT<double, 1>* out, const _RS* rs,
                                 const ZndMath::vector2dT<double, 1>* in, int64_t count);
QMKRIP_API int RIPDevToLogPoints(ZndMath::vector2dT<double, 1>* out, const _RS* rs,
                                 const ZndMath::vector2dT<double, 1>* in, int64_t count);

// Lengths along an axis: floor(v * scale), no origin and no half-pixel
// offset; 0 for a degenerate axis or a null render state.
QMKRIP_API RIPLong RIPLogHIntToDevInt(const _RS* rs, RIPLong v);
QMKRIP_API RIPLong RIPLogVIntToDevInt(const _RS* rs, RIPLong v);
QMKRIP_API RIPLong RIPDevHIntToLogInt(const _RS* rs, RIPLong v);
QMKRIP_API RIPLong RIPDevVIntToLogInt(const _RS* rs, RIPLong v);

// ---- Rectangles ----------------------------------------------------------------

// Corner by corner, without reordering.
QMKRIP_API void RIPLogRectToDevRect(RECT* out, const _RS* rs, const RECT* in);
QMKRIP_API void RIPDevRectToLogRect(RECT* out, const _RS* rs, const RECT* in);
// The device rectangle of the logical pixels (x, y) .. (x + width - 1,
// y + height - 1), normalised.
QMKRIP_API void RIPLogPosSizeToDevRect(RECT* out, const _RS* rs, RIPLong x, RIPLong y,
                                       RIPLong width, RIPLong height);
// The logical position (smaller corner) and size of a device rectangle.
QMKRIP_API void RIPDevRectToLogPosSize(const _RS* rs, RIPLong* x, RIPLong* y, RIPLong* width,
                                       RIPLong* height, const RECT* in);

// Exact mapping: each edge as an integer device coordinate plus a remainder
// in units of 1 / |logical extent| of a device pixel. `remainders` may be
// null. 1 on success, 0 for a degenerate or inconsistent axis.
QMKRIP_API int RIPLogRectToRationalDevRect(RECT* out, RECT* remainders, const _RS* rs,
                                           const RECT* in);
// The device rectangle that holds every device pixel the logical one touches.
QMKRIP_API void RIPLogRectToLargestDevRect(RECT* out, const _RS* rs, const RECT* in);
// The logical rectangle that holds every logical unit the device one touches.
QMKRIP_API void RIPDevRectToLargestLogRect(RECT* out, const _RS* rs, const RECT* in);
// One logical coordinate of an axis (0 x, nonzero y) mapped exactly: device
// coordinate, remainder and numerator, each written when its pointer is given.
// 1, or 0 for a degenerate axis or a null render state.
QMKRIP_API int RIPLogCoordToRationalDevCoord(RIPLong* device, RIPLong* remainder,
                                             int64_t* numerator, const _RS* rs, RIPLong logical,
                                             uint32_t axis);

// Bounding rectangles of point sets (double coordinates truncated toward
// zero). 1, or 0 for a missing pointer or a count below 1.
QMKRIP_API int RIPGetBoundingRRect(RECT* out, const POINT* points, int count);
QMKRIP_API int RIPGetBoundingRRect(RECT* out, const ZndMath::vector2dT<double, 1>* points,
                                   int count);
QMKRIP_API int RIPGetBoundingRRect(RECT* out, const double* xs, const double* ys, int count);
QMKRIP_API int RIPGetBoundingRRect(RECT* out, const int32_t* xs, const int32_t* ys, int count);

// ---- RRect algebra -------------------------------------------------------------

// 1 when r is null or empty.
QMKRIP_API int RIPIsRRectEmpty(const RECT* r);
// 1 when both exist and are equal.
QMKRIP_API int RIPIsRRectEqual(const RECT* a, const RECT* b);
// Moves r by (dx, dy). Edges that would pass the ends of the 32-bit range
// stop there (here and in RIPInflateRRect): a rectangle never wraps.
QMKRIP_API int RIPOffsetRRect(RECT* r, RIPLong dx, RIPLong dy);
// Grows left and right by dx and top and bottom by dy (shrinks for negative values).
QMKRIP_API int RIPInflateRRect(RECT* r, RIPLong dx, RIPLong dy);
// out = a intersected with b, written even when empty; `out` may be null to
// only test. 1 when the intersection is not empty, 0 when it is or a or b is null.
QMKRIP_API int RIPIntersectRRect(RECT* out, const RECT* a, const RECT* b);
// The smallest rectangle holding both; an empty one counts as absent. 0 with
// `out` unchanged when both are empty, else 1.
QMKRIP_API int RIPUnionRRect(RECT* out, const RECT* a, const RECT* b);
// a minus b where that is a rectangle; a where the difference is not one (or
// b misses a); the empty {0, 0, -1, 0} with result 0 when b covers a. 1 when
// the result is not empty.
QMKRIP_API int RIPSubtractRRect(RECT* out, const RECT* a, const RECT* b);
QMKRIP_API void RIPSetDevRect(RECT* r, RIPLong left, RIPLong top, RIPLong right, RIPLong bottom);
QMKRIP_API void RIPSetLogRect(RECT* r, RIPLong left, RIPLong top, RIPLong right, RIPLong bottom);
// {0, height - 1, width - 1, 0}.
QMKRIP_API void RIPSetDevRectFromImage(RECT* r, const _RIMAGE* image);
// Orders the edges: left <= right, bottom <= top.
QMKRIP_API void RIPMakeGoodRRect(RECT* out, const RECT* in);
QMKRIP_API int RIPRPtInRRect(const RECT* r, const POINT* point);
// 1 when inner lies within outer; 0 when either is empty.
QMKRIP_API int RIPRRectContainsRRect(const RECT* outer, const RECT* inner);

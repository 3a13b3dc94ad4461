// The bitmap pattern fill: an area covered with a pattern image repeated on
// an affinely transformed grid, with optional brick-like stagger of rows or
// columns, mirrored alternate columns and flipped alternate rows.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

#include "platform/zndmath/zndmath.h"

struct _RS;
struct _RIMAGE;
struct _RBITMAPFILL;  // opaque: made by RIPBitmapFillInit, freed by RIPBitmapFillCleanup

// Flags of RIPBitmapFillInit.
constexpr uint32_t RBITMAPFILL_STAGGER_ROWS = 1;     // each row shifted along x
constexpr uint32_t RBITMAPFILL_STAGGER_COLUMNS = 2;  // each column shifted along y
constexpr uint32_t RBITMAPFILL_MIRROR = 4;           // alternate columns mirrored
constexpr uint32_t RBITMAPFILL_FLIP = 8;             // alternate rows flipped
constexpr uint32_t RBITMAPFILL_SMOOTH = 16;          // smooth sampling when drawing
constexpr uint32_t RBITMAPFILL_SMOOTH_PREPARATION = 32;  // reduced patterns resampled smoothly
constexpr uint32_t RBITMAPFILL_REDUCE_FIRST = 64;        // with smooth preparation
constexpr uint32_t RBITMAPFILL_ONE_BIT_AS_GRAY = 0x200;  // one-bit patterns prepared as gray

// Prepares a fill of `area` with `pattern` placed by `matrix` (pattern pixels
// to area coordinates), staggered by `stagger` percent of a cell (null: none)
// along the rows or columns the flags name. Null for a missing argument, a
// singular matrix, a pattern the fill cannot prepare, or no memory.
QMKRIP_API _RBITMAPFILL* RIPBitmapFillInit(_RS* rs, _RIMAGE* pattern, RECT* area,
                                           const MATRIX* matrix, double* stagger, uint32_t flags);
// Frees a fill; null is accepted.
QMKRIP_API void RIPBitmapFillCleanup(_RBITMAPFILL* state);
// The matrix that maps a width x height pattern so that its origin lies at
// `origin`, its x axis runs to `xEnd` and its y axis to `yEnd` (with
// `centred`, `origin` is the pattern's centre); the points are logical
// coordinates of `rs` (device pixels without one), mapped axis by axis with
// `toDeviceAxes`. 1, or 0 for a missing argument, a size below 1 or axes the
// geometry cannot decompose.
QMKRIP_API int RIPCalculateTransform(MATRIX* result, _RS* rs, POINT* origin, POINT* xEnd,
                                     POINT* yEnd, int width, int height, int centred,
                                     int toDeviceAxes);
// Draws the part of the fill inside `area` (null: the destination's clip
// rectangle) into `destination`, area coordinates shifted by `offset` (null:
// none; destination pixel = area point - offset), with the render state's
// code and opacity; `alphaDestination` (a soft mask of the destination's
// size, or null) receives the pattern's alpha where the fill paints. 1 on
// success and when nothing is to be drawn, 0 on failure.
QMKRIP_API int RIPDrawBitmapFillChunk(_RS* rs, _RIMAGE* destination, _RIMAGE* alphaDestination,
                                      RECT* area, POINT* offset, _RBITMAPFILL* state);
// RIPBitmapFillInit, one chunk over the area, RIPBitmapFillCleanup.
QMKRIP_API int RIPDrawBitmapFill(_RS* rs, _RIMAGE* destination, _RIMAGE* alphaDestination,
                                 RECT* area, _RIMAGE* pattern, const MATRIX* matrix,
                                 double* stagger, uint32_t flags);

// The pieces of the affine distortion and of flip and mirror that the driver,
// the axis-aligned path, the row mappers and their tests share.
#pragma once

#include <cstdint>

#include "platform/zndmath/zndmath.h"
#include "qmkrip/image.h"
#include "qmkrip/types.h"

struct _RS;
class WVMTileRef;

namespace affine {

// Bits of one pixel that flip, mirror and the exact turns move for `image`:
// 8, 16, 24, 32 or 48 for the byte and word types they accept, 1 for one-bit
// and one-bit paletted images; 0 for every refused type (13, 15, 16, paletted
// images of other depths than 1 and 8, unknown codes).
int MovablePixelBits(const _RIMAGE* image);

// Source positions of the general path: 18.14 fixed point in 64 bits.
constexpr int kFixedShift = 14;
constexpr int64_t kFixedOne = int64_t{1} << kFixedShift;

// A double in 18.14 as the general path takes it: trunc(v * 16384 + 0.5).
// False for values that are not finite or beyond the 64-bit positions' safe
// range.
bool ToFixed(double v, int64_t* out);

// The general path's scan of the destination polygon.
struct PolygonSpanTable {
  int32_t left, right, bottom, top;  // the destination rectangle
  int32_t ymin, ymax;                // touched rows; ymin > ymax: none
  struct Span {
    int32_t min, max;
  } * rows;  // top - bottom + 1 entries, bottom row first
};

// The four corners of the pixel-edge outline of `r` pushed outward by
// `offset`, mapped by `m`: M(x0, y0), M(x0, y1), M(x1, y1), M(x1, y0).
void MapRectCorners(MATRIX::Point out[4], const RECT& r, const MATRIX& m, double offset);
// Marks the edge between two points in the span table.
void ScanPolygonEdge(PolygonSpanTable* table, MATRIX::Point p, MATRIX::Point q);
// Bounding rectangle of `in` mapped by `m`; 0 for null arguments, an empty
// rectangle or bounds outside the 32-bit range.
int MappedRectBounds(RECT* out, const RECT* in, const MATRIX* m);

// The general path (inverse mapping). Both rectangles are given.
int AffineDistortGeneral(_RS* rs, _RIMAGE* source, _RIMAGE* destination,
                         const RECT* destinationRect, const RECT* sourceRect, const MATRIX& m,
                         bool bilinear);
// The axis-aligned path (b = d = 0).
int AffineDistortScale(_RS* rs, _RIMAGE* source, _RIMAGE* destination, const RECT* destinationRect,
                       const RECT* sourceRect, MATRIX m);
// One axis of the axis-aligned path; see the implementation.
int ScaleInterval(int32_t* first, int32_t* last, int32_t lo, int32_t hi, double scale,
                  double offset, bool negate, bool forward, bool* empty);

// The exact turns: new tiled images (null on failure).
_RIMAGE* RotateImageHalfTurn(_RS* rs, _RIMAGE* source);
_RIMAGE* RotateImageQuarterTurn(_RS* rs, _RIMAGE* source, int clockwise);

// The rotation about the centre of a width x height image by `angle`
// millionths of a degree: the matrix onto the result (pixel edges) and its
// size. False, with (0, 0), for an empty size or bounds beyond 32 bits.
bool BuildRotationMatrix(int32_t* outWidth, int32_t* outHeight, MATRIX* out, int32_t width,
                         int32_t height, int32_t angle, int keepSize);

// The row mappers of the general path.
struct RowJob {
  WVMTileRef* firstTile;      // first tile of the destination tile row
  int32_t y;                  // destination row
  int32_t x0, x1;             // columns, inclusive
  int64_t sx, sy;             // 18.14 source position of column x0
  int64_t dxx, dxy;           // 18.14 source step per column
  const uint8_t* background;  // the background pixel
};
using AffineRowMapper = int (*)(_RIMAGE* destination, _RIMAGE* source, const RowJob& job);
// The mapper for the image's type and the sampling; null when there is none.
AffineRowMapper SelectRowMapper(const _RIMAGE* image, bool bilinear);

}  // namespace affine

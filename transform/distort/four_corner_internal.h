// Internal pieces of the four-corner distortion.
#pragma once

#include <array>
#include <cstdint>

#include "qmkrip/types.h"

struct _RS;
struct _RIMAGE;

namespace distort {

// Where the harmonic interpolation between a and b at t lies on the straight
// segment from a to b, in [0, 1]: the foreshortening of rows (or columns)
// between two opposite edges of lengths a and b. t outside [0, 1], or a = b,
// is returned unchanged.
double PerspectiveFraction(double a, double b, double t);

// Weights of a cell's four source pixels (x, y), (x + 1, y), (x, y + 1),
// (x + 1, y + 1) at the centre of horizontal sixteenth i and vertical
// sixteenth j, entry 16 * i + j; every entry sums to 1024.
using BilinearWeightTable = std::array<std::array<int32_t, 4>, 256>;
void BuildBilinearWeightTable(BilinearWeightTable& table);

// The line a x + b y + c = 0; degenerate when a and b are both 0.
struct Line {
  double a = 0, b = 0, c = 0;
  bool degenerate = true;
  double At(double x, double y) const { return a * x + b * y + c; }
};

Line LineThrough(double x1, double y1, double x2, double y2);
// The crossing of two lines; false when they are parallel.
bool IntersectLines(const Line& l1, const Line& l2, double* x, double* y);

// Maps the normalised source rectangle srcRect of src onto the quadrilateral
// quad (unadjusted corners, destination pixels) of dst, which already holds
// the background: nearest splats, or bilinear cells when `bilinear` is set
// and the source is not one-bit. 1 on success, also when nothing is drawn
// (a background without pixel bytes, a quadrilateral of no area); 0 when a
// tile cannot be locked, the table cannot be allocated, the destination's
// type has no writer or the progress callback cancels.
int QuadMapImage(_RS* rs, const POINT* quad, _RIMAGE* dst, const RECT& srcRect, _RIMAGE* src,
                 bool bilinear);

// The one-bit forward map: clears dst and sets, for every set source bit of
// srcRect, the bits under the box of its cell. quad4 holds the corners in
// quarter pixels. 1, or 0 on a lock failure or a destination without pixels.
int DistortBits(const int64_t (*quad4)[2], _RIMAGE* dst, const RECT& srcRect, _RIMAGE* src);

}  // namespace distort

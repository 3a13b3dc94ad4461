// Frame geometry of the geometry layer: bounds of a rectangle in a frame's
// own coordinates, point-in-rectangle, the axis lengths of a transformed unit
// circle, and conversions between angles and directions.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/zndmath/zndmath.h"

namespace ZndMath {

// A rectangle of doubles: left, top, right, bottom with top the larger y.
struct BoundsD {
  double left = 0.0, top = 0.0, right = 0.0, bottom = 0.0;
};

// Bounds, in the coordinates of `frame` (the frame maps its own coordinates
// to the plane), of the four corners of `rect` given in the plane. All zero
// when the frame cannot be inverted.
inline BoundsD GetUntransformedBBox(const BoundsD& rect, const MATRIX& frame) {
  MATRIX inverse = frame;
  if (!inverse.Invert()) return BoundsD{};
  const MATRIX::Point corners[4] = {{rect.left, rect.top},
                                    {rect.right, rect.top},
                                    {rect.right, rect.bottom},
                                    {rect.left, rect.bottom}};
  BoundsD b;
  for (int i = 0; i < 4; ++i) {
    const MATRIX::Point p = inverse(corners[i]);
    if (i == 0) {
      b = BoundsD{p.x, p.y, p.x, p.y};
      continue;
    }
    b.left = std::min(b.left, p.x);
    b.right = std::max(b.right, p.x);
    b.bottom = std::min(b.bottom, p.y);
    b.top = std::max(b.top, p.y);
  }
  return b;
}

// Whether p lies in the closed rectangle (edges included).
inline bool IsPointInRect(const vector2dT<double, 1>& p, const BoundsD& rect) {
  return p.x >= rect.left && p.x <= rect.right && p.y >= rect.bottom && p.y <= rect.top;
}

// The semi-axis lengths of the ellipse that the linear part of `frame` makes
// of the unit circle (its singular values): the longer first, then the
// shorter.
inline void GetTransformedCircleAxisLengths(const MATRIX& frame, double& first, double& second) {
  const double a = frame.a, b = frame.b, d = frame.d, e = frame.e;
  const double sumSquares = a * a + b * b + d * d + e * e;
  const double det = std::fabs(a * e - b * d);
  // s1^2 + s2^2 = sumSquares and s1 s2 = det.
  const double spread = std::sqrt(std::max(0.0, sumSquares * sumSquares - 4.0 * det * det));
  first = std::sqrt(std::max(0.0, (sumSquares + spread) * 0.5));
  second = std::sqrt(std::max(0.0, (sumSquares - spread) * 0.5));
}

namespace Radians {

// The unit direction of an angle (counter-clockwise from +x, y upward).
inline vector2dT<double, 0> AngleToVector(double radians) {
  return vector2dT<double, 0>{std::cos(radians), std::sin(radians)};
}

// The angle of a direction in [0, 2 pi), counter-clockwise from +x; 0 for
// the zero vector.
inline double VectorToAngle(const vector2dT<double, 0>& v) {
  double angle = std::atan2(v.y, v.x);
  if (angle < 0.0) angle += 2.0 * std::numbers::pi;
  if (angle >= 2.0 * std::numbers::pi) angle = 0.0;
  return angle;
}

}  // namespace Radians
}  // namespace ZndMath

// Vector arithmetic, bounding boxes and the decomposition of affine matrices
// into scales, shear, rotation and translation.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/zndmath/zndmath.h"
#include "platform/zndmath/zndmath.h"

namespace ZndMath {

// Sums and differences: a point plus a vector is a point, a point minus a
// point a vector; vectors add, subtract and scale.
template <class T>
constexpr vector2dT<T, 0> operator+(const vector2dT<T, 0>& a, const vector2dT<T, 0>& b) {
  return {a.x + b.x, a.y + b.y};
}
template <class T>
constexpr vector2dT<T, 0> operator-(const vector2dT<T, 0>& a, const vector2dT<T, 0>& b) {
  return {a.x - b.x, a.y - b.y};
}
template <class T>
constexpr vector2dT<T, 0> operator-(const vector2dT<T, 0>& a) {
  return {-a.x, -a.y};
}
template <class T>
constexpr vector2dT<T, 1> operator+(const vector2dT<T, 1>& p, const vector2dT<T, 0>& v) {
  return {p.x + v.x, p.y + v.y};
}
template <class T>
constexpr vector2dT<T, 1> operator-(const vector2dT<T, 1>& p, const vector2dT<T, 0>& v) {
  return {p.x - v.x, p.y - v.y};
}
template <class T>
constexpr vector2dT<T, 0> operator-(const vector2dT<T, 1>& p, const vector2dT<T, 1>& q) {
  return {p.x - q.x, p.y - q.y};
}
template <class T, int K>
constexpr vector2dT<T, K> operator*(T s, const vector2dT<T, K>& v) {
  return {s * v.x, s * v.y};
}
template <class T, int K>
constexpr vector2dT<T, K> operator*(const vector2dT<T, K>& v, T s) {
  return {s * v.x, s * v.y};
}
template <class T, int K>
constexpr vector2dT<T, K> operator/(const vector2dT<T, K>& v, T s) {
  return {v.x / s, v.y / s};
}
template <class T>
constexpr T Dot(const vector2dT<T, 0>& a, const vector2dT<T, 0>& b) {
  return a.x * b.x + a.y * b.y;
}
template <class T>
inline T Length(const vector2dT<T, 0>& v) {
  return std::hypot(v.x, v.y);
}

// A box {left (smallest x), top (largest y), right (largest x), bottom
// (smallest y)}.
template <class T>
struct BoundsT {
  T left{}, top{}, right{}, bottom{};
  friend constexpr bool operator==(const BoundsT&, const BoundsT&) = default;
};

// The bounding box of `count` points (at least 1).
inline BoundsT<double> GetPointsBBox(const vector2dT<double, 1>* points, int32_t count) {
  BoundsT<double> b{points[0].x, points[0].y, points[0].x, points[0].y};
  for (int32_t i = 1; i < count; ++i) {
    const vector2dT<double, 1>& p = points[i];
    if (p.x < b.left) b.left = p.x;
    if (p.x > b.right) b.right = p.x;
    if (p.y < b.bottom) b.bottom = p.y;
    if (p.y > b.top) b.top = p.y;
  }
  return b;
}

// The corners of a box: (left, bottom), (right, bottom), (right, top),
// (left, top).
inline void GetRectCorners(const BoundsT<double>& b, vector2dT<double, 1> out[4]) {
  out[0] = {b.left, b.bottom};
  out[1] = {b.right, b.bottom};
  out[2] = {b.right, b.top};
  out[3] = {b.left, b.top};
}

// An affine map as parameters: the linear part is
// rotation(rotation) · [[1, shear], [0, 1]] · diag(scaleX, scaleY), followed by
// the translation. So scaling scaleX by t is the map composed with
// diag(t, 1) on the right, and negating scaleX with the translation moved to
// M(w, 0) gives the map (u, v) -> M(w - u, v).
struct AffineTransformParams {
  double scaleX = 1.0;
  double scaleY = 1.0;
  double shear = 0.0;
  double rotation = 0.0;  // radians, counter-clockwise
  double translateX = 0.0;
  double translateY = 0.0;
};

// The parameters of the map whose linear part sends the x unit vector to
// `xAxis` and the y unit vector to `yAxis`, with `origin` as translation.
// False, `params` unchanged, when the axes are parallel or not finite.
inline bool DecomposeAffineTransformFromVectors(AffineTransformParams& params,
                                                const vector2dT<double, 1>& origin,
                                                const vector2dT<double, 0>& xAxis,
                                                const vector2dT<double, 0>& yAxis) {
  const double sx = std::hypot(xAxis.x, xAxis.y);
  const double det = xAxis.x * yAxis.y - yAxis.x * xAxis.y;
  if (!std::isfinite(sx) || !std::isfinite(det) || !std::isfinite(origin.x) ||
      !std::isfinite(origin.y) || sx == 0.0 || det == 0.0) {
    return false;
  }
  const double cosR = xAxis.x / sx, sinR = xAxis.y / sx;
  // The upper-triangular factor R^T · L = [[sx, k·sy], [0, sy]].
  const double u12 = cosR * yAxis.x + sinR * yAxis.y;
  const double sy = det / sx;
  params.scaleX = sx;
  params.scaleY = sy;
  params.shear = u12 / sy;
  params.rotation = std::atan2(sinR, cosR);
  params.translateX = origin.x;
  params.translateY = origin.y;
  return true;
}

// The parameters of `m`; false, `params` unchanged, for a singular or
// non-finite matrix.
inline bool DecomposeAffineTransform(AffineTransformParams& params, const MATRIX& m) {
  return DecomposeAffineTransformFromVectors(params, {m.c, m.f}, {m.a, m.d}, {m.b, m.e});
}

// The matrix of the parameters; false, `m` unchanged, when a parameter is not
// finite.
inline bool ComposeAffineTransform(MATRIX& m, const AffineTransformParams& p) {
  const double c = std::cos(p.rotation), s = std::sin(p.rotation);
  // rotation · shear · diag(scaleX, scaleY)
  const MATRIX r{c * p.scaleX, (c * p.shear - s) * p.scaleY, p.translateX,
                 s * p.scaleX, (s * p.shear + c) * p.scaleY, p.translateY};
  if (!std::isfinite(r.a) || !std::isfinite(r.b) || !std::isfinite(r.c) || !std::isfinite(r.d) ||
      !std::isfinite(r.e) || !std::isfinite(r.f)) {
    return false;
  }
  m = r;
  return true;
}

}  // namespace ZndMath

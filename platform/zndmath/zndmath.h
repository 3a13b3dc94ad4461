// Geometry helpers of the platform layer: rectangle intersection and centre,
// two-dimensional points and vectors, and affine matrices (six doubles
// {a, b, c, d, e, f} row by row, mapping (x, y) to (a x + b y + c, d x + e y + f)).
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

#include <qmkrip/types.h>

namespace ZndMath {

// A two-dimensional value; Kind 1 is a point, Kind 0 a vector (a direction
// or a displacement, which a mapping moves without origins).
template <class T, int Kind>
struct vector2dT {
  static_assert(Kind == 0 || Kind == 1, "vector2dT: Kind is 0 (vector) or 1 (point)");
  T x{};
  T y{};

  friend constexpr bool operator==(const vector2dT&, const vector2dT&) = default;
};

// Divides the vector by its length in place; false, leaving it unchanged,
// when its squared length is at most the double epsilon.
inline bool NormalizeVector2d(vector2dT<double, 0>& v) noexcept {
  const double squared = v.x * v.x + v.y * v.y;
  if (squared <= 2.220446049250313e-16) return false;
  const double length = std::sqrt(squared);
  v.x /= length;
  v.y /= length;
  return true;
}

}  // namespace ZndMath

// Replaces a by the intersection of the inclusive rectangles a and b (top is
// the larger y). True when the intersection holds at least one pixel; when it
// is empty, a is left with right < left or top < bottom, so a walk over it
// visits nothing.
inline bool IntersectRect(RECT& a, const RECT& b) noexcept {
  if (b.left > a.left) a.left = b.left;
  if (b.right < a.right) a.right = b.right;
  if (b.top < a.top) a.top = b.top;
  if (b.bottom > a.bottom) a.bottom = b.bottom;
  return a.left <= a.right && a.bottom <= a.top;
}

// Centre pixel of an inclusive rectangle, rounded toward zero.
inline POINT GetRectCenter(const RECT& r) noexcept {
  return POINT{static_cast<int32_t>((int64_t{r.left} + r.right) / 2),
               static_cast<int32_t>((int64_t{r.bottom} + r.top) / 2)};
}

// ---------------------------------------------------------------------------
// Affine matrices.

struct MATRIX {
  double a = 1.0, b = 0.0, c = 0.0;
  double d = 0.0, e = 1.0, f = 0.0;

  using Point = ZndMath::vector2dT<double, 1>;
  using Vector = ZndMath::vector2dT<double, 0>;

  double Determinant() const { return a * e - b * d; }

  // The product applies `r` first, then this matrix: (m * r)(p) == m(r(p)).
  MATRIX operator*(const MATRIX& r) const {
    MATRIX m;
    m.a = a * r.a + b * r.d;
    m.b = a * r.b + b * r.e;
    m.c = a * r.c + b * r.f + c;
    m.d = d * r.a + e * r.d;
    m.e = d * r.b + e * r.e;
    m.f = d * r.c + e * r.f + f;
    return m;
  }
  MATRIX& operator*=(const MATRIX& r) { return *this = *this * r; }
  friend bool operator==(const MATRIX&, const MATRIX&) = default;

  // Inverts in place; false, the matrix unchanged, when |determinant| is at
  // most `tolerance` or not finite.
  bool Invert(double tolerance = 2.220446049250313e-16) {
    const double det = Determinant();
    if (!std::isfinite(det) || std::fabs(det) <= tolerance) return false;
    MATRIX m;
    m.a = e / det;
    m.b = -b / det;
    m.d = -d / det;
    m.e = a / det;
    m.c = -(m.a * c + m.b * f);
    m.f = -(m.d * c + m.e * f);
    *this = m;
    return true;
  }

  // A point moves with the translation, a vector without.
  Point operator()(const Point& p) const {
    return Point{a * p.x + b * p.y + c, d * p.x + e * p.y + f};
  }
  Vector operator()(const Vector& v) const { return Vector{a * v.x + b * v.y, d * v.x + e * v.y}; }

  void TransformPoints(Point* points, int32_t count) const {
    for (int32_t i = 0; i < count; ++i) points[i] = (*this)(points[i]);
  }
  void TransformPoints(const Point* in, Point* out, int32_t count) const {
    for (int32_t i = 0; i < count; ++i) out[i] = (*this)(in[i]);
  }

  // A negative determinant: the mapping turns the plane over.
  bool IsMirrored() const { return Determinant() < 0.0; }
  // Anything but scaling by positive factors and translation: a b or d
  // beyond the tolerance, or a negative a or e (a mirror or a half turn).
  bool IsSkewedOrRotatedOrMirrored(double tolerance) const {
    return std::fabs(b) > tolerance || std::fabs(d) > tolerance || a < 0.0 || e < 0.0;
  }

  // The angle (radians, 0 .. 2 pi) of the direction whose image under this
  // matrix has the angle `imageRadians`; `imageRadians` itself when the
  // matrix cannot be inverted.
  double GetUntransformedRadians(double imageRadians) const {
    MATRIX inverse = *this;
    if (!inverse.Invert()) return imageRadians;
    const Vector v = inverse(Vector{std::cos(imageRadians), std::sin(imageRadians)});
    double angle = std::atan2(v.y, v.x);
    if (angle < 0.0) angle += 2.0 * std::numbers::pi;
    if (angle >= 2.0 * std::numbers::pi) angle = 0.0;
    return angle;
  }
};

namespace ZndMath {

inline MATRIX IdentityMatrix() { return MATRIX{}; }

// The frame whose unit vectors map to the two axes and whose origin maps to
// `origin`.
inline MATRIX ConstructMatrix(const vector2dT<double, 0>& xAxis, const vector2dT<double, 0>& yAxis,
                              const vector2dT<double, 1>& origin) {
  return MATRIX{xAxis.x, yAxis.x, origin.x, xAxis.y, yAxis.y, origin.y};
}

// Turns by `radians` counter-clockwise (y upward) about the origin.
inline MATRIX ConstructRotationMatrix(double radians) {
  const double cosine = std::cos(radians), sine = std::sin(radians);
  return MATRIX{cosine, -sine, 0.0, sine, cosine, 0.0};
}
inline MATRIX ConstructTranslationMatrix(double dx, double dy) {
  return MATRIX{1.0, 0.0, dx, 0.0, 1.0, dy};
}

namespace Degrees {
// The angle reduced into [0, 360); NaN and infinities stay NaN.
inline double NormalizeAngle(double degrees) {
  double a = std::fmod(degrees, 360.0);
  if (a < 0.0) a += 360.0;
  // A tiny negative angle rounds up to 360 itself.
  if (a >= 360.0) a = 0.0;
  return a;
}
}  // namespace Degrees

}  // namespace ZndMath

// The step functions apply their step after the matrix they are given.
inline void UTLGetIdentityMatrix(MATRIX& m) { m = MATRIX{}; }
inline void UTLTranslateMatrix(MATRIX& m, double dx, double dy) {
  m = MATRIX{1.0, 0.0, dx, 0.0, 1.0, dy} * m;
}
// Scales by (sx, sy) about the point (cx, cy).
inline void UTLStretchMatrix(MATRIX& m, double sx, double sy, double cx, double cy) {
  m = MATRIX{sx, 0.0, cx - sx * cx, 0.0, sy, cy - sy * cy} * m;
}

// Rotates by `angle` tenths of a degree, counter-clockwise (y upward), about
// the point (cx, cy), after the matrix given.
inline void UTLRotateMatrixAround(MATRIX& m, int angle, int cx, int cy) {
  const double radians = angle * (std::numbers::pi / 1800.0);
  const double cosine = std::cos(radians), sine = std::sin(radians);
  m = MATRIX{cosine, -sine,  cx - cosine * cx + sine * cy,
             sine,   cosine, cy - sine * cx - cosine * cy} *
      m;
}

// Maps `count` integer points in place, each coordinate rounded to nearest
// (halves away from zero) and clamped to the 32-bit range.
inline void UTLTransformPoint(POINT* points, const MATRIX& m, int count) {
  const auto toInt = [](double v) {
    if (!(v == v)) return INT32_MIN;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(std::lround(v));
  };
  for (int i = 0; i < count; ++i) {
    const MATRIX::Point p = m(MATRIX::Point{double(points[i].x), double(points[i].y)});
    points[i] = POINT{toInt(p.x), toInt(p.y)};
  }
}

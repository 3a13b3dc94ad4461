// Flattening of cubic Bezier curves for the scan converters.
#pragma once

#include <algorithm>
#include <cmath>

#include "platform/zndmath/zndmath.h"

namespace ZndMath {

// Replaces the cubic with control points ctrl[0..3] by n <= maxSegments
// lines and writes their n + 1 end points to out, out[0] == ctrl[0] and
// out[n] == ctrl[3]. Every point of the curve lies within `tolerance` of the
// polyline. Uniform steps in the curve parameter: with n steps a cubic
// leaves its chords by at most max|B''| / (8 n^2), and |B''| is bounded by
// six times the larger second difference of the control points. The step
// count aims at a quarter of the tolerance, so that filled curves look
// round. Non-finite control points, a tolerance that is not positive or a
// maximum below 1 give 0 segments (out[0] alone is written). Allocates
// nothing.
inline int AdaptiveBezierToLines(const vector2dT<double, 1> ctrl[4], vector2dT<double, 1>* out,
                                 double tolerance, int maxSegments) {
  out[0] = ctrl[0];
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(ctrl[i].x) || !std::isfinite(ctrl[i].y)) return 0;
  }
  if (!(tolerance > 0.0) || maxSegments < 1) return 0;
  const double ax = ctrl[0].x - 2.0 * ctrl[1].x + ctrl[2].x;
  const double ay = ctrl[0].y - 2.0 * ctrl[1].y + ctrl[2].y;
  const double bx = ctrl[1].x - 2.0 * ctrl[2].x + ctrl[3].x;
  const double by = ctrl[1].y - 2.0 * ctrl[2].y + ctrl[3].y;
  const double second = std::max(std::hypot(ax, ay), std::hypot(bx, by));
  // 6 * second / (8 n^2) <= tolerance / 4
  const double wanted = std::ceil(std::sqrt(3.0 * second / tolerance));
  int n = 1;
  if (!(wanted <= 1.0)) n = wanted >= maxSegments ? maxSegments : static_cast<int>(wanted);
  if (!std::isfinite(wanted)) n = maxSegments;
  for (int i = 1; i < n; ++i) {
    const double t = static_cast<double>(i) / n, u = 1.0 - t;
    const double w0 = u * u * u, w1 = 3.0 * u * u * t, w2 = 3.0 * u * t * t, w3 = t * t * t;
    out[i].x = w0 * ctrl[0].x + w1 * ctrl[1].x + w2 * ctrl[2].x + w3 * ctrl[3].x;
    out[i].y = w0 * ctrl[0].y + w1 * ctrl[1].y + w2 * ctrl[2].y + w3 * ctrl[3].y;
  }
  out[n] = ctrl[3];
  return n;
}

// ---- Cubic Bezier measures and cuts ------------------------------------------

// Bounds of a point set: left = min x, top = max y, right = max x,
// bottom = min y. An empty set gives zeros.
struct PointsBBox {
  double left = 0, top = 0, right = 0, bottom = 0;
};

inline PointsBBox GetPointsBBox(const vector2dT<double, 1>* points, int count) {
  PointsBBox b;
  if (points == nullptr || count < 1) return b;
  b.left = b.right = points[0].x;
  b.top = b.bottom = points[0].y;
  for (int i = 1; i < count; ++i) {
    b.left = std::min(b.left, points[i].x);
    b.right = std::max(b.right, points[i].x);
    b.bottom = std::min(b.bottom, points[i].y);
    b.top = std::max(b.top, points[i].y);
  }
  return b;
}

struct CubicBezier {
  using Point = vector2dT<double, 1>;

  // Arc length of the cubic a t^3 + b t^2 + c t + d over [0, 1] from its
  // power-basis coefficients (a, b, c; d does not matter). `accuracy` 1 to 5
  // picks the work: the parameter range is cut into 2^accuracy pieces, each
  // integrated by 5-point Gauss-Legendre quadrature of the speed.
  static double Length(const Point& a, const Point& b, const Point& c, int accuracy) {
    static constexpr double kX[5] = {0.0, -0.5384693101056831, 0.5384693101056831,
                                     -0.9061798459386640, 0.9061798459386640};
    static constexpr double kW[5] = {0.5688888888888889, 0.4786286704993665, 0.4786286704993665,
                                     0.2369268850561891, 0.2369268850561891};
    const int pieces = 1 << std::clamp(accuracy, 1, 5);
    const double h = 1.0 / pieces;
    double sum = 0.0;
    for (int p = 0; p < pieces; ++p) {
      const double mid = (p + 0.5) * h;
      for (int k = 0; k < 5; ++k) {
        const double t = mid + 0.5 * h * kX[k];
        const double dx = (3.0 * a.x * t + 2.0 * b.x) * t + c.x;
        const double dy = (3.0 * a.y * t + 2.0 * b.y) * t + c.y;
        sum += kW[k] * std::sqrt(dx * dx + dy * dy);
      }
    }
    return sum * 0.5 * h;
  }

  // Cuts the cubic at t: `first` gets the part from the start to t, `second`
  // the part from t to the end, four control points each (first[3] ==
  // second[0]).
  static void Split(const Point ctrl[4], double t, Point first[4], Point second[4]) {
    Point seven[7];
    Split(ctrl, t, seven);
    for (int i = 0; i < 4; ++i) {
      first[i] = seven[i];
      second[i] = seven[3 + i];
    }
  }
  // The same cut as seven points, the two parts sharing the middle one:
  // out[0..3] up to t and out[3..6] from t.
  static void Split(const Point ctrl[4], double t, Point out[7]) {
    const auto lerp = [t](const Point& u, const Point& v) {
      return Point{u.x + (v.x - u.x) * t, u.y + (v.y - u.y) * t};
    };
    const Point p01 = lerp(ctrl[0], ctrl[1]), p12 = lerp(ctrl[1], ctrl[2]);
    const Point p23 = lerp(ctrl[2], ctrl[3]);
    const Point p012 = lerp(p01, p12), p123 = lerp(p12, p23);
    out[0] = ctrl[0];
    out[1] = p01;
    out[2] = p012;
    out[3] = lerp(p012, p123);
    out[4] = p123;
    out[5] = p23;
    out[6] = ctrl[3];
  }
};

}  // namespace ZndMath

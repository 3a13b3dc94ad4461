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

}  // namespace ZndMath

// Projective maps: closed-form forward and inverse maps, the 8 x 8 solve of
// a map from four point pairs, and ordering of corners by angle.
#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>

#include "transform/perspective/perspective_internal.h"

namespace perspective {

// The limits are tested before the cast because converting an out-of-range double to int32_t is
// undefined.
int32_t TruncateToInt32(double v) {
  if (std::isnan(v)) return std::numeric_limits<int32_t>::min();
  const double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  if (t >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(t);
}

// The ninth coefficient is fixed at 1. A point with w = 0 yields infinities or NaN rather than an
// error, and TruncateToInt32 turns those into limits.
DPoint MapPoint(const PerspectiveCoefficients& m, DPoint p) {
  const double w = m[6] * p.x + m[7] * p.y + 1.0;
  return DPoint{(m[0] * p.x + m[1] * p.y + m[2]) / w, (m[3] * p.x + m[4] * p.y + m[5]) / w};
}

// The adjugate of the 3 x 3 matrix applied to (X, Y, 1).
DPoint MapPointBackwards(const PerspectiveCoefficients& m, DPoint p) {
  // The determinant is left out because it cancels in the quotients. InverseTerms holds the same
  // nine expressions for the row kernels, so a change here has to be made there too.
  const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7];
  const double w = (d * h - e * g) * p.x + (b * g - a * h) * p.y + (a * e - b * d);
  return DPoint{((e - f * h) * p.x + (c * h - b) * p.y + (b * f - c * e)) / w,
                ((f * g - d) * p.x + (a - c * g) * p.y + (c * d - a * f)) / w};
}

PerspectiveCoefficients SolveProjectiveMap(const std::array<DPoint, 4>& from,
                                           const std::array<DPoint, 4>& to) {
  Eigen::Matrix<double, 8, 8> m;
  Eigen::Matrix<double, 8, 1> r;
  for (int i = 0; i < 4; ++i) {
    const double x = from[i].x, y = from[i].y, X = to[i].x, Y = to[i].y;
    // Multiplying X = (a x + b y + c) / (g x + h y + 1) by its denominator gives the linear
    // equation a x + b y + c - g x X - h y X = X. Each point pair supplies one such row for X and
    // one for Y, eight in total for eight unknowns.
    m.row(i) << x, y, 1, 0, 0, 0, -x * X, -y * X;
    r(i) = X;
    m.row(4 + i) << 0, 0, 0, x, y, 1, -x * Y, -y * Y;
    r(4 + i) = Y;
  }
  // Column pivoting lets the solve return a result for a singular matrix as well, so a degenerate
  // point set raises no error here.
  const Eigen::ColPivHouseholderQR<Eigen::Matrix<double, 8, 8>> qr(m);
  const Eigen::Matrix<double, 8, 1> s = qr.solve(r);
  PerspectiveCoefficients out{};
  for (int i = 0; i < 8; ++i) out[i] = s(i);
  return out;
}

// Sorts about the centre of the bounds, not the mean of the points. For an upright rectangle the
// angles are negative for the two min y corners and positive for the max y ones, so the order
// matches that of bounds: (min, min), (max, min), (max, max), (min, max).
OrderedCorners OrderCornersByAngle(const std::array<DPoint, 4>& points) {
  double minX = points[0].x, maxX = points[0].x, minY = points[0].y, maxY = points[0].y;
  for (const DPoint& p : points) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  const double cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
  OrderedCorners out;
  out.points = points;
  // A stable sort keeps points of equal angle, duplicates included, in the caller's order.
  std::stable_sort(out.points.begin(), out.points.end(), [&](const DPoint& p, const DPoint& q) {
    return std::atan2(p.y - cy, p.x - cx) < std::atan2(q.y - cy, q.x - cx);
  });
  out.bounds = {DPoint{minX, minY}, DPoint{maxX, minY}, DPoint{maxX, maxY}, DPoint{minX, maxY}};
  return out;
}

namespace {

// Maps the four corners and takes their extremes. That bounds the whole mapped rectangle as long
// as the denominator w keeps one sign across it.
RECT BoundsOfMapped(const PerspectiveCoefficients& c, const RECT& r, bool backwards) {
  const DPoint corners[4] = {{double(r.left), double(r.top)},
                             {double(r.right), double(r.top)},
                             {double(r.right), double(r.bottom)},
                             {double(r.left), double(r.bottom)}};
  double minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int i = 0; i < 4; ++i) {
    const DPoint p = backwards ? MapPointBackwards(c, corners[i]) : MapPoint(c, corners[i]);
    if (i == 0 || p.x < minX) minX = p.x;
    if (i == 0 || p.x > maxX) maxX = p.x;
    if (i == 0 || p.y < minY) minY = p.y;
    if (i == 0 || p.y > maxY) maxY = p.y;
  }
  // The larger y goes into top and the smaller into bottom, so a height computed as bottom - top
  // comes out zero or negative.
  return RECT{TruncateToInt32(minX), TruncateToInt32(maxY), TruncateToInt32(maxX),
              TruncateToInt32(minY)};
}

POINT Truncated(DPoint p) { return POINT{TruncateToInt32(p.x), TruncateToInt32(p.y)}; }

DPoint ToDouble(const POINT& p) { return DPoint{double(p.x), double(p.y)}; }

}  // namespace

}  // namespace perspective

using perspective::DPoint;

PerspectiveCorrectionStatus::~PerspectiveCorrectionStatus() = default;

// The result is cut toward zero, 3.9 to 3 and -3.9 to -3, so going forward and then backwards need
// not return the starting point.
POINT PerspectiveCorrectionStatus::Transform(const PerspectiveCoefficients& c, POINT p) {
  return perspective::Truncated(perspective::MapPoint(c, perspective::ToDouble(p)));
}

POINT PerspectiveCorrectionStatus::BackwardsTransform(const PerspectiveCoefficients& c, POINT p) {
  return perspective::Truncated(perspective::MapPointBackwards(c, perspective::ToDouble(p)));
}

namespace QmkRip {

POINT Transform(const PerspectiveCoefficients& c, const POINT& p) {
  return PerspectiveCorrectionStatus::Transform(c, p);
}

RECT Transform(const PerspectiveCoefficients& c, RECT r) {
  return perspective::BoundsOfMapped(c, r, false);
}

POINT TransformBackwards(const PerspectiveCoefficients& c, const POINT& p) {
  return PerspectiveCorrectionStatus::BackwardsTransform(c, p);
}

// Keeps the fraction, unlike the POINT overload, which truncates.
ZndMath::vector2dT<double, 0> TransformBackwards(const PerspectiveCoefficients& c,
                                                 const ZndMath::vector2dT<double, 0>& p) {
  return perspective::MapPointBackwards(c, p);
}

RECT TransformBackwards(const PerspectiveCoefficients& c, RECT r) {
  return perspective::BoundsOfMapped(c, r, true);
}

}  // namespace QmkRip

// As both sets are reduced to their bounds, the map scales and shifts without rotation or
// perspective: bounds (0, 0) to (10, 10) onto (0, 0) to (20, 30) give factors 2 and 3 and zero for
// the rest, up to rounding.
PerspectiveCorrectionStatus RIPFindScalingTransformation(const std::array<DPoint, 4>& from,
                                                         const std::array<DPoint, 4>& to) {
  // Each set becomes the corners of its bounds, paired by angle.
  const auto corners = [](const std::array<DPoint, 4>& points) {
    const std::array<DPoint, 4> bounds = perspective::OrderCornersByAngle(points).bounds;
    const double minX = bounds[0].x, minY = bounds[0].y, maxX = bounds[2].x, maxY = bounds[2].y;
    return perspective::OrderCornersByAngle(
               {DPoint{minX, maxY}, DPoint{maxX, maxY}, DPoint{maxX, minY}, DPoint{minX, minY}})
        .points;
  };
  PerspectiveCorrectionStatus status;
  status.coefficients = perspective::SolveProjectiveMap(corners(from), corners(to));
  status.ok = true;
  return status;
}

// The order of a RECT's edges has no effect, since the other overload takes the bounds of the
// corners; a rectangle with top above or below bottom gives the same map.
PerspectiveCorrectionStatus RIPFindScalingTransformation(RECT from, RECT to) {
  const auto corners = [](const RECT& r) {
    return std::array<DPoint, 4>{
        DPoint{double(r.left), double(r.top)}, DPoint{double(r.right), double(r.top)},
        DPoint{double(r.right), double(r.bottom)}, DPoint{double(r.left), double(r.bottom)}};
  };
  return RIPFindScalingTransformation(corners(from), corners(to));
}

// Sorts the caller's array in place by angle about the centre of its bounds and returns those
// bounds, with the smallest y as top. A null array or a count of 0 gives a default CRect.
CRect RIPSortRDPOINTS(uint64_t count, POINT* points) {
  if (points == nullptr || count < 1) return CRect{};
  int32_t left = points[0].x, right = points[0].x, top = points[0].y, bottom = points[0].y;
  for (uint64_t i = 1; i < count; ++i) {
    left = std::min(left, points[i].x), right = std::max(right, points[i].x);
    top = std::min(top, points[i].y), bottom = std::max(bottom, points[i].y);
  }
  // The sums are 64-bit because two int32_t coordinates can overflow 32 bits. The centre is a
  // whole number, so 0 and 5 give 2, whereas OrderCornersByAngle would use 2.5.
  const int64_t cx = (int64_t{left} + right) / 2, cy = (int64_t{top} + bottom) / 2;
  const auto angle = [&](const POINT& p) {
    return std::atan2(static_cast<double>(p.y - cy), static_cast<double>(p.x - cx));
  };
  std::stable_sort(points, points + count,
                   [&](const POINT& a, const POINT& b) { return angle(a) < angle(b); });
  return CRect{left, top, right, bottom};
}

PerspectiveCorrectionStatus RIPPerspectiveCorrectionDistortSelfTest() {
  const std::array<DPoint, 4> trapezoid{DPoint{0.2, 0.8}, DPoint{0.8, 0.8}, DPoint{0.6, 0.2},
                                        DPoint{0.4, 0.2}};
  const std::array<DPoint, 4> square{DPoint{0.2, 0.8}, DPoint{0.8, 0.8}, DPoint{0.8, 0.2},
                                     DPoint{0.2, 0.2}};
  const std::array<DPoint, 4> from = perspective::OrderCornersByAngle(trapezoid).points;
  const std::array<DPoint, 4> to = perspective::OrderCornersByAngle(square).points;
  PerspectiveCorrectionStatus status;
  status.coefficients = perspective::SolveProjectiveMap(from, to);
  status.ok = true;
  for (int i = 0; i < 4 && status.ok; ++i) {
    const DPoint p = perspective::MapPoint(status.coefficients, from[i]);
    // A NaN distance fails this comparison, so a broken solve clears ok; the loop condition then
    // stops at the first bad corner.
    status.ok = std::hypot(p.x - to[i].x, p.y - to[i].y) <= 0.1;
  }
  return status;
}

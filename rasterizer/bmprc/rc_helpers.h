// Helpers shared by the rasterizers: rounding of device coordinates,
// segment clipping against a box and rectangle bounds under a matrix.
#pragma once

#include <cmath>
#include <cstdint>

#include "platform/zndmath/zndmath.h"
#include "platform/zndmath/zndmath.h"

// Four doubles with top the larger y; the integer rectangle {l, t, r, b}
// covers the area {l, t + 1, r + 1, b}.
struct DRECT {
  double left;
  double top;
  double right;
  double bottom;
};

// The rounding helpers give the integer the name says for |x| < 2^31,
// saturate to the 32-bit range outside it and give 0 for NaN, so that no
// coordinate ever converts undefined.
namespace rc_detail {
inline int32_t Saturate(double v) {
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}
}  // namespace rc_detail

// Nearest integer, halves away from zero (2.5 gives 3, -2.5 gives -3).
inline int32_t RoundToNearestInt(double x) {
  if (x != x) return 0;
  return rc_detail::Saturate(std::round(x));
}
inline int32_t FloorToInt(double x) {
  if (x != x) return 0;
  return rc_detail::Saturate(std::floor(x));
}
inline int32_t CeilToInt(double x) {
  if (x != x) return 0;
  return rc_detail::Saturate(std::ceil(x));
}
inline int32_t TruncateToInt(double x) {
  if (x != x) return 0;
  return rc_detail::Saturate(std::trunc(x));
}
inline double FloorAsDouble(double x) { return std::floor(x); }

// Clips the segment start-end to the box {left, top, right, bottom} whose
// top and right are exclusive. 0 when nothing of it is inside (both ends
// then reported clipped); else 1, with the ends moved into the box and
// reported clipped where they moved. NaN ends count as outside.
int ClipSegmentToBox(const DRECT& box, ZndMath::vector2dT<double, 1>& start,
                     ZndMath::vector2dT<double, 1>& end, bool& startClipped, bool& endClipped);

// Replaces the rectangle by the bounds of its four corners under m.
void TransformDRectBounds(DRECT& rect, const MATRIX& m);

// Geometry helpers of the platform layer: rectangle intersection and centre,
// and two-dimensional points and vectors.
#pragma once

#include <cstdint>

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

// Outline helpers of the curve layer: a rectangle as a closed node-typed
// path, and the points of a polyline closest to and farthest from a point.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include <qmkrip/types.h>

#include "platform/qmkcrv/qmkcrv.h"
#include "platform/zndmath/zndmath.h"

namespace QmkCrv {

// The closest point found on a path: where it lies and its squared distance.
struct ClosestPoint {
  int32_t segment = -1;    // segment index; -1: no position yet
  double position = -1.0;  // 0..1 along the segment; -1: no position yet
  ZndMath::vector2dT<double, 1> point{};
  double squaredDistance = std::numeric_limits<double>::max();
};

// The outline of the inclusive rectangle `rect` (corners at its edges'
// integer coordinates) as a closed sub-path of five points: left-bottom,
// right-bottom, right-top, left-top and left-bottom again. Returns 5.
inline int32_t BuildRectangle(POINT* points, NODETYPE* types, const RECT& rect) {
  points[0] = POINT{rect.left, rect.bottom};
  points[1] = POINT{rect.right, rect.bottom};
  points[2] = POINT{rect.right, rect.top};
  points[3] = POINT{rect.left, rect.top};
  points[4] = points[0];
  types[0] = MakeNodeType(kNodeMoveTo, true);
  for (int i = 1; i < 5; ++i) types[i] = MakeNodeType(kNodeLineTo, true);
  return 5;
}

// The point of the line segments of a node-typed path (every node after a
// move-to joined to the one before it) closest to `target`. Updates `found`
// when a point closer than its squared distance exists; true when it did.
inline bool FindClosestPoint(const ZndMath::vector2dT<double, 1>* points, const NODETYPE* types,
                             int32_t count, const ZndMath::vector2dT<double, 1>& target,
                             ClosestPoint& found) {
  bool any = false;
  for (int32_t i = 1; i < count; ++i) {
    if (GetNodeKind(types[i]) == kNodeMoveTo) continue;
    const auto& a = points[i - 1];
    const auto& b = points[i];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double s = 0.0;
    if (length2 > 0.0)
      s = std::clamp(((target.x - a.x) * dx + (target.y - a.y) * dy) / length2, 0.0, 1.0);
    const double px = a.x + s * dx, py = a.y + s * dy;
    const double d2 = (px - target.x) * (px - target.x) + (py - target.y) * (py - target.y);
    if (d2 < found.squaredDistance) {
      found = ClosestPoint{i - 1, s, {px, py}, d2};
      any = true;
    }
  }
  return any;
}

// The squared distance from `target` of the farthest of `count` points; 0
// for none.
inline double FindFarthestPoint(const ZndMath::vector2dT<double, 1>* points, int32_t count,
                                const ZndMath::vector2dT<double, 1>& target) {
  double best = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    const double dx = points[i].x - target.x, dy = points[i].y - target.y;
    best = std::max(best, dx * dx + dy * dy);
  }
  return best;
}

}  // namespace QmkCrv

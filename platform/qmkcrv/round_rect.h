// Rectangles with rounded, chamfered or inverted corners as closed
// node-typed outlines.
#pragma once

#include <algorithm>
#include <cstdint>

#include <qmkrip/types.h>

#include "platform/qmkcrv/qmkcrv.h"

namespace QmkCrv {

// Corner styles: 0 a quarter ellipse bulging outward, 1 a straight cut, 2 a
// quarter ellipse cut into the corner (any other value counts as 0).
//
// Writes the closed outline of a width x height rectangle with its lower-
// left corner at (0, 0), corners 0 to 3 lower-left, lower-right, upper-right
// and upper-left with their radii (at most half the shorter side), scaled by
// (sx, sy): a move, four sides and a cubic (or, chamfered, a line) per
// rounded corner. Returns the node count, at most 17; `closed` marks the
// nodes as a closed sub-path.
inline int32_t BuildRectangle(POINT* points, NODETYPE* types, int width, int height, int r0,
                              int s0, int r1, int s1, int r2, int s2, int r3, int s3, double sx,
                              double sy, bool closed) {
  const int64_t limit = std::max<int64_t>(0, std::min<int64_t>(width, height) / 2);
  const int64_t r[4] = {std::clamp<int64_t>(r0, 0, limit), std::clamp<int64_t>(r1, 0, limit),
                        std::clamp<int64_t>(r2, 0, limit), std::clamp<int64_t>(r3, 0, limit)};
  const int s[4] = {s0, s1, s2, s3};
  constexpr double kKappa = 0.5522847498;
  int32_t n = 0;
  const auto put = [&](double x, double y, NodeKind kind) {
    points[n] = POINT{static_cast<int32_t>(x * sx + (x * sx >= 0 ? 0.5 : -0.5)),
                      static_cast<int32_t>(y * sy + (y * sy >= 0 ? 0.5 : -0.5))};
    types[n] = MakeNodeType(kind, closed);
    ++n;
  };
  const double w = width, h = height;
  // Corner k: the corner point, the unit steps along the side arriving at it
  // and along the side leaving it.
  const double cornerX[4] = {0, w, w, 0}, cornerY[4] = {0, 0, h, h};
  const double inX[4] = {0, 1, 0, -1}, inY[4] = {-1, 0, 1, 0};    // direction of arrival
  const double outX[4] = {1, 0, -1, 0}, outY[4] = {0, 1, 0, -1};  // direction of departure
  const auto corner = [&](int k) {
    const double rk = static_cast<double>(r[k]);
    const double ax = cornerX[k] - inX[k] * rk, ay = cornerY[k] - inY[k] * rk;  // arc start
    const double bx = cornerX[k] + outX[k] * rk, by = cornerY[k] + outY[k] * rk;  // arc end
    if (rk == 0) return;
    if (s[k] == 1) {
      put(bx, by, kNodeLineTo);
      return;
    }
    const double q = kKappa * rk;
    if (s[k] == 2) {
      // Around the corner point itself.
      put(ax + outX[k] * q, ay + outY[k] * q, kNodeCurveTo);
      put(bx - inX[k] * q, by - inY[k] * q, kNodeCurveTo);
    } else {
      put(ax + inX[k] * q, ay + inY[k] * q, kNodeCurveTo);
      put(bx - outX[k] * q, by - outY[k] * q, kNodeCurveTo);
    }
    put(bx, by, kNodeCurveTo);
  };
  put(static_cast<double>(r[0]), 0, kNodeMoveTo);
  put(w - static_cast<double>(r[1]), 0, kNodeLineTo);
  corner(1);
  put(w, h - static_cast<double>(r[2]), kNodeLineTo);
  corner(2);
  put(static_cast<double>(r[3]), h, kNodeLineTo);
  corner(3);
  put(0, static_cast<double>(r[0]), kNodeLineTo);
  corner(0);
  return n;
}

}  // namespace QmkCrv

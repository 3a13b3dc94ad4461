// The star and the circle of four cubics that the fill examples draw, as
// paths in tenths of a pixel.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <qmkrip/qmkrip.h>

namespace example {

// Builds two test outlines as parallel lists of points and node types, converting pixel
// coordinates to rounded tenths as each point is stored. Each path opens with a move node,
// followed by line nodes for the star and curve nodes for the circle.
constexpr NODETYPE kMove = QmkCrv::MakeNodeType(QmkCrv::kNodeMoveTo, false);
constexpr NODETYPE kLine = QmkCrv::MakeNodeType(QmkCrv::kNodeLineTo, false);
constexpr NODETYPE kCurve = QmkCrv::MakeNodeType(QmkCrv::kNodeCurveTo, false);

// The lists run in step: types[i] says how points[i] is reached.
struct Path {
  std::vector<POINT> points;
  std::vector<NODETYPE> types;
};

// A self-intersecting five-pointed star.
inline Path Star(double cx, double cy, double r) {
  Path p;
  for (int i = 0; i < 5; ++i) {
    // Each step turns 144 degrees (90, 234, 18, ...), skipping a neighbouring tip, so the edges
    // cross.
    const double a = 1.5707963267948966 + i * 4 * 3.141592653589793 / 5;
    p.points.push_back({int32_t(std::lround(10 * (cx + r * std::cos(a)))),
                        int32_t(std::lround(10 * (cy + r * std::sin(a))))});
    p.types.push_back(i == 0 ? kMove : kLine);
  }
  return p;
}

inline Path Circle(double cx, double cy, double r) {
  const double k = 0.5522847498 * r;
  // One start point plus three per quarter makes 13, the last repeating the first.
  const double c[13][2] = {{cx + r, cy},     {cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r},
                           {cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy},     {cx - r, cy - k},
                           {cx - k, cy - r}, {cx, cy - r},     {cx + k, cy - r}, {cx + r, cy - k},
                           {cx + r, cy}};
  Path p;
  for (int i = 0; i < 13; ++i) {
    p.points.push_back({int32_t(std::lround(10 * c[i][0])), int32_t(std::lround(10 * c[i][1]))});
    p.types.push_back(i == 0 ? kMove : kCurve);
  }
  return p;
}

}  // namespace example

// The fill shapes shared by the rasterizer benchmarks (fixed seeds, 1024 x
// 1024 unless named otherwise), in logical units of 1/16 pixel.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qmkrip/rasterizer.h"

namespace fill_shapes {

// Shape code works in pixels and Builder::Add does the scaling, so 512 is stored as 8192.
constexpr int kSub = 16;  // logical units per pixel
constexpr NODETYPE kMove = QmkCrv::MakeNodeType(QmkCrv::kNodeMoveTo, false);
constexpr NODETYPE kLine = QmkCrv::MakeNodeType(QmkCrv::kNodeLineTo, false);
constexpr NODETYPE kCurve = QmkCrv::MakeNodeType(QmkCrv::kNodeCurveTo, false);

struct Shape {
  std::string name;
  int size = 1024;
  int fills = 1;  // fills per iteration
  bool nonzero = true;
  std::vector<POINT> points;  // logical: 1/16 pixel
  std::vector<NODETYPE> types;
};

// Add is the one place that appends, which keeps points and types the same length. A figure starts
// with Move, and a curve takes three kCurve nodes: two control points, then the end point.
struct Builder {
  Shape s;
  void Move(double x, double y) { Add(x, y, kMove); }
  void Line(double x, double y) { Add(x, y, kLine); }
  void Curve(double x1, double y1, double x2, double y2, double x3, double y3) {
    Add(x1, y1, kCurve);
    Add(x2, y2, kCurve);
    Add(x3, y3, kCurve);
  }
  void Point(bool first, double x, double y) { Add(x, y, first ? kMove : kLine); }
  void Add(double x, double y, NODETYPE t) {
    // lround goes to the nearest unit, with halves away from zero: 10.03 pixels scale to 160.48
    // and are stored as 160.
    s.points.push_back({int32_t(std::lround(x * kSub)), int32_t(std::lround(y * kSub))});
    s.types.push_back(t);
  }
};

Shape Star(bool nonzero) {
  Builder b;
  b.s.name = nonzero ? "star_nonzero" : "star_evenodd";
  b.s.nonzero = nonzero;
  for (int i = 0; i < 5; ++i) {
    // Each step turns by 144 degrees, so the edges join every second corner of a pentagon and
    // cross. The inner pentagon is wound twice: filled under nonzero, left empty under even-odd.
    const double a = 1.5707963267948966 + i * 4 * 3.141592653589793 / 5;
    b.Point(i == 0, 512 + 480 * std::cos(a), 512 + 480 * std::sin(a));
  }
  return b.s;
}

// Appends one figure of four quarter arcs that ends exactly on its starting point. k is the
// control point distance that makes a cubic follow a quarter circle closely; r = 400 gives about
// 220.9.
void CirclePath(Builder& b, double cx, double cy, double r) {
  const double k = 0.5522847498 * r;
  b.Move(cx + r, cy);
  b.Curve(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
  b.Curve(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
  b.Curve(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
  b.Curve(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
}

Shape Circle() {
  Builder b;
  b.s.name = "circle4c";
  CirclePath(b, 512, 512, 400);
  return b.s;
}

Shape Triangles() {
  Builder b;
  b.s.name = "tri10k";
  std::mt19937 rng(11);
  // The longest side is 16, so a start between 20 and 1004 keeps each corner within 4 to 1020.
  std::uniform_real_distribution<double> pos(20, 1004), side(4, 16), ang(0, 6.283185307179586);
  for (int i = 0; i < 10000; ++i) {
    const double x = pos(rng), y = pos(rng), a = ang(rng), l1 = side(rng), l2 = side(rng);
    b.Move(x, y);
    b.Line(x + l1 * std::cos(a), y + l1 * std::sin(a));
    b.Line(x + l2 * std::cos(a + 1.1), y + l2 * std::sin(a + 1.1));
  }
  return b.s;
}

Shape RandomPolygon(const char* name, int n, int size, uint32_t seed, int fills) {
  Builder b;
  b.s.name = name;
  b.s.size = size;
  b.s.fills = fills;
  std::mt19937 rng(seed);
  // The margin of 4 needs a size above 8; size 256 draws from 4 to 252.
  std::uniform_real_distribution<double> pos(4, size - 4);
  for (int i = 0; i < n; ++i) b.Point(i == 0, pos(rng), pos(rng));
  return b.s;
}

Shape Spiky() {
  Builder b;
  b.s.name = "spiky10k";
  std::mt19937 rng(13);
  std::uniform_real_distribution<double> rad(100, 500);
  for (int i = 0; i < 10000; ++i) {
    // The angle only grows while the radius jumps between 100 and 500, so the outline goes round
    // once without crossing itself. Neighbouring corners at radius 500 are about 0.31 pixel apart.
    const double a = i * 6.283185307179586 / 10000, r = rad(rng);
    b.Point(i == 0, 512 + r * std::cos(a), 512 + r * std::sin(a));
  }
  return b.s;
}

Shape Slivers() {
  Builder b;
  b.s.name = "slivers1k";
  std::mt19937 rng(14);
  std::uniform_real_distribution<double> pos(10, 1014);
  for (int i = 0; i < 1000; ++i) {
    const double x0 = pos(rng), y0 = pos(rng), x1 = pos(rng), y1 = pos(rng);
    // The small addend keeps the divisions below defined when both ends coincide.
    const double dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy) + 1e-9;
    // Half a pixel along the normal, added on one side and subtracted on the other, makes the
    // sliver one pixel wide. For dx = 3, dy = 4 the offset is (-0.4, 0.3).
    const double nx = -dy / len * 0.5, ny = dx / len * 0.5;
    b.Move(x0 + nx, y0 + ny);
    b.Line(x1 + nx, y1 + ny);
    b.Line(x1 - nx, y1 - ny);
    b.Line(x0 - nx, y0 - ny);
  }
  return b.s;
}

Shape Glyphs() {
  Builder b;
  b.s.name = "glyphs2k";
  std::mt19937 rng(15);
  std::uniform_real_distribution<double> pos(4, 1004);
  // Each figure is a 12 x 16 box with corners of radius 3, so a start of up to 1004 reaches 1016
  // across and 1020 down.
  const double w = 12, h = 16, r = 3, k = 0.5522847498 * r;
  for (int i = 0; i < 2000; ++i) {
    const double x = pos(rng), y = pos(rng);
    b.Move(x + r, y);
    b.Line(x + w - r, y);
    b.Curve(x + w - r + k, y, x + w, y + r - k, x + w, y + r);
    b.Line(x + w, y + h - r);
    b.Curve(x + w, y + h - r + k, x + w - r + k, y + h, x + w - r, y + h);
    b.Line(x + r, y + h);
    b.Curve(x + r - k, y + h, x, y + h - r + k, x, y + h - r);
    b.Line(x, y + r);
    b.Curve(x, y + r - k, x + r - k, y, x + r, y);
  }
  return b.s;
}

const std::vector<Shape>& Shapes() {
  // Built on the first call and kept until the program ends, so references into the list stay
  // valid.
  static const std::vector<Shape> shapes = {Star(true),
                                            Star(false),
                                            Circle(),
                                            Triangles(),
                                            RandomPolygon("random50", 50, 1024, 12, 1),
                                            Spiky(),
                                            Slivers(),
                                            Glyphs(),
                                            RandomPolygon("small40_256", 40, 256, 16, 1000)};
  return shapes;
}

}  // namespace fill_shapes

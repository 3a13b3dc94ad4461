// A scene drawn through a context: a star under both rules, a circle of
// four cubics, a bow-tie and a shape under a clip path, in logical units of
// a tenth of a pixel with the render state's mapping.
#pragma once

#include <cmath>
#include <vector>

#include "platform/qmkcrv/qmkcrv.h"
#include "qmkrip/rasterizer.h"
#include "qmkrip/render_state.h"

namespace raster_scene {

constexpr NODETYPE kMove = QmkCrv::MakeNodeType(QmkCrv::kNodeMoveTo, false);
constexpr NODETYPE kLine = QmkCrv::MakeNodeType(QmkCrv::kNodeLineTo, false);
constexpr NODETYPE kCurve = QmkCrv::MakeNodeType(QmkCrv::kNodeCurveTo, false);

struct Path {
  std::vector<POINT> points;
  std::vector<NODETYPE> types;
};

inline Path Star(double cx, double cy, double r) {
  Path p;
  for (int i = 0; i < 5; ++i) {
    const double a = 1.5707963267948966 + i * 2 * 2.5132741228718345;
    p.points.push_back(
        {int32_t(std::lround(cx + r * std::cos(a))), int32_t(std::lround(cy + r * std::sin(a)))});
    p.types.push_back(i == 0 ? kMove : kLine);
  }
  return p;
}

inline Path Circle(double cx, double cy, double r) {
  const double k = 0.5522847498 * r;
  const double c[13][2] = {{cx + r, cy},     {cx + r, cy + k}, {cx + k, cy + r}, {cx, cy + r},
                           {cx - k, cy + r}, {cx - r, cy + k}, {cx - r, cy},     {cx - r, cy - k},
                           {cx - k, cy - r}, {cx, cy - r},     {cx + k, cy - r}, {cx + r, cy - k},
                           {cx + r, cy}};
  Path p;
  for (int i = 0; i < 13; ++i) {
    p.points.push_back({int32_t(std::lround(c[i][0])), int32_t(std::lround(c[i][1]))});
    p.types.push_back(i == 0 ? kMove : kCurve);
  }
  return p;
}

// Draws the scene with the steps of a curve fill: mapping from the render
// state, anti-aliasing on, half-pixel offset, colour, alignment, fill. The
// image's width and height are at least w and h pixels. 1 when every call
// succeeded.
// With anti-aliasing off (aa 0) every fill is aliased and stroked.
inline int DrawScene(_RIMAGE* image, _RS* rs, int w, int h, const CLR_COLORSPEC& colour,
                     int aa = 1) {
  CRasterizerContext* rc = CreateRC(image, rs);
  if (rc == nullptr) return 0;
  int ok = 1;
  rc->SetMappingMode(rs);
  rc->EnableAA(aa);
  rc->SetOffsetHalfPixel(true);
  rc->SetColor(colour);
  rc->SetAlignToPixel(false, 0.0);
  const double s = 10.0;  // logical units per pixel
  rc->SetFillMode(1);
  Path star = Star(w * 0.25 * s, h * 0.7 * s, std::min(w, h) * 0.24 * s);
  ok &= rc->PolyFill(star.points.data(), star.types.data(), (long long)star.points.size());
  rc->SetFillMode(0);
  star = Star(w * 0.75 * s, h * 0.7 * s, std::min(w, h) * 0.24 * s);
  ok &= rc->PolyFill(star.points.data(), star.types.data(), (long long)star.points.size());
  const Path circle = Circle(w * 0.25 * s, h * 0.25 * s, std::min(w, h) * 0.2 * s);
  ok &= rc->PolyFill(circle.points.data(), circle.types.data(), (long long)circle.points.size());
  const POINT bow[4] = {{int32_t(w * 0.55 * s), int32_t(h * 0.05 * s)},
                        {int32_t(w * 0.95 * s), int32_t(h * 0.45 * s)},
                        {int32_t(w * 0.95 * s), int32_t(h * 0.05 * s)},
                        {int32_t(w * 0.55 * s), int32_t(h * 0.45 * s)}};
  rc->SetAlignToPixel(true, 0.0);
  ok &= rc->Polygon(bow, 4);
  rc->SetAlignToPixel(false, 0.0);
  const Path clip = Circle(w * 0.5 * s, h * 0.5 * s, std::min(w, h) * 0.15 * s);
  ok &= rc->SetClipShape(1, clip.points.data(), clip.types.data(), unsigned(clip.points.size()), 0);
  const POINT square[4] = {{int32_t(w * 0.38 * s), int32_t(h * 0.38 * s)},
                           {int32_t(w * 0.7 * s), int32_t(h * 0.38 * s)},
                           {int32_t(w * 0.7 * s), int32_t(h * 0.55 * s)},
                           {int32_t(w * 0.38 * s), int32_t(h * 0.55 * s)}};
  ok &= rc->Polygon(square, 4);
  ok &= rc->SetClipShape(0, nullptr, nullptr, 0, 0);
  // Hatched fills, aliased in both rasterizers.
  rc->SetHatchBrushRefPt(POINT{30, 70});
  const Path ring = Circle(w * 0.8 * s, h * 0.25 * s, std::min(w, h) * 0.15 * s);
  ok &= rc->HatchPolyFill(ring.points.data(), ring.types.data(), int(ring.points.size()));
  const POINT wedge[3] = {{int32_t(w * 0.05 * s), int32_t(h * 0.95 * s)},
                          {int32_t(w * 0.6 * s), int32_t(h * 0.9 * s)},
                          {int32_t(w * 0.3 * s), int32_t(h * 0.5 * s)}};
  ok &= rc->HatchPolygon(wedge, 3);
  DeleteRC(rc);
  return ok;
}

// A render state mapping ten logical units onto one pixel.
inline _RS* SceneRS() {
  _RS* rs = RIPCreateRS();
  if (rs != nullptr) RIPSetMapMode(rs, 10, 10, 1, 1);
  return rs;
}

}  // namespace raster_scene

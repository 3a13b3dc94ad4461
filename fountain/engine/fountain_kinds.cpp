// The linear, radial and square fountains: set-ups and renderers.
#include <cmath>
#include <cstring>

#include "core/coord/rect.h"
#include "fountain/engine/fountain_kernels.h"
#include "fountain/engine/fountain_render.h"
#include "fountain/engine/fountain_state.h"
#include "platform/qmkcrv/outline.h"
#include "platform/zndmath/frame_geometry.h"

namespace VectorFountain {

namespace {

// The spacing of doubles just above 1. It serves as the limit below which an axis component counts
// as zero, and as the tolerance given to the matrix inversion.
constexpr double kEpsilon = 2.220446049250313e-16;

bool Finite(const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

ZndMath::BoundsD AreaBounds(const RECT& a) {
  return ZndMath::BoundsD{double(a.left), double(a.top), double(a.right), double(a.bottom)};
}

ZndMath::vector2dT<double, 0> Vec(double x, double y) { return {x, y}; }

}  // namespace

// ---------------------------------------------------------------- linear

int SetupLinearFountain(FountainFillState& s) {
  if (!Finite(s.p0) || !Finite(s.p1)) return 0;
  // The axis is twice the way from p0 to p1 and ends at p1, so t is 0.5 at p0 and 1 at p1. With p0
  // = (10, 0) and p1 = (30, 0) the axis is (40, 0) and the origin (-10, 0); at x = 10, t = 20 * 40
  // / 1600 = 0.5.
  s.linearAxis[0] = (s.p1.x - s.p0.x) * 2.0;
  s.linearAxis[1] = (s.p1.y - s.p0.y) * 2.0;
  s.linearOrigin[0] = s.p1.x - s.linearAxis[0];
  s.linearOrigin[1] = s.p1.y - s.linearAxis[1];
  const MATRIX frame = ZndMath::ConstructMatrix(Vec(s.linearAxis[0], s.linearAxis[1]),
                                                Vec(-s.linearAxis[1], s.linearAxis[0]),
                                                Point{s.linearOrigin[0], s.linearOrigin[1]});
  // The left and right of this box are the range of t that the ramp has to cover for the area.
  const ZndMath::BoundsD box = ZndMath::GetUntransformedBBox(AreaBounds(s.area), frame);
  s.renderRect = RenderLinearRect;
  // Sub-steps are asked for only when the axis is slanted. Along a pure x or y axis one step per
  // ramp position is used.
  const bool oblique =
      std::fabs(s.linearAxis[0]) > kEpsilon && std::fabs(s.linearAxis[1]) > kEpsilon;
  const double length = std::hypot(s.linearAxis[0], s.linearAxis[1]);
  return BuildFountainRamp(s, length, box.left, box.right, oblique ? 32 : 1, false, false) ? 1 : 0;
}

int RenderLinearRect(FountainFillState* s, const RECT* r, uint8_t* p, int32_t stride) {
  const RampLookup lookup(s->ramps[0], s->bytesPerPixel);
  const uint32_t bpp = s->bytesPerPixel;
  const double ax = s->linearAxis[0], ay = s->linearAxis[1];
  const double ox = s->linearOrigin[0], oy = s->linearOrigin[1];
  const double length2 = ax * ax + ay * ay;
  // Coinciding points give a zero axis. The whole rectangle then takes the entry for t = 0, and
  // the division by length2 is never reached. The negated test also catches a NaN.
  if (!(length2 > 0.0)) {
    return FillRectBySize(bpp, *r, p, stride, [=](double, double) { return lookup(0.0); });
  }
  // The row-copy branches below take bpp as a bare byte count, so unsupported sizes are turned
  // away before anything is written.
  if (bpp != 1 && bpp != 2 && bpp != 3 && bpp != 4 && bpp != 6) return 0;
  const auto parameter = [=](double x, double y) {
    return ((x - ox) * ax + (y - oy) * ay) / length2;
  };
  const size_t rowBytes = size_t(RectWidth(*r)) * bpp;
  if (ay == 0.0) {
    // (y - oy) * 0 adds a zero: every row equals the first.
    const RECT first{r->left, r->bottom, r->right, r->bottom};
    // The rectangle's edges are inclusive, so equal bottom and top make a single row. It must be
    // complete before the copies below read it from p.
    FillRectBySize(bpp, first, p, stride,
                   [=](double x, double y) { return lookup(parameter(x, y)); });
    const bool stream = RectArea(*r) * bpp >= kStreamingBytes;
    for (int32_t y = r->bottom + 1; y <= r->top; ++y) {
      // The row number is widened before the multiplication so that the offset of a distant row
      // does not overflow 32 bits.
      uint8_t* row = p + (int64_t{y} - r->bottom) * stride;
      if (stream)
        StreamCopy(row, p, rowBytes);
      else
        std::memcpy(row, p, rowBytes);
    }
    // Non-temporal stores are weakly ordered; the fence puts them ahead of whatever is stored
    // after this call.
    if (stream) _mm_sfence();
    return 1;
  }
  if (ax == 0.0) {
    // Every row in one colour: the first pixel, then doubling copies.
    for (int32_t y = r->bottom; y <= r->top; ++y) {
      uint8_t* row = p + (int64_t{y} - r->bottom) * stride;
      std::memcpy(row, lookup(parameter(double(r->left), double(y))), bpp);
      // Each copy takes at most what is already filled, so source and destination never overlap.
      // With 3 bytes per pixel and a row of 21 bytes, done goes 3, 6, 12, 21.
      for (size_t done = bpp; done < rowBytes;) {
        const size_t n = done < rowBytes - done ? done : rowBytes - done;
        std::memcpy(row + done, row, n);
        done += n;
      }
    }
    return 1;
  }
  const LinearRowKernel kernel = ActiveFountainKernels().linear;
  return FillRectByBatchesOfSize<kRowBatch>(
      bpp, *r, p, stride, [&](double y, double x0, int n, const uint8_t** out) {
        // The y part of the projection is constant along a row, so it is worked out once per batch
        // and not per pixel.
        kernel(LinearRow{ox, ax, length2, (y - oy) * ay}, lookup, x0, n, out);
      });
}

// ---------------------------------------------------------------- radial

int SetupRadialFountain(FountainFillState& s) {
  if (!Finite(s.p0) || !Finite(s.p1) || !Finite(s.p2)) return 0;
  s.renderRect = RenderRadialRect;
  const auto u = Vec(s.p1.x - s.p0.x, s.p1.y - s.p0.y);
  const auto w = Vec(s.p2.x - s.p0.x, s.p2.y - s.p0.y);
  const MATRIX frame = ZndMath::ConstructMatrix(u, w, s.p0);
  // A frame that cannot be inverted leaves the inverse as constructed (all
  // zero): t is then 0 everywhere.
  MATRIX inverse = frame;
  // The inversion works on a copy, so a refusal leaves radialInverse untouched.
  if (inverse.Invert(kEpsilon)) s.radialInverse = inverse;

  POINT outline[5];
  NODETYPE types[5];
  const int32_t count = QmkCrv::BuildRectangle(outline, types, s.area);
  Point points[5];
  for (int32_t i = 0; i < count; ++i) points[i] = Point{double(outline[i].x), double(outline[i].y)};
  // In the space of the inverse, t is the plain distance from the origin. Carrying the area's
  // outline there lets its nearest and farthest distances bound the ramp.
  s.radialInverse.TransformPoints(points, count);

  const Point origin{0.0, 0.0};
  double dmin = 0.0;
  // With the centre inside the area the smallest t is 0, and the search along the outline, which
  // would give a larger value, is skipped.
  if (!ZndMath::IsPointInRect(s.p0, AreaBounds(s.area))) {
    QmkCrv::ClosestPoint closest;
    // The largest finite double, so that whatever distance the search finds counts as nearer.
    closest.squaredDistance = 1.7976931348623157e308;
    if (!QmkCrv::FindClosestPoint(points, types, count, origin, closest)) return 0;
    dmin = std::sqrt(closest.squaredDistance);
  }
  // The transformed area is still convex, so its farthest point from the origin is a corner and
  // the edges need no search.
  const double dmax = std::sqrt(QmkCrv::FindFarthestPoint(points, count - 1, origin));
  double length = 0.0, second = 0.0;
  ZndMath::GetTransformedCircleAxisLengths(frame, length, second);
  if (!std::isfinite(length) || !std::isfinite(dmin) || !std::isfinite(dmax)) return 0;
  // The sub-steps grow with the size of the fountain: the smallest power of two not below the
  // whole part of k, and at most 64. Length 100 and dmax 2 give k = 20 and so 32 sub-steps.
  // SmoothEntries relies on the power of two, since it divides full windows by a shift.
  const double k = std::sqrt(length * dmax * 2.0);
  uint32_t subSteps = 64;
  if (k < 64.0) {
    const auto ki = static_cast<uint32_t>(k < 1.0 ? 1.0 : k);
    subSteps = 1;
    while (subSteps < ki && ki > 1) subSteps <<= 1;
  }
  return BuildFountainRamp(s, length, dmin, dmax, subSteps, true, true) ? 1 : 0;
}

int RenderRadialRect(FountainFillState* s, const RECT* r, uint8_t* p, int32_t stride) {
  const RampLookup lookup(s->ramps[0], s->bytesPerPixel);
  const MATRIX m = s->radialInverse;
  const RadialRowKernel kernel = ActiveFountainKernels().radial;
  return FillRectByBatchesOfSize<kRowBatch>(
      s->bytesPerPixel, *r, p, stride, [&](double y, double x0, int n, const uint8_t** out) {
        // The row's share of the inverse transform is folded into two constants, leaving one
        // multiplication and one addition per coordinate for each pixel.
        kernel(RadialRow{m.a, m.d, y * m.b + m.c, y * m.e + m.f}, lookup, x0, n, out);
      });
}

// ---------------------------------------------------------------- square

int SetupSquareFountain(FountainFillState& s) {
  if (!Finite(s.p0) || !Finite(s.p1) || !Finite(s.p2)) return 0;
  const auto u = Vec(s.p1.x - s.p0.x, s.p1.y - s.p0.y);
  const auto w = Vec(s.p2.x - s.p0.x, s.p2.y - s.p0.y);
  const MATRIX frame = ZndMath::ConstructMatrix(u, w, s.p0);
  const ZndMath::BoundsD box = ZndMath::GetUntransformedBBox(AreaBounds(s.area), frame);
  // The diagonals u + w and w - u split the plane into the two pairs of opposite sectors that
  // SquareEntry tells apart by the signs of its cross products.
  s.squareDiag1[0] = w.x + u.x;
  s.squareDiag1[1] = w.y + u.y;
  s.squareDiag2[0] = w.x - u.x;
  s.squareDiag2[1] = w.y - u.y;
  {
    // Subtracting u leaves w, so axis 1 is the part of the first diagonal perpendicular to w. With
    // u = (10, 0) and w = (10, 10) the diagonal is (20, 10), s1 = 300 / 200 = 1.5 and the axis is
    // (5, -5); p1 then projects to t = 50 / 50 = 1. A zero w leaves the diagonal as it is.
    const double wx = s.squareDiag1[0] - u.x, wy = s.squareDiag1[1] - u.y;
    const double ww = wx * wx + wy * wy;
    const double s1 = ww > 0.0 ? (wx * s.squareDiag1[0] + wy * s.squareDiag1[1]) / ww : 0.0;
    s.squareAxis1[0] = s.squareDiag1[0] - wx * s1;
    s.squareAxis1[1] = s.squareDiag1[1] - wy * s1;
  }
  {
    // Likewise axis 2 is the part of the second diagonal perpendicular to u. In the same example
    // the diagonal is (0, 10), s2 is 0 and the axis stays (0, 10), which puts p2 at t = 1.
    const double nx = s.squareDiag2[0] - w.x, ny = s.squareDiag2[1] - w.y;  // -u
    const double uu = u.x * u.x + u.y * u.y;
    const double s2 = uu > 0.0 ? (nx * s.squareDiag2[0] + ny * s.squareDiag2[1]) / uu : 0.0;
    s.squareAxis2[0] = s.squareDiag2[0] + u.x * s2;
    s.squareAxis2[1] = s.squareDiag2[1] + u.y * s2;
  }
  s.renderRect = RenderSquareRect;
  const auto subSteps = [](const double* axis) -> uint32_t {
    return std::fabs(axis[0]) <= kEpsilon || std::fabs(axis[1]) <= kEpsilon ? 1 : 32;
  };
  // The order of these two calls matters: each appends a ramp, and RenderSquareRect takes the
  // front one for axis 1 and the back one for axis 2. The box's left and right bound t on the
  // first axis, its bottom and top on the second.
  if (!BuildFountainRamp(s, std::hypot(s.squareAxis1[0], s.squareAxis1[1]), box.left, box.right,
                         subSteps(s.squareAxis1), true, true)) {
    return 0;
  }
  return BuildFountainRamp(s, std::hypot(s.squareAxis2[0], s.squareAxis2[1]), box.bottom, box.top,
                           subSteps(s.squareAxis2), true, true)
             ? 1
             : 0;
}

int RenderSquareRect(FountainFillState* s, const RECT* r, uint8_t* p, int32_t stride) {
  const RampLookup first(s->ramps.front(), s->bytesPerPixel);
  const RampLookup second(s->ramps.back(), s->bytesPerPixel);
  SquareRow row{};
  row.px = s->p0.x;
  row.d1x = s->squareDiag1[0];
  row.d1y = s->squareDiag1[1];
  row.d2x = s->squareDiag2[0];
  row.d2y = s->squareDiag2[1];
  row.a1x = s->squareAxis1[0];
  row.a1y = s->squareAxis1[1];
  row.a2x = s->squareAxis2[0];
  row.a2y = s->squareAxis2[1];
  // These are squared lengths: the projection onto an axis divided by its squared length is 1 at
  // the tip of the axis. A zero here makes the kernels use t = 0 in place of dividing.
  row.l1 = row.a1x * row.a1x + row.a1y * row.a1y;
  row.l2 = row.a2x * row.a2x + row.a2y * row.a2y;
  const double py = s->p0.y;
  const SquareRowKernel kernel = ActiveFountainKernels().square;
  return FillRectByBatchesOfSize<kRowBatch>(s->bytesPerPixel, *r, p, stride,
                                            [&](double y, double x0, int n, const uint8_t** out) {
                                              // Only qy changes from row to row, so the shared
                                              // values are copied and the original stays
                                              // unmodified.
                                              SquareRow current = row;
                                              current.qy = y - py;
                                              kernel(current, first, second, x0, n, out);
                                            });
}

}  // namespace VectorFountain

// Curves of line and cubic Bezier segments: flattened into device curves,
// then stroked as open polylines or filled as one polygon shape.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/rs/colour_context.h"
#include "core/tiles/tile_grid.h"
#include "primitives/internal.h"
#include "primitives/prim_common.h"
#include "qmkrip/colormap.h"
#include "qmkrip/draw.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/render_state.h"

namespace {

// Turns a curve of moves, lines and cubic triples into straight segments and paints them. RIPCurve
// checks the input, converts the points and passes them through FlattenCurve, which builds a
// growable DEVRCURVE owned by a CurvePtr; CurveOutline or CurveFill then reads it, split at its
// moves. Under aaMode 2 the flattened points stay in 1/256 pixel until the painters shift them
// down, so the map, the points and the `fine` flag must agree. A point type holds its kind in the
// low two bits, with kClose as a separate flag above them.
constexpr RCPTYPE kKindMask = 3, kMove = 0, kLine = 1, kEnd = 2, kControl = 3, kClose = 4;

struct CurveDeleter {
  void operator()(DEVRCURVE* c) const { RIPDestroyDevRCurve(c); }
};
using CurvePtr = std::unique_ptr<DEVRCURVE, CurveDeleter>;

// Logical (or, under mode 2, already 1/256-pixel) points to the units the
// curve is flattened in.
struct Mapper {
  const _RS* rs;  // null: points are used as they are
  POINT operator()(POINT p) const { return rs ? LogToDevPoint(*rs, p) : p; }
};

// Picks the segment count from the longer side of the box around the four mapped control points. A
// box 100 by 40 gives extent 100 and 8 steps; 160 gives 16 and 650 gives 32. With a null map the
// extent is measured in 1/256 pixel, so 650 is reached at about 2.5 pixels. The differences are
// taken in 64 bits because two int32 coordinates can lie further apart than an int32 holds.
int BezierStepCount(const Mapper& map, const POINT* p) {
  int64_t minX = INT64_MAX, maxX = INT64_MIN, minY = INT64_MAX, maxY = INT64_MIN;
  for (int i = 0; i < 4; ++i) {
    const POINT d = map(p[i]);
    minX = std::min<int64_t>(minX, d.x);
    maxX = std::max<int64_t>(maxX, d.x);
    minY = std::min<int64_t>(minY, d.y);
    maxY = std::max<int64_t>(maxY, d.y);
  }
  const int64_t extent = std::max(maxX - minX, maxY - minY);
  return extent >= 650 ? 32 : extent >= 160 ? 16 : extent < 30 ? 4 : 8;
}

struct Emit {
  DEVRCURVE* curve;
  // Type given to the next point; EmitFlatPoint resets it to kLine after each one.
  RCPTYPE type;
  Mapper map;
  // Cleared by a failed append and not set again, so the caller can test it once after the whole
  // cubic.
  bool ok = true;
};

// Rounds in the units of the source points first and maps afterwards, so a logical curve is
// snapped to whole logical units before it reaches device space.
void EmitFlatPoint(Emit& e, double x, double y) {
  const POINT p{SaturateInt32(static_cast<int64_t>(std::round(x))),
                SaturateInt32(static_cast<int64_t>(std::round(y)))};
  const POINT d = e.map(p);
  if (!RIPAddDevRCurvePoint(e.curve, &d, e.type)) e.ok = false;
  e.type = kLine;
}

// Expands the cubic into a*t^3 + b*t^2 + c*t + p0 for each axis and evaluates it at even steps of
// t. Controls 0, 10, 20, 30 give c = 30 and a = b = 0, so with 4 steps t = 0.25 yields 7.5,
// rounded to 8. Both ends are emitted from the input values, not from the polynomial, so adjoining
// segments meet exactly; steps + 1 points result.
void FlattenBezier(const POINT* p, int steps, Emit& e) {
  double a[2], b[2], c[2], p0[2];
  const double xs[4] = {double(p[0].x), double(p[1].x), double(p[2].x), double(p[3].x)};
  const double ys[4] = {double(p[0].y), double(p[1].y), double(p[2].y), double(p[3].y)};
  for (int axis = 0; axis < 2; ++axis) {
    const double* v = axis == 0 ? xs : ys;
    c[axis] = 3 * (v[1] - v[0]);
    b[axis] = 3 * (v[2] - 2 * v[1] + v[0]);
    a[axis] = v[3] - 3 * (v[2] - v[1]) - v[0];
    p0[axis] = v[0];
  }
  EmitFlatPoint(e, xs[0], ys[0]);
  for (int i = 1; i < steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    EmitFlatPoint(e, ((a[0] * t + b[0]) * t + c[0]) * t + p0[0],
                  ((a[1] * t + b[1]) * t + c[1]) * t + p0[1]);
  }
  EmitFlatPoint(e, xs[3], ys[3]);
}

// Returns null for a failed allocation or a malformed type sequence, and the CurvePtr then frees
// what was built. An empty source gives an empty curve, which both painters answer with 0.
CurvePtr FlattenCurve(const RCURVE& curve, const Mapper& map) {
  if (!PrimitiveAcquire()) return nullptr;
  CurvePtr out(RIPCreateDevRCurve(256));
  if (!out) return nullptr;
  const int n = curve.count;
  bool haveCurrent = false;
  POINT current{};
  for (int i = 0; i < n; ++i) {
    const RCPTYPE type = curve.types[i];
    const RCPTYPE kind = type & kKindMask;
    // Of several moves in a row the last one is kept; the earlier ones would become sub-paths of a
    // single point.
    if (kind == kMove && i + 1 < n && (curve.types[i + 1] & kKindMask) == kMove) {
      current = curve.points[i];
      haveCurrent = true;
      continue;
    }
    if (kind == kMove || kind == kLine) {
      const POINT d = map(curve.points[i]);
      if (!RIPAddDevRCurvePoint(out.get(), &d, type)) return nullptr;
      current = curve.points[i];
      haveCurrent = true;
      continue;
    }
    // A cubic needs a current point and a full triple: control, control, end. The bounds test
    // comes first so that the two look-ahead reads stay inside the arrays.
    if (kind == kControl && haveCurrent && i + 2 < n &&
        (curve.types[i + 1] & kKindMask) == kControl && (curve.types[i + 2] & kKindMask) == kEnd) {
      const POINT cubic[4] = {current, curve.points[i], curve.points[i + 1], curve.points[i + 2]};
      Emit e{out.get(), kLine, map};
      FlattenBezier(cubic, BezierStepCount(map, cubic), e);
      // The end is appended a second time, as a line that keeps the flag bits of its original
      // type, because FlattenBezier writes plain kLine points. A cubic of 4 steps therefore adds 6
      // points.
      const POINT end = map(curve.points[i + 2]);
      if (!e.ok ||
          !RIPAddDevRCurvePoint(out.get(), &end, (curve.types[i + 2] & ~kKindMask) | kLine)) {
        return nullptr;
      }
      current = curve.points[i + 2];
      // Two here and one from the loop step past the whole triple.
      i += 2;
      continue;
    }
    return nullptr;  // an end point without its controls, or a triple cut short
  }
  return out;
}

// Lengths of the sub-paths: a new one at every move after the first point.
std::vector<int> SplitSubPathCounts(const DEVRCURVE& curve) {
  std::vector<int> counts;
  for (int i = 0; i < curve.count; ++i) {
    // The test for i == 0 opens a count even when the first point is a line, so counts.back()
    // exists. The counts add up to curve.count.
    if (i == 0 || (curve.types[i] & kKindMask) == kMove) counts.push_back(0);
    ++counts.back();
  }
  return counts;
}

// Draws each sub-path as separate two-point lines and stops at the first one that fails. The
// colour is converted once, before the loops.
int CurveOutline(_RS* rs, _RIMAGE* image, const DEVRCURVE& curve, bool fine) {
  if (curve.count < 1) return 0;
  CLR_COLORSPEC colour;
  if (!RIPConvertColorForImage(PaintColourContext(rs), &colour, image, &rs->fgColor)) return 0;
  int at = 0;
  for (int n : SplitSubPathCounts(curve)) {
    const POINT* p = curve.points + at;
    at += n;
    // Shifting by 8 drops the 1/256 fraction: 700 becomes pixel 2.
    const auto pixel = [&](POINT q) { return fine ? POINT{q.x >> 8, q.y >> 8} : q; };
    rs->curPos = pixel(p[0]);
    for (int i = 1; i < n; ++i) {
      const POINT a = pixel(p[i - 1]), b = pixel(p[i]);
      int r;
      switch (rs->aaMode) {
        case 1: r = DrawAntialiasedLine(rs, image, &a, &b, 0, 1, &colour, nullptr); break;
        // This call gets the points unshifted, since it needs the fraction that `a` and `b` have
        // lost.
        case 2: r = DrawSubpixelLine(rs, image, &p[i - 1], &p[i], 0, 0, &colour, nullptr); break;
        default: r = DrawDeviceLine(rs, image, &a, &b, 0, 1, &colour); break;
      }
      if (!r) return 0;
    }
  }
  return 1;
}

int CurveFill(_RS* rs, _RIMAGE* image, const DEVRCURVE& curve, bool fine) {
  if (curve.count < 1) return 0;
  std::vector<int> counts = SplitSubPathCounts(curve);
  // A copy, because the uniform fill below takes both the whole-pixel points and the unshifted
  // ones.
  std::vector<POINT> device(curve.points, curve.points + curve.count);
  if (fine)
    for (POINT& p : device) p = {p.x >> 8, p.y >> 8};
  if (rs->fillMode->fillType == R_FILL_UNIFORM) {
    return ScanFillPolygons(rs, image, device.data(), curve.points, curve.count, counts.data(),
                            rs->fillMode->fillRule);
  }
  if (rs->fillMode->fillType >= R_FILL_LINEAR && rs->fillMode->fillType <= R_FILL_IMAGE_PROC)
    return StencilFillPolygons(rs, image, device.data(), curve.count, counts.data());
  return 0;
}

}  // namespace

// n is the first capacity and also the step by which the arrays grow later. The struct is zeroed,
// so when one array fails the destroy call finds either a valid pointer or null in each field.
DEVRCURVE* RIPCreateDevRCurve(int n) {
  if (n < 1) return nullptr;
  auto* c = static_cast<DEVRCURVE*>(std::calloc(1, sizeof(DEVRCURVE)));
  if (!c) return nullptr;
  c->points = static_cast<POINT*>(std::malloc(sizeof(POINT) * static_cast<size_t>(n)));
  c->types = static_cast<RCPTYPE*>(std::malloc(sizeof(RCPTYPE) * static_cast<size_t>(n)));
  if (!c->points || !c->types) {
    RIPDestroyDevRCurve(c);
    return nullptr;
  }
  c->growth = n;
  c->freeSlots = n;
  return c;
}

int RIPDestroyDevRCurve(DEVRCURVE* curve) {
  if (!curve) return 0;
  std::free(curve->points);
  std::free(curve->types);
  std::free(curve);
  return 1;
}

// Appends one point, growing by a fixed step: a curve created with 256 slots goes to 512 at its
// 257th point.
int RIPAddDevRCurvePoint(DEVRCURVE* curve, const POINT* point, RCPTYPE type) {
  if (!curve || !point) return 0;
  if (curve->freeSlots <= 0) {
    const int64_t size = int64_t{curve->count} + curve->growth;
    if (curve->growth < 1 || size > INT32_MAX) return 0;
    auto* points = static_cast<POINT*>(
        std::realloc(curve->points, sizeof(POINT) * static_cast<size_t>(size)));
    // Each array is stored as soon as its realloc succeeds, because the old block is gone by then.
    // If the other one fails, count and freeSlots are unchanged and the curve can still be
    // destroyed.
    if (points) curve->points = points;
    auto* types = static_cast<RCPTYPE*>(
        std::realloc(curve->types, sizeof(RCPTYPE) * static_cast<size_t>(size)));
    if (types) curve->types = types;
    if (!points || !types) return 0;
    curve->freeSlots = curve->growth;
  }
  curve->points[curve->count] = *point;
  curve->types[curve->count] = type;
  ++curve->count;
  --curve->freeSlots;
  return 1;
}

// Returns 0 for bad arguments or failed work, and 1 when there is nothing to paint, as with no
// fill mode or a fill of an open curve.
int RIPCurve(_RS* rs, _RIMAGE* image, const RCURVE* curve) {
  if (!rs || !curve || !image || !HasTileGrid(image) || curve->count < 0) return 0;
  if (curve->count > 0 && (!curve->points || !curve->types)) return 0;
  if (!rs->fillMode) return 1;
  RenderStateScope keep(rs);
  const bool fine = rs->aaMode == 2;
  // Under mode 2 the points are flattened in 1/256 pixel.
  std::vector<POINT> finePoints;
  // A shallow copy: types stay shared with the caller, and points may be redirected to finePoints,
  // which has to outlive it.
  RCURVE source = *curve;
  if (fine) {
    finePoints.resize(static_cast<size_t>(curve->count));
    for (int i = 0; i < curve->count; ++i)
      if (!LogToSubpixelPoint(*rs, curve->points[i], &finePoints[i])) return 0;
    source.points = finePoints.data();
  }
  const Mapper map{fine ? nullptr : rs};
  if (rs->fillMode->fillType == R_FILL_NONE) {
    CurvePtr flat = FlattenCurve(source, map);
    return flat ? CurveOutline(rs, image, *flat, fine) : 0;
  }
  bool closes = false;
  // One close flag anywhere after the first point is enough to let the whole curve be filled.
  for (int i = 1; i < curve->count; ++i) closes = closes || (curve->types[i] & kClose);
  if (curve->count < 3 || !closes) return 1;
  CurvePtr flat = FlattenCurve(source, map);
  return flat ? CurveFill(rs, image, *flat, fine) : 0;
}

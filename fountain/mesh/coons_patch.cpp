/*
 * Draws a mesh of Coons patches, each outlined by four cubic curves through twelve coloured
 * points, into an image. RIPDrawCoonsPatchFill narrows the image's clip, has the points and
 * colours turned into patch records, and passes these to DrawPatchRecords. Each patch is sampled
 * as rows of vertices, and neighbouring rows are joined into triangles that gather in the mesh
 * context's polygon tree. Every batch of triangles needs ResetPolygonTree before it and
 * FillPolygonTree after it. Colour channels travel as doubles beside x and y, so the same cubic
 * arithmetic interpolates both.
 */
#include "fountain/mesh/coons_patch.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "core/alloc/alloc.h"
#include "platform/zndmath/bezier.h"
#include "qmkrip/coords.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"

// ---- PatchPoint -----------------------------------------------------------------

PatchPoint operator+(const PatchPoint& a, const PatchPoint& b) {
  // The copy gives the result the kind of the left operand. Channels may leave 0 to 255 here;
  // ComputePatchRow clamps them at the end.
  PatchPoint r = a;
  r.x += b.x;
  r.y += b.y;
  for (int k = 0; k < 4; ++k) r.c[k] += b.c[k];
  return r;
}

PatchPoint operator-(const PatchPoint& a, const PatchPoint& b) {
  PatchPoint r = a;
  r.x -= b.x;
  r.y -= b.y;
  for (int k = 0; k < 4; ++k) r.c[k] -= b.c[k];
  return r;
}

PatchPoint operator*(const PatchPoint& a, double k) {
  PatchPoint r = a;
  r.x *= k;
  r.y *= k;
  for (double& c : r.c) c *= k;
  return r;
}

PatchPoint operator*(double k, const PatchPoint& a) { return a * k; }

// ---- Records --------------------------------------------------------------------

int64_t CountPatches(const PatchProperties* properties) {
  // The list carries no length and must end with kEdgeEnd. A null list or a value outside the
  // known connections gives -1, which matters because FillRecords indexes its tables with the
  // connection unchecked.
  if (properties == nullptr) return -1;
  for (int64_t i = 0;; ++i) {
    const int32_t c = static_cast<EdgeConnection>(properties[i]);
    if (c == kEdgeEnd) return i;
    if (c < 0 || c > kEdgeEnd) return -1;
  }
}

void SetPatchPointColor(PatchPoint& p, const CLR_COLORSPEC& colour) {
  switch (colour.GetType()) {
    case CLR_COLORSPEC::kTypeCMYK:
    case CLR_COLORSPEC::kTypeCMYK255:
      p.c[0] = colour.GetCyan255(), p.c[1] = colour.GetMagenta255();
      p.c[2] = colour.GetYellow255(), p.c[3] = colour.GetBlack255();
      p.kind = kPatchCMYK;
      break;
    case CLR_COLORSPEC::kTypeRGB:
      p.c[0] = colour.GetRed(), p.c[1] = colour.GetGreen(), p.c[2] = colour.GetBlue(), p.c[3] = 0;
      p.kind = kPatchRGB;
      break;
    case CLR_COLORSPEC::kTypeGray:
      p.c[0] = colour.GetGray(), p.c[1] = p.c[2] = p.c[3] = 0;
      p.kind = kPatchOneChannel;
      break;
    case CLR_COLORSPEC::kTypeBGRA:
      p.c[0] = colour.GetBGRARed(), p.c[1] = colour.GetBGRAGreen();
      p.c[2] = colour.GetBGRABlue(), p.c[3] = colour.GetBGRAAlpha();
      p.kind = kPatchRGBA;
      break;
    // Other colour types leave the point's channels and kind as they were.
    default: break;
  }
}

namespace {

// Fills the records by the connections: `point(index, out)` makes the new
// point at array index `index`; false from it stops the build.
template <class NewPoint>
bool FillRecords(const PatchProperties* properties, int64_t count, CoonsPatchRecord* records,
                 NewPoint&& point) {
  // Indexed by connection: the slots of r.p that take new points, in input order. Slots run around
  // the outline with the corners at 0, 3, 6 and 9, and each row leaves out the four slots of the
  // shared side.
  static constexpr int kNew[4][12] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
      {1, 2, 3, 4, 5, 6, 7, 8},
      {4, 5, 6, 7, 8, 9, 10, 11},
      {0, 1, 2, 7, 8, 9, 10, 11},
  };
  // Shared points: {this patch's point, the previous patch's point}.
  static constexpr int kShared[4][4][2] = {
      {},
      {{0, 3}, {11, 4}, {10, 5}, {9, 6}},
      {{0, 9}, {1, 8}, {2, 7}, {3, 6}},
      {{3, 0}, {4, 11}, {5, 10}, {6, 9}},
  };
  // Runs on across patches, since a joined patch supplies 8 points instead of 12: an unjoined
  // patch followed by a joined one uses 20 points and 20 colours.
  int64_t index = 0;
  for (int64_t p = 0; p < count; ++p) {
    CoonsPatchRecord& r = records[p];
    const PatchProperties& props = properties[p];
    r.outerTop = props.IsOuterTopPatch();
    r.outerLeft = props.IsOuterLeftPatch();
    const int c = static_cast<EdgeConnection>(props);
    // The first patch refers to itself, which keeps the index from going below 0.
    const CoonsPatchRecord& previous = records[p > 0 ? p - 1 : 0];
    if (c != kEdgeNone) {
      // Two patches walk their common side in opposite directions. Connection 1 puts this patch's
      // points 0, 11, 10, 9 on the previous patch's 3, 4, 5, 6.
      for (const auto& s : kShared[c]) r.p[s[0]] = previous.p[s[1]];
    }
    const int n = c == kEdgeNone ? 12 : 8;
    for (int i = 0; i < n; ++i) {
      if (!point(index++, r.p[kNew[c][i]])) return false;
    }
  }
  return true;
}

// The old records go first, so a failed allocation leaves an empty set. A count of 0 succeeds
// without records.
bool Allocate(int64_t count, PatchRecords& out) {
  out.count = 0;
  out.records.reset();
  if (count <= 0) return true;
  CoonsPatchRecord* r = RipNewArray<CoonsPatchRecord>(size_t(count));
  if (r == nullptr) return false;
  out.records.reset(r);
  out.count = count;
  return true;
}

}  // namespace

// Returns 0 on success, 1 when the records cannot be allocated and 2 when a colour needs the
// DeviceN space but the source has none.
int BuildCoonsPatchRecords(const MeshColorSource& source, const POINT* points,
                           const PatchProperties* properties, const CLR_COLORSPEC* colors,
                           int64_t count, PatchRecords& out) {
  if (!Allocate(count, out)) return 1;
  const _RS* rs = source.rs;
  const ColorSystem::ColorContext& context =
      source.context != nullptr ? *source.context
                                : ColorSystem::ColorContext::GetActiveColorContext();
  // The callback can only answer false, so this flag carries the reason out to the return code.
  bool missingSpace = false;
  const auto point = [&](int64_t i, PatchPoint& p) {
    const POINT& q = points[i];
    if (rs != nullptr) {
      // Logical to device units: with q.x 1500, logOrigin.x 500, devPerLogX -0.1 and devOrigin.x
      // 20, x is 1000 * 0.1 + 20 = 120. The sign of the scale is dropped, and the 64-bit
      // difference cannot overflow for distant points.
      p.x = double(int64_t(q.x) - rs->logOrigin.x) * std::fabs(rs->devPerLogX) + rs->devOrigin.x;
      p.y = double(int64_t(q.y) - rs->logOrigin.y) * std::fabs(rs->devPerLogY) + rs->devOrigin.y;
    } else {
      p.x = q.x;
      p.y = q.y;
    }
    const CLR_COLORSPEC& c = colors[i];
    const bool deviceN = c.GetType() == CLR_COLORSPEC::kTypeDeviceN;
    if (!deviceN || source.plateType == kDeviceNPlateColor) {
      // Only colours that are not DeviceN get here with the opacity plate, and they count as fully
      // opaque.
      if (source.plateType == kDeviceNPlateOpacity) {
        p.c[0] = 255, p.c[1] = p.c[2] = p.c[3] = 0;
        p.kind = kPatchOneChannel;
        return true;
      }
      if (source.deviceN == nullptr) {
        missingSpace = true;
        return false;
      }
      CLR_COLORSPEC paint;
      int unused = 0;
      source.deviceN->GetPaintColor(paint, c, source.plateIndex, unused, context);
      SetPatchPointColor(p, paint);
      return true;
    }
    if (source.deviceN == nullptr) {
      missingSpace = true;
      return false;
    }
    // The value that stands when the plate or its tint is not found below: opaque for the opacity
    // plate, no ink for others.
    p.c[0] = source.plateType == kDeviceNPlateOpacity ? 255 : 0;
    p.c[1] = p.c[2] = p.c[3] = 0;
    p.kind = kPatchOneChannel;
    DeviceN_Plate_Type plateType;
    CLR_COLORSPEC plateColour;
    if (source.deviceN->GetPlate(source.plateIndex, plateType, plateColour) != 0) {
      const WClrColorDeviceN* tints = c.GetDeviceN();
      const WClrColorSpaceDeviceN* space = tints != nullptr ? tints->GetColorSpace() : nullptr;
      const int k =
          space != nullptr ? space->GetColorPlateIndex(source.plateType, plateColour) : -1;
      // k stays -1 without a colour space, so tints is not null past this test. A tint of 50 with
      // divisor 100 becomes 50 * 255 / 100 = 127, the fraction dropped.
      if (k >= 0 && k < tints->GetTintCount()) {
        const int64_t divisor = tints->GetPlateDivisor(k);
        const int64_t v = divisor != 0 ? int64_t(tints->GetTint(k)) * 255 / divisor : 0;
        p.c[0] = double(std::clamp<int64_t>(v, 0, 255));
      }
    }
    return true;
  };
  if (!FillRecords(properties, count, out.records.get(), point)) return missingSpace ? 2 : 1;
  return 0;
}

// Unlike BuildCoonsPatchRecords, takes the points as they are, without mapping to device units,
// and brings each colour to RGB with alpha.
bool BuildVertexPatchRecords(const POINT* points, const PatchProperties* properties,
                             const CLR_COLORSPEC* colors, int64_t count,
                             const ColorSystem::ColorContext& context, PatchRecords& out) {
  if (!Allocate(count, out)) return false;
  const auto point = [&](int64_t i, PatchPoint& p) {
    p.x = points[i].x;
    p.y = points[i].y;
    const CLR_COLORSPEC& c = colors[i];
    CLR_COLORSPEC rgb = CLR_COLORSPEC::MakeRGB(0, 0, 0);
    WClrConvert::ConvertColorSpec(rgb, CLR_COLORSPEC::kTypeRGB, c, context);
    // Retyped so that an alpha can be set and SetPatchPointColor marks the point kPatchRGBA. Alpha
    // stays 255 unless the colour's space has an opacity plate.
    rgb.SetType(CLR_COLORSPEC::kTypeBGRA);
    rgb.SetBGRAAlpha(255);
    if (const WClrColorDeviceN* tints = c.GetDeviceN()) {
      const WClrColorSpaceDeviceN* space = tints->GetColorSpace();
      const int k = space != nullptr ? space->GetColorPlateIndex(kDeviceNPlateOpacity) : -1;
      if (k >= 0) rgb.SetBGRAAlpha(uint8_t(tints->GetTint(k)));  // throws beyond the tints
    }
    SetPatchPointColor(p, rgb);
    return true;
  };
  return FillRecords(properties, count, out.records.get(), point);
}

// ---- Rows and steps -------------------------------------------------------------

PatchPoint EvaluatePatchCubic(const PatchPoint& q0, const PatchPoint& q1, const PatchPoint& q2,
                              const PatchPoint& q3, double t) {
  // The Bezier curve as a polynomial in t: t = 0 gives q0 and t = 1 gives q3. For x values 0, 0,
  // 10, 10 the coefficients are -20, 30 and 0, and t = 0.5 gives 5.
  const PatchPoint a = (q3 - 3.0 * (q2 - q1)) - q0;
  const PatchPoint b = 3.0 * ((q2 - 2.0 * q1) + q0);
  const PatchPoint c = 3.0 * (q1 - q0);
  PatchPoint r = ((a * t + b) * t + c) * t + q0;
  r.kind = q3.kind;
  return r;
}

namespace {

PatchPoint Lerp(const PatchPoint& a, const PatchPoint& b, double t) { return a + t * (b - a); }

constexpr double kDeviceLimit = 1073741824.0;  // 2^30

// Clamps before the cast, because converting a double beyond the int32 range is undefined. NaN
// becomes 0.
int32_t DeviceInt(double v) {
  if (!(v == v)) return 0;
  return int32_t(std::round(std::clamp(v, -kDeviceLimit, kDeviceLimit)));
}

}  // namespace

// Gives the four control points of the curve across the patch at t. With direction true the rows
// go from side 3..6 at t = 0 to side 0..9 at t = 1; otherwise from side 3..0 to side 6..9.
void CoonsRowControlPoints(const CoonsPatchRecord& r, double t, bool direction, PatchPoint out[4]) {
  const PatchPoint* P = r.p;
  PatchPoint l0, l1, b1, b2;
  if (direction) {
    out[0] = EvaluatePatchCubic(P[3], P[2], P[1], P[0], t);
    out[3] = EvaluatePatchCubic(P[6], P[7], P[8], P[9], t);
    l0 = Lerp(P[3], P[0], t), l1 = Lerp(P[6], P[9], t);
    b1 = Lerp(P[4], P[11], t), b2 = Lerp(P[5], P[10], t);
  } else {
    out[0] = EvaluatePatchCubic(P[3], P[4], P[5], P[6], t);
    out[3] = EvaluatePatchCubic(P[0], P[11], P[10], P[9], t);
    l0 = Lerp(P[3], P[6], t), l1 = Lerp(P[0], P[9], t);
    b1 = Lerp(P[2], P[7], t), b2 = Lerp(P[1], P[8], t);
  }
  // How far the row's ends lie off the straight lines between corners. The inner points take this
  // shift at one third and two thirds: d0 = 0 and d1 = 9 add 3 and 6. At t = 0 and 1 both shifts
  // vanish and the row is the side itself.
  const PatchPoint d0 = out[0] - l0, d1 = out[3] - l1;
  const PatchPoint e = (d1 - d0) * 0.3333333333333333;
  out[1] = b1 + (d0 + e);
  out[2] = b2 + ((d0 + e) + e);
}

// Writes n + 1 vertices, both ends included; n must be at least 1, as it divides.
void ComputePatchRow(const CoonsPatchRecord& r, double t, MeshVertex* out, int n, bool direction) {
  PatchPoint c[4];
  CoonsRowControlPoints(r, t, direction, c);
  for (int j = 0; j <= n; ++j) {
    const double s = double(j) / double(n);
    const PatchPoint q = EvaluatePatchCubic(c[0], c[1], c[2], c[3], s);
    MeshVertex& v = out[j];
    v.x = DeviceInt(q.x);
    v.y = DeviceInt(q.y);
    v.position = s;
    v.rowParameter = t;
    for (int k = 0; k < 4; ++k) {
      // The cubic can overshoot the channel range between its ends, so values are clamped before
      // narrowing; NaN becomes 0.
      v.c[k] = uint8_t(std::clamp(q.c[k] == q.c[k] ? std::round(q.c[k]) : 0.0, 0.0, 255.0));
    }
    v.colorKind = q.kind;
  }
}

double PatchSideLength(const CoonsPatchRecord& r, int side) {
  using P = ZndMath::CubicBezier::Point;
  // Side k runs from point 3k to 3k + 3; the modulo closes side 3 through points 9, 10, 11 and 0.
  const PatchPoint& q0 = r.p[3 * side];
  const PatchPoint& q1 = r.p[3 * side + 1];
  const PatchPoint& q2 = r.p[3 * side + 2];
  const PatchPoint& q3 = r.p[(3 * side + 3) % 12];
  const P a{q3.x - 3.0 * (q2.x - q1.x) - q0.x, q3.y - 3.0 * (q2.y - q1.y) - q0.y};
  const P b{3.0 * (q2.x - 2.0 * q1.x + q0.x), 3.0 * (q2.y - 2.0 * q1.y + q0.y)};
  const P c{3.0 * (q1.x - q0.x), 3.0 * (q1.y - q0.y)};
  return ZndMath::CubicBezier::Length(a, b, c, 3);
}

// Aims at steps of 20 * scale, 8 to 20 of them, and falls back to steps of 4 * scale when those
// come out shorter than that. At scale 1, sides of 24 and 12 first give 8 steps of 3 and 1.5, then
// 24 / 4 = 6 steps. The result never exceeds 20, which the 21-vertex row arrays rely on.
int PatchStepCount(const CoonsPatchRecord& r, int sideA, int sideB, double scale) {
  const double la = PatchSideLength(r, sideA), lb = PatchSideLength(r, sideB);
  // Counts beyond the clamps (also infinite or NaN lengths) clamp.
  const auto count = [](double v, int lo, int hi) {
    // NaN fails the comparison too and takes the upper limit.
    if (!(v >= lo)) return v == v ? lo : hi;
    if (v >= hi) return hi;
    return int(std::round(v));
  };
  int n = count(std::max(std::ceil(lb / (20.0 * scale)), std::ceil(la / (20.0 * scale))), 8, 20);
  if (4.0 * scale > la / n || 4.0 * scale > lb / n) {
    n = count(std::max(std::ceil(lb / (4.0 * scale)), std::ceil(la / (4.0 * scale))), 1, 20);
  }
  return n;
}

RECT PatchDeviceBounds(const CoonsPatchRecord& r) {
  double minX = r.p[0].x, maxX = r.p[0].x, minY = r.p[0].y, maxY = r.p[0].y;
  for (const PatchPoint& p : r.p) {
    minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
  }
  const auto clampInt = [](double v) {
    return int64_t(v == v ? std::clamp(v, -kDeviceLimit, kDeviceLimit) : 0.0);
  };
  int64_t left = clampInt(std::floor(minX)), top = clampInt(std::ceil(maxY));
  int64_t right = clampInt(std::ceil(maxX)), bottom = clampInt(std::floor(minY));
  // The surface can bulge past the box of its control points, so each side grows by about a tenth:
  // a box from 0 to 1023 gains 1024 * 102 / 1024 = 102.
  const int64_t dx = ((std::llabs(right - left) + 1) * 102) / 1024;
  const int64_t dy = ((std::llabs(top - bottom) + 1) * 102) / 1024;
  left -= dx, right += dx, top += dy, bottom -= dy;
  return RECT{int32_t(left), int32_t(top), int32_t(right), int32_t(bottom)};
}

// ---- Triangles ------------------------------------------------------------------

bool EmitRowTriangles(MeshRenderContext& context, const MeshVertex* a, const MeshVertex* b, int n) {
  // Splits each cell between the rows along the diagonal from a[j + 1] to b[j], which both
  // triangles share. Both rows need n + 1 vertices, and the first failed insertion stops the work.
  for (int j = 0; j < n; ++j) {
    if (!InsertTriangle(context, a[j], a[j + 1], b[j])) return false;
    if (!InsertTriangle(context, b[j + 1], b[j], a[j + 1])) return false;
  }
  return true;
}

bool DrawPatchSeamStrip(MeshRenderContext& context, const CoonsPatchRecord& r, double t,
                        bool direction) {
  const int n =
      direction ? PatchStepCount(r, 0, 2, context.scale) : PatchStepCount(r, 3, 1, context.scale);
  MeshVertex row[21], outer[21], inner[21];
  ComputePatchRow(r, t, row, n, direction);
  for (int k = 0; k <= n; ++k) {
    // The direction at a vertex comes from its two neighbours; the end vertices use the first or
    // last segment.
    const MeshVertex& from = row[k == 0 ? 0 : (k == n ? n - 1 : k - 1)];
    const MeshVertex& to = row[k == 0 ? 1 : (k == n ? n : k + 1)];
    const int64_t dx = int64_t(to.x) - from.x, dy = int64_t(to.y) - from.y;
    double ox = double(-dy), oy = double(dx);
    const double sq = double(dx) * double(dx) + double(dy) * double(dy);
    // Coinciding neighbours have no direction: the offset stays 0 and the division by zero is
    // avoided. Otherwise the normal is scaled to 3 * scale: dx = 3, dy = 4 gives (-2.4, 1.8), cut
    // to (-2, 1).
    if (sq > 2.220446049250313e-16) {
      const double k3 = 3.0 * context.scale / std::sqrt(sq);
      ox *= k3;
      oy *= k3;
    }
    outer[k] = row[k];
    inner[k] = row[k];
    outer[k].x = DeviceInt(double(row[k].x) + std::trunc(ox));
    outer[k].y = DeviceInt(double(row[k].y) + std::trunc(oy));
    // Mirrors the outer vertex through the row, so the strip lies evenly on both sides of it with
    // the row's colours.
    inner[k].x = DeviceInt(2.0 * row[k].x - outer[k].x);
    inner[k].y = DeviceInt(2.0 * row[k].y - outer[k].y);
  }
  return EmitRowTriangles(context, inner, outer, n);
}

void DrawPatchInterior(MeshRenderContext& context, const CoonsPatchRecord& r, const RECT& clip,
                       PolygonEnumerator* enumerator) {
  ResetPolygonTree(context, clip, enumerator);
  const RECT bounds = PatchDeviceBounds(r);
  const RECT meet{std::max(bounds.left, clip.left), std::min(bounds.top, clip.top),
                  std::min(bounds.right, clip.right), std::max(bounds.bottom, clip.bottom)};
  // top is the larger y. Leaving here is fine for the tree, which was just reset and holds no
  // triangles.
  if (meet.right < meet.left || meet.top < meet.bottom) return;
  const int rows = PatchStepCount(r, 0, 2, context.scale);
  const int columns = PatchStepCount(r, 3, 1, context.scale);
  MeshVertex a[21], b[21];
  ComputePatchRow(r, 0.0, a, columns, true);
  bool ok = true;
  for (int i = 1; i <= rows && ok; ++i) {
    ComputePatchRow(r, double(i) / double(rows), b, columns, true);
    ok = EmitRowTriangles(context, a, b, columns);
    // The finished row starts the next band, so neighbouring bands meet in identical vertices and
    // leave no gap.
    std::copy(b, b + columns + 1, a);
  }
  FillPolygonTree(context, ok);
}

// All strips are drawn before the first interior; in a single pass, a later patch's strip would
// land on an interior already drawn.
void DrawPatchRecords(MeshRenderContext& context, const PatchRecords& records, const RECT& clip,
                      PolygonEnumerator* enumerator) {
  for (int64_t p = 0; p < records.count; ++p) {
    const CoonsPatchRecord& r = records.records[p];
    ResetPolygonTree(context, clip, enumerator);
    bool ok = true;
    // Strips at t = 1 are drawn for each patch, those at t = 0 only where the record marks the
    // side as outer. A failure skips the patch's remaining strips, and the next patch starts
    // afresh.
    if (r.outerTop) ok = DrawPatchSeamStrip(context, r, 0.0, true);
    ok = ok && DrawPatchSeamStrip(context, r, 1.0, true);
    if (r.outerLeft) ok = ok && DrawPatchSeamStrip(context, r, 0.0, false);
    ok = ok && DrawPatchSeamStrip(context, r, 1.0, false);
    FillPolygonTree(context, ok);
  }
  for (int64_t p = 0; p < records.count; ++p) {
    DrawPatchInterior(context, records.records[p], clip, enumerator);
  }
}

// ---- The image fill -------------------------------------------------------------

bool RIPDrawCoonsPatchFill(_RS* rs, _RIMAGE* image, const RECT* rect, const POINT* points,
                           const PatchProperties* properties, const CLR_COLORSPEC* colors,
                           int plateIndex, DeviceN_Plate_Type plateType,
                           const WClrColorSpaceDeviceN* deviceN) {
  if (image == nullptr || points == nullptr || properties == nullptr || colors == nullptr) {
    return false;
  }
  const int64_t count = CountPatches(properties);
  if (count < 0) return false;
  const int32_t w = image->width, h = image->height;
  RECT clip{0, h - 1, w - 1, 0};
  const auto narrow = [&clip](const RECT& r) {
    clip.left = std::max(clip.left, r.left);
    clip.top = std::min(clip.top, r.top);
    clip.right = std::min(clip.right, r.right);
    clip.bottom = std::max(clip.bottom, r.bottom);
    return clip.right >= clip.left && clip.top >= clip.bottom;
  };
  // An empty clip is a success with nothing to draw, and the image has not been changed yet.
  if (rect != nullptr && !narrow(*rect)) return true;
  if (!narrow(image->clipRect)) return true;
  // The image's own clipRect is narrowed while drawing, so each return below must call restore
  // first.
  const RECT saved = image->clipRect;
  image->clipRect = clip;
  const auto restore = [&] {
    const RECT whole{0, h - 1, w - 1, 0};
    RIPIntersectRRect(&image->clipRect, &whole, &saved);
  };
  const ColorSystem::ColorContext* context = nullptr;
  if (rs != nullptr && static_cast<const ColorSystem::ColorContext*>(rs->colorContext) != nullptr) {
    context = &rs->colorContext;
  }
  // Created while the narrowed clipRect is in place and released before restore on every path.
  std::unique_ptr<PolygonEnumerator> enumerator(CreatePolygonEnumerator(image));
  if (!enumerator) {
    restore();
    return false;
  }
  MeshColorSource source{rs, plateIndex, plateType, deviceN, context};
  PatchRecords records;
  if (BuildCoonsPatchRecords(source, points, properties, colors, count, records) != 0) {
    enumerator.reset();
    restore();
    return false;
  }
  MeshRenderContext mesh;
  mesh.scale = 1.0;
  ResetPolygonTree(mesh, clip, enumerator.get());
  DrawPatchRecords(mesh, records, clip, enumerator.get());
  enumerator.reset();
  records.records.reset();
  restore();
  FreePolygonNodeBlocks(mesh.tree);
  // The drawing calls return nothing, so a failure in them can reach the caller only through this
  // flag.
  return !mesh.lost;
}

// The patch of a mesh under a point, and its (u, v), by halving the patches
// and testing the bounds of their control points.
#include <algorithm>
#include <cmath>

#include "fountain/mesh/coons_patch.h"
#include "platform/zndmath/bezier.h"

namespace {

using Pt = ZndMath::CubicBezier::Point;
using UV = ZndMath::vector2dT<double, 1>;

// The two directions take turns, so 64 levels halve u and v 32 times each and leave ranges 2^-32
// wide.
constexpr int kMaxDepth = 64;

// Turns the four control points into polynomial coefficients and evaluates them by Horner's rule.
Pt Cubic(const Pt& q0, const Pt& q1, const Pt& q2, const Pt& q3, double t) {
  const double ax = (q3.x - 3.0 * (q2.x - q1.x)) - q0.x, ay = (q3.y - 3.0 * (q2.y - q1.y)) - q0.y;
  const double bx = 3.0 * ((q2.x - 2.0 * q1.x) + q0.x), by = 3.0 * ((q2.y - 2.0 * q1.y) + q0.y);
  const double cx = 3.0 * (q1.x - q0.x), cy = 3.0 * (q1.y - q0.y);
  return {((ax * t + bx) * t + cx) * t + q0.x, ((ay * t + by) * t + cy) * t + q0.y};
}

Pt Lerp(const Pt& a, const Pt& b, double t) {
  return {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
}

void Split(const Pt& a, const Pt& b, const Pt& c, const Pt& d, Pt first[4], Pt second[4]) {
  const Pt q[4] = {a, b, c, d};
  ZndMath::CubicBezier::Split(q, 0.5, first, second);
}

}  // namespace

// The inner control points of the patch's row through its middle: direction
// 0 the column u = 0.5 (top to bottom), direction 1 the row v = 0.5 (left to
// right).
void CoonsSplitEdge(const Pt P[12], bool direction, Pt& r1, Pt& r2) {
  const double t = 0.5;
  Pt r0, r3, l0, l1, b1, b2;
  if (direction) {
    // Both sides must be read in the direction of growing v. P[0] to P[3] is stored against it,
    // hence the reversed order here.
    r0 = Cubic(P[3], P[2], P[1], P[0], t), r3 = Cubic(P[6], P[7], P[8], P[9], t);
    l0 = Lerp(P[3], P[0], t), l1 = Lerp(P[6], P[9], t);
    b1 = Lerp(P[4], P[11], t), b2 = Lerp(P[5], P[10], t);
  } else {
    r0 = Cubic(P[3], P[4], P[5], P[6], t), r3 = Cubic(P[0], P[11], P[10], P[9], t);
    l0 = Lerp(P[3], P[6], t), l1 = Lerp(P[0], P[9], t);
    b1 = Lerp(P[2], P[7], t), b2 = Lerp(P[1], P[8], t);
  }
  // How far the middle of each side lies off the chord between its corners.
  const Pt d0{r0.x - l0.x, r0.y - l0.y}, d1{r3.x - l1.x, r3.y - l1.y};
  // The offset moves from d0 to d1 in thirds along the row. With d0.x = 3 and d1.x = 0, e.x is -1,
  // so r1 is shifted by 2 and r2 by 1.
  const Pt e{(d1.x - d0.x) * 0.3333333333333333, (d1.y - d0.y) * 0.3333333333333333};
  r1 = {b1.x + (d0.x + e.x), b1.y + (d0.y + e.y)};
  r2 = {b2.x + ((d0.x + e.x) + e.x), b2.y + ((d0.y + e.y) + e.y)};
}

// Whether the point lies on the patch; `lo` and `hi` narrow to the range of
// (u, v) found.
bool HitTestPatch(const Pt& point, const Pt P[12], bool direction, UV& lo, UV& hi, double tolerance,
                  int depth) {
  const ZndMath::PointsBBox box = ZndMath::GetPointsBBox(P, 12);
  if (!(point.x >= box.left && point.x <= box.right && point.y >= box.bottom &&
        point.y <= box.top)) {
    return false;
  }
  // The range stays as passed in, because the caller has already narrowed it to this piece.
  if (tolerance > box.right - box.left && tolerance > box.top - box.bottom) return true;
  // Deep enough: the range reached counts while the point is in the box.
  if (depth >= kMaxDepth) return true;
  // A takes the upper half of the parameter range and B the lower. Both keep the point numbering
  // of P, so the recursion can treat them like a whole patch.
  Pt A[12], B[12];
  Pt first[4], second[4];
  if (!direction) {
    Split(P[3], P[4], P[5], P[6], first, second);
    // P[0] to P[3] is the side u = 0, so the first halves belong to B.
    for (int i = 0; i < 4; ++i) B[3 + i] = first[i], A[3 + i] = second[i];
    Split(P[0], P[11], P[10], P[9], first, second);
    B[0] = first[0], B[11] = first[1], B[10] = first[2], B[9] = first[3];
    A[0] = second[0], A[11] = second[1], A[10] = second[2], A[9] = second[3];
    B[1] = P[1], B[2] = P[2], A[7] = P[7], A[8] = P[8];
    CoonsSplitEdge(P, false, B[7], B[8]);
    // Both halves share the new column, but A has it as its P[0] to P[3] side, which runs the
    // other way.
    A[1] = B[8], A[2] = B[7];
  } else {
    Split(P[0], P[1], P[2], P[3], first, second);
    // P[0] lies at v = 1, so on this side the first half goes to A.
    for (int i = 0; i < 4; ++i) A[i] = first[i], B[i] = second[i];
    Split(P[6], P[7], P[8], P[9], first, second);
    for (int i = 0; i < 4; ++i) B[6 + i] = first[i], A[6 + i] = second[i];
    A[10] = P[10], A[11] = P[11], B[4] = P[4], B[5] = P[5];
    CoonsSplitEdge(P, true, A[4], A[5]);
    B[11] = A[4], B[10] = A[5];
  }
  const double mid = direction ? (lo.y + hi.y) / 2 : (lo.x + hi.x) / 2;
  UV aLo = lo, aHi = hi, bLo = lo, bHi = hi;
  (direction ? aLo.y : aLo.x) = mid;
  (direction ? bHi.y : bHi.x) = mid;
  // The boxes of the halves may overlap, so a hit can still die out deeper in A, and B is then
  // tried with its own untouched range. Where both would succeed, the higher parameters win.
  if (HitTestPatch(point, A, !direction, aLo, aHi, tolerance, depth + 1)) {
    lo = aLo, hi = aHi;
    return true;
  }
  if (HitTestPatch(point, B, !direction, bLo, bHi, tolerance, depth + 1)) {
    lo = bLo, hi = bHi;
    return true;
  }
  return false;
}

// On failure uv stays (-1, -1) and patchIndex -1. The properties must end with kEdgeEnd, and
// points must hold 12 entries for each full patch and 8 for each joined one.
bool RIPCoonsPatchHitTest(ZndMath::vector2dT<double, 1>& uv, int& patchIndex, const POINT& point,
                          const SIZE& tolerance, const POINT* points,
                          const PatchProperties* properties) {
  uv = {-1.0, -1.0};
  patchIndex = -1;
  if (points == nullptr || properties == nullptr) return false;
  const double tol = double(tolerance.cx);
  if (!(tol > 0.0) || !std::isfinite(tol)) return false;
  int64_t count = 0, total = 0;
  for (;; ++count) {
    const int32_t c = static_cast<EdgeConnection>(properties[count]);
    if (c == kEdgeEnd) break;
    if (c == kEdgeNone) {
      total += 12;
    } else if (c == kEdgeLeft && count > 0) {
      // A joined patch borrows four points from the one before it, so it cannot come first.
      total += 8;
    } else {
      return false;
    }
  }
  if (count == 0) return false;
  const Pt at{double(point.x), double(point.y)};
  int64_t offset = total;
  // Going backwards lets the last patch win where several overlap.
  for (int64_t p = count - 1; p >= 0; --p) {
    const bool full = static_cast<EdgeConnection>(properties[p]) == kEdgeNone;
    offset -= full ? 12 : 8;
    Pt P[12];
    const auto get = [&](int64_t i) { return Pt{double(points[i].x), double(points[i].y)}; };
    if (full) {
      for (int i = 0; i < 12; ++i) P[i] = get(offset + i);
    } else {
      for (int i = 0; i < 8; ++i) P[4 + i] = get(offset + i);
      // The shared side is P[9] down to P[6] of the patch before, whose stored points end with
      // P[4] to P[11] whether it is full or joined. A joined patch at offset 12 reads points 9, 8,
      // 7 and 6.
      for (int i = 0; i < 4; ++i) P[i] = get(offset - 3 - i);
    }
    UV lo{0.0, 0.0}, hi{1.0, 1.0};
    if (HitTestPatch(at, P, false, lo, hi, tol, 0)) {
      patchIndex = int(std::min<int64_t>(p, INT32_MAX));
      uv = {(lo.x + hi.x) / 2, (lo.y + hi.y) / 2};
      return true;
    }
  }
  return false;
}

// Clipping one segment with whole-number end points to an inclusive
// rectangle, exactly: the entry and exit parameters are compared as
// fractions in 128 bits, and the returned points are the edge intersections
// computed from p0 with the quotient truncated toward p0.
#include <cstdint>

#include "primitives/internal.h"
#include "qmkrip/draw.h"

namespace {

using i128 = __int128;

enum Edge { kNone, kLeft, kRight, kBottom, kTop };

// t = num / den with den > 0.
struct Param {
  i128 num;
  i128 den;
};
bool Less(const Param& a, const Param& b) { return a.num * b.den < b.num * a.den; }

POINT EdgePoint(Edge edge, const RECT& r, int64_t x0, int64_t y0, int64_t dx, int64_t dy) {
  // Division truncates toward zero, which moves the point toward p0.
  switch (edge) {
    case kLeft:
    case kRight: {
      const int64_t x = edge == kLeft ? r.left : r.right;
      const i128 off = static_cast<i128>(x - x0) * dy / dx;
      return {static_cast<int32_t>(x), static_cast<int32_t>(y0 + static_cast<int64_t>(off))};
    }
    default: {
      const int64_t y = edge == kBottom ? r.bottom : r.top;
      const i128 off = static_cast<i128>(y - y0) * dx / dy;
      return {static_cast<int32_t>(x0 + static_cast<int64_t>(off)), static_cast<int32_t>(y)};
    }
  }
}

int Clip(POINT* q0, POINT* q1, const POINT* p0, const POINT* p1, const RECT* rect) {
  if (!q0 || !q1 || !p0 || !p1 || !rect || rect->left > rect->right || rect->bottom > rect->top) {
    return 0;
  }
  const RECT& r = *rect;
  const int64_t x0 = p0->x, y0 = p0->y;
  const int64_t dx = int64_t{p1->x} - x0, dy = int64_t{p1->y} - y0;
  // Constraints p * t <= q for the four edges.
  const int64_t p[4] = {-dx, dx, -dy, dy};
  const int64_t q[4] = {x0 - r.left, int64_t{r.right} - x0, y0 - r.bottom, int64_t{r.top} - y0};
  const Edge edges[4] = {kLeft, kRight, kBottom, kTop};
  Param tIn{0, 1}, tOut{1, 1};
  Edge in = kNone, out = kNone;
  for (int i = 0; i < 4; ++i) {
    if (p[i] == 0) {
      if (q[i] < 0) return 0;
      continue;
    }
    const Param t = p[i] < 0 ? Param{-static_cast<i128>(q[i]), -static_cast<i128>(p[i])}
                             : Param{q[i], p[i]};
    if (p[i] < 0) {
      if (Less(tIn, t)) {
        tIn = t;
        in = edges[i];
      }
    } else if (Less(t, tOut)) {
      tOut = t;
      out = edges[i];
    }
  }
  // Touching at one point is inside; missing needs a strict inequality.
  if (Less(tOut, tIn)) return 0;
  const POINT a = in == kNone ? *p0 : EdgePoint(in, r, x0, y0, dx, dy);
  const POINT b = out == kNone ? *p1 : EdgePoint(out, r, x0, y0, dx, dy);
  *q0 = a;
  *q1 = b;
  return 1;
}

}  // namespace

int ClipLineFromLeft(POINT* q0, POINT* q1, const POINT* p0, const POINT* p1, const RECT* rect) {
  if (!p1 || !rect || (p0 && p1->x < rect->left)) return 0;
  return Clip(q0, q1, p0, p1, rect);
}
int ClipLineFromColumn(POINT* q0, POINT* q1, const POINT* p0, const POINT* p1, const RECT* rect) {
  return Clip(q0, q1, p0, p1, rect);
}
int ClipLineFromRight(POINT* q0, POINT* q1, const POINT* p0, const POINT* p1, const RECT* rect) {
  if (!p1 || !rect || (p0 && p1->x > rect->right)) return 0;
  return Clip(q0, q1, p0, p1, rect);
}

int RIPClipLineToRRect(POINT* q0, POINT* q1, const POINT* p0, const POINT* p1, const RECT* rect) {
  if (!p0 || !rect) return 0;
  if (p0->x < rect->left) return ClipLineFromLeft(q0, q1, p0, p1, rect);
  if (p0->x <= rect->right) return ClipLineFromColumn(q0, q1, p0, p1, rect);
  return ClipLineFromRight(q0, q1, p0, p1, rect);
}

// Algebra of the library's inclusive rectangles (RRects).
#include <algorithm>

#include "core/coord/rect.h"
#include "qmkrip/coords.h"
#include "qmkrip/image.h"

int RIPIsRRectEmpty(const RECT* r) { return r == nullptr || IsEmptyRect(*r) ? 1 : 0; }

int RIPIsRRectEqual(const RECT* a, const RECT* b) {
  if (a == nullptr || b == nullptr) return 0;
  return RectsEqual(*a, *b) ? 1 : 0;
}

// Edges move in 64 bits and stop at the ends of the 32-bit range: a
// rectangle moved or grown past them keeps its edges there instead of
// wrapping to the other side.
int RIPOffsetRRect(RECT* r, RIPLong dx, RIPLong dy) {
  if (r == nullptr) return 0;
  *r = RECT{SaturateInt32(int64_t{r->left} + dx), SaturateInt32(int64_t{r->top} + dy),
            SaturateInt32(int64_t{r->right} + dx), SaturateInt32(int64_t{r->bottom} + dy)};
  return 1;
}

int RIPInflateRRect(RECT* r, RIPLong dx, RIPLong dy) {
  if (r == nullptr) return 0;
  *r = RECT{SaturateInt32(int64_t{r->left} - dx), SaturateInt32(int64_t{r->top} + dy),
            SaturateInt32(int64_t{r->right} + dx), SaturateInt32(int64_t{r->bottom} - dy)};
  return 1;
}

int RIPIntersectRRect(RECT* out, const RECT* a, const RECT* b) {
  if (a == nullptr || b == nullptr) return 0;
  const RECT r = IntersectRects(*a, *b);
  if (out != nullptr) *out = r;
  return IsEmptyRect(r) ? 0 : 1;
}

int RIPUnionRRect(RECT* out, const RECT* a, const RECT* b) {
  if (out == nullptr) return 0;
  const bool aEmpty = RIPIsRRectEmpty(a) != 0;
  const bool bEmpty = RIPIsRRectEmpty(b) != 0;
  if (aEmpty && bEmpty) return 0;
  if (aEmpty || bEmpty) {
    *out = aEmpty ? *b : *a;
    return 1;
  }
  *out = RECT{std::min(a->left, b->left), std::max(a->top, b->top), std::max(a->right, b->right),
              std::min(a->bottom, b->bottom)};
  return 1;
}

// a minus b. The difference is a rectangle when b spans a across one axis and
// covers one of its ends; the cut edge then lies on the first row or column
// outside b. A difference that is not a rectangle (b cuts a corner, a notch or
// a hole) leaves a, the smallest rectangle holding it.
int RIPSubtractRRect(RECT* out, const RECT* a, const RECT* b) {
  if (out == nullptr || a == nullptr || b == nullptr) return 0;
  RECT r = *a;
  if (!IsEmptyRect(*a) && RIPIntersectRRect(nullptr, a, b) != 0) {
    const bool spansX = b->left <= a->left && b->right >= a->right;
    const bool spansY = b->bottom <= a->bottom && b->top >= a->top;
    if (spansX && spansY) {
      r = kEmptyRect;
    } else if (spansX) {
      if (b->top >= a->top) {
        r.top = b->bottom - 1;
      } else if (b->bottom <= a->bottom) {
        r.bottom = b->top + 1;
      }
    } else if (spansY) {
      if (b->right >= a->right) {
        r.right = b->left - 1;
      } else if (b->left <= a->left) {
        r.left = b->right + 1;
      }
    }
  }
  *out = r;
  return IsEmptyRect(r) ? 0 : 1;
}

void RIPSetDevRect(RECT* r, RIPLong left, RIPLong top, RIPLong right, RIPLong bottom) {
  if (r != nullptr) *r = RECT{left, top, right, bottom};
}

void RIPSetLogRect(RECT* r, RIPLong left, RIPLong top, RIPLong right, RIPLong bottom) {
  RIPSetDevRect(r, left, top, right, bottom);
}

void RIPSetDevRectFromImage(RECT* r, const _RIMAGE* image) {
  if (r != nullptr && image != nullptr) *r = ImageBounds(image);
}

void RIPMakeGoodRRect(RECT* out, const RECT* in) {
  if (out == nullptr || in == nullptr) return;
  const RECT r = *in;
  *out = RECT{std::min(r.left, r.right), std::max(r.top, r.bottom), std::max(r.left, r.right),
              std::min(r.top, r.bottom)};
}

int RIPRPtInRRect(const RECT* r, const POINT* point) {
  if (r == nullptr || point == nullptr) return 0;
  return RectContains(*r, point->x, point->y) ? 1 : 0;
}

int RIPRRectContainsRRect(const RECT* outer, const RECT* inner) {
  if (outer == nullptr || inner == nullptr) return 0;
  return RectContains(*outer, *inner) ? 1 : 0;
}

// ---- Bounding rectangles -------------------------------------------------------

namespace {

template <typename XAt, typename YAt>
int BoundingRect(RECT* out, int count, XAt x, YAt y) {
  RECT r{x(0), y(0), x(0), y(0)};
  for (int i = 1; i < count; ++i) {
    r.left = std::min(r.left, x(i));
    r.right = std::max(r.right, x(i));
    r.bottom = std::min(r.bottom, y(i));
    r.top = std::max(r.top, y(i));
  }
  *out = r;
  return 1;
}

}  // namespace

int RIPGetBoundingRRect(RECT* out, const POINT* points, int count) {
  if (out == nullptr || points == nullptr || count < 1) return 0;
  return BoundingRect(
      out, count, [points](int i) { return points[i].x; }, [points](int i) { return points[i].y; });
}

int RIPGetBoundingRRect(RECT* out, const ZndMath::vector2dT<double, 1>* points, int count) {
  if (out == nullptr || points == nullptr || count < 1) return 0;
  return BoundingRect(
      out, count, [points](int i) { return static_cast<int32_t>(points[i].x); },
      [points](int i) { return static_cast<int32_t>(points[i].y); });
}

int RIPGetBoundingRRect(RECT* out, const double* xs, const double* ys, int count) {
  if (out == nullptr || xs == nullptr || ys == nullptr || count < 1) return 0;
  return BoundingRect(
      out, count, [xs](int i) { return static_cast<int32_t>(xs[i]); },
      [ys](int i) { return static_cast<int32_t>(ys[i]); });
}

int RIPGetBoundingRRect(RECT* out, const int32_t* xs, const int32_t* ys, int count) {
  if (out == nullptr || xs == nullptr || ys == nullptr || count < 1) return 0;
  return BoundingRect(
      out, count, [xs](int i) { return xs[i]; }, [ys](int i) { return ys[i]; });
}

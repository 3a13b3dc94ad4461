// Arithmetic of the library's inclusive rectangles {left, top, right, bottom}
// (top >= bottom; row 0 is an image's bottom row). Sizes are computed in 64
// bits so that no width of extreme edges wraps; offsets and rectangles built
// from sizes are computed in 64 bits and refused when the result leaves the
// 32-bit range. A rectangle is empty when right < left or top < bottom.
#pragma once

#include <cstdint>
#include <limits>

#include "qmkrip/image.h"
#include "qmkrip/types.h"

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

// The empty rectangle written where a refused result needs one.
constexpr RECT kEmptyRect{0, 0, -1, 0};

constexpr bool FitsInt32(int64_t v) { return v >= kInt32Min && v <= kInt32Max; }

// v clamped into the 32-bit range.
constexpr int32_t SaturateInt32(int64_t v) {
  return static_cast<int32_t>(v < kInt32Min ? kInt32Min : v > kInt32Max ? kInt32Max : v);
}

// Columns and rows of r; 0 or less for an empty rectangle.
constexpr int64_t RectWidth(const RECT& r) { return int64_t{r.right} - r.left + 1; }
constexpr int64_t RectHeight(const RECT& r) { return int64_t{r.top} - r.bottom + 1; }
// Pixels of r; 0 for an empty rectangle. The 2^64 pixels of the whole plane
// saturate to INT64_MAX.
constexpr int64_t RectArea(const RECT& r) {
  if (r.right < r.left || r.top < r.bottom) return 0;
  const int64_t w = RectWidth(r), h = RectHeight(r);
  return w > std::numeric_limits<int64_t>::max() / h ? std::numeric_limits<int64_t>::max() : w * h;
}

constexpr bool IsEmptyRect(const RECT& r) { return r.right < r.left || r.top < r.bottom; }

constexpr bool RectsEqual(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// a ∩ b. Rectangles that do not meet give an inverted (empty) result, not a
// zeroed one, as RIPIntersectRRect does.
constexpr RECT IntersectRects(const RECT& a, const RECT& b) {
  return RECT{a.left > b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
              a.right < b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}
// Whether a and b share a pixel.
constexpr bool RectsMeet(const RECT& a, const RECT& b) {
  return !IsEmptyRect(IntersectRects(a, b));
}

// r moved by (dx, dy) into *out. False, with *out unchanged, when an edge
// would leave the 32-bit range.
constexpr bool OffsetRect(const RECT& r, int64_t dx, int64_t dy, RECT* out) {
  const int64_t left = r.left + dx, right = r.right + dx, top = r.top + dy, bottom = r.bottom + dy;
  if (!FitsInt32(left) || !FitsInt32(right) || !FitsInt32(top) || !FitsInt32(bottom)) return false;
  *out = RECT{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
              static_cast<int32_t>(bottom)};
  return true;
}
// r moved by (dx, dy); kEmptyRect when an edge would leave the 32-bit range.
constexpr RECT OffsetRect(const RECT& r, int64_t dx, int64_t dy) {
  RECT out = kEmptyRect;
  return OffsetRect(r, dx, dy, &out) ? out : kEmptyRect;
}

// The rectangle of `width` x `height` pixels whose lower left pixel is
// (x, y). False, with *out unchanged, for a size below 1 or an edge outside
// the 32-bit range.
constexpr bool RectFromSize(int64_t x, int64_t y, int64_t width, int64_t height, RECT* out) {
  if (width < 1 || height < 1 || !FitsInt32(x) || !FitsInt32(y)) return false;
  const int64_t right = x + width - 1, top = y + height - 1;
  if (!FitsInt32(right) || !FitsInt32(top)) return false;
  *out = RECT{static_cast<int32_t>(x), static_cast<int32_t>(top), static_cast<int32_t>(right),
              static_cast<int32_t>(y)};
  return true;
}

// The rectangle of `width` x `height` pixels whose lower left pixel is
// (x, y), every edge computed in 64 bits and limited to the 32-bit range
// (sizes below 1 give the empty rectangles they make).
constexpr RECT SaturatedRectFromSize(int64_t x, int64_t y, int64_t width, int64_t height) {
  return RECT{SaturateInt32(x), SaturateInt32(y + height - 1), SaturateInt32(x + width - 1),
              SaturateInt32(y)};
}

constexpr bool RectContains(const RECT& r, int64_t x, int64_t y) {
  return x >= r.left && x <= r.right && y >= r.bottom && y <= r.top;
}
// Whether inner lies within outer; false when either is empty, as
// RIPRRectContainsRRect.
constexpr bool RectContains(const RECT& outer, const RECT& inner) {
  return !IsEmptyRect(outer) && !IsEmptyRect(inner) && inner.left >= outer.left &&
         inner.right <= outer.right && inner.bottom >= outer.bottom && inner.top <= outer.top;
}

// The point of r nearest to (x, y), into *px and *py; r must not be empty.
constexpr void ClampToRect(const RECT& r, int64_t x, int64_t y, int32_t* px, int32_t* py) {
  *px = static_cast<int32_t>(x < r.left ? r.left : x > r.right ? r.right : x);
  *py = static_cast<int32_t>(y < r.bottom ? r.bottom : y > r.top ? r.top : y);
}
// r cut to `bounds` (their intersection; inverted when they do not meet).
constexpr RECT ClampRect(const RECT& r, const RECT& bounds) { return IntersectRects(r, bounds); }

// {0, height - 1, width - 1, 0}: every pixel of an image of that size.
constexpr RECT ImageBounds(int32_t width, int32_t height) {
  return RECT{0, static_cast<int32_t>(int64_t{height} - 1),
              static_cast<int32_t>(int64_t{width} - 1), 0};
}
// Every pixel of the image; kEmptyRect for a null image.
constexpr RECT ImageBounds(const _RIMAGE* image) {
  return image ? ImageBounds(image->width, image->height) : kEmptyRect;
}

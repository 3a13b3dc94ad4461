/*
 * Cuts a destination block and its equally sized source block to their bounds while keeping their
 * lower-left pixels paired. Sides are inclusive and y grows upward, so top is the larger value.
 * The destination is clipped first and its left and bottom cuts shift the source; the source's own
 * cuts then shift the destination, and both end with the smaller size. Sums stay in 64 bits until
 * Narrow clamps them for storing.
 */
#include "masks/clip_rect_pair.h"

#include <algorithm>
#include <cstdint>

namespace {

// Rectangles in 64 bits, so that blocks near the ends of the int range
// neither wrap nor overflow.
struct Block {
  int64_t left, top, right, bottom;
};

Block MakeBlock(int x, int y, int w, int h) {
  return {x, int64_t{y} + h - 1, int64_t{x} + w - 1, y};
}

RECT Narrow(const Block& b) {
  auto n = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return RECT{n(b.left), n(b.top), n(b.right), n(b.bottom)};
}

// Intersects `b` with the bounds; false when nothing is left.
bool Intersect(Block& b, const RECT& bounds) {
  b.left = std::max<int64_t>(b.left, bounds.left);
  b.top = std::min<int64_t>(b.top, bounds.top);
  b.right = std::min<int64_t>(b.right, bounds.right);
  b.bottom = std::max<int64_t>(b.bottom, bounds.bottom);
  return b.left <= b.right && b.bottom <= b.top;
}

}  // namespace

int ClipBlitRectPair(const RECT* destinationBounds, int x, int y, int w, int h,
                     const RECT* sourceBounds, int sx, int sy, RECT* sourceOut,
                     RECT* destinationOut) {
  Block dst = MakeBlock(x, y, w, h);
  Block src = MakeBlock(sx, sy, w, h);
  if (destinationOut) *destinationOut = Narrow(dst);
  if (sourceOut) *sourceOut = Narrow(src);
  if (!destinationOut || !destinationBounds) return 0;
  Block cut = dst;
  if (!Intersect(cut, *destinationBounds)) return 0;
  // Right and top cuts are not carried over here; the smaller size taken below settles them. With
  // x = -3, sx = 10 and bounds starting at 0, dst.left moves to 0 and src.left to 13.
  src.left += cut.left - dst.left;
  src.bottom += cut.bottom - dst.bottom;
  dst = cut;
  *destinationOut = Narrow(dst);
  if (!sourceOut || !sourceBounds) return 0;
  cut = src;
  if (!Intersect(cut, *sourceBounds)) return 0;
  dst.left += cut.left - src.left;
  dst.bottom += cut.bottom - src.bottom;
  src = cut;
  const int64_t width = std::min(dst.right - dst.left, src.right - src.left) + 1;
  const int64_t height = std::min(dst.top - dst.bottom, src.top - src.bottom) + 1;
  dst.right = dst.left + width - 1;
  dst.top = dst.bottom + height - 1;
  src.right = src.left + width - 1;
  src.top = src.bottom + height - 1;
  *destinationOut = Narrow(dst);
  *sourceOut = Narrow(src);
  return width >= 1 && height >= 1 ? 1 : 0;
}

// Shapes filled by fill modes that are laid out over the shape (fountains,
// patterns, image callbacks): the shape is drawn into a one-bit stencil or
// a coverage mask of its box, then the fill mode is painted through it.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/coord/rect.h"
#include "fills/area_fill.h"
#include "masks/softmask.h"
#include "primitives/internal.h"
#include "primitives/prim_common.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"

namespace {

// These deleters tie toolkit images and render states to unique_ptr, so the early returns below
// need no cleanup of their own.
struct ImageDeleter {
  void operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
};
struct RsDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};

// Both bounds are inclusive, hence the + 1. The fields are 64-bit because a box spanning the whole
// int32_t range is 2^32 pixels wide, which would overflow 32-bit arithmetic.
struct Box {
  int64_t minX, minY, maxX, maxY;
  int64_t Width() const { return maxX - minX + 1; }
  int64_t Height() const { return maxY - minY + 1; }
};

// Reads p[0] before the loop, so n must be at least 1; both callers reject smaller counts first.
Box BoxOf(const POINT* p, int n) {
  Box b{p[0].x, p[0].y, p[0].x, p[0].y};
  for (int i = 1; i < n; ++i) {
    b.minX = std::min<int64_t>(b.minX, p[i].x);
    b.maxX = std::max<int64_t>(b.maxX, p[i].x);
    b.minY = std::min<int64_t>(b.minY, p[i].y);
    b.maxY = std::max<int64_t>(b.maxY, p[i].y);
  }
  return b;
}

// Whether the box meets the image's clip rectangle, and its size fits the
// mask images.
bool Drawable(const _RIMAGE* image, const Box& b, bool* fits) {
  *fits = b.Width() <= INT32_MAX && b.Height() <= INT32_MAX;
  RECT clip;
  if (!ImageClipRect(image, &clip)) return false;
  return b.maxX >= clip.left && b.minX <= clip.right && b.maxY >= clip.bottom &&
         b.minY <= clip.top;
}

}  // namespace

int StencilFillPolygons(_RS* rs, _RIMAGE* image, const POINT* points, int total,
                        const int* counts) {
  if (!rs || !image || !points || total < 1) return 0;
  const Box b = BoxOf(points, total);
  bool fits;
  // A shape wholly outside the clip rectangle counts as done. This is tested before the size, so
  // an oversized box returns 0 only when it meets the clip.
  if (!Drawable(image, b, &fits)) return 1;
  if (!fits) return 0;
  // Checked before each allocation; a zero result abandons the fill before the image is painted.
  if (!PrimitiveAcquire()) return 0;
  std::unique_ptr<_RIMAGE, ImageDeleter> stencil(RIPCreateImageEx2(
      R_IMG_BW1, static_cast<RIPLong>(b.Width()), static_cast<RIPLong>(b.Height()), 0, 0, 1,
      nullptr, nullptr));
  if (!stencil || !RIPMemsetData(stencil.get(), 0)) return 0;
  if (!PrimitiveAcquire()) return 0;
  std::unique_ptr<_RS, RsDeleter> white(CreateRSWithWhiteFill(rs));
  if (!white) return 0;
  if (!PrimitiveAcquire()) return 0;
  std::vector<POINT> moved(static_cast<size_t>(total));
  for (int i = 0; i < total; ++i) {
    // Shifts the shape so that its box starts at (0, 0): with minX = -5, a point at x = 3 lands in
    // column 8. The casts cannot overflow, because the fits test limits both box sizes to
    // INT32_MAX.
    moved[i] = {static_cast<int32_t>(points[i].x - b.minX),
                static_cast<int32_t>(points[i].y - b.minY)};
  }
  const int drawn = ScanFillPolygons(white.get(), stencil.get(), moved.data(), moved.data(), total,
                                     counts, white->fillMode ? white->fillMode->fillRule : 0);
  const POINT origin{static_cast<int32_t>(b.minX), static_cast<int32_t>(b.minY)};
  // RECT runs left, top, right, bottom with top as the larger y, so a box of 10 x 4 pixels gives
  // {0, 3, 9, 0}. The origin puts this block back at the box's place in the image.
  const RECT block{0, static_cast<int32_t>(b.Height() - 1), static_cast<int32_t>(b.Width() - 1), 0};
  const int painted = RIPFillWithBWImage(rs, image, stencil.get(), &origin, &block);
  return drawn && painted ? 1 : 0;
}

int MaskFillPolygon(_RS* rs, _RIMAGE* image, const POINT* device, const POINT* working,
                    int count) {
  if (!rs || !image || !device || count < 1) return 0;
  const Box b = BoxOf(device, count);
  bool fits;
  if (!Drawable(image, b, &fits)) return 1;
  if (!fits) return 0;
  if (!PrimitiveAcquire()) return 0;
  std::unique_ptr<_RIMAGE, ImageDeleter> mask(CreateSoftMaskImage(b.Width(), b.Height()));
  if (!mask || !RIPSetValueToSoftMask(mask.get(), 0)) return 0;
  // The shape in gray 255 (edge coverage at its border) at full opacity with
  // the copy code, even-odd.
  if (!PrimitiveAcquire()) return 0;
  std::unique_ptr<_RS, RsDeleter> scratch(RIPCreateRS());
  if (!scratch) return 0;
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(255);
  if (!PrimitiveAcquire()) return 0;
  _RFILLMODE* fill = RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &gray, nullptr, &gray, &gray, 0, 0, 0,
                                       0, nullptr, nullptr, 0);
  if (!fill) return 0;
  // Whatever fill mode the state held before is handed back and destroyed here; the new one is
  // left to scratch and not freed separately.
  RIPDestroyFillMode(RIPSetFillMode(scratch.get(), fill));
  // Only the edge mode is taken from the caller's state. That state comes into play again in the
  // final paint through the mask.
  scratch->aaMode = rs->aaMode;
  if (!PrimitiveAcquire()) return 0;
  std::vector<POINT> moved(static_cast<size_t>(count)), movedFine(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    moved[i] = {static_cast<int32_t>(device[i].x - b.minX),
                static_cast<int32_t>(device[i].y - b.minY)};
    if (working && rs->aaMode == 2) {
      // The box corner is in whole pixels, so it is scaled by 256 first: with minX = 10, a working
      // x of 2700 becomes 140, still inside pixel 0. Large shapes can exceed 32 bits at this
      // scale, hence the saturation.
      movedFine[i] = {SaturateInt32(int64_t{working[i].x} - 256 * b.minX),
                      SaturateInt32(int64_t{working[i].y} - 256 * b.minY)};
    }
  }
  // Null counts means a single polygon. A failure returns here with only the mask written and the
  // target image untouched.
  if (!ScanFillPolygons(scratch.get(), mask.get(), moved.data(), movedFine.data(), count, nullptr,
                        0)) {
    return 0;
  }
  const POINT origin{static_cast<int32_t>(b.minX), static_cast<int32_t>(b.minY)};
  const RECT block{0, static_cast<int32_t>(b.Height() - 1), static_cast<int32_t>(b.Width() - 1), 0};
  return RIPFillWithMask(rs, image, nullptr, mask.get(), &origin, &block);
}

// The dithered soft mask of dissolving, the dissolve and erase paths of
// transparency painting, and their shared checks.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/region/tile_region.h"
#include "core/rowwalker/row_walker.h"
#include "paint/masks/mask_set.h"
#include "paint/painter/painter.h"
#include "paint/trans/trans_internal.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/transparency.h"

namespace {

// Rows of one target tile being dithered.
struct DitherRows {
  // Set before each walk and read by all three callbacks, which have no other way to reach the
  // pixels.
  WVMTileRef* tile = nullptr;
  // First byte of the row being written, at the tile's left edge rather than at the span's x.
  uint8_t* row = nullptr;
};

// Rows count upward from the tile's bottom, so with the tile at bottom 8, a walk starting at 10
// and 64 bytes per line, the row begins at byte 128.
int DitherRowStart(void* user, const RECT* rows) {
  auto* d = static_cast<DitherRows*>(user);
  d->row = d->tile->data +
           static_cast<size_t>(rows->bottom - d->tile->rect.bottom) * d->tile->bytesPerLine;
  return 1;
}

void DitherNextRow(void* user) {
  auto* d = static_cast<DitherRows*>(user);
  d->row += d->tile->bytesPerLine;
}

// Opaque where there is no coverage; else opaque with probability about
// coverage / 256, never where the coverage is 0 and always at 255.
int DitherSpan(void* user, int x, int /*y*/, int count, const uint8_t* coverage) {
  auto* d = static_cast<DitherRows*>(user);
  // x is in image coordinates while the row starts at the tile's left edge, hence the subtraction;
  // each pixel takes one byte.
  uint8_t* out = d->row + (x - d->tile->rect.left);
  if (!coverage) {
    std::memset(out, 255, static_cast<size_t>(count));
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    // n runs from 0 to 255. Coverage 128 passes for 129 of the 256 values and 255 passes for all.
    // Coverage 0 would still pass when n is 0, so the next line tests for it separately.
    const int n = std::rand() & 255;
    out[i] = coverage[i] != 0 && coverage[i] >= n ? 255 : 0;
  }
  return 1;
}

// Restores an image's alpha image and rectangle on every exit.
struct AlphaRestorer {
  _RIMAGE* image;
  _RIMAGE* alpha;
  RECT alphaRect;
  explicit AlphaRestorer(_RIMAGE* i) : image(i), alpha(i->alpha), alphaRect(i->alphaRect) {}
  ~AlphaRestorer() {
    image->alpha = alpha;
    // An image without alpha gets its full bounds back, whatever rectangle it had before. Edges
    // are inclusive, so a 10 by 5 image gives right 9 and top 4.
    image->alphaRect = alpha ? alphaRect : RECT{0, image->height - 1, image->width - 1, 0};
  }
  AlphaRestorer(const AlphaRestorer&) = delete;
  AlphaRestorer& operator=(const AlphaRestorer&) = delete;
};

}  // namespace

int BuildTransparencySoftMask(_RIMAGE* target, uint8_t opacity, _RIMAGE* first, int32_t x1,
                              int32_t y1, _RIMAGE* second, int32_t x2, int32_t y2,
                              const ColorSystem::ColorContext& context) {
  if (!IsCoverageImage(target)) return 0;
  if ((first && !IsCoverageImage(first)) || (second && !IsCoverageImage(second))) return 0;
  // Clearing first settles every pixel outside the area walked below: it stays 0, and an empty
  // area can return success at once.
  if (!RIPMemsetData(target, 0)) return 0;

  RECT area = ImageBounds(target);
  RECT firstRect{}, secondRect{};
  if (first) {
    if (!RectFromSize(x1, y1, first->width, first->height, &firstRect)) return 0;
    area = IntersectRects(area, firstRect);
  }
  if (second) {
    // Placed with the first soft image's size (limited to its own, so that
    // the walk stays inside it), or with its own size without a first.
    const _RIMAGE* model = first ? first : second;
    if (!RectFromSize(x2, y2, model->width, model->height, &secondRect)) return 0;
    secondRect = LimitRectToSize(secondRect, second->width, second->height);
    area = IntersectRects(area, secondRect);
  }
  // Edges are inclusive, so a single pixel has left equal to right; only a crossed pair is empty.
  if (area.left > area.right || area.bottom > area.top) return 1;

  _RS* rs = nullptr;
  // At 255 there is nothing to scale, so no render state is made and the walker receives null.
  if (opacity < 255) {
    rs = RIPCreateRS(context);
    if (!rs) return 0;
    RIPSetOpacity(rs, opacity);
  }

  DitherRows rows;
  RROWCALLBACKS callbacks{&rows, DitherRowStart, DitherNextRow, DitherSpan, nullptr};
  // The two soft images are the walk's coverage, both in the target's
  // coordinates.
  RMaskSet soft;
  soft.dstAlpha = first;
  soft.dstAlphaRect = firstRect;
  soft.srcSoft = second;
  soft.srcSoftRect = secondRect;
  RMaskWalker walker;
  RTILEREGION region{};
  int result = 1;
  for (WVMTileRef* tile = InitTileRegionWithMode(&region, target, &area, R_TILELOCK_READWRITE);
       tile; tile = GetNextTileInRegion(&region)) {
    // Must precede Run, because the row callbacks compute their addresses from this tile.
    rows.tile = tile;
    const RECT part = region.group;
    if (!walker.Run(rs, callbacks, part, nullptr, soft)) {
      result = 0;
      break;
    }
  }
  // The loop also ends when fetching a tile fails, and only the status tells that from a normal
  // finish. The region is closed and the render state destroyed on every path from here, including
  // after a break.
  if (region.status != RTILEREGION_OK) result = 0;
  if (!UninitTileRegionSingle(&region)) result = 0;
  if (rs) RIPDestroyRS(rs);
  return result;
}

// The mask has its own origin at (x, y), so both soft images are shifted by that amount before the
// build. The caller owns the returned image; null means failure.
_RIMAGE* MakeTransparencyDither(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t opacity,
                                _RIMAGE* first, const RECT* firstRect, _RIMAGE* dstAlpha,
                                const RECT* dstAlphaRect,
                                const ColorSystem::ColorContext& context) {
  std::unique_ptr<_RIMAGE, CleanupRImage> mask(
      RIPCreateImageEx2(R_IMG_SOFTMASK, w, h, 0, 0, 1, nullptr, nullptr, &context));
  if (!mask) return nullptr;
  // An image without its rectangle cannot be placed, so it is treated as absent.
  first = first && firstRect ? first : nullptr;
  dstAlpha = dstAlpha && dstAlphaRect ? dstAlpha : nullptr;
  // Widened before subtracting, since two valid 32-bit coordinates can differ by more than 32 bits
  // hold: 2000000000 minus -2000000000 is 4000000000, which the check below rejects.
  const int64_t x1 = first ? int64_t{firstRect->left} - x : 0;
  const int64_t y1 = first ? int64_t{firstRect->bottom} - y : 0;
  const int64_t x2 = dstAlpha ? int64_t{dstAlphaRect->left} - x : 0;
  const int64_t y2 = dstAlpha ? int64_t{dstAlphaRect->bottom} - y : 0;
  for (int64_t v : {x1, y1, x2, y2}) {
    if (!FitsInt32(v)) return nullptr;
  }
  if (!BuildTransparencySoftMask(mask.get(), opacity, first, static_cast<int32_t>(x1),
                                 static_cast<int32_t>(y1), dstAlpha, static_cast<int32_t>(x2),
                                 static_cast<int32_t>(y2), context)) {
    return nullptr;
  }
  return mask.release();
}

// Overwrites the alpha pointer without saving or freeing the old one, so the caller needs an
// AlphaRestorer in place first and must keep the mask alive until it has run.
void InstallTransparencyDither(_RIMAGE* destination, _RIMAGE* mask, int32_t x, int32_t y) {
  destination->alpha = mask;
  destination->alphaRect = LimitRectToSize(SaturatedRectFromSize(x, y, mask->width, mask->height),
                                           mask->width, mask->height);
}

int ScanTransThroughTransparencyMask(_RIMAGE* destination, int32_t x, int32_t y, int32_t w,
                                     int32_t h, _RIMAGE* dstAlpha, const RECT* dstAlphaRect,
                                     _RIMAGE* transparency, RECT* transparencyRect, _RMASK* mask,
                                     RECT* maskRect, _RIMAGE* softMask, const RECT* softMaskRect,
                                     const CLR_COLORSPEC* colour, uint8_t opacity, RIPROP rop,
                                     int keep, const ColorSystem::ColorContext& context) {
  std::unique_ptr<_RIMAGE, CleanupRImage> dither(MakeTransparencyDither(
      x, y, w, h, opacity, softMask, softMaskRect, dstAlpha, dstAlphaRect, context));
  if (!dither) return 0;
  // Declared after the dither so that it is destroyed first: the destination gets its own alpha
  // back before the dither is freed.
  AlphaRestorer restore(destination);
  InstallTransparencyDither(destination, dither.get(), x, y);
  // Only flag bits go on. The two soft mask flags are dropped because the soft mask, destination
  // alpha and opacity are already folded into the dither now installed as the destination's alpha.
  const RIPROP flags = rop & RIPROP_FLAGMASK & ~(RIPROP_USESOFTMASK | RIPROP_IGNOREDSTSOFTMASK);
  return RIPScanTrans(nullptr, destination, transparency, transparencyRect, x, y, w, h, mask,
                      maskRect, nullptr, nullptr, colour, flags, keep);
}

int PaintSoftMaskThroughSourceMasks(_RS* rs, _RIMAGE* owner, int32_t x, int32_t y, int32_t w,
                                    int32_t h, _RIMAGE* target, const RECT* targetRect,
                                    _RMASK* mask, const RECT* maskRect, _RIMAGE* softMask,
                                    const RECT* softMaskRect, RIPROP rop) {
  // With the target's left at 100, an x of 130 becomes 30. The origin is 64-bit so that negating
  // it cannot overflow.
  const int64_t ox = targetRect ? targetRect->left : 0;
  const int64_t oy = targetRect ? targetRect->bottom : 0;
  const RECT whole = ImageBounds(target);
  // Every rectangle moves into the target's coordinates; one that would
  // leave the 32-bit range places the target beyond the area.
  bool placed = true;
  const auto moved = [&](const RECT& r) {
    RECT out = kEmptyRect;
    // OffsetRect stands first so that it runs even after an earlier failure, while the second
    // operand keeps that failure from being forgotten.
    placed = OffsetRect(r, -ox, -oy, &out) && placed;
    return out;
  };
  RECT area = kEmptyRect;
  // This plain assignment has to come before the first use of moved, or it would erase a failure
  // recorded there.
  placed = RectFromSize(int64_t{x} - ox, int64_t{y} - oy, w, h, &area);
  const RECT ownerMaskRect = owner->mask ? moved(owner->maskRect) : whole;
  const RECT ownerAlphaRect = owner->alpha ? moved(owner->alphaRect) : whole;
  RECT movedMask = maskRect ? moved(*maskRect) : RECT{};
  RECT movedSoft = softMaskRect ? moved(*softMaskRect) : RECT{};
  // Leaves before the target is touched, so nothing needs restoring.
  if (!placed) return 0;

  // Borrow the owner's mask and alpha image for the call; the target's own
  // come back afterwards.
  _RMASK* const targetMask = target->mask;
  const RECT targetMaskRect = target->maskRect;
  AlphaRestorer restoreAlpha(target);
  // From here to the restore after the paint there must be no early return: the alpha comes back
  // through its restorer, but the mask is put back by hand.
  target->mask = owner->mask;
  target->maskRect = ownerMaskRect;
  if (owner->alpha) {
    target->alpha = owner->alpha;
    target->alphaRect = LimitRectToSize(ownerAlphaRect, owner->alpha->width, owner->alpha->height);
  } else {
    target->alpha = nullptr;
    target->alphaRect = whole;
  }
  const CLR_COLORSPEC clear = CLR_COLORSPEC::MakeGRAY(0);
  const int result = RIPScanlineROP(
      rs, target, area.left, area.bottom, w, h, mask, maskRect ? &movedMask : nullptr, softMask,
      softMaskRect ? &movedSoft : nullptr, &clear, rop & RIPROP_FLAGMASK);
  target->mask = targetMask;
  // As with the alpha, a target without a mask ends with its full bounds as the rectangle.
  target->maskRect = targetMask ? targetMaskRect : whole;
  return result;
}

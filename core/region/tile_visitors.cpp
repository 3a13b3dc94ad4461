// Visitors over the tiles of an image: per pixel, per tile and per row run.
#include <cstddef>

#include "core/coord/rect.h"
#include "core/region/tile_region.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/image.h"

namespace {

// Calls visit(tile) for each tile over rect in single-tile order, locked in `mode`.
template <class Visit>
void ForEachLockedTile(_RIMAGE* image, const RECT& rect, int mode, Visit visit) {
  RTILEREGION region;
  for (WVMTileRef* tile = InitTileRegionWithMode(&region, image, &rect, mode); tile;
       tile = GetNextTileInRegion(&region)) {
    visit(tile);
  }
  // The visitors return nothing: a failed unlock has no one to be told.
  static_cast<void>(UninitTileRegionSingle(&region));
}

// Both differences are taken in image coordinates and cast to size_t, so (x, y) must lie inside
// the tile: a smaller x or y would wrap to a huge offset. With left 64, bottom 128 and 3 bytes per
// pixel, pixel (66, 130) is at 2 * bytesPerLine + 6.
uint8_t* PixelAt(const WVMTileRef* tile, int x, int y, int bytesPerPixel) {
  return tile->data + static_cast<size_t>(y - tile->rect.bottom) * tile->bytesPerLine +
         static_cast<size_t>(x - tile->rect.left) * bytesPerPixel;
}

// The edges are inclusive and y grows from bottom to top: an image 100 wide and 50 high gives left
// 0, top 49, right 99, bottom 0.
RECT WholeImage(const _RIMAGE* image) { return RECT{0, image->height - 1, image->width - 1, 0}; }

}  // namespace

void RIPGetPixelStatistics(_RIMAGE* image, RECT rect,
                           const ZndUtils::Delegate<void(const uint8_t*)>& visit) {
  // Below 8 bits the division that follows would give 0 bytes per pixel, and the pointer would
  // never advance along a row.
  if (!image || !visit || image->bitsPerPlane < 8) return;
  const int bytesPerPixel = image->bitsPerPlane / 8;
  // Reading statistics changes nothing: tiles are locked for reading.
  ForEachLockedTile(image, rect, R_TILELOCK_READ, [&](WVMTileRef* tile) {
    // The walk hands out whole tiles, which may reach past `rect`. The clipping works on a copy,
    // as IntersectRect narrows its first argument and the tile must keep its own bounds.
    RECT r = tile->rect;
    if (!IntersectRect(r, rect)) return;
    for (int y = r.bottom; y <= r.top; ++y) {
      const uint8_t* p = PixelAt(tile, r.left, y, bytesPerPixel);
      for (int x = r.left; x <= r.right; ++x, p += bytesPerPixel) visit(p);
    }
  });
}

void RIPForEachTile(_RIMAGE* image,
                    const ZndUtils::Delegate<void(const RECT&, uint8_t*, size_t)>& visit,
                    std::optional<RECT> rect) {
  if (!image || !visit) return;
  // Without a rectangle the walk covers the clip rectangle, not the whole image. The visitor gets
  // the tile's full bounds, unclipped, and has to clip for itself if it must stay inside the
  // rectangle.
  ForEachLockedTile(image, rect.value_or(image->clipRect), R_TILELOCK_READWRITE,
                    [&](WVMTileRef* tile) { visit(tile->rect, tile->data, tile->bytesPerLine); });
}

void RIPForEachPixelRun(_RIMAGE* image, RECT rect,
                        const ZndUtils::Delegate<void(const POINT&, uint8_t*, size_t)>& visit) {
  if (!image || !visit || image->bitsPerPlane < 8) return;
  const int bytesPerPixel = image->bitsPerPlane / 8;
  ForEachLockedTile(image, rect, R_TILELOCK_READWRITE, [&](WVMTileRef* tile) {
    RECT r = tile->rect;
    if (!IntersectRect(r, rect)) return;
    for (int y = r.bottom; y <= r.top; ++y) {
      // The count is in pixels, not bytes. An image row that crosses three tiles arrives as three
      // runs, and the rows of one tile are finished before the next tile starts.
      visit(POINT{r.left, y}, PixelAt(tile, r.left, y, bytesPerPixel),
            static_cast<size_t>(RectWidth(r)));
    }
  });
}

void RIPForEachPixelRun(_RIMAGE* image,
                        const ZndUtils::Delegate<void(const POINT&, uint8_t*, size_t)>& visit) {
  // The null test is needed here because WholeImage reads the image before the other overload can
  // check it.
  if (image) RIPForEachPixelRun(image, WholeImage(image), visit);
}

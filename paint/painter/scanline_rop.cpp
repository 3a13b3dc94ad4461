// RIPScanlineROP: one colour painted into a rectangle through a code.
#include <algorithm>
#include <cstdint>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/mt/area_split.h"
#include "core/progress/progress.h"
#include "core/tiles/tile_grid.h"
#include "paint/masks/mask_set.h"
#include "paint/painter/painter.h"
#include "qmkrip/coords.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"

namespace {

// Paints the tiles that meet `area` (inside the clip rectangle); the painter
// is set up. Whole tiles become solid when `solid` is set.
int PaintTiles(_RS* rs, RPAINTER* painter, const RECT& area, const RMaskSet& masks, bool solid,
               RMaskWalker* walker) {
  _RIMAGE* image = painter->image;
  if (!image->tiles || image->numXTiles < 1 || image->numYTiles < 1) return 0;

  RROWCALLBACKS callbacks{};
  callbacks.userData = painter;
  callbacks.begin = PainterRowStart;
  callbacks.rowDone = painter->fast ? nullptr : PainterNextRow;
  callbacks.row = painter->fast ? PainterFastRows : PainterSpan;

  RPROGRESSRANGE range{};
  PushProgressSubRange(
      &range, rs, 1,
      static_cast<uint32_t>(std::min<int64_t>(TilePieceCount(image, area), UINT32_MAX)));
  const bool painted = ForEachTilePiece(image, area, [&](WVMTileRef* tile, const RECT& part) {
    bool ok;
    if (solid && CoversTile(part, tile)) {
      ok = RIPSetTileColor(tile, &painter->span.color) != 0;
    } else {
      TileLockGuard guard(tile, R_TILELOCK_READWRITE);
      ok = guard.ok();
      if (ok) {
        painter->tile = tile;
        painter->tilePart = part;
        ok = walker->Run(rs, callbacks, painter->tilePart, nullptr, masks,
                         painter->mixed ? PainterMixedSpan : nullptr) != 0;
        ok = guard.Unlock() && ok;
      }
    }
    range.base += range.part;
    return ok;
  });
  PopProgressSubRange(&range, rs);
  return painted ? 1 : 0;
}

}  // namespace

int RIPScanlineROP(_RS* rs, _RIMAGE* image, RIPLong x, RIPLong y, RIPLong width, RIPLong height,
                   _RMASK* mask, RECT* maskRect, _RIMAGE* softMask, RECT* softMaskRect,
                   const CLR_COLORSPEC* colour, RIPROP rop) {
  if (!image || !colour || (mask && !maskRect) || (softMask && !softMaskRect)) return 1;
  const bool useSoftMask = (rop & RIPROP_USESOFTMASK) && softMask;
  if (useSoftMask &&
      // A placing rectangle larger than what it places would walk past it.
      (!IsCoverageImage(softMask) || RectWidth(*softMaskRect) > softMask->width ||
       RectHeight(*softMaskRect) > softMask->height)) {
    return 0;
  }

  // The rectangle within the image, in 64 bits so that no sum wraps.
  RECT area{static_cast<int32_t>(std::max<int64_t>(x, 0)),
            static_cast<int32_t>(std::min<int64_t>(int64_t{y} + height, image->height) - 1),
            static_cast<int32_t>(std::min<int64_t>(int64_t{x} + width, image->width) - 1),
            static_cast<int32_t>(std::max<int64_t>(y, 0))};
  if (width < 1 || height < 1 || area.left > area.right || area.bottom > area.top) return 1;
  if (!(rop & RIPROP_IGNOREDSTMASK) && !RIPIntersectRRect(&area, &area, &image->clipRect)) return 1;
  const PixelFormat& format = FormatOf(image);
  if (format.paletted && image->bitsPerPlane != 8) return 1;
  const uint32_t code = RIPROPCode(rop);
  if (code == RIPROP_NOOP) return 1;

  const RMaskSet masks = GatherMaskSet(image, rop, mask, maskRect, softMask, softMaskRect);
  const bool anyMask = masks.AnyRunMask();

  RPAINTER painter{};
  painter.coverageNeeded = masks.AnyCoverage() || (rs && rs->opacity < 255);
  const ColorSystem::ColorContext& context = PaintColourContext(rs);
  int noOp = 0;
  if (!SetupPainter(&painter, image, colour, static_cast<uint16_t>(code), &noOp, context)) return 0;
  if (noOp) return 1;
  if (!AllocatePainterWorkRow(&painter, RectWidth(area))) return 0;
  painter.plain = painter.pair->plain;
  painter.coverage = painter.pair->coverage;
  // Whole mask rows in one call where the pair cannot tell the cuts (the
  // direct route only: the working route converts per piece).
  painter.mixed = painter.working ? nullptr : GetMixedCoverageProc(painter.pair, &painter.span);
  painter.fast = !format.oneBit && !painter.working && !painter.coverageNeeded && !anyMask;
  if (painter.fast) painter.span.bitOffset = 0;
  const bool solid = code == RIPROP_COPY && !painter.coverageNeeded && !anyMask &&
                     !painter.working && !format.expandsSolid && image->memType == R_MEM_TILED;

  // Large areas are painted in bands on every processor; the bands lie in the
  // clip rectangle, which painting never leaves. Dissolving draws from the C
  // runtime's one generator, whose sequence only one thread reproduces; tiles
  // made solid take no time worth sharing.
  int split = 0;
  if (code != RIPROP_DISSOLVE && !solid &&
      SplitAreaOverProcessors(
          rs, image, IntersectRects(area, image->clipRect), {1, 0, true},
          [&](_RS* bandRs, const RECT& band) {
            return RIPScanlineROP(bandRs, image, band.left, band.bottom, RectWidth(band),
                                  RectHeight(band), mask, maskRect, softMask, softMaskRect, colour,
                                  rop);
          },
          &split)) {
    return split;
  }

  // Painting never leaves the clip rectangle, whatever the flags.
  if (!RIPIntersectRRect(&area, &area, &image->clipRect)) return 0;
  RMaskWalker walker;
  return PaintTiles(rs, &painter, area, masks, solid, &walker);
}

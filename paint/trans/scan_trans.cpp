// RIPScanTrans: one colour painted into a rectangle through a transparency
// image.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/region/tile_region.h"
#include "paint/masks/mask_set.h"
#include "paint/painter/painter.h"
#include "paint/trans/trans_composite.h"
#include "paint/trans/trans_internal.h"
#include "qmkrip/coords.h"
#include "qmkrip/mask.h"
#include "qmkrip/render_state.h"
#include "qmkrip/transparency.h"

namespace {

// The colour as one pixel of the painting type, and the worker that
// composites it.
struct ColourPixel {
  // Room for the widest pixel handled below, 8 bytes.
  uint8_t bytes[8] = {};
  RTransCompositeProc worker = nullptr;
};

// False for a painting type without compositing. One-bit images have no
// worker: only their transparency is written. Alpha bytes are painted opaque.
bool PrepareColourPixel(uint32_t type, const CLR_COLORSPEC& c, ColourPixel* out) {
  const PixelFormat& format = FormatOf(type);
  if (format.oneBit) {
    out->worker = nullptr;
    return true;
  }
  if (format.rowFormat == RowFormat::kNone || format.paletted) return false;
  // An encoding of any other length is refused, because the worker picked below reads exactly
  // bytesPerPixel bytes from this buffer.
  if (EncodePixel(format, c, out->bytes) != format.bytesPerPixel) return false;
  if (format.alpha) out->bytes[3] = 255;
  switch (format.bytesPerPixel) {
    case 1: out->worker = CompositeTransSpan8; return true;
    case 2: out->worker = CompositeTransSpan16; return true;
    case 3: out->worker = CompositeTransSpan24; return true;
    case 4: out->worker = CompositeTransSpan32; return true;
    case 6: out->worker = CompositeTransSpan48; return true;
    case 8: out->worker = CompositeTransSpan64; return true;
    default: return false;
  }
}

// The painter plus what the transparency spans need besides it.
struct TransPainter {
  RPAINTER painter{};
  ColourPixel pixel;
  uint32_t scratchBytes = 0;  // bytes of painter.scratch
};

// Points both rows at the lowest row of the piece, counted from each tile's own bottom: a tile
// starting at y = 256 and a piece at 260 skip 4 rows. The column is left to TransSpan, and
// TransNextRow moves both pointers together so they stay on the same y.
int TransRowStart(void* user, const RECT* rows) {
  RPAINTER& p = static_cast<TransPainter*>(user)->painter;
  p.row =
      p.tile->data + static_cast<size_t>(rows->bottom - p.tile->rect.bottom) * p.tile->bytesPerLine;
  p.transRow = p.transTile->data + static_cast<size_t>(rows->bottom - p.transTile->rect.bottom) *
                                       p.transTile->bytesPerLine;
  return 1;
}

void TransNextRow(void* user) {
  RPAINTER& p = static_cast<TransPainter*>(user)->painter;
  p.row += p.tile->bytesPerLine;
  p.transRow += p.transTile->bytesPerLine;
}

int TransSpan(void* user, int x, int /*y*/, int count, const uint8_t* coverage) {
  auto* tp = static_cast<TransPainter*>(user);
  RPAINTER& p = tp->painter;
  // The position is counted in bits to serve pixels smaller than a byte: 13 pixels into a one-bit
  // tile is byte 1, bit 5.
  const uint64_t bit =
      static_cast<uint64_t>(x - p.tile->rect.left) * static_cast<uint64_t>(p.image->bitsPerPlane);
  const auto bitOffset = static_cast<uint32_t>(bit & 7);
  uint8_t* destination = p.row + bit / 8;
  uint8_t* trans = p.transRow + (x - p.transTile->rect.left);
  const bool oneBit = FormatOf(p.paintType).oneBit;

  uint8_t* base = destination;
  uint8_t* painted = p.scratch.get();
  uint8_t* work = p.workRow.get();
  // The work row holds two rows, workRowSize apart: the working pixels and their state before
  // painting, which the write-back needs.
  uint8_t* before = work ? work + p.workRowSize : nullptr;
  if (p.convert) {
    p.ctxIn.srcBitOffset = bitOffset;
    p.convert->dstToWork(&p.ctxIn, count, work, destination);
    const size_t bytes = static_cast<size_t>(count) * p.workBits / 8;
    std::memcpy(before, work, bytes);
    if (oneBit) {
      // One-bit pixels are painted in place and never reach the worker, so there is no background
      // row to pass on.
      painted = work;
      base = nullptr;
    } else {
      base = work;
      // The operation paints in the scratch copy while base keeps the old pixels, because the
      // worker needs both to composite.
      if (p.plain) std::memcpy(painted, work, bytes);
    }
    p.span.bitOffset = 0;
  } else {
    if (oneBit) {
      painted = destination;
      base = nullptr;
    } else if (p.plain) {
      std::memcpy(painted, destination, static_cast<size_t>(count) * p.span.bytesPerPixel);
    }
    p.span.bitOffset = bitOffset;
  }

  // plain is null for a copy. Whole-byte pixels then skip this step, as the worker takes the
  // colour from tp->pixel, but one-bit pixels have no worker and are painted by the pair's own
  // procedure.
  if (p.plain) {
    p.plain(&p.span, count, painted);
  } else if (oneBit) {
    p.pair->plain(&p.span, count, painted);
  }
  if (oneBit) {
    // One-bit pixels are either painted or not: they become opaque.
    std::memset(trans, 255, static_cast<size_t>(count));
  } else {
    // The 0 is the step between source pixels: the worker stays on the one colour pixel for the
    // whole span, where the blit passes its pixel size to move along a row.
    tp->pixel.worker(base, trans, tp->pixel.bytes, 0, nullptr, p.plain ? painted : nullptr,
                     coverage, count, p.keep);
  }
  if (p.convert)
    WriteBackChangedPixels(*p.convert, &p.ctxOut, count, destination, bitOffset, work, before);
  return 1;
}

// Paints every pair of transparency tile and destination tile over `area`.
int PaintTransTiles(_RS* rs, TransPainter* tp, _RIMAGE* transparency, const RECT& area,
                    const RMaskSet& s) {
  RPAINTER& p = tp->painter;
  RROWCALLBACKS callbacks{tp, TransRowStart, TransNextRow, TransSpan, nullptr};
  RMaskWalker walker;
  RTILEREGION transRegion{};
  int result = 1;
  for (WVMTileRef* transTile =
           InitTileRegionWithMode(&transRegion, transparency, &area, R_TILELOCK_READWRITE);
       transTile && result; transTile = GetNextTileInRegion(&transRegion)) {
    const RECT transPart = transRegion.group;
    RTILEREGION region{};
    for (WVMTileRef* tile =
             InitTileRegionWithMode(&region, p.image, &transPart, R_TILELOCK_READWRITE);
         tile; tile = GetNextTileInRegion(&region)) {
      // The callbacks find their tiles through the painter, so both must be set before the walker
      // runs. The piece lies in one tile of each image, which lets TransSpan address a span
      // without crossing a tile edge.
      p.tile = tile;
      p.transTile = transTile;
      p.tilePart = p.transTilePart = region.group;
      if (!walker.Run(rs, callbacks, p.tilePart, nullptr, s)) {
        result = 0;
        break;
      }
    }
    // The loop ends with a null tile both when the region is done and when a tile could not be
    // had; the status tells which. The region is closed in either case, also after a failed walk.
    if (region.status != RTILEREGION_OK) result = 0;
    if (!UninitTileRegionSingle(&region)) result = 0;
    if (!result) break;
  }
  if (transRegion.status != RTILEREGION_OK) result = 0;
  if (!UninitTileRegionSingle(&transRegion)) result = 0;
  return result;
}

}  // namespace

int RIPScanTrans(_RS* rs, _RIMAGE* image, _RIMAGE* transparency, RECT* transparencyRect, RIPLong x,
                 RIPLong y, RIPLong width, RIPLong height, _RMASK* mask, RECT* maskRect,
                 _RIMAGE* softMask, RECT* softMaskRect, const CLR_COLORSPEC* colour, RIPROP rop,
                 int keep) {
  if (!image || !transparency || !colour || (mask && !maskRect) || (softMask && !softMaskRect) ||
      width < 1 || height < 1) {
    return 1;
  }
  const bool useSoftMask = (rop & RIPROP_USESOFTMASK) && softMask;
  // Transparency bytes and soft-mask coverage are read one byte a pixel.
  if (!IsCoverageImage(transparency)) return 0;
  // The rectangle includes both edges, so right minus left is one less than its width: a rectangle
  // 100 wide gives 99 and needs a mask at least 100 wide. The subtraction is done in 64 bits so it
  // cannot overflow.
  if (useSoftMask && (!IsCoverageImage(softMask) ||
                      int64_t{softMaskRect->right} - softMaskRect->left >= softMask->width ||
                      int64_t{softMaskRect->top} - softMaskRect->bottom >= softMask->height)) {
    return 0;
  }

  // The rectangle inside the clip rectangle (and the image).
  RECT area;
  const RECT bounds = ImageBounds(image);
  if (!RectFromSize(x, y, width, height, &area) ||
      !RIPIntersectRRect(&area, &area, &image->clipRect) ||
      !RIPIntersectRRect(&area, &area, &bounds)) {
    return 1;
  }
  if (FormatOf(image).paletted && image->bitsPerPlane != 8) return 1;
  // The transparency image is addressed in the destination's coordinates.
  if (area.right >= transparency->width || area.top >= transparency->height) return 0;

  RMaskSet s = GatherMaskSet(image, rop, mask, maskRect, softMask, softMaskRect);
  const uint8_t opacity = rs ? rs->opacity : 255;
  const ColorSystem::ColorContext& context = PaintColourContext(rs);
  const uint32_t code = RIPROPCode(rop);
  const auto areaWidth = static_cast<int32_t>(RectWidth(area));
  const auto areaHeight = static_cast<int32_t>(RectHeight(area));

  // Both branches get the clipped area and leave before a painter is built; a no-op with keep has
  // neither colour nor transparency to change.
  if (code == RIPROP_DISSOLVE) {
    return ScanTransThroughTransparencyMask(
        image, area.left, area.bottom, areaWidth, areaHeight, s.dstAlpha,
        s.dstAlpha ? &s.dstAlphaRect : nullptr, transparency, transparencyRect, s.srcMask,
        s.srcMask ? &s.srcMaskRect : nullptr, s.srcSoft, s.srcSoft ? &s.srcSoftRect : nullptr,
        colour, opacity, rop & RIPROP_FLAGMASK, keep, context);
  }
  if (code == RIPROP_NOOP) {
    if (keep) return 1;
    return PaintSoftMaskThroughSourceMasks(
        rs, image, area.left, area.bottom, areaWidth, areaHeight, transparency, transparencyRect,
        s.srcMask, s.srcMask ? &s.srcMaskRect : nullptr, s.srcSoft,
        s.srcSoft ? &s.srcSoftRect : nullptr, rop & RIPROP_FLAGMASK);
  }

  auto tp = std::unique_ptr<TransPainter>(new (std::nothrow) TransPainter);
  if (!tp) return 0;
  RPAINTER& p = tp->painter;
  p.transImage = transparency;
  p.coverageNeeded = s.AnyCoverage() || opacity < 255;
  int noOp = 0;
  if (!SetupPainter(&p, image, colour, static_cast<uint16_t>(code), &noOp, context)) return 0;
  if (noOp) return 1;
  // Encodes the painter's colour in the painting type, so SetupPainter has to come first. A type
  // that cannot be composited paints nothing and still returns success.
  if (!PrepareColourPixel(p.paintType, p.span.color, &tp->pixel)) return 1;
  if (code != RIPROP_COPY) {
    const uint32_t bits = p.working ? p.workBits : static_cast<uint32_t>(image->bitsPerPlane);
    // One scratch row as wide as the whole area serves every span, rounded up to whole bytes: 9
    // one-bit pixels take 2 bytes, 10 pixels of 24 bits take 30. A copy needs none.
    const uint64_t bytes = (uint64_t{static_cast<uint32_t>(areaWidth)} * bits + 7) / 8;
    p.scratch.reset(new (std::nothrow) uint8_t[bytes]);
    if (!p.scratch) return 0;
  }
  if (!AllocatePainterWorkRow(&p, areaWidth)) return 0;
  p.coverage = nullptr;
  // Null marks a plain copy for TransSpan, which then does not touch the scratch row that was left
  // unallocated above.
  p.plain = code == RIPROP_COPY ? nullptr : p.pair->plain;
  p.keep = keep != 0;
  return PaintTransTiles(rs, tp.get(), transparency, area, s);
}

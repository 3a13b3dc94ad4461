// Transparent blits: RIPBlitTransEx and RIPBlitTrans with their row
// callbacks, and the dissolve path of the blit.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/progress/progress.h"
#include "core/tiles/tile_grid.h"
#include "paint/blit/blit_context.h"
#include "paint/masks/mask_set.h"
#include "paint/painter/painter.h"
#include "paint/trans/trans_composite.h"
#include "paint/trans/trans_internal.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/render_state.h"
#include "qmkrip/transparency.h"

namespace {

// One transparent blit: the blit context and what the transparency rows add.
struct TransBlit {
  // Borrowed: RIPBlitTransEx owns the context and keeps it until the walk has returned.
  RBLITCONTEXT* ctx = nullptr;
  RTransCompositeProc worker = nullptr;
  RBlitSpanProc blendProc = nullptr;  // produces the blend row (codes other than 0)
  uint32_t workBytes = 0;             // bytes of a working pixel (0 for one-bit)
  bool oneBit = false;
  std::unique_ptr<uint8_t[]> buffers;  // source, destination and before rows; the blend row
  // Capacity of each row in pixels. It also fixes the distance between the rows, so it must change
  // together with buffers.
  size_t bufferPixels = 0;
};

// Makes room for four rows at 8 bytes a pixel: a width of 100 takes 3200 bytes, 800 a row. Growing
// drops the old contents, which does no harm because TransBlitRow fills the rows it uses anew for
// each span. A failed allocation leaves a capacity of 0, so a later call tries again instead of
// relying on a null buffer.
bool ReserveRows(TransBlit* tb, int32_t width) {
  const auto pixels = static_cast<size_t>(std::max(width, 1));
  if (pixels <= tb->bufferPixels) return true;
  tb->buffers.reset(new (std::nothrow) uint8_t[pixels * 8 * 4]);
  tb->bufferPixels = tb->buffers ? pixels : 0;
  return tb->buffers != nullptr;
}

int BeginTransBlitPart(void* user, const RECT* piece) {
  auto* tb = static_cast<TransBlit*>(user);
  tb->ctx->destinationPiece = *piece;
  return ReserveRows(tb, static_cast<int32_t>(RectWidth(*piece))) ? 1 : 0;
}

void AdvanceTransBlitRows(void* /*user*/) {
  // Rows are addressed from (x, y) in TransBlitRow.
}

// Takes x and y in destination coordinates. Both rows are first brought to the working type where
// a conversion is set, the operation's result is built beside them, the worker composites it into
// the target, and a converted target is written back to the tile last.
int TransBlitRow(void* user, int x, int y, int count, const uint8_t* coverage) {
  auto* tb = static_cast<TransBlit*>(user);
  RBLITCONTEXT* ctx = tb->ctx;
  const int32_t sx = x + ctx->sourceOffsetX;
  const int32_t sy = y + ctx->sourceOffsetY;
  uint32_t srcBit = 0, dstBit = 0;
  const uint8_t* src =
      TilePixelAddress(ctx->sourceTile, sx, sy, BitsPerPixel(ctx->source), &srcBit);
  uint8_t* dst =
      TilePixelAddress(ctx->destinationTile, x, y, BitsPerPixel(ctx->destination), &dstBit);
  uint8_t* trans = TilePixelAddress(ctx->transparencyTile, x, y, 8, nullptr);
  const uint8_t* srcTrans = ctx->sourceTransparencyTile
                                ? TilePixelAddress(ctx->sourceTransparencyTile, sx, sy, 8, nullptr)
                                : nullptr;

  // The distance comes from the reserved capacity and not from count, so a short span finds the
  // four rows at the same places as a full one.
  const size_t stride = tb->bufferPixels * 8;
  uint8_t* srcWork = tb->buffers.get();
  uint8_t* dstWork = srcWork + stride;
  uint8_t* before = dstWork + stride;
  uint8_t* blend = before + stride;
  if (ctx->srcToWork) {
    ctx->srcToWorkCtx.srcBitOffset = srcBit;
    ctx->srcToWork(&ctx->srcToWorkCtx, count, srcWork, src);
    src = srcWork;
    // The converted row starts on a byte boundary, so the bit offset found in the tile no longer
    // applies.
    srcBit = 0;
  }
  uint8_t* target = dst;
  uint32_t targetBit = dstBit;
  if (ctx->dstToWork) {
    ctx->dstToWorkCtx.srcBitOffset = dstBit;
    ctx->dstToWork(&ctx->dstToWorkCtx, count, dstWork, dst);
    // Keeps the working row as it was before painting. The write-back at the end gets both
    // versions and can tell changed pixels from untouched ones, which then need no trip through
    // the conversion.
    std::memcpy(before, dstWork, static_cast<size_t>(count) * tb->workBytes);
    target = dstWork;
    targetBit = 0;
  }
  // Set after the conversions, because the offsets must describe the rows the operation will
  // touch: the tile's own bit position, or 0 for a converted row.
  ctx->span.srcBitOffset = srcBit;
  ctx->span.dstBitOffset = targetBit;

  if (tb->oneBit) {
    // One-bit pixels take the operation's result directly.
    const RBlitSpanProc proc = tb->blendProc ? tb->blendProc : ctx->procs->plain;
    proc(&ctx->span, count, target, src);
    tb->worker(target, trans, src, 0, srcTrans, nullptr, coverage, count, ctx->keepTransparency);
  } else {
    const uint8_t* blendRow = nullptr;
    if (tb->blendProc) {
      // The operation works in a copy of the destination row, so that target still holds the old
      // pixels when the worker mixes the two. In a channel blit the offsets move both pointers to
      // the chosen channel, and bytes the operation leaves alone keep the destination's values.
      std::memcpy(blend, target, static_cast<size_t>(count) * tb->workBytes);
      tb->blendProc(&ctx->span, count, blend + ctx->dstChannelOffset, src + ctx->srcChannelOffset);
      blendRow = blend;
    }
    tb->worker(target, trans, src, tb->workBytes, srcTrans, blendRow, coverage, count,
               ctx->keepTransparency);
  }
  if (ctx->dstToWork && ctx->workToDst) {
    WriteBackChangedPixels(*ctx->convert, &ctx->workToDstCtx, count, dst, dstBit, dstWork, before);
  }
  return 1;
}

void EndTransBlitPart(void* user) {
  auto* tb = static_cast<TransBlit*>(user);
  // The capacity has to be cleared with the rows, since ReserveRows goes by it alone when deciding
  // whether the buffer will do.
  tb->buffers.reset();
  tb->bufferPixels = 0;
}

// Plain copies: whole pieces, rows copied; the transparency becomes opaque
// or takes the source transparency.
int BeginTransCopyPart(void* user, const RECT* piece) {
  static_cast<TransBlit*>(user)->ctx->destinationPiece = *piece;
  return 1;
}

// One call handles the whole piece stored by BeginTransCopyPart, so the position and coverage are
// ignored and count serves as the width of every row.
int TransCopyPart(void* user, int /*x*/, int /*y*/, int count, const uint8_t* /*coverage*/) {
  RBLITCONTEXT* ctx = static_cast<TransBlit*>(user)->ctx;
  const RECT& piece = ctx->destinationPiece;
  // The division loses nothing, as one-bit pixels are kept off this path: 10 pixels of 24 bits are
  // 30 bytes.
  const size_t bytes =
      static_cast<size_t>(count) * static_cast<size_t>(BitsPerPixel(ctx->destination)) / 8;
  // Rectangles include both edges, and bottom is the smaller y: bottom 10 and top 12 copy rows 10,
  // 11 and 12.
  for (int32_t y = piece.bottom; y <= piece.top; ++y) {
    const int32_t sy = y + ctx->sourceOffsetY;
    const int32_t sx = piece.left + ctx->sourceOffsetX;
    // An image blitted onto itself in place has the same bytes as source and destination, which
    // memmove allows and memcpy does not.
    std::memmove(TilePixelAddress(ctx->destinationTile, piece.left, y,
                                  BitsPerPixel(ctx->destination), nullptr),
                 TilePixelAddress(ctx->sourceTile, sx, sy, BitsPerPixel(ctx->source), nullptr),
                 bytes);
    if (ctx->keepTransparency) continue;
    uint8_t* trans = TilePixelAddress(ctx->transparencyTile, piece.left, y, 8, nullptr);
    if (ctx->sourceTransparencyTile) {
      std::memmove(trans, TilePixelAddress(ctx->sourceTransparencyTile, sx, sy, 8, nullptr),
                   static_cast<size_t>(count));
    } else {
      std::memset(trans, 255, static_cast<size_t>(count));
    }
  }
  return 1;
}

// Locks `tile` in `mode` unless it is one of `held` (already locked by this
// blit); *locked tells whether it must be unlocked.
bool LockUnlessHeld(WVMTileRef* tile, int mode, std::initializer_list<WVMTileRef*> held,
                    bool* locked) {
  *locked = false;
  // A tile found here stays the duty of the level that locked it. Its mode is not raised, so that
  // earlier lock must already suit this use.
  for (WVMTileRef* h : held) {
    if (h == tile) return true;
  }
  if (!LockTileInMode(tile, mode)) return false;
  *locked = true;
  return true;
}

// The nested tile walk: source transparency (when given), transparency,
// destination, source; every piece lies in one tile of each image.
int WalkTransBlit(_RS* rs, TransBlit* tb, const RROWCALLBACKS& callbacks, const RMaskSet& m) {
  RBLITCONTEXT* ctx = tb->ctx;
  const int32_t ox = ctx->sourceOffsetX, oy = ctx->sourceOffsetY;
  const bool sameImage = ctx->sameImage != 0;
  RMaskWalker walker;
  int result = 1;

  // Outermost level: the source transparency's pieces, or the whole area.
  auto walkArea = [&](const RECT& area, WVMTileRef* srcTransTile) {
    // Null here makes the row callbacks work without source transparency.
    ctx->sourceTransparencyTile = srcTransTile;
    return ForEachTilePiece(
        ctx->transparency, area, [&](WVMTileRef* transTile, const RECT& transPiece) {
          bool transLocked = false;
          if (!LockUnlessHeld(transTile, R_TILELOCK_READWRITE, {srcTransTile}, &transLocked))
            return (result = 0) != 0;
          ctx->transparencyTile = transTile;
          const bool walked = ForEachTilePiece(
              ctx->destination, transPiece, [&](WVMTileRef* dstTile, const RECT& dstPiece) {
                if (!RIPLockTile(dstTile)) return false;
                ctx->destinationTile = dstTile;
                const bool inner = ForEachTilePiece(
                    ctx->source, OffsetRect(dstPiece, ox, oy),
                    [&](WVMTileRef* srcTile, const RECT& srcPiece) {
                      bool srcLocked = false;
                      if (!LockUnlessHeld(srcTile,
                                          sameImage ? R_TILELOCK_READWRITE : R_TILELOCK_READ,
                                          {dstTile}, &srcLocked)) {
                        return false;
                      }
                      ctx->sourceTile = srcTile;
                      // Back to destination coordinates, which the row callbacks expect. With ox =
                      // -20, destination columns 30 to 39 read source columns 10 to 19, and
                      // subtracting ox gives 30 to 39 again.
                      const RECT piece = OffsetRect(srcPiece, -ox, -oy);
                      const int ran = walker.Run(rs, callbacks, piece, &srcPiece, m);
                      // Unlocks before looking at ran, so that a failed piece does not leave its
                      // tile locked.
                      const int unlocked = srcLocked ? RIPUnlockTile(srcTile) : 1;
                      return ran && unlocked;
                    });
                const int unlocked = RIPUnlockTile(dstTile);
                return inner && unlocked;
              });
          const int unlocked = transLocked ? RIPUnlockTile(transTile) : 1;
          // Failures of the inner levels arrive through walked. Once cleared, result stays 0 and
          // makes the enclosing walks stop too.
          if (!walked || !unlocked) result = 0;
          return result != 0;
        });
  };

  RPROGRESSRANGE range{};
  if (ctx->sourceTransparency) {
    // Progress counts one part for each tile of the source transparency, so 4 by 3 tiles give 12
    // parts. The product is taken in 64 bits and clamped to fit the counter without ever being 0.
    const int64_t tiles =
        int64_t{ctx->sourceTransparency->numXTiles} * ctx->sourceTransparency->numYTiles;
    PushProgressSubRange(&range, rs, 1,
                         static_cast<uint32_t>(std::clamp<int64_t>(tiles, 1, UINT32_MAX)));
    const bool ok = ForEachTilePiece(
        ctx->sourceTransparency, ctx->mappedSourceArea, [&](WVMTileRef* tile, const RECT& piece) {
          // When source and destination are one image, walkArea may meet this same tile as the
          // transparency tile and then writes under this lock, so a read lock would not do.
          if (!LockTileInMode(tile, sameImage ? R_TILELOCK_READWRITE : R_TILELOCK_READ))
            return (result = 0) != 0;
          const bool walked = walkArea(OffsetRect(piece, -ox, -oy), tile);
          // The unlock stands first in the condition so that it also runs when the walk has
          // failed.
          if (!RIPUnlockTile(tile) || !walked) result = 0;
          range.base += range.part;
          return result != 0;
        });
    if (!ok) result = 0;
  } else {
    PushProgressSubRange(&range, rs, 1, 1);
    if (!walkArea(ctx->area, nullptr)) result = 0;
  }
  PopProgressSubRange(&range, rs);
  return result;
}

bool SameSize(const _RIMAGE* a, const _RIMAGE* b) {
  return a->width == b->width && a->height == b->height;
}

}  // namespace

int BlitTransThroughTransparencyMask(_RIMAGE* destination, int32_t x, int32_t y, int32_t w,
                                     int32_t h, _RIMAGE* dstAlpha, const RECT* dstAlphaRect,
                                     _RIMAGE* transparency, RECT* transparencyRect, _RIMAGE* source,
                                     int32_t sx, int32_t sy, _RIMAGE* srcAlpha,
                                     const RECT* srcAlphaRect, uint8_t opacity, RIPROP rop,
                                     int keep, const ColorSystem::ColorContext& context) {
  // The source alpha image in the destination's coordinates.
  RECT srcAlphaInDst{};
  // Shifts by the distance between the two origins: with x = 50 and sx = 10, a left edge of 5
  // becomes 45.
  if (srcAlpha) srcAlphaInDst = OffsetRect(*srcAlphaRect, x - sx, y - sy);
  std::unique_ptr<_RIMAGE, CleanupRImage> dither(
      MakeTransparencyDither(x, y, w, h, opacity, srcAlpha, srcAlpha ? &srcAlphaInDst : nullptr,
                             dstAlpha, dstAlphaRect, context));
  if (!dither) return 0;
  _RIMAGE* const oldAlpha = destination->alpha;
  const RECT oldAlphaRect = destination->alphaRect;
  // From here until the old alpha is put back there must be no early return: the destination would
  // keep pointing at the dither, which is freed when this function ends.
  InstallTransparencyDither(destination, dither.get(), x, y);
  // Dropping the operation code leaves a plain copy, so the nested call does not come back here.
  // The soft-mask flags go as well: the alpha images already went into the dither, and the dither
  // itself has to count as the destination's alpha.
  const RIPROP flags = rop & RIPROP_FLAGMASK & ~(RIPROP_USESOFTMASK | RIPROP_IGNOREDSTSOFTMASK);
  // The null render state makes the nested blit run at opacity 255. The real opacity is already in
  // the dither and would otherwise be applied twice.
  const int result = RIPBlitTrans(nullptr, destination, x, y, w, h, transparency, transparencyRect,
                                  source, sx, sy, flags, keep);
  destination->alpha = oldAlpha;
  destination->alphaRect = oldAlpha ? oldAlphaRect : ImageBounds(destination);
  return result;
}

int RIPBlitTransEx(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                   _RIMAGE* transparency, RECT* transparencyRect, _RIMAGE* source, RIPLong sx,
                   RIPLong sy, _RIMAGE* sourceTransparency, RECT* /*sourceTransparencyRect*/,
                   RIPROP rop, int keep) {
  const uint32_t code = RIPROPCode(rop);
  const RIPROP flags = rop & RIPROP_FLAGMASK;
  const RIPROP channelBits = rop & (RIPROP_DSTCHANNEL | RIPROP_SRCCHANNEL);
  const uint8_t opacity = rs ? rs->opacity : 255;
  // An empty size or zero opacity leaves nothing to paint and counts as success; 0 is returned for
  // failures and for arguments that cannot be handled.
  if (w < 1 || h < 1 || opacity == 0) return 1;
  if (!transparency && !sourceTransparency) {
    return BlitImageInContext(rs, destination, x, y, w, h, source, sx, sy, rop);
  }
  if (!destination || !transparency) return 1;
  if (code >= static_cast<uint32_t>(kRIPROPCodeCount) || transparencyRect) return 0;
  // Without a source the destination is its own source at the same position, so both offsets
  // become 0 and no copy is needed below.
  if (!source) {
    source = destination;
    sx = x;
    sy = y;
  }
  // Transparency rows are read one byte a pixel, over the whole image.
  if (!IsCoverageImage(transparency) || !SameSize(transparency, destination)) return 0;
  if (sourceTransparency &&
      (!IsCoverageImage(sourceTransparency) || !SameSize(sourceTransparency, source))) {
    return 0;
  }
  for (const _RIMAGE* image : {source, destination}) {
    if (FormatOf(image).paletted && image->bitsPerPlane != 8) return 1;
  }

  const RMaskSet m = GatherBlitMaskSet(destination, source, flags);

  RECT area, dstRect, srcRect;
  if (!RectFromSize(x, y, w, h, &area) || !RectFromSize(sx, sy, w, h, &srcRect)) return 0;
  dstRect = area;
  // This operation leaves the colours alone and paints just the transparency, so with keep there
  // is nothing to do. The source's mask rectangles are moved by dx and dy because the painting is
  // done in destination coordinates.
  if (code == RIPROP_NOOP) {
    if (keep) return 1;
    const int64_t dx = int64_t{x} - sx, dy = int64_t{y} - sy;
    const RECT srcMaskInDst = OffsetRect(m.srcMaskRect, dx, dy);
    const RECT srcAlphaInDst = OffsetRect(m.srcSoftRect, dx, dy);
    return PaintSoftMaskThroughSourceMasks(rs, destination, x, y, w, h, transparency, nullptr,
                                           m.srcMask, m.srcMask ? &srcMaskInDst : nullptr,
                                           m.srcSoft, m.srcSoft ? &srcAlphaInDst : nullptr, flags);
  }

  // Masks are applied by the row walker: the context clips only by the
  // images and the clip rectangle.
  int empty = 0;
  std::unique_ptr<RBLITCONTEXT> ctx =
      CreateBlitContext(destination, &area, &dstRect, source, &srcRect,
                        RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK, &empty);
  // A null context can mean that clipping left nothing, which is success, or a real failure; empty
  // tells the two apart.
  if (!ctx) return empty ? 1 : 0;
  const RECT& a = ctx->area;
  const RECT& mapped = ctx->mappedSourceArea;
  if (code == RIPROP_DISSOLVE) {
    return BlitTransThroughTransparencyMask(
        destination, a.left, a.bottom, RectWidth(a), RectHeight(a), m.dstAlpha,
        m.dstAlpha ? &m.dstAlphaRect : nullptr, transparency, nullptr, source, mapped.left,
        mapped.bottom, m.srcSoft, m.srcSoft ? &m.srcSoftRect : nullptr, opacity, flags, keep,
        PaintColourContext(rs));
  }

  // A source overlapping its own destination elsewhere is read from a copy.
  std::unique_ptr<_RIMAGE, CleanupRImage> copy;
  // The walk goes tile by tile, so a shifted source could be read after it was painted over. At
  // the same position each pixel reads only itself, and separate areas never meet, so neither
  // needs the copy.
  if (source == destination && (a.left != mapped.left || a.bottom != mapped.bottom) &&
      !IsEmptyRect(IntersectRects(a, mapped))) {
    copy.reset(RIPDuplicateImage(source, false));
    if (!copy) return 0;
    ctx->source = copy.get();
  }

  ctx->sourceTransparency = sourceTransparency;
  ctx->transparency = transparency;
  ctx->keepTransparency = keep ? 1 : 0;
  ctx->stretching = 0;
  ctx->stretchMode = 0;
  ctx->coverage = (m.AnyCoverage() || opacity < 255) ? 1 : 0;
  if (SetupBlitContext(ctx.get(), code, channelBits) != kBlitSetupReady) return 0;
  if (ctx->conversion) SetBlitColourContext(ctx.get(), rs);
  // Compared after the copy may have replaced the source, since a copied source no longer shares
  // tiles with the destination.
  ctx->sameImage = ctx->source == destination;
  // Added to a destination position to get the source position: with a.left = 100 and mapped.left
  // = 40 the offset is -60, and column 105 reads column 45.
  ctx->sourceOffsetX = mapped.left - a.left;
  ctx->sourceOffsetY = mapped.bottom - a.bottom;
  if (IsNoOpPair(ctx->plain, ctx->coverageProc, ctx->coverage != 0)) return 1;

  TransBlit tb;
  tb.ctx = ctx.get();
  const PixelFormat& work = FormatOf(ctx->workType);
  tb.oneBit = work.oneBit;
  tb.workBytes = (ctx->workBitsPerPixel + 7) / 8;
  // Without a conversion the worker composites working pixels in place: a
  // channel blit between types of other pixel sizes would write the
  // source's pixel size over the destination's rows.
  if (!tb.oneBit && !ctx->dstToWork &&
      tb.workBytes * 8 != static_cast<uint32_t>(BitsPerPixel(destination))) {
    return 0;
  }
  if (tb.oneBit) {
    tb.worker = sourceTransparency ? TransSpanCopyAlpha1 : TransSpanOpaque1;
  } else if (work.rowFormat != RowFormat::kNone && !work.paletted) {
    // Every row format of whole bytes but the paletted one composites.
    tb.worker = GetTransCompositeProc(tb.workBytes, work.sixteenBit);
  }
  if (!tb.worker) return 0;
  // A plain copy has no blend row: the worker then takes the source pixels as they are.
  tb.blendProc = code == RIPROP_COPY ? nullptr : ctx->plain;

  RROWCALLBACKS callbacks{&tb, BeginTransBlitPart, AdvanceTransBlitRows, TransBlitRow,
                          EndTransBlitPart};
  // The fast path holds only when source bytes can go over unchanged, so each condition is needed.
  // At opacity 254, for example, coverage is set and the rows go through TransBlitRow. The copy
  // callbacks use no row buffers and therefore need no end callback.
  if (!ctx->coverage && !m.dstMask && !m.srcMask && !ctx->conversion && !tb.oneBit &&
      code == RIPROP_COPY && channelBits == 0) {
    callbacks = RROWCALLBACKS{&tb, BeginTransCopyPart, nullptr, TransCopyPart, nullptr};
  }
  return WalkTransBlit(rs, &tb, callbacks, m);
}

int RIPBlitTrans(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                 _RIMAGE* transparency, RECT* transparencyRect, _RIMAGE* source, RIPLong sx,
                 RIPLong sy, RIPROP rop, int keep) {
  return RIPBlitTransEx(rs, destination, x, y, w, h, transparency, transparencyRect, source, sx, sy,
                        nullptr, nullptr, rop, keep);
}

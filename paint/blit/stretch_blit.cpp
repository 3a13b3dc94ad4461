// RIPStretchBlitInContext: the entry point with its split over two worker
// threads, the single-threaded core choosing a strategy, and the tile
// workers (in-place invert, point-sampled stretch, 1:1, tile-aligned and
// solid-tile workers, stretched rows).

#include <algorithm>
#include <cstring>
#include <new>

#include "core/format/pixel_format.h"
#include "core/mask/mask_blit.h"
#include "core/mask/run_table.h"
#include "core/progress/progress.h"
#include "core/tiles/tile_grid.h"
#include "core/tiles/tile_manager.h"
#include "paint/blit/blit_context.h"
#include "paint/blit/blit_split.h"
#include "paint/masks/mask_set.h"
#include "qmkrip/blit.h"
#include "qmkrip/colormap.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/threads.h"
#include "qmkrip/transform.h"

namespace {

// No palette is fine; one that exists needs at least one entry and a nonzero type of at most 8.
bool PaletteUsable(const __RPALETTE* palette) {
  return !palette || (palette->count > 0 && palette->palType != 0 && palette->palType <= 8);
}

// A copy of `image` to read a blit's source from, limited by the image's
// clip rectangle as the image itself is (a duplicate starts unclipped).
_RIMAGE* DuplicateForReading(_RIMAGE* image) {
  _RIMAGE* copy = RIPDuplicateImage(image, false);
  if (copy) copy->clipRect = image->clipRect;
  return copy;
}

// One pixel format: the fast blit's test.
bool SameFormat(_RIMAGE* a, _RIMAGE* b) {
  return RIPAreImageTypesComparable(a, b) && BitsPerPixel(a) == BitsPerPixel(b);
}

// Progress over `count` equal shares; reports of what runs inside share i
// land in it. Restores the caller's callback when it goes.
class ProgressShares {
 public:
  // Each share is 128 units wide, so 4 tiles make a range of 512 and share 2 starts at 256. The
  // clamp turns a count of 0 into 1 and keeps n * 128 within 32 bits.
  ProgressShares(_RS* rs, int64_t count) : rs_(rs) {
    const auto n = static_cast<uint32_t>(std::clamp<int64_t>(count, 1, 1 << 20));
    PushProgressSubRange(&range_, rs_, 128, n * 128);
  }
  // Ranges nest like a stack: a worker's inner shares must go before its outer ones, which scoping
  // the inner object to the tile visit ensures.
  ~ProgressShares() { PopProgressSubRange(&range_, rs_); }
  ProgressShares(const ProgressShares&) = delete;
  ProgressShares& operator=(const ProgressShares&) = delete;
  void Enter(int64_t index) {
    // Shares past 2^20 all report at the end of the range, matching the clamp in the constructor.
    range_.base = static_cast<uint32_t>(std::min<int64_t>(index, 1 << 20)) * 128;
    range_.part = 128;
  }

 private:
  _RS* rs_;
  RPROGRESSRANGE range_ = {};
};

// Locks the source tile of a piece for the context's callbacks (read, or
// read-write when it is the destination image; solid tiles kept when the
// context uses them): 1 on success. `sameTile` marks a tile that is the
// locked destination tile itself and is not locked again.
int LockPieceSource(RBLITCONTEXT* ctx, WVMTileRef* tile, bool sameTile) {
  // On success the caller owes an unlock unless `sameTile` is set; on 0 no source lock is held,
  // though sourceTile already names the tile.
  ctx->sourceTile = tile;
  if (!sameTile) {
    const int mode = ctx->sameImage ? R_TILELOCK_READWRITE : R_TILELOCK_READ;
    const int locked = LockSourceTile(tile, mode, ctx->useSolidSource != 0,
                                      BitsPerPixel(ctx->source) / 8, ctx->solidPixel);
    if (!locked) return 0;
    if (locked == kSourceTileSolid) {
      // A null row marks a tile without pixels to point at; its colour is in ctx->solidPixel.
      ctx->sourceRow = nullptr;
      return 1;
    }
  }
  // This is the start of the tile's data, not of the piece.
  ctx->sourceRow = tile->data;
  return 1;
}

bool UsesSolidSource(const RBLITCONTEXT* ctx) {
  // The whole-byte test also protects LockSourceTile: at 1 bit, 1 / 8 gives a pixel size of 0,
  // which would equal SolidTilePixel's failure value and pass an unconverted colour off as a solid
  // pixel. The callbacks must already be chosen by SetupBlitContext when this is asked.
  return (ctx->callbacks.row == CopyPartPlain ||
          (ctx->callbacks.row == BlitRowGeneral && ctx->srcToWork)) &&
         BitsPerPixel(ctx->source) % 8 == 0 && !ctx->source->palette;
}

// ---------------------------------------------------------------------------
// Workers

int BlitTileByTile(RBLITCONTEXT* ctx, _RS* rs, const RMaskSet& masks) {
  _RIMAGE* destination = ctx->destination;
  _RIMAGE* source = ctx->source;
  // The blit is 1:1 here, so one offset, source minus destination, serves the whole area.
  ctx->sourceOffsetX = ctx->mappedSourceArea.left - ctx->area.left;
  ctx->sourceOffsetY = ctx->mappedSourceArea.bottom - ctx->area.bottom;
  ctx->useSolidSource = UsesSolidSource(ctx);
  RMaskWalker walker;
  ProgressShares outer(rs, TilePieceCount(destination, ctx->area));
  int64_t tileIndex = 0;
  int result = 1;
  // The two grids need not line up, so one destination tile stays locked while the source tiles
  // under it take turns. With 256-pixel tiles and an offset of 100, destination columns 0..255
  // read 100..355: source columns 100..255 land in 0..155 and 256..355 in 156..255.
  ForEachTilePiece(destination, ctx->area, [&](WVMTileRef* dstTile, const RECT& piece) {
    outer.Enter(tileIndex++);
    TileLockGuard dstLock(dstTile, R_TILELOCK_READWRITE);
    // Records the failure and gives false in one expression, which ends the walk.
    if (!dstLock.ok()) return (result = 0) != 0;
    ctx->destinationTile = dstTile;
    const RECT sourcePiece = OffsetRect(piece, ctx->sourceOffsetX, ctx->sourceOffsetY);
    ProgressShares inner(rs, TilePieceCount(source, sourcePiece));
    int64_t sourceIndex = 0;
    const bool walked =
        ForEachTilePiece(source, sourcePiece, [&](WVMTileRef* srcTile, const RECT& srcPiece) {
          inner.Enter(sourceIndex++);
          // When source and destination are one image, the piece may lie in the tile dstLock
          // already holds. It must not be locked or released a second time, so srcLock stays
          // empty.
          const bool sameTile = srcTile == dstTile;
          if (!LockPieceSource(ctx, srcTile, sameTile)) return false;
          TileLockGuard srcLock;
          if (!sameTile) (void)srcLock.Adopt(srcTile);
          const RECT dstPiece = OffsetRect(srcPiece, -ctx->sourceOffsetX, -ctx->sourceOffsetY);
          const int ran = walker.Run(rs, ctx->callbacks, dstPiece, &srcPiece, masks);
          // The unlock comes first in the expression so that it runs even when the walker failed.
          return srcLock.Unlock() && ran;
        });
    // As above, the tile is unlocked before the inner walk's result counts, whatever that result
    // is.
    if (!dstLock.Unlock() || !walked) result = 0;
    return result != 0;
  });
  return result;
}

// Blits one piece of an aligned blit with its destination tile and the
// source tile (the same tile when they coincide) locked, then unlocks both.
bool BlitAlignedPiece(RBLITCONTEXT* ctx, _RS* rs, RMaskWalker& walker, WVMTileRef* dstTile,
                      WVMTileRef* srcTile, const RECT& piece, const RECT& sourcePiece) {
  TileLockGuard dstLock(dstTile, R_TILELOCK_READWRITE);
  if (!dstLock.ok()) return false;
  ctx->destinationTile = dstTile;
  const bool sameTile = srcTile == dstTile;
  if (!LockPieceSource(ctx, srcTile, sameTile)) return false;
  TileLockGuard srcLock;
  if (!sameTile) (void)srcLock.Adopt(srcTile);
  // Run masks need no passing here: BlitGeneric swaps CopyPartPlain for BlitRowCoverage when there
  // is one, and keeps such blits away from the solid-tile shortcut, so neither caller is reached
  // with them.
  const int ran = walker.Run(rs, ctx->callbacks, piece, &sourcePiece, RMaskSet{});
  // Both unlocks run before the results are combined; chained with &&, a failure of the first
  // would skip the second.
  const bool srcUnlocked = srcLock.Unlock();
  const bool dstUnlocked = dstLock.Unlock();
  return ran && srcUnlocked && dstUnlocked;
}

int BlitAlignedTiles(RBLITCONTEXT* ctx, _RS* rs) {
  _RIMAGE* destination = ctx->destination;
  ctx->sourceOffsetX = ctx->mappedSourceArea.left - ctx->area.left;
  ctx->sourceOffsetY = ctx->mappedSourceArea.bottom - ctx->area.bottom;
  ctx->useSolidSource = UsesSolidSource(ctx);
  RMaskWalker walker;
  ProgressShares shares(rs, TilePieceCount(destination, ctx->area));
  int64_t tileIndex = 0;
  return ForEachTilePiece(
             destination, ctx->area,
             [&](WVMTileRef* dstTile, const RECT& piece) {
               shares.Enter(tileIndex++);
               const RECT sourcePiece = OffsetRect(piece, ctx->sourceOffsetX, ctx->sourceOffsetY);
               // One corner is enough to find the source tile. The offset is a multiple of the
               // tile size, so a piece inside one destination tile comes from inside one source
               // tile.
               WVMTileRef* srcTile = TileAtPixel(ctx->source, sourcePiece.left, sourcePiece.bottom);
               if (!srcTile) return false;
               const bool whole = CoversTile(piece, dstTile);
               // Sharing replaces the whole block, so a piece that covers only part of its tile
               // must be copied. A refused share falls through to the same copy.
               if (whole && ShareTileBlock(dstTile, srcTile)) return true;
               return BlitAlignedPiece(ctx, rs, walker, dstTile, srcTile, piece, sourcePiece);
             })
             ? 1
             : 0;
}

// The pixel of a solid tile's colour for the solid-tile shortcut: one byte,
// the gray level, or bit 7 for one-bit images.
uint8_t SolidByte(const CLR_COLORSPEC& colour, uint32_t imageType) {
  uint8_t pixel[kMaxPixelBytes] = {};
  const PixelFormat& format = FormatOf(imageType);
  EncodePixel(format, colour, pixel);
  // Bit 7 is the first pixel of a byte, which is where CombineSolidColours runs its one-pixel
  // span.
  if (format.oneBit) return pixel[0] ? 0x80 : 0;
  return pixel[0];
}

// Combines two solid tiles as colours with the span procedure itself, so
// whole tiles get exactly what their pixels would.
bool CombineSolidColours(RBLITCONTEXT* ctx, const CLR_COLORSPEC* dstColour,
                         const CLR_COLORSPEC* srcColour, CLR_COLORSPEC* out) {
  // A null colour is passed only for the operand the code does not use, the destination of
  // RIPROP_COPYINVERTED or the source of RIPROP_INVERT, so 0 can stand in for it.
  const uint32_t type = ctx->destination->type;
  uint8_t d = dstColour ? SolidByte(*dstColour, type) : 0;
  const uint8_t s = srcColour ? SolidByte(*srcColour, ctx->source->type) : 0;
  // The span is the one the pixel path uses, so bit offsets left by an earlier piece must be
  // cleared before the single pixel in `d` and `s` is combined.
  ctx->span.srcBitOffset = ctx->span.dstBitOffset = 0;
  ctx->plain(&ctx->span, 1, &d, &s);
  if (FormatOf(type).oneBit) {
    *out = CLR_COLORSPEC::MakeBW((d & 0x80) != 0);
    return true;
  }
  return RIPSetColorSpecFromPixelEx(out, &d, type) != 0;
}

int BlitAlignedSolidTiles(RBLITCONTEXT* ctx, _RS* rs, uint32_t code) {
  _RIMAGE* destination = ctx->destination;
  ctx->sourceOffsetX = ctx->mappedSourceArea.left - ctx->area.left;
  ctx->sourceOffsetY = ctx->mappedSourceArea.bottom - ctx->area.bottom;
  // Solid tiles are handled as colours below, so whatever reaches BlitAlignedPiece is locked for
  // its pixels.
  ctx->useSolidSource = 0;
  RMaskWalker walker;
  ProgressShares shares(rs, TilePieceCount(destination, ctx->area));
  int64_t tileIndex = 0;
  return ForEachTilePiece(
             destination, ctx->area,
             [&](WVMTileRef* dstTile, const RECT& piece) {
               shares.Enter(tileIndex++);
               const RECT sourcePiece = OffsetRect(piece, ctx->sourceOffsetX, ctx->sourceOffsetY);
               WVMTileRef* srcTile = TileAtPixel(ctx->source, sourcePiece.left, sourcePiece.bottom);
               if (!srcTile) return false;
               const bool sameTile = srcTile == dstTile;
               const bool whole = CoversTile(piece, dstTile);
               if (whole && !sameTile) {
                 // Solid colours are read and set on unlocked tiles: a solid tile takes
                 // a new colour without being expanded only while nobody holds it.
                 const CLR_COLORSPEC* dstColour = RIPGetTileColor(dstTile);
                 const CLR_COLORSPEC* srcColour = RIPGetTileColor(srcTile);
                 // Both operands must be known as colours, except the one the code ignores. A
                 // solid and a non-solid tile under RIPROP_XOR, for example, have to be combined
                 // pixel by pixel.
                 if ((dstColour || code == RIPROP_COPYINVERTED) &&
                     (srcColour || code == RIPROP_INVERT)) {
                   // A result that cannot be turned back into a colour falls through to the pixel
                   // path, whereas a failure to set the colour ends the whole blit.
                   CLR_COLORSPEC colour;
                   if (CombineSolidColours(ctx, dstColour, srcColour, &colour))
                     return RIPSetTileColor(dstTile, &colour) != 0;
                 }
               }
               return BlitAlignedPiece(ctx, rs, walker, dstTile, srcTile, piece, sourcePiece);
             })
             ? 1
             : 0;
}

// Inverts every byte of the area in place; solid tiles covered wholly get the
// inverted colour and stay solid.
int InvertImageArea(_RS* rs, _RIMAGE* image, const RECT& area) {
  // StretchBlitCore calls this only for whole-byte formats with neither palette nor alpha, where
  // flipping every byte inverts the colour and nothing else.
  const int bits = BitsPerPixel(image);
  const size_t bytesPerPixel = static_cast<size_t>(bits / 8);
  RPROGRESSTRACKER tracker;
  InitProgressTracker(
      &tracker, rs,
      static_cast<uint32_t>(std::min<int64_t>(TilePieceCount(image, area), UINT32_MAX)));
  return ForEachTilePiece(image, area,
                          [&](WVMTileRef* tile, const RECT& piece) {
                            const bool whole = CoversTile(piece, tile);
                            // A wholly covered solid tile takes the inverted colour (set while
                            // unlocked, so it stays solid); a colour without a pixel form, or a
                            // tile covered in part, has its bytes inverted.
                            const CLR_COLORSPEC* colour = whole ? RIPGetTileColor(tile) : nullptr;
                            uint8_t pixel[8] = {};
                            CLR_COLORSPEC inverse;
                            if (colour && RIPGetPixelFromColorSpec(pixel, colour)) {
                              // A gray level of 0x30 becomes 0xCF. All eight bytes are flipped
                              // whatever the pixel size, and the colour is then read back by the
                              // image's type.
                              for (uint8_t& b : pixel) b = static_cast<uint8_t>(~b);
                              if (RIPSetColorSpecFromPixelEx(&inverse, pixel, image->type)) {
                                if (!RIPSetTileColor(tile, &inverse)) return false;
                                // A nonzero step stops the walk and makes the function give 0.
                                // Tiles inverted up to then stay inverted, so running the call
                                // again would turn those back.
                                return !StepProgressTracker(&tracker);
                              }
                            }
                            TileLockGuard lock(tile, R_TILELOCK_READWRITE);
                            if (!lock.ok()) return false;
                            const size_t rowBytes =
                                static_cast<size_t>(RectWidth(piece)) * bytesPerPixel;
                            for (int32_t y = piece.bottom; y <= piece.top; ++y) {
                              uint8_t* row = TilePixelAddress(tile, piece.left, y, bits, nullptr);
                              for (size_t i = 0; i < rowBytes; ++i)
                                row[i] = static_cast<uint8_t>(~row[i]);
                            }
                            if (!lock.Unlock()) return false;
                            return !StepProgressTracker(&tracker);
                          })
             ? 1
             : 0;
}

// Point-sampled stretch of one pixel format (code 0, no masks, opaque):
// destination tiles are written row by row from fetched rows.
int StretchBlitPointSampled(RBLITCONTEXT* ctx, _RS* rs) {
  _RIMAGE* destination = ctx->destination;
  // SetupBlitContext is not run on this path, so the fields that row sampling relies on are set by
  // hand, with all conversion off.
  ctx->conversion = 0;
  ctx->srcToWork = ctx->dstToWork = ctx->workToDst = nullptr;
  // Palette indexes travel as plain gray bytes, so sampling copies them without looking at
  // colours. Only 8-bit indexes get here, because the caller requires whole-byte pixels.
  ctx->workType = FormatOf(destination).paletted ? uint32_t{R_IMG_GRAY8} : destination->type;
  const int bits = BitsPerPixel(destination);
  ctx->workBitsPerPixel = static_cast<uint32_t>(bits);
  ctx->stretchMode = 1;
  ctx->sameImage = 0;
  const size_t rowBytes = ctx->workBitsPerPixel / 8;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(
      &tracker, rs,
      static_cast<uint32_t>(std::min<int64_t>(TilePieceCount(destination, ctx->area), UINT32_MAX)));
  return ForEachTilePiece(destination, ctx->area,
                          [&](WVMTileRef* tile, const RECT& piece) {
                            TileLockGuard lock(tile, CoversTile(piece, tile)
                                                         ? R_TILELOCK_WRITEONLY
                                                         : R_TILELOCK_READWRITE);
                            if (!lock.ok()) return false;
                            // A failure here skips the row loop but still reaches the unlock
                            // below.
                            bool ok = BeginBlitPart(ctx, &piece) != 0;
                            // Rows are sampled straight into the tile; a row sampling the same
                            // source row as the one below it is a copy of that row.
                            const size_t bytes = static_cast<size_t>(RectWidth(piece)) * rowBytes;
                            // Reset for each piece: the remembered row lies in the tile now locked
                            // and must not be used once that tile is released.
                            const uint8_t* previous = nullptr;
                            int32_t previousSourceY = -1;
                            for (int32_t y = piece.bottom; ok && y <= piece.top; ++y) {
                              uint8_t* row = TilePixelAddress(tile, piece.left, y, bits, nullptr);
                              const int32_t sourceY = StretchedSourceRow(ctx, y);
                              // Enlarging 100 rows to 200 makes neighbouring rows share a source
                              // row, so about half of them become a memcpy of the row just
                              // written.
                              if (previous && sourceY == previousSourceY) {
                                std::memcpy(row, previous, bytes);
                              } else {
                                ok = SampleStretchedRow(ctx, sourceY, row) != 0;
                              }
                              previous = row;
                              previousSourceY = sourceY;
                            }
                            if (!lock.Unlock() || !ok) return false;
                            return !StepProgressTracker(&tracker);
                          })
             ? 1
             : 0;
}

// Stretching through the row walker: the source's run-length mask and alpha
// image are first brought onto the destination area.
int StretchBlitRows(RBLITCONTEXT* ctx, _RS* rs, RMaskSet masks) {
  // `masks` is a copy by value, so its source entries can be replaced below without changing the
  // caller's set.
  const RECT& area = ctx->area;
  const int32_t aw = RectWidth(area), ah = RectHeight(area);
  const RECT local{0, ah - 1, aw - 1, 0};
  // The mapping rectangles relative to the area and to the source's masks;
  // mappings that do not fit int32 there fail.
  RECT dstLocal{};
  const bool relativeMasks = masks.srcMask || masks.srcSoft;
  // Rectangles are moved in 64 bits by the overload that reports a misfit, because a mapping
  // rectangle may reach far outside the area.
  if (relativeMasks &&
      !OffsetRect(ctx->destinationRect, -int64_t{area.left}, -int64_t{area.bottom}, &dstLocal)) {
    return 0;
  }
  // These own the replacements that `masks` points to as raw pointers, so they must live until the
  // tile walk is over.
  std::unique_ptr<_RMASK, int (*)(_RMASK*)> scaledMask(nullptr, RIPDestroyMask);
  std::unique_ptr<_RIMAGE, CleanupRImage> stretchedAlpha;
  if (masks.srcMask) {
    scaledMask.reset(CreateEmptyMask(aw, ah));
    const int64_t mx = masks.srcMaskRect.left, my = masks.srcMaskRect.bottom;
    // From image to mask coordinates: with the mask starting at column 50, source column 80 is
    // mask column 30.
    const RECT srcRect =
        OffsetRect(ctx->mappedSourceArea, static_cast<int32_t>(-mx), static_cast<int32_t>(-my));
    RECT srcClip{};
    if (!OffsetRect(ctx->sourceRect, -mx, -my, &srcClip) || !scaledMask ||
        !ScaleMask(scaledMask.get(), &local, &dstLocal, masks.srcMask, &srcRect, &srcClip)) {
      return 0;
    }
    // The scaled mask now has the area's size, so its rectangle becomes the area and the walker
    // can look it up by destination position.
    masks.srcMask = scaledMask.get();
    masks.srcMaskRect = area;
  }
  if (masks.srcSoft) {
    // The alpha image is stretched by a nested call. Its null render state means point sampling at
    // full opacity, and its zero source size is accepted because both mapping rectangles are
    // given.
    stretchedAlpha.reset(RIPCreateImageEx2(R_IMG_SOFTMASK, aw, ah, 0, 0, 1, nullptr, nullptr));
    RECT srcLocal{};
    if (!stretchedAlpha ||
        !OffsetRect(ctx->sourceRect, -int64_t{masks.srcSoftRect.left},
                    -int64_t{masks.srcSoftRect.bottom}, &srcLocal) ||
        !RIPStretchBlitInContext(nullptr, stretchedAlpha.get(), 0, 0, aw, ah, &dstLocal,
                                 masks.srcSoft, 0, 0, 0, 0, &srcLocal, RIPROP_COPY)) {
      return 0;
    }
    masks.srcSoft = stretchedAlpha.get();
    masks.srcSoftRect = area;
  }
  RMaskWalker walker;
  ProgressShares shares(rs, TilePieceCount(ctx->destination, area));
  int64_t tileIndex = 0;
  return ForEachTilePiece(ctx->destination, area,
                          [&](WVMTileRef* tile, const RECT& piece) {
                            shares.Enter(tileIndex++);
                            TileLockGuard lock(tile, R_TILELOCK_READWRITE);
                            if (!lock.ok()) return false;
                            ctx->destinationTile = tile;
                            // No source rectangle and no source tile lock, unlike the 1:1 workers:
                            // a stretched piece has no source piece of equal size.
                            const int ran = walker.Run(rs, ctx->callbacks, piece, nullptr, masks);
                            return lock.Unlock() && ran;
                          })
             ? 1
             : 0;
}

// Filtered stretch with masks, another code or opacity: resample into a
// temporary of the area's size, then blit it 1:1.
int ResampleThenBlit(RBLITCONTEXT* ctx, _RS* rs, RIPROP rop) {
  const RECT& area = ctx->area;
  const int32_t aw = RectWidth(area), ah = RectHeight(area);
  const RECT clip{0, ah - 1, aw - 1, 0};
  // The temporary keeps the source's format, so converting, masking, opacity and the raster code
  // are all left to the second blit.
  std::unique_ptr<_RIMAGE, CleanupRImage> temporary(
      RIPCreateCompatibleImageEx(ctx->source, aw, ah, 1, nullptr, nullptr, nullptr));
  if (!temporary) return 0;
  _RIMAGE* srcAlpha = ctx->resampleSourceAlpha ? ctx->source->alpha : nullptr;
  std::unique_ptr<_RIMAGE, CleanupRImage> alpha;
  if (srcAlpha) {
    // The alpha starts at 0, so places the resampler does not write count as uncovered.
    CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
    alpha.reset(RIPCreateImageEx2(R_IMG_SOFTMASK, aw, ah, 0, 0, 1, &black, nullptr));
    if (!alpha) return 0;
  }
  // The whole mapping is shifted, not the clipped area, so sampling positions do not depend on
  // clipping: a destinationRect starting at 10 with the area at 30 starts at -20 here, and `clip`
  // cuts off the rest.
  const RECT dstLocal = OffsetRect(ctx->destinationRect, -area.left, -area.bottom);
  if (RIPResample(rs, temporary.get(), &clip, &dstLocal, alpha.get(), alpha ? &clip : nullptr,
                  ctx->source, &ctx->sourceRect, srcAlpha,
                  srcAlpha ? &ctx->source->alphaRect : nullptr, ctx->stretchMode, 0) != RIP_OK) {
    return 0;
  }
  // release() hands the alpha image over to the temporary, which from here on is the one to free
  // it.
  if (alpha) RIPSetAlpha(nullptr, nullptr, temporary.get(), alpha.release(), &clip);
  // Source and destination sizes are now equal, so this call takes the 1:1 branch and does not
  // come back here. `rop` is passed on whole because its mask flags still have to act.
  return RIPStretchBlitInContext(rs, ctx->destination, area.left, area.bottom, aw, ah, nullptr,
                                 temporary.get(), 0, 0, aw, ah, nullptr, rop);
}

// The generic path: span procedures (and converters) through the workers.
int BlitGeneric(RBLITCONTEXT* ctx, _RS* rs, uint32_t code, RIPROP channelBits,
                const RMaskSet& masks, bool sizeArgumentsEqual) {
  _RIMAGE* destination = ctx->destination;
  _RIMAGE* source = ctx->source;
  const int setup = SetupBlitContext(ctx, code, channelBits);
  // An unsupported combination paints nothing and counts as success; any other result short of
  // ready is a failure.
  if (setup != kBlitSetupReady) return setup == kBlitSetupUnsupported ? 1 : 0;
  if (ctx->stretching) {
    // Must follow SetupBlitContext, which settles the working type the resampler is asked to
    // deliver.
    const RECT window = IntersectRects(ctx->sourceRect, source->clipRect);
    _RIMAGE* alpha = ctx->resampleSourceAlpha ? source->alpha : nullptr;
    if (RIPResamplePointSetup(&ctx->resampleHandle, source, &window, alpha,
                              alpha ? &source->alphaRect : nullptr, ctx->stretchMode, 1, nullptr,
                              ctx->workType) != RIP_OK) {
      return 0;
    }
  }
  if (ctx->conversion) SetBlitColourContext(ctx, rs);
  // Makes LockPieceSource take source tiles read-write, since they belong to the image being
  // painted.
  ctx->sameImage = source == destination;
  RROWCALLBACKS& cb = ctx->callbacks;
  // This has to come before the strategy tests below: with the row callback replaced, `aligned` is
  // false and a masked copy cannot end up sharing whole tiles.
  if (masks.AnyRunMask() && (cb.row == CopyPartPlain || cb.row == BlitPartPlain)) {
    // Run-length masks cut rows into segments: use the per-row callbacks.
    cb.rowDone = AdvanceBlitRows;
    cb.row = BlitRowCoverage;
  }
  // Nothing would change, so the tiles are not even locked.
  if (IsNoOpPair(ctx->plain, ctx->coverageProc, ctx->coverage != 0)) return 1;

  const int32_t tw = destination->tileWidth, th = destination->tileHeight;
  const int64_t offsetX = static_cast<int64_t>(ctx->destinationRect.left) - ctx->sourceRect.left;
  const int64_t offsetY =
      static_cast<int64_t>(ctx->destinationRect.bottom) - ctx->sourceRect.bottom;
  // With 256-pixel tiles, a destination starting at 300 and a source at 44 differ by 256 and line
  // up. The difference is formed in 64 bits so that extreme rectangles cannot overflow.
  const bool gridAligned =
      tw == source->tileWidth && th == source->tileHeight && offsetX % tw == 0 && offsetY % th == 0;
  const bool aligned = cb.row == CopyPartPlain && destination->memType == R_MEM_TILED &&
                       source->memType == R_MEM_TILED && gridAligned;
  // SolidByte carries a single byte per colour, so this is limited to sources of that kind and to
  // codes CombineSolidColours can run as a one-pixel span. Masks, opacity, conversion and channel
  // selection would each need more than two plain colours.
  const bool solidShortcut =
      (code == RIPROP_AND || code == RIPROP_XOR || code == RIPROP_INVERT ||
       code == RIPROP_COPYINVERTED || code == RIPROP_ADD || code == RIPROP_SUBTRACT) &&
      (FormatOf(source).coverage || FormatOf(source).oneBit) && !masks.AnyRunMask() &&
      !ctx->stretching && !ctx->conversion && !ctx->coverage && !source->palette &&
      channelBits == 0 && sizeArgumentsEqual && gridAligned;
  // With coverage the old pixel is blended in and must be read, so this holds only without it. An
  // inverted copy skips reading the destination too but is not a converting copy, because its
  // pixels still have to be flipped.
  if (ctx->conversion && !ctx->coverage && (code == RIPROP_COPY || code == RIPROP_COPYINVERTED)) {
    ctx->dstToWork = nullptr;  // the destination is not read
    // The working type's code 0 copies whole pixels: nothing to combine.
    ctx->convertingCopy = code == RIPROP_COPY && channelBits == 0 &&
                          ctx->workBitsPerPixel % 8 == 0 && (ctx->srcToWork || ctx->workToDst);
  }
  if (aligned) return BlitAlignedTiles(ctx, rs);
  if (solidShortcut) return BlitAlignedSolidTiles(ctx, rs, code);
  if (!ctx->stretching) return BlitTileByTile(ctx, rs, masks);
  return StretchBlitRows(ctx, rs, masks);
}

}  // namespace

// ---------------------------------------------------------------------------
// Context

std::unique_ptr<RBLITCONTEXT> CreateBlitContext(_RIMAGE* destination, RECT* area,
                                                const RECT* destinationRect, _RIMAGE* source,
                                                const RECT* sourceRect, RIPROP flags, int* empty) {
  *empty = 0;
  // A null result has two meanings: with *empty at 0 it is a failure, with 1 there is nothing to
  // paint. StretchBlitCore turns them into 0 and 1.
  if (!destination || !source || !area || !destinationRect || !sourceRect) return nullptr;
  const RECT& d = *destinationRect;
  const RECT& s = *sourceRect;
  // Mirrored mapping rectangles paint nothing.
  if (IsEmptyRect(d) || IsEmptyRect(s)) {
    *empty = 1;
    return nullptr;
  }
  std::unique_ptr<RBLITCONTEXT> ctx(new (std::nothrow) RBLITCONTEXT);
  if (!ctx) return nullptr;
  ctx->source = source;
  ctx->destination = destination;
  ctx->destinationRect = d;
  ctx->sourceRect = s;
  // Each axis keeps the unclipped origins and lengths, so clipping the area later does not shift
  // which source pixel a destination pixel reads.
  ctx->xAxis = RBLITAXIS{d.left, s.left, RectWidth(d), RectWidth(s)};
  ctx->yAxis = RBLITAXIS{d.bottom, s.bottom, RectHeight(d), RectHeight(s)};
  RECT a = IntersectRects(IntersectRects(*area, d),
                          IntersectRects(destination->clipRect, ImageBounds(destination)));
  // `a` gathers the limits on the destination and `window` those on the source; they stay in
  // separate coordinates until the window is mapped back below.
  RECT window = IntersectRects(IntersectRects(ImageBounds(source), s), source->clipRect);
  // Only the rectangles of the masks are used here: outside them nothing may be painted, so
  // destination masks narrow the area and source masks the window.
  const RMaskSet masks = GatherBlitMaskSet(destination, source, flags);
  if (masks.dstMask) a = IntersectRects(a, masks.dstMaskRect);
  if (masks.dstAlpha) a = IntersectRects(a, masks.dstAlphaRect);
  if (masks.srcMask) window = IntersectRects(window, masks.srcMaskRect);
  if (masks.srcSoft) window = IntersectRects(window, masks.srcSoftRect);
  RECT back{};
  // Maps what is left of the source back to the destination. If only the right half of the source
  // is visible, about the right half of the destination remains.
  if (IsEmptyRect(a) || IsEmptyRect(window) ||
      !ctx->xAxis.DestinationRange(window.left, window.right, &back.left, &back.right) ||
      !ctx->yAxis.DestinationRange(window.bottom, window.top, &back.bottom, &back.top)) {
    *empty = 1;
    return nullptr;
  }
  a = IntersectRects(a, back);
  if (IsEmptyRect(a)) {
    *empty = 1;
    return nullptr;
  }
  // The caller's rectangle shrinks as well, and StretchBlitCore goes on to use it as the area to
  // paint.
  ctx->area = *area = a;
  ctx->mappedSourceArea = RECT{ctx->xAxis.SourceOf(a.left), ctx->yAxis.SourceOf(a.top),
                               ctx->xAxis.SourceOf(a.right), ctx->yAxis.SourceOf(a.bottom)};
  // Decided by the full mapping lengths, since a clipped area can round to equal sizes even in a
  // stretch.
  ctx->stretching =
      ctx->xAxis.dstLength != ctx->xAxis.srcLength || ctx->yAxis.dstLength != ctx->yAxis.srcLength;
  return ctx;
}

// ---------------------------------------------------------------------------
// Core

namespace {

int StretchBlitCore(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                    const RECT* destinationRect, _RIMAGE* source, RIPLong sx, RIPLong sy,
                    RIPLong sw, RIPLong sh, const RECT* sourceRect, RIPROP rop) {
  // `rop` packs three things: the raster code, the mask flags and the channel bits. They are
  // separated here because the shortcuts below test them one by one.
  const uint32_t code = RIPROPCode(rop);
  const RIPROP flags = rop & RIPROP_FLAGMASK;
  const RIPROP channelBits = rop & (RIPROP_DSTCHANNEL | RIPROP_SRCCHANNEL);
  const uint32_t opacity = rs ? rs->opacity : 255;
  // Comes before the nothing-to-do test, so an unusable palette fails even for an empty area.
  if ((source && !PaletteUsable(source->palette)) ||
      (destination && !PaletteUsable(destination->palette))) {
    return 0;
  }
  // These cases succeed without painting. A source size of 0 is allowed when both mapping
  // rectangles are given, as the halves of a split and the alpha stretch in StretchBlitRows rely
  // on.
  if (w < 1 || h < 1 || (source && !(destinationRect && sourceRect) && (sw < 1 || sh < 1)) ||
      opacity == 0 || code >= static_cast<uint32_t>(kRIPROPCodeCount) || code == RIPROP_NOOP ||
      !destination) {
    return 1;
  }
  if (!source) {
    source = destination;
    sx = x, sy = y, sw = w, sh = h;
  }
  for (const _RIMAGE* image : {source, destination}) {
    const PixelFormat& format = FormatOf(image);
    // Float formats and images without a tile grid are refused, and paletted ones must have 8, 4
    // or 1 bits.
    if (!HasTileGrid(image) || format.isFloat) return 0;
    if (format.paletted && image->bitsPerPlane != 8 && image->bitsPerPlane != 4 &&
        image->bitsPerPlane != 1) {
      return 0;
    }
  }
  // `dstRect` and `srcRect` define the scale, `area` just the part to paint. Half of a split
  // passes the full rectangles with its own area, so both halves sample as one blit would.
  const RECT dstRect = destinationRect ? *destinationRect : SaturatedRectFromSize(x, y, w, h);
  const RECT srcRect = sourceRect ? *sourceRect : SaturatedRectFromSize(sx, sy, sw, sh);
  RECT area = SaturatedRectFromSize(x, y, w, h);
  int empty = 0;
  std::unique_ptr<RBLITCONTEXT> ctx =
      CreateBlitContext(destination, &area, &dstRect, source, &srcRect, flags, &empty);
  if (!ctx) return empty ? 1 : 0;

  // Source and destination areas overlapping in one image: read from a
  // copy (tiles are shared copy-on-write, so this costs the written tiles).
  const bool inPlace = !ctx->stretching && RectsEqual(ctx->area, ctx->mappedSourceArea);
  if (source == destination && !inPlace && RectsMeet(ctx->area, ctx->mappedSourceArea)) {
    std::unique_ptr<_RIMAGE, CleanupRImage> copy(DuplicateForReading(source));
    if (!copy) return 0;
    // The source is now a different image, so this nested call cannot meet the overlap test again.
    return StretchBlitCore(rs, destination, x, y, w, h, &dstRect, copy.get(), sx, sy, sw, sh,
                           &srcRect, rop);
  }

  // Copying an area onto itself changes nothing.
  if (inPlace && source == destination && code == RIPROP_COPY && channelBits == 0) return 1;

  // CreateBlitContext used its own set for clipping alone; this one decides the strategy and is
  // handed to the workers.
  const RMaskSet masks = GatherBlitMaskSet(destination, source, flags);
  const bool sameSize =
      ctx->xAxis.dstLength == ctx->xAxis.srcLength && ctx->yAxis.dstLength == ctx->yAxis.srcLength;
  if (sameSize) {
    // The shortcuts replace pixels outright, so anything that would blend, mask or pick channels
    // rules them out.
    if (!masks.Any() && opacity == 255 && channelBits == 0) {
      // RIPFastBlit rejects a single image as both ends. It gets the clipped area and the source
      // corner mapped from it.
      if (code == RIPROP_COPY && source != destination) {
        return RIPFastBlit(rs, destination, area.left, area.bottom, RectWidth(area),
                           RectHeight(area), source, ctx->mappedSourceArea.left,
                           ctx->mappedSourceArea.bottom) == RIP_OK
                   ? 1
                   : 0;
      }
      // An inverted copy of an area onto itself is the same as inverting it in place.
      const bool invert = code == RIPROP_INVERT ||
                          (code == RIPROP_COPYINVERTED && source == destination && inPlace);
      // Flipping all bytes would change palette indexes into unrelated ones and invert alpha along
      // with colour.
      if (invert && !FormatOf(destination).paletted && !FormatOf(destination).alpha &&
          SameFormat(destination, source) && BitsPerPixel(destination) % 8 == 0) {
        return InvertImageArea(rs, destination, area);
      }
    }
    ctx->stretching = 0;
    ctx->stretchMode = 0;
  } else {
    const bool filtered = rs && rs->stretchMode != R_STRETCH_POINT;
    ctx->resampleSourceAlpha =
        (flags & (RIPROP_USESOFTMASK | RIPROP_SRCALPHA)) && source->alpha ? 1 : 0;
    ctx->stretching = 1;
    ctx->stretchMode = rs ? rs->stretchMode : R_STRETCH_POINT;
    // The result can be written straight to the destination when no mask, code, channel or opacity
    // has to act afterwards. Filtering excludes paletted images, because an average of two indexes
    // is not the average of their colours.
    const bool direct = SameFormat(destination, source) && !masks.Any() && code == RIPROP_COPY &&
                        channelBits == 0 && !(filtered && FormatOf(destination).paletted) &&
                        opacity == 255 && destination != source;
    if (direct && filtered) {
      _RIMAGE* alpha = ctx->resampleSourceAlpha ? source->alpha : nullptr;
      return RIPResample(rs, destination, &area, &dstRect, nullptr, nullptr, source, &srcRect,
                         alpha, alpha ? &source->alphaRect : nullptr, ctx->stretchMode, 0) == RIP_OK
                 ? 1
                 : 0;
    }
    if (direct && BitsPerPixel(destination) % 8 == 0) return StretchBlitPointSampled(ctx.get(), rs);
    // With a run-length source mask the work stays with BlitGeneric, where StretchBlitRows scales
    // that mask to the area. Direct point stretches of sub-byte images also continue there.
    if (!direct && filtered && !masks.srcMask) return ResampleThenBlit(ctx.get(), rs, rop);
  }
  ctx->coverage = (masks.AnyCoverage() || opacity < 255) ? 1 : 0;
  // The halves of a split carry no source size: their rectangles stand for it.
  const bool sizesEqual = (w == sw && h == sh) ||
                          (sw == 0 && sh == 0 && destinationRect && sourceRect && !ctx->stretching);
  return BlitGeneric(ctx.get(), rs, code, channelBits, masks, sizesEqual);
}

// The work order for one half. Both orders name the same images and full mapping rectangles and
// differ in `half` alone. They live on the stack of RIPStretchBlitInContext, which therefore has
// to wait for the tasks.
struct StretchBlitTaskRecord {
  _RS* rs;
  _RIMAGE* destination;
  RECT half;
  RECT destinationRect;
  _RIMAGE* source;
  RECT sourceRect;
  RIPROP rop;
};

// Runs one half with a render state of its own, since progress ranges are pushed onto the state
// and two threads cannot share one. Gives 0 on success and 2 on failure.
int StretchBlitTask(const MTTASKFNDATA* task) {
  const auto* record = task ? static_cast<const StretchBlitTaskRecord*>(task->data) : nullptr;
  _RS* rs = nullptr;
  if (record) { rs = record->rs ? RIPCreateRS(record->rs->colorContext) : RIPCreateRS(); }
  int ok = 0;
  if (rs) {
    if (record->rs) {
      // Besides the colour context, these are the settings StretchBlitCore reads itself. Anything
      // new that it reads from the caller's state has to be copied here too.
      rs->opacity = record->rs->opacity;
      rs->stretchMode = record->rs->stretchMode;
    }
    rs->progressProc = task->progress;
    rs->progressData = task->progressData;
    const RECT& h = record->half;
    // The zeros stand for the source position and size, which the full `sourceRect` replaces.
    ok = StretchBlitCore(rs, record->destination, h.left, h.bottom, RectWidth(h), RectHeight(h),
                         &record->destinationRect, record->source, 0, 0, 0, 0, &record->sourceRect,
                         record->rop);
    RIPDestroyRS(rs);
  }
  if (ok) return 0;
  // Tells the other half to stop as well; pixels either half has already painted remain.
  MTAbortTasks(task);
  return 2;
}

}  // namespace

bool PlanStretchBlitSplit(RIPLong x, RIPLong y, RIPLong w, RIPLong h, int workers,
                          int pixelsPerByte, RECT halves[2]) {
  // 300 x 300 is 90000 pixels and stays on one thread, 301 x 300 is 90300 and is split.
  if (workers < 2 || w < 1 || h < 1 || static_cast<int64_t>(w) * h < kStretchBlitSplitPixels)
    return false;
  if (w > h) {
    // Columns of sub-byte images are cut at a byte boundary, so that the
    // halves never write the same byte.
    int64_t cut = static_cast<int64_t>(x) + w / 2;
    // Rounds down for negative positions too, where % alone gives a negative remainder. At 8
    // pixels per byte, x = 3 and w = 501 cut at 253, which becomes 248, giving halves 245 and 256
    // wide; a cut at -3 becomes -8.
    if (pixelsPerByte > 1) cut -= ((cut % pixelsPerByte) + pixelsPerByte) % pixelsPerByte;
    if (cut > x) {
      halves[0] = SaturatedRectFromSize(x, y, cut - x, h);
      halves[1] = SaturatedRectFromSize(cut, y, static_cast<int64_t>(x) + w - cut, h);
      return true;
    }
  }
  // Rows need no byte rounding, as the cut falls between two rows. An odd height gives the extra
  // row to the second half: 301 becomes 150 and 151.
  halves[0] = SaturatedRectFromSize(x, y, w, h / 2);
  halves[1] = SaturatedRectFromSize(x, static_cast<int64_t>(y) + h / 2, w, h - h / 2);
  return h >= 2;
}

int RIPStretchBlitInContext(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong w,
                            RIPLong h, const RECT* destinationRect, _RIMAGE* source, RIPLong sx,
                            RIPLong sy, RIPLong sw, RIPLong sh, const RECT* sourceRect,
                            RIPROP rop) {
  // Settled here although StretchBlitCore does the same, because `srcRect` is built from these
  // values before either half starts.
  if (!source) {
    source = destination;
    sx = x, sy = y, sw = w, sh = h;
  }
  RECT halves[2];
  // Gives 8 for one-bit images, 2 for four-bit ones and 1 from a byte upwards; the max keeps a
  // depth of 0 from dividing by zero.
  const int pixelsPerByte =
      destination && BitsPerPixel(destination) < 8 ? 8 / std::max(BitsPerPixel(destination), 1) : 1;
  if (!destination || !PlanStretchBlitSplit(x, y, w, h, MTGetCPUCount(), pixelsPerByte, halves)) {
    return StretchBlitCore(rs, destination, x, y, w, h, destinationRect, source, sx, sy, sw, sh,
                           sourceRect, rop);
  }
  const RECT dstRect = destinationRect ? *destinationRect : SaturatedRectFromSize(x, y, w, h);
  const RECT srcRect = sourceRect ? *sourceRect : SaturatedRectFromSize(sx, sy, sw, sh);
  // A source overlapping the destination in one image is copied before the
  // halves start: each half writes what the other may still read.
  std::unique_ptr<_RIMAGE, CleanupRImage> copy;
  // Equal rectangles need no copy, since each half then reads just the pixels it writes itself.
  // Testing the full source rectangle may copy more often than needed but does not miss an
  // overlap.
  if (source == destination && !RectsEqual(dstRect, srcRect) &&
      RectsMeet(IntersectRects(SaturatedRectFromSize(x, y, w, h), dstRect), srcRect)) {
    copy.reset(DuplicateForReading(source));
    if (!copy) return 0;
    source = copy.get();
  }
  StretchBlitTaskRecord records[2];
  MTTASKINFO tasks[2];
  for (int i = 0; i < 2; ++i) {
    // Both records refer to `source` after it may have been replaced, and `copy` lives outside the
    // block so that it outlasts the tasks.
    records[i] = StretchBlitTaskRecord{rs, destination, halves[i], dstRect, source, srcRect, rop};
    tasks[i] = MTTASKINFO{StretchBlitTask, &records[i], 1};
  }
  // The caller's progress callback goes to the task runner; each task reports through the callback
  // it is handed, not through `rs` directly.
  return MTRunTasksEx(2, tasks, rs ? rs->progressProc : nullptr, rs ? rs->progressData : 0,
                      MT_FLAG_INTERLEAVED) == MT_RESULT_OK
             ? 1
             : 0;
}

// Without mapping rectangles the scale follows from the two sizes, w x h against sw x sh.
int StretchBlitImageInContext(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong w,
                              RIPLong h, _RIMAGE* source, RIPLong sx, RIPLong sy, RIPLong sw,
                              RIPLong sh, RIPROP rop) {
  return RIPStretchBlitInContext(rs, destination, x, y, w, h, nullptr, source, sx, sy, sw, sh,
                                 nullptr, rop);
}

// Passes the destination's size as the source's, which makes the blit 1:1.
int BlitImageInContext(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                       _RIMAGE* source, RIPLong sx, RIPLong sy, RIPROP rop) {
  return RIPStretchBlitInContext(rs, destination, x, y, w, h, nullptr, source, sx, sy, w, h,
                                 nullptr, rop);
}

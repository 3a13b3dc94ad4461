// The blit engine: choosing span procedures and row converters for a blit,
// and the row callbacks that combine source rows with destination rows.

#include <algorithm>
#include <cstring>
#include <new>

#include "core/format/pixel_format.h"
#include "core/rs/colour_context.h"
#include "core/tiles/pixel_rows.h"
#include "core/tiles/tile_grid.h"
#include "paint/blit/blit_context.h"
#include "qmkrip/palette.h"
#include "qmkrip/transform.h"

namespace {

// Rounds up, so a 1-bit working row reports one byte per pixel. Code that can meet 1-bit rows must
// test workBitsPerPixel as well: 24 bits give 3 and 48 give 6, but 1 gives 1 although eight such
// pixels share a byte.
uint32_t WorkBytesPerPixel(const RBLITCONTEXT* ctx) { return (ctx->workBitsPerPixel + 7) / 8; }

// Makes every per-piece buffer hold at least `pixels` pixels of 8 bytes.
bool ReserveWorkBuffers(RBLITCONTEXT* ctx, size_t pixels) {
  // The buffers grow and are not shrunk here, so a piece no wider than an earlier one reuses them.
  // Growing discards their contents; a caller must not expect a row to survive this call.
  if (pixels <= ctx->workBufferPixels) return true;
  const size_t bytes = pixels * 8;
  for (std::unique_ptr<uint8_t[]>* buffer :
       {&ctx->sourceWork, &ctx->destinationWork, &ctx->destinationBefore, &ctx->rowImage}) {
    buffer->reset(new (std::nothrow) uint8_t[bytes]);
    if (!*buffer) {
      // Some buffers may already be new while this one is null, so the recorded size no longer
      // holds for all four. Zero makes the next request allocate the whole set again.
      ctx->workBufferPixels = 0;
      return false;
    }
  }
  ctx->workBufferPixels = pixels;
  return true;
}

// Writes `count` copies of one pixel of `bytes` bytes (bits for 1-bit rows).
void ReplicatePixel(uint8_t* dst, const uint8_t* pixel, uint32_t bytes, int32_t count) {
  if (bytes == 1) {
    std::memset(dst, pixel[0], static_cast<size_t>(count));
    return;
  }
  for (int32_t i = 0; i < count; ++i)
    std::memcpy(dst + static_cast<size_t>(i) * bytes, pixel, bytes);
}

// Source pixels [x0, x1] of source row y, in the working type, into `out`
// from its start (bits from bit 0 for 1-bit working rows). Tiles are locked
// for reading; solid tiles are used by their colour where it has the
// source's pixel layout. 1 on success.
int GatherSourceRow(RBLITCONTEXT* ctx, int32_t y, int32_t x0, int32_t x1, uint8_t* out) {
  _RIMAGE* source = ctx->source;
  // Clamping moves the start of the output too: out[0] is the clamped x0, not the x0 asked for. A
  // caller that indexes the result by offset must therefore pass bounds already inside the source,
  // as SampleStretchedRow does. A range with nothing left, or a row outside the image, counts as
  // failure.
  x0 = std::max(x0, 0);
  x1 = std::min(x1, source->width - 1);
  if (x0 > x1 || y < 0 || y >= source->height) return 0;
  const int32_t bits = BitsPerPixel(source);
  const bool wholeBytes = bits % 8 == 0;
  const uint32_t workBytes = WorkBytesPerPixel(ctx);
  const bool writeMode = ctx->sameImage != 0;
  // Write position in bits, carried from one tile piece to the next; this relies on the pieces
  // arriving from left to right. With 24-bit pixels and a first piece of 10 pixels, the second
  // piece starts at bit 240, which is byte 30.
  uint64_t outBit = 0;
  const RECT row{x0, y, x1, y};
  return ForEachTilePiece(
             source, row,
             [&](WVMTileRef* tile, const RECT& piece) {
               uint8_t pixel[8];
               const int locked =
                   LockSourceTile(tile, writeMode ? R_TILELOCK_READWRITE : R_TILELOCK_READ,
                                  wholeBytes && !FormatOf(source).expandsSolid, bits / 8, pixel);
               if (!locked) return false;
               TileLockGuard lock;
               (void)lock.Adopt(tile);
               const int32_t n = RectWidth(piece);
               uint8_t* dst = out + outBit / 8;
               if (locked == kSourceTileSolid) {
                 if (ctx->srcToWork) {
                   uint8_t work[8];
                   // The converter context is shared by all rows, so an offset left by an earlier
                   // 1-bit tile has to be cleared before the solid pixel, which starts at bit 0,
                   // is read. One conversion then serves the whole piece.
                   ctx->srcToWorkCtx.srcBitOffset = 0;
                   ctx->srcToWork(&ctx->srcToWorkCtx, 1, work, pixel);
                   ReplicatePixel(dst, work, workBytes, n);
                 } else {
                   ReplicatePixel(dst, pixel, workBytes, n);
                 }
               } else {
                 uint32_t bit = 0;
                 const uint8_t* src = TilePixelAddress(tile, piece.left, y, bits, &bit);
                 if (ctx->srcToWork) {
                   ctx->srcToWorkCtx.srcBitOffset = bit;
                   ctx->srcToWork(&ctx->srcToWorkCtx, n, dst, src);
                 } else if (wholeBytes) {
                   std::memcpy(dst, src, static_cast<size_t>(n) * workBytes);
                 } else {
                   // Takes the start of the row and a bit position instead of dst, because a piece
                   // can begin inside a byte: after a piece of 13 pixels the next one starts at
                   // bit 5 of byte 1.
                   CopyBits(out, outBit, src, bit, n);
                 }
               }
               outBit +=
                   static_cast<uint64_t>(n) * (ctx->workBitsPerPixel == 1 ? 1 : workBytes * 8);
               // Unlocking explicitly, and not leaving it to the guard, lets the result of the
               // unlock become the result of the piece.
               return lock.Unlock();
             })
             ? 1
             : 0;
}

// Picks pixel samples[i] - base of `src` into pixel i of `dst`.
template <size_t N>
void SampleRow(uint8_t* dst, const uint8_t* src, const int32_t* samples, int32_t count,
               int32_t base) {
  // Sample numbers and src may have different origins: base is the sample number of the pixel src
  // points at. It is 0 for a gathered row and the distance from the first sampled pixel to the
  // tile piece when reading straight from a tile.
  for (int32_t i = 0; i < count; ++i) {
    std::memcpy(dst + static_cast<size_t>(i) * N, src + static_cast<size_t>(samples[i] - base) * N,
                N);
  }
}

// Three-byte pixels move as four-byte words wherever the byte after the
// pixel may be read (a later sample lies beyond it) and written (the next
// destination pixel overwrites it).
template <>
void SampleRow<3>(uint8_t* dst, const uint8_t* src, const int32_t* samples, int32_t count,
                  int32_t base) {
  int32_t i = 0;
  if (count > 1) {
    const int32_t lastSample = samples[count - 1];
    // Stops at the first pixel that takes the last sample, since the byte after that one may lie
    // outside the row. With samples 0, 0, 1, 2, 2 the word loop handles pixels 0 to 2, and the
    // exact three-byte loop below finishes pixels 3 and 4.
    for (; i + 1 < count && samples[i] < lastSample; ++i) {
      uint32_t word;
      std::memcpy(&word, src + static_cast<size_t>(samples[i] - base) * 3, 4);
      std::memcpy(dst + static_cast<size_t>(i) * 3, &word, 4);
    }
  }
  for (; i < count; ++i) {
    std::memcpy(dst + static_cast<size_t>(i) * 3, src + static_cast<size_t>(samples[i] - base) * 3,
                3);
  }
}

void SampleRowBits(uint8_t* dst, const uint8_t* src, const int32_t* samples, int32_t count,
                   int32_t base) {
  // Bits are copied one at a time because neighbouring destination pixels may take the same source
  // bit or bits far apart. The output always starts at bit 0 of dst.
  for (int32_t i = 0; i < count; ++i) {
    CopyBits(dst, static_cast<uint64_t>(i), src, static_cast<uint64_t>(samples[i] - base), 1);
  }
}

// SampleRow for pixels of `bits` bits (1, 8, 16, 24, 32, 48 or 64); false for
// other widths.
bool SampleRowOfWidth(uint8_t* dst, const uint8_t* src, const int32_t* samples, int32_t count,
                      int32_t base, uint32_t bits) {
  switch (bits) {
    case 1: SampleRowBits(dst, src, samples, count, base); return true;
    case 8: SampleRow<1>(dst, src, samples, count, base); return true;
    case 16: SampleRow<2>(dst, src, samples, count, base); return true;
    case 24: SampleRow<3>(dst, src, samples, count, base); return true;
    case 32: SampleRow<4>(dst, src, samples, count, base); return true;
    case 48: SampleRow<6>(dst, src, samples, count, base); return true;
    case 64: SampleRow<8>(dst, src, samples, count, base); return true;
    default: return false;
  }
}

// Point-samples whole-byte pixels of the working type (the source's own) from
// source row y straight out of the source tiles: destination pixel i of the
// piece takes source pixel first + samples[i]. Samples never decrease, so each
// tile piece of the row serves one run of destination pixels. 1 on success.
int SampleSourceTiles(RBLITCONTEXT* ctx, int32_t y, int32_t first, int32_t last,
                      const int32_t* samples, int32_t count, uint8_t* out) {
  _RIMAGE* source = ctx->source;
  const size_t bytes = WorkBytesPerPixel(ctx);
  const int32_t bits = BitsPerPixel(source);
  const int mode = ctx->sameImage ? R_TILELOCK_READWRITE : R_TILELOCK_READ;
  // Number of destination pixels already produced. It lives outside the callback so that each tile
  // piece continues where the previous one ended.
  int32_t i = 0;
  const bool walked =
      ForEachTilePiece(source, RECT{first, y, last, y}, [&](WVMTileRef* tile, const RECT& piece) {
        uint8_t pixel[8];
        const int locked =
            LockSourceTile(tile, mode, !FormatOf(source).expandsSolid, bits / 8, pixel);
        if (!locked) return false;
        TileLockGuard lock;
        (void)lock.Adopt(tile);
        // Last sample number this piece can serve; upper_bound then finds the first destination
        // pixel beyond it. With first = 100, samples 0, 0, 1, 1, 2, 2 and a piece covering 100 to
        // 101, end is 1 and the run is pixels 0 to 3. The next piece starts at pixel 4 with base
        // 2. The binary search depends on the samples being sorted.
        const int32_t end = piece.right - first;
        const int32_t from = i;
        i = static_cast<int32_t>(std::upper_bound(samples + i, samples + count, end) - samples);
        uint8_t* run = out + static_cast<size_t>(from) * bytes;
        if (locked == kSourceTileSolid) {
          ReplicatePixel(run, pixel, static_cast<uint32_t>(bytes), i - from);
        } else {
          // The source address is that of piece.left, so the base is that pixel's sample number. A
          // piece that no sample falls in gives a run of length zero and writes nothing.
          SampleRowOfWidth(run, TilePixelAddress(tile, piece.left, y, bits, nullptr),
                           samples + from, i - from, piece.left - first,
                           static_cast<uint32_t>(bits));
        }
        return lock.Unlock();
      });
  // The caller clamps last to the source's right edge, while the sample table may reach further.
  // Samples beyond the last piece leave i short of count, and the row is reported as failed
  // instead of being left partly unset.
  return walked && i == count ? 1 : 0;
}

// The source row and its bit offset for destination pixel x of row y of a
// 1:1 piece: the locked source tile's pixels, or the solid colour, converted
// into the working type when the blit converts.
const uint8_t* SourcePixels1To1(RBLITCONTEXT* ctx, int x, int y, int count, uint32_t* bitOffset) {
  *bitOffset = 0;
  const uint32_t workBytes = WorkBytesPerPixel(ctx);
  if (!ctx->sourceRow) {  // a solid source tile
    // The returned row lies in sourceWork, which must hold count pixels; BeginBlitPart reserves at
    // least the width of the piece. The next call that fills sourceWork overwrites it.
    uint8_t* out = ctx->sourceWork.get();
    if (ctx->srcToWork) {
      uint8_t work[8];
      ctx->srcToWorkCtx.srcBitOffset = 0;
      ctx->srcToWork(&ctx->srcToWorkCtx, 1, work, ctx->solidPixel);
      ReplicatePixel(out, work, workBytes, count);
    } else {
      ReplicatePixel(out, ctx->solidPixel, workBytes, count);
    }
    return out;
  }
  uint32_t bit = 0;
  const uint8_t* src = TilePixelAddress(ctx->sourceTile, x + ctx->sourceOffsetX,
                                        y + ctx->sourceOffsetY, BitsPerPixel(ctx->source), &bit);
  // Without a converter the tile's own memory is handed out and nothing is copied, so the pointer
  // is good only while the source tile stays locked. This is the one path that can return a bit
  // offset other than zero.
  if (!ctx->srcToWork) {
    *bitOffset = bit;
    return src;
  }
  ctx->srcToWorkCtx.srcBitOffset = bit;
  ctx->srcToWork(&ctx->srcToWorkCtx, count, ctx->sourceWork.get(), src);
  return ctx->sourceWork.get();
}

// Resamples pixels [x, x + count) of row y through the point-resampling
// handle into the row image.
int ResampleRow(RBLITCONTEXT* ctx, int x, int y, int count) {
  // The scales are source pixels per destination pixel: a source length of 200 over a destination
  // length of 100 gives 2, so the destination pixel 3 places after dstStart reads at srcStart + 6.
  const float scaleX =
      static_cast<float>(ctx->xAxis.srcLength) / static_cast<float>(ctx->xAxis.dstLength);
  const float scaleY =
      static_cast<float>(ctx->yAxis.srcLength) / static_cast<float>(ctx->yAxis.dstLength);
  const uint32_t workBytes = WorkBytesPerPixel(ctx);
  for (int i = 0; i < count; ++i) {
    const float sx = static_cast<float>(x + i - ctx->xAxis.dstStart) * scaleX +
                     static_cast<float>(ctx->xAxis.srcStart);
    const float sy = static_cast<float>(y - ctx->yAxis.dstStart) * scaleY +
                     static_cast<float>(ctx->yAxis.srcStart);
    // Pixel x goes to the start of the row image, not to its distance from the left of the piece.
    // BlitRowGeneral therefore adds no offset after this call, unlike on its point-sampled path.
    // One pixel that fails makes the whole row fail.
    if (RIPResamplePoint(ctx->rowImage.get() + static_cast<size_t>(i) * workBytes, nullptr, scaleX,
                         scaleY, sx, sy, ctx->resampleHandle) != RIP_OK) {
      return 0;
    }
  }
  return 1;
}

bool CoverageNeeded(const RBLITCONTEXT* ctx) { return ctx->coverage != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Mapping

// Mapping rectangles may each span up to 2^32 pixels, so the products of
// offsets and lengths below are formed in 128 bits.
int32_t RBLITAXIS::SourceOf(int32_t d) const {
  const int64_t i = static_cast<int64_t>(d) - dstStart;
  // With equal lengths the general formula also yields i, so this shortcut changes speed and not
  // the result.
  if (srcLength == dstLength) return static_cast<int32_t>(srcStart + i);
  // The centre of destination pixel i, at i + 1/2, is scaled into the source and rounded down:
  // floor((2i + 1) * srcLength / (2 * dstLength)). Reducing 4 pixels to 2 takes source pixels 4 /
  // 4 = 1 and 12 / 4 = 3.
  const __int128 n = (2 * static_cast<__int128>(i) + 1) * srcLength;
  const __int128 twoD = 2 * static_cast<__int128>(dstLength);
  // Division in C++ rounds towards zero, so negative values need their own form to round down.
  // With lengths 3 and 2 and i = -1, n is -3 and twoD is 4: this gives -1, where plain division
  // would give 0 and fold the pixel before the start onto the first one.
  const __int128 q = n >= 0 ? n / twoD : -((-n + twoD - 1) / twoD);
  return static_cast<int32_t>(srcStart + static_cast<int64_t>(q));
}

// The inverse of SourceOf: the inclusive range of destination pixels that sample a source pixel in
// [srcLow, srcHigh]. Doubling 2 pixels to 4, with both starts at 0, source pixel 1 gives low =
// ceil(6 / 4) = 2 and high = ceil(14 / 4) - 1 = 3.
bool RBLITAXIS::DestinationRange(int32_t srcLow, int32_t srcHigh, int32_t* dstLow,
                                 int32_t* dstHigh) const {
  if (srcLow > srcHigh) return false;
  const int64_t a = static_cast<int64_t>(srcLow) - srcStart;
  const int64_t b = static_cast<int64_t>(srcHigh) - srcStart;
  // Destination i samples a exactly when (2i + 1) S >= 2 a D, and b when
  // (2i + 1) S < 2 (b + 1) D; both bounds rounded up by floor division.
  auto ceilDiv = [](__int128 n, __int128 d) { return n >= 0 ? (n + d - 1) / d : -((-n) / d); };
  const __int128 S = srcLength, D = dstLength;
  const __int128 low = ceilDiv(2 * a * D - S, 2 * S);
  const __int128 high = ceilDiv(2 * (b + 1) * D - S, 2 * S) - 1;
  // Reducing skips source pixels, so a valid source range can have no destination at all. From 4
  // pixels to 2, source pixel 0 gives low 0 and high -1. The outputs are left untouched in that
  // case.
  if (low > high) return false;
  // Strong enlargement can push the bounds past 32 bits; they are held at the limits so that the
  // narrowing does not wrap to the other side.
  auto clamp = [](__int128 v) {
    return static_cast<int32_t>(std::clamp<__int128>(v, INT32_MIN, INT32_MAX));
  };
  *dstLow = clamp(dstStart + low);
  *dstHigh = clamp(dstStart + high);
  return true;
}

RBLITCONTEXT::~RBLITCONTEXT() {
  // The context owns its resampling handle, which is torn down here.
  if (resampleHandle) RIPResamplePointTeardown(resampleHandle);
}

// ---------------------------------------------------------------------------
// Set-up

void SetBlitColourContext(RBLITCONTEXT* ctx, const _RS* rs) {
  // The three converter contexts get the same colour context, so both directions of a conversion
  // agree. SetupBlitContext initialises the same contexts with an empty colour context, so a
  // colour context set before it cannot be relied on to last.
  const ColorSystem::ColorContext& context = PaintColourContext(rs);
  ctx->srcToWorkCtx.colorContext = context;
  ctx->dstToWorkCtx.colorContext = context;
  ctx->workToDstCtx.colorContext = context;
}

// Picks the span procedures, the converters, the working type and the row callbacks, in that
// order, as each choice rests on those before it. The images, the coverage setting and the stretch
// fields must already be set, because they steer the choices. Refused means the images or channels
// do not fit the request; unsupported means no suitable procedure or converter was found.
int SetupBlitContext(RBLITCONTEXT* ctx, uint32_t code, RIPROP channelBits) {
  _RIMAGE* source = ctx->source;
  _RIMAGE* destination = ctx->destination;
  // Paletted images are read and written one byte per index and need their
  // palette.
  for (const _RIMAGE* image : {source, destination}) {
    if (FormatOf(image).paletted && (image->bitsPerPlane != 8 || !image->palette))
      return kBlitSetupRefused;
  }
  ctx->span.srcPalette = source->palette;
  ctx->span.dstPalette = destination->palette;
  // Steps for pixels in the images' own layouts. They are replaced further down when the blit goes
  // through a working type.
  ctx->span.srcStep = static_cast<uint32_t>(BitsPerPixel(source) + 7) / 8;
  ctx->span.dstStep = static_cast<uint32_t>(BitsPerPixel(destination) + 7) / 8;
  ctx->conversion = 0;
  ctx->procs = nullptr;
  ctx->srcChannelOffset = ctx->dstChannelOffset = 0;

  // Channel blits address one channel inside the stored pixels and are not converted, so both
  // images must have channels of the same width.
  const bool channelMode = channelBits != 0;
  if (channelMode) {
    const int srcChannel = RIPROPSrcChannel(channelBits);
    const int dstChannel = RIPROPDstChannel(channelBits);
    const bool wide = FormatOf(source->type).sixteenBit;
    // Both sides must be read at their own width, in whole bytes.
    if (srcChannel < 0 || dstChannel < 0 || wide != FormatOf(destination->type).sixteenBit ||
        BitsPerPixel(source) % 8 != 0 || BitsPerPixel(destination) % 8 != 0) {
      return kBlitSetupRefused;
    }
    const uint32_t width = wide ? 2 : 1;
    ctx->srcChannelOffset = static_cast<uint32_t>(srcChannel) * width;
    ctx->dstChannelOffset = static_cast<uint32_t>(dstChannel) * width;
    // Rejects a channel that begins at or past the end of the pixel. Channel 3 of a 24-bit image
    // with 8-bit channels starts at bit 24, and 24 >= 24 is refused; channel 2 starts at bit 16
    // and passes.
    if (ctx->srcChannelOffset * 8 >= static_cast<uint32_t>(BitsPerPixel(source)) ||
        ctx->dstChannelOffset * 8 >= static_cast<uint32_t>(BitsPerPixel(destination))) {
      return kBlitSetupRefused;
    }
    ctx->procs = GetChannelSpanProcs(wide ? 16 : 8, static_cast<int>(code));
  } else {
    const bool sameFamily =
        RIPEffectiveImageType(source->type) == RIPEffectiveImageType(destination->type);
    bool direct = sameFamily && BitsPerPixel(source) == BitsPerPixel(destination);
    if (direct && FormatOf(destination).paletted) {
      // Palette indexes can be moved as they are only if they mean the same colours on both sides
      // and are not mixed. Smooth stretching and coverage both combine pixel values, and the
      // average of two indexes is not the average of their colours, so those blits go through a
      // working type.
      direct = (!ctx->stretching || ctx->stretchMode == 1) && !CoverageNeeded(ctx) &&
               (source->palette == destination->palette ||
                RIPArePalettesEquivalent(source->palette, destination->palette));
    }
    if (direct) {
      const RBLITSPANPROCS* procs = GetBlitSpanProcs(
          static_cast<int>(destination->type), BitsPerPixel(destination), static_cast<int>(code));
      if (procs && procs->plain && (!CoverageNeeded(ctx) || procs->coverage)) {
        ctx->procs = procs;
      } else {
        // A missing procedure for the shared format is not yet a failure: the conversion matrix
        // may lead to a working type that has one.
        direct = false;
      }
    }
    ctx->conversion = direct ? 0 : 1;
  }

  if (ctx->conversion) {
    const int from = GetRowConvertIndex(source);
    const int to = GetRowConvertIndex(destination);
    if (from < 0 || to < 0) return kBlitSetupUnsupported;
    const RROWCONVERT& entry = RowConvertMatrix[static_cast<size_t>(from)][static_cast<size_t>(to)];
    if (entry.workBitsPerPixel == 0)
      return kBlitSetupUnsupported;  // nothing converts, no procedure fits
    ctx->convert = &entry;
    // A null converter means that stage is not needed, and the row callbacks test each one
    // separately. The destination has two because it may have to be read into the working type as
    // well as written from it.
    ctx->srcToWork = entry.srcToWork;
    ctx->dstToWork = entry.dstToWork;
    ctx->workToDst = entry.workToDst;
    ctx->workBitsPerPixel = entry.workBitsPerPixel;
    ctx->workType = entry.workType;
    const ColorSystem::ColorContext empty;
    if (!InitRowConvertCtx(&ctx->srcToWorkCtx, source, nullptr, empty) ||
        !InitRowConvertCtx(&ctx->dstToWorkCtx, destination, nullptr, empty) ||
        !InitRowConvertCtx(&ctx->workToDstCtx, nullptr, destination, empty)) {
      return kBlitSetupRefused;  // a paletted image without palette
    }
    ctx->procs = GetBlitSpanProcs(static_cast<int>(ctx->workType),
                                  static_cast<int>(ctx->workBitsPerPixel), static_cast<int>(code));
    // After conversion both inputs of the span procedure are rows in the working type, so the two
    // steps become equal whatever the images' own widths are.
    ctx->span.srcStep = ctx->span.dstStep = (ctx->workBitsPerPixel + 7) / 8;
  } else if (FormatOf(source).paletted) {
    // Indexes that are not converted travel as plain 8-bit values. Calling them grey also lets
    // them pass the paletted check at the end of the set-up, which would otherwise turn
    // point-sampled stretching away.
    ctx->workType = R_IMG_GRAY8;
    ctx->workBitsPerPixel = 8;
  } else {
    ctx->workType = source->type;
    ctx->workBitsPerPixel = static_cast<uint32_t>(BitsPerPixel(source));
  }
  if (channelMode) {
    // The count is in bytes, here as in the other branch: a 16-bit channel counts 2, and a 48-bit
    // working pixel counts 6.
    ctx->span.channelCount = FormatOf(ctx->workType).sixteenBit ? 2 : 1;
  } else {
    const uint32_t channels = ctx->workBitsPerPixel / 8;
    const bool rgba = FormatOf(source).alpha && FormatOf(destination).alpha;
    // A four-byte pixel counts 3 when both images carry alpha, which leaves one byte out of the
    // count.
    ctx->span.channelCount = channels == 4 && rgba ? 3 : channels;
  }
  // The procedure lookups above may have left a null table or a table without the needed entry;
  // they are all caught here, before the pointers are used.
  if (!ctx->procs || !ctx->procs->plain || (CoverageNeeded(ctx) && !ctx->procs->coverage)) {
    return kBlitSetupUnsupported;
  }
  ctx->plain = ctx->procs->plain;
  ctx->coverageProc = ctx->procs->coverage;

  RROWCALLBACKS& cb = ctx->callbacks;
  // Starts from a clean set with the context as user pointer, so no callback chosen by an earlier
  // set-up stays behind.
  cb = RROWCALLBACKS{ctx, nullptr, nullptr, nullptr, nullptr};
  // Stretching, conversion and 1-bit rows need working rows or a separate bit position for each
  // row, so they share the general callback. The cheaper callbacks below assume stored pixels that
  // can be used in place.
  if (ctx->stretching || ctx->conversion || FormatOf(source).oneBit ||
      FormatOf(destination).oneBit) {
    cb.begin = BeginBlitPart;
    cb.rowDone = AdvanceBlitRows;
    cb.row = BlitRowGeneral;
  } else if (!CoverageNeeded(ctx) && code == RIPROP_COPY && !channelMode) {
    // No rowDone is set, so the row callback runs once for the whole piece and loops over the rows
    // itself. BlitPartPlain depends on the same arrangement.
    cb.begin = BeginPlainBlitPart;
    cb.row = CopyPartPlain;
  } else if (!CoverageNeeded(ctx)) {
    cb.begin = BeginPlainBlitPart;
    cb.row = BlitPartPlain;
  } else {
    cb.begin = BeginPlainBlitPart;
    cb.rowDone = AdvanceBlitRows;
    cb.row = BlitRowCoverage;
  }
  if (!ctx->stretching) return kBlitSetupReady;
  // Stretching samples whole pixels of every row format but the paletted one.
  const PixelFormat& work = FormatOf(ctx->workType);
  // The average of two bits is not a bit, so 1-bit working rows are always point-sampled, whatever
  // mode was asked for.
  if (work.oneBit) ctx->stretchMode = 1;
  return work.rowFormat != RowFormat::kNone && !work.paletted ? kBlitSetupReady
                                                              : kBlitSetupUnsupported;
}

// ---------------------------------------------------------------------------
// Callbacks

int BeginPlainBlitPart(void* user, const RECT* piece) {
  auto* ctx = static_cast<RBLITCONTEXT*>(user);
  ctx->destinationPiece = *piece;
  // A null source row marks a solid source tile used by its colour.
  if (ctx->sourceRow) {
    // Before this call sourceRow only has to be non-null to say that the tile has pixels; here it
    // becomes the address of the piece's bottom left pixel. The row callbacks step from there by
    // bytesPerLine.
    ctx->sourceRow = TilePixelAddress(ctx->sourceTile, piece->left + ctx->sourceOffsetX,
                                      piece->bottom + ctx->sourceOffsetY, BitsPerPixel(ctx->source),
                                      &ctx->span.srcBitOffset);
  }
  ctx->destinationRow = TilePixelAddress(ctx->destinationTile, piece->left, piece->bottom,
                                         BitsPerPixel(ctx->destination), &ctx->span.dstBitOffset);
  return 1;
}

int BeginBlitPart(void* user, const RECT* piece) {
  auto* ctx = static_cast<RBLITCONTEXT*>(user);
  ctx->destinationPiece = *piece;
  // The cached row image belongs to the columns of the previous piece. Source rows are clamped to
  // 0 or more, so -1 matches none of them and forces the first row to be sampled afresh.
  ctx->lastSourceRow = -1;
  size_t pixels = static_cast<size_t>(RectWidth(*piece));
  if (ctx->stretching) {
    // When reducing, a row gathers more source pixels than it writes: a piece 100 pixels wide at 4
    // to 1 spans roughly 400 source pixels, and sourceWork has to hold them all.
    const int64_t mapped = static_cast<int64_t>(ctx->xAxis.SourceOf(piece->right)) -
                           ctx->xAxis.SourceOf(piece->left) + 1;
    pixels = std::max<size_t>(pixels, static_cast<size_t>(mapped));
  }
  if (!ReserveWorkBuffers(ctx, pixels)) return 0;
  if (ctx->stretching) {
    if (ctx->stretchMode == 1) {
      // The column mapping is the same for each row of the piece, so it is worked out once,
      // relative to the source pixel of the left edge. Enlarging 2 pixels to 6 from the start
      // gives 0, 0, 0, 1, 1, 1.
      ctx->sampleOffsets.clear();
      const int32_t first = ctx->xAxis.SourceOf(piece->left);
      for (int32_t x = piece->left; x <= piece->right; ++x) {
        ctx->sampleOffsets.push_back(ctx->xAxis.SourceOf(x) - first);
      }
    }
  }
  return 1;
}

void AdvanceBlitRows(void* /*user*/) {
  // Rows are addressed from their coordinates; a row-done callback only
  // makes the walker call the row callback once per row.
}

int32_t StretchedSourceRow(const RBLITCONTEXT* ctx, int32_t y) {
  // Keeps the mapped row inside the source, so rows that map just beyond an edge repeat the edge
  // row.
  return std::clamp(ctx->yAxis.SourceOf(y), 0, ctx->source->height - 1);
}

int FetchStretchedRow(RBLITCONTEXT* ctx, int32_t y) {
  if (y < ctx->area.bottom || y > ctx->area.top) return 0;
  const int32_t sourceY = StretchedSourceRow(ctx, y);
  // When enlarging, neighbouring destination rows often map to one source row; at three times the
  // height, one sampled row serves three. The row image must not be changed by anything else while
  // lastSourceRow names it.
  if (sourceY == ctx->lastSourceRow) return 1;
  if (!SampleStretchedRow(ctx, sourceY, ctx->rowImage.get())) return 0;
  ctx->lastSourceRow = sourceY;
  return 1;
}

// Relies on BeginBlitPart having run for the current piece: it supplies the piece, the sample
// table and the room in sourceWork.
int SampleStretchedRow(RBLITCONTEXT* ctx, int32_t sourceY, uint8_t* out) {
  const int32_t left = ctx->destinationPiece.left;
  const int32_t right = ctx->destinationPiece.right;
  const int32_t first = std::max(ctx->xAxis.SourceOf(left), 0);
  const int32_t last = std::min(ctx->xAxis.SourceOf(right), ctx->source->width - 1);
  const auto count = static_cast<int32_t>(RectWidth(ctx->destinationPiece));
  const int32_t* samples = ctx->sampleOffsets.data();
  // Enlarging rows are sampled straight from the tiles; reducing rows read
  // faster gathered first (one streaming copy, then samples from the cache).
  if (!ctx->srcToWork && ctx->workBitsPerPixel % 8 == 0 && last - first < count) {
    // Tile bytes are copied unchanged on this route, hence the need for whole-byte pixels and no
    // converter. Columns 100 to 149 for 50 destination pixels qualify, since 49 < 50.
    return SampleSourceTiles(ctx, sourceY, first, last, samples, count, out);
  }
  if (!GatherSourceRow(ctx, sourceY, first, last, ctx->sourceWork.get())) return 0;
  // The gathered row begins at the first sampled pixel, so the base is 0. A working width without
  // a sampler makes the row fail.
  return SampleRowOfWidth(out, ctx->sourceWork.get(), samples, count, 0, ctx->workBitsPerPixel) ? 1
                                                                                                : 0;
}

namespace {

// A 1:1 row of a converting copy (see RBLITCONTEXT::convertingCopy): the
// source pixels are converted straight into the destination row, through a
// working row only when both stages convert.
void ConvertRowIntoDestination(RBLITCONTEXT* ctx, int x, int y, int count) {
  uint32_t dstBit = 0;
  uint8_t* dst =
      TilePixelAddress(ctx->destinationTile, x, y, BitsPerPixel(ctx->destination), &dstBit);
  // Without workToDst, srcToWork already produces destination pixels and must be present; it can
  // then write straight into the tile.
  if (!ctx->workToDst) {  // the working type is the destination's
    if (!ctx->sourceRow) {
      uint8_t work[8];
      ctx->srcToWorkCtx.srcBitOffset = 0;
      ctx->srcToWork(&ctx->srcToWorkCtx, 1, work, ctx->solidPixel);
      ReplicatePixel(dst, work, WorkBytesPerPixel(ctx), count);
      return;
    }
    const uint8_t* src =
        TilePixelAddress(ctx->sourceTile, x + ctx->sourceOffsetX, y + ctx->sourceOffsetY,
                         BitsPerPixel(ctx->source), &ctx->srcToWorkCtx.srcBitOffset);
    ctx->srcToWork(&ctx->srcToWorkCtx, count, dst, src);
    return;
  }
  // If only workToDst is set, this returns the tile's own pixels together with their bit offset,
  // so a single conversion runs and no working row is filled.
  const uint8_t* work = SourcePixels1To1(ctx, x, y, count, &ctx->workToDstCtx.srcBitOffset);
  ctx->workToDstCtx.dstBitOffset = dstBit;
  ctx->workToDst(&ctx->workToDstCtx, count, dst, work);
}

}  // namespace

int BlitRowGeneral(void* user, int x, int y, int count, const uint8_t* coverage) {
  auto* ctx = static_cast<RBLITCONTEXT*>(user);
  if (count <= 0) return 1;
  // A coverage row rules out the shortcut, because partly covered pixels have to be combined with
  // what the destination already holds.
  if (ctx->convertingCopy && !ctx->stretching && !coverage) {
    ConvertRowIntoDestination(ctx, x, y, count);
    return 1;
  }
  const uint32_t workBytes = WorkBytesPerPixel(ctx);
  const uint32_t workBits = ctx->workBitsPerPixel;
  const uint8_t* src = nullptr;
  uint32_t srcBit = 0;
  if (!ctx->stretching) {
    src = SourcePixels1To1(ctx, x, y, count, &srcBit);
  } else {
    const auto offset = static_cast<uint64_t>(x - ctx->destinationPiece.left);
    if (ctx->stretchMode == 1) {
      if (!FetchStretchedRow(ctx, y)) return 0;
      // The row image starts at the left edge of the piece, while a clipped run may start further
      // right. With left = 10 and x = 25 the offset is 15: byte 45 for three-byte pixels, or bit 7
      // of byte 1 for 1-bit ones.
      src = ctx->rowImage.get() + (workBits == 1 ? offset / 8 : offset * workBytes);
      srcBit = workBits == 1 ? static_cast<uint32_t>(offset & 7) : 0;
    } else {
      if (!ResampleRow(ctx, x, y, count)) return 0;
      src = ctx->rowImage.get();
    }
  }
  uint32_t dstBit = 0;
  uint8_t* dst =
      TilePixelAddress(ctx->destinationTile, x, y, BitsPerPixel(ctx->destination), &dstBit);
  uint8_t* target = dst;
  ctx->span.srcBitOffset = srcBit;
  ctx->span.dstBitOffset = dstBit;
  if (ctx->dstToWork) {
    ctx->dstToWorkCtx.srcBitOffset = dstBit;
    ctx->dstToWork(&ctx->dstToWorkCtx, count, ctx->destinationWork.get(), dst);
    // The copy taken before combining lets the write-back tell which pixels changed. Unchanged
    // pixels then need not go through the working type and back, which could alter them by
    // rounding.
    std::memcpy(ctx->destinationBefore.get(), ctx->destinationWork.get(),
                static_cast<size_t>(count) * workBytes);
    target = ctx->destinationWork.get();
    ctx->span.dstBitOffset = 0;
  } else if (ctx->workToDst) {
    // The working row serves purely as output here; the destination's pixels are not loaded into
    // it.
    target = ctx->destinationWork.get();
    ctx->span.dstBitOffset = 0;
  }
  if (coverage) {
    // The channel offsets are zero except in a channel blit. Such a blit has no conversion, so
    // there the offsets apply to stored pixels and not to a working row.
    ctx->coverageProc(&ctx->span, count, target + ctx->dstChannelOffset,
                      src + ctx->srcChannelOffset, coverage);
  } else {
    ctx->plain(&ctx->span, count, target + ctx->dstChannelOffset, src + ctx->srcChannelOffset);
  }
  if (ctx->dstToWork) {
    WriteBackChangedPixels(*ctx->convert, &ctx->workToDstCtx, count, dst, dstBit,
                           ctx->destinationWork.get(), ctx->destinationBefore.get());
  } else if (ctx->workToDst) {
    // The working row starts at bit 0, while the destination run may start inside a byte, so the
    // two offsets are set separately.
    ctx->workToDstCtx.srcBitOffset = 0;
    ctx->workToDstCtx.dstBitOffset = dstBit;
    ctx->workToDst(&ctx->workToDstCtx, count, dst, ctx->destinationWork.get());
  }
  return 1;
}

int BlitPartPlain(void* user, int /*x*/, int /*y*/, int count, const uint8_t* /*coverage*/) {
  auto* ctx = static_cast<RBLITCONTEXT*>(user);
  const RECT& piece = ctx->destinationPiece;
  const int32_t rows = RectHeight(piece);
  const uint32_t srcStride = ctx->sourceTile->bytesPerLine;
  const uint32_t dstStride = ctx->destinationTile->bytesPerLine;
  const uint32_t step = ctx->span.dstStep;
  uint8_t* dst = ctx->destinationRow + ctx->dstChannelOffset;
  const uint8_t* src = ctx->sourceRow + ctx->srcChannelOffset;
  // Rows can be joined only if the piece spans the full tile width on both sides, so that the
  // bytes between rows are padding and not other pixels. The strides must match and be a whole
  // number of pixels: a stride of 256 with 3-byte pixels leaves 1 byte over, and later rows would
  // be read out of step.
  const bool contiguous = count == ctx->source->tileWidth && count == ctx->destination->tileWidth &&
                          rows >= 2 && srcStride == dstStride && ctx->span.srcStep == step &&
                          dstStride % step == 0;
  if (contiguous) {
    // Whole tile rows: one call over the rows and their padding.
    const int64_t pixels = static_cast<int64_t>(dstStride / step) * (rows - 1) + count;
    // The span procedures take a 32-bit count. A tile of 64 by 64 pixels at 4 bytes with a stride
    // of 256 gives 64 * 63 + 64 = 4096; a total that does not fit falls through to the loop over
    // single rows.
    if (pixels <= INT32_MAX) {
      ctx->plain(&ctx->span, static_cast<int32_t>(pixels), dst, src);
      return 1;
    }
  }
  for (int32_t r = 0; r < rows; ++r) {
    ctx->plain(&ctx->span, count, dst + static_cast<size_t>(r) * dstStride,
               src + static_cast<size_t>(r) * srcStride);
  }
  return 1;
}

int CopyPartPlain(void* user, int /*x*/, int /*y*/, int count, const uint8_t* /*coverage*/) {
  auto* ctx = static_cast<RBLITCONTEXT*>(user);
  const int32_t rows = RectHeight(ctx->destinationPiece);
  // The destination's pixel size serves for the source as well: this callback is chosen only for
  // blits without conversion, which require equal bits per pixel.
  const size_t rowBytes =
      static_cast<size_t>(count) * static_cast<size_t>(BitsPerPixel(ctx->destination) / 8);
  const uint32_t dstStride = ctx->destinationTile->bytesPerLine;
  // A solid source tile has no rows to copy, so its one pixel is repeated over the piece.
  if (!ctx->sourceRow) {
    FillRowsWithPixel(ctx->destinationRow, dstStride, rows, rowBytes, ctx->solidPixel,
                      BitsPerPixel(ctx->destination) / 8);
    return 1;
  }
  CopyRows(ctx->destinationRow, dstStride, ctx->sourceRow, ctx->sourceTile->bytesPerLine, rows,
           rowBytes);
  return 1;
}

int BlitRowCoverage(void* user, int x, int y, int count, const uint8_t* coverage) {
  auto* ctx = static_cast<RBLITCONTEXT*>(user);
  uint32_t srcBit = 0, dstBit = 0;
  const uint8_t* src = TilePixelAddress(ctx->sourceTile, x + ctx->sourceOffsetX,
                                        y + ctx->sourceOffsetY, BitsPerPixel(ctx->source), &srcBit);
  uint8_t* dst =
      TilePixelAddress(ctx->destinationTile, x, y, BitsPerPixel(ctx->destination), &dstBit);
  // The span is shared by all calls, so both bit offsets are set again for each run before a
  // procedure reads them.
  ctx->span.srcBitOffset = srcBit;
  ctx->span.dstBitOffset = dstBit;
  // A run without a coverage row counts as wholly covered and takes the plain procedure, so one
  // piece may use both procedures.
  if (coverage) {
    ctx->coverageProc(&ctx->span, count, dst + ctx->dstChannelOffset, src + ctx->srcChannelOffset,
                      coverage);
  } else {
    ctx->plain(&ctx->span, count, dst + ctx->dstChannelOffset, src + ctx->srcChannelOffset);
  }
  return 1;
}

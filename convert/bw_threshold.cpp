// Thresholding 8-bit images into one-bit images, tile by tile.
#include <memory>
#include <new>

#include "convert/bw_bits.h"
#include "convert/convert_internal.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/tiles/tile_grid.h"
#include "masks/clip_rect_pair.h"
#include "qmkrip/convert.h"
#include "qmkrip/tiles.h"

// Packs each row into rowBuffer from bit 0, then lets CopyBWBits shift it to the bit offset of the
// destination. The size comes from srcRect alone; dstRect gives only the left column and the
// bottom row. rowBuffer must hold (width + 7) / 8 bytes.
int ThresholdGrayTileToBW(WVMTileRef* dstTile, const RECT& dstRect, const WVMTileRef* srcTile,
                          const RECT& srcRect, uint8_t threshold, uint8_t* rowBuffer) {
  const auto width = static_cast<int32_t>(RectWidth(srcRect));
  for (int32_t k = 0; k < RectHeight(srcRect); ++k) {
    const uint8_t* s = TilePixelAddress(srcTile, srcRect.left, srcRect.bottom + k, 8, nullptr);
    int32_t x = 0;
    for (; x + 8 <= width; x += 8) {
      unsigned v = 0;
      for (int j = 0; j < 8; ++j) v = (v << 1) | (s[x + j] >= threshold ? 1u : 0u);
      rowBuffer[x >> 3] = static_cast<uint8_t>(v);
    }
    // With width 13 the second byte gets five pixels in its top bits. Its three low bits stay 0
    // and are not copied, as CopyBWBits is given the exact width.
    if (x < width) {
      unsigned v = 0;
      for (int j = 0; x + j < width; ++j) v |= s[x + j] >= threshold ? 0x80u >> j : 0u;
      rowBuffer[x >> 3] = static_cast<uint8_t>(v);
    }
    uint32_t bit = 0;
    uint8_t* d = TilePixelAddress(dstTile, dstRect.left, dstRect.bottom + k, 1, &bit);
    CopyBWBits(d, static_cast<int>(bit), rowBuffer, 0, width);
  }
  return 1;
}

int RIPSetBWImgFromGrayImg(_RIMAGE* dst, RIPLong dx, RIPLong dy, _RIMAGE* src, RIPLong sx,
                           RIPLong sy, RIPLong w, RIPLong h, unsigned char threshold) {
  if (!dst || !src || dst->type != R_IMG_BW1 || dst->bitsPerPlane * dst->planes != 1 ||
      !IsCoverageImage(src)) {
    return 0;
  }
  const RECT dstBounds = ImageBounds(dst), srcBounds = ImageBounds(src);
  RECT dstRect, srcRect;
  // Nothing left after clipping counts as success, and is reported before the tile grids are
  // looked at.
  if (!ClipBlitRectPair(&dstBounds, dx, dy, w, h, &srcBounds, sx, sy, &srcRect, &dstRect)) {
    return 1;
  }
  if (!HasTileGrid(dst) || !HasTileGrid(src)) return 0;
  // Added to a destination coordinate, these give the source one: with left edges at 30 in the
  // source and 100 in the destination, column 128 maps to 58.
  const int64_t offsetX = int64_t{srcRect.left} - dstRect.left;
  const int64_t offsetY = int64_t{srcRect.bottom} - dstRect.bottom;
  // Room for a row of the full clipped width plus four spare bytes: width 10 needs 2 and gets 6.
  // The tile pieces share it, so they must be handled one after another.
  std::unique_ptr<uint8_t[]> row(new (std::nothrow)
                                     uint8_t[static_cast<size_t>((RectWidth(dstRect) + 39) / 8)]);
  if (!row) return 0;
  // Destination tiles wholly covered need not be read.
  const PieceLock dstLock(R_TILELOCK_READWRITE, R_TILELOCK_WRITEONLY);
  const bool done =
      ForEachTilePiece(dst, dstRect, dstLock, [&](WVMTileRef* dstTile, const RECT& dstPiece) {
        return ForEachTilePiece(
            src, OffsetRect(dstPiece, offsetX, offsetY), PieceLock(R_TILELOCK_READ_SOLID),
            [&](WVMTileRef* srcTile, const RECT& srcPiece) {
              const RECT part = OffsetRect(srcPiece, -offsetX, -offsetY);
              if (const CLR_COLORSPEC* colour = RIPGetTileColor(srcTile)) {
                // A solid tile fills its part without being expanded.
                const int set = colour->GetGray() >= threshold ? 1 : 0;
                // part.top is itself a row of the piece, so the loop includes it.
                for (int32_t y = part.bottom; y <= part.top; ++y) {
                  uint32_t bit = 0;
                  uint8_t* d = TilePixelAddress(dstTile, part.left, y, 1, &bit);
                  SetBWBitRun(d, static_cast<int>(bit), static_cast<int>(RectWidth(part)), set);
                }
                return true;
              }
              return ThresholdGrayTileToBW(dstTile, part, srcTile, srcPiece, threshold,
                                           row.get()) == 1;
            });
      });
  return done ? 1 : 0;
}

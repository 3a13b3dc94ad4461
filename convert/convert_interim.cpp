// The pairs whose conversions are still those of the blit engine's row
// converters: paletted destinations (nearest entry).
#include "convert/bw_bits.h"
#include "convert/convert_internal.h"
#include "core/format/pixel_format.h"
#include "core/tiles/tile_grid.h"
#include "paint/blit/blit_context.h"
#include "qmkrip/palette.h"

namespace {

// Same-format copy of 1- and 4-bit images, bit for bit: destination tiles
// read-write, source tiles read.
int CopySubByteRect(_RIMAGE* dst, const RECT& area, _RIMAGE* src, int32_t offsetX,
                    int32_t offsetY) {
  // One depth serves both images, because the caller takes this route when the two depths are
  // equal.
  const int32_t bits = BitsPerPixel(dst);
  // Each destination piece is shifted into source coordinates and split again by the source tiles,
  // so every run copied below lies within one tile on both sides.
  const auto copyPiece = [&](WVMTileRef* dstTile, const RECT& piece) {
    return ForEachTilePiece(src, OffsetRect(piece, offsetX, offsetY), R_TILELOCK_READ,
                            [&](WVMTileRef* srcTile, const RECT& srcPiece) {
                              // Rectangles include both edge rows and bottom is the smaller row
                              // number, hence the upward loop with <=.
                              for (int32_t y = srcPiece.bottom; y <= srcPiece.top; ++y) {
                                uint32_t srcBit = 0, dstBit = 0;
                                const uint8_t* s =
                                    TilePixelAddress(srcTile, srcPiece.left, y, bits, &srcBit);
                                // Subtracting the offset leads from source coordinates back to the
                                // destination pixel.
                                uint8_t* d = TilePixelAddress(dstTile, srcPiece.left - offsetX,
                                                              y - offsetY, bits, &dstBit);
                                // The run length is in bits: 5 pixels of 4 bits make 20.
                                CopyBWBits(d, static_cast<int>(dstBit), s, static_cast<int>(srcBit),
                                           RectWidth(srcPiece) * bits);
                              }
                              return true;
                            });
  };
  return ForEachTilePiece(dst, area, R_TILELOCK_READWRITE, copyPiece) ? 1 : 0;
}

bool IsPaletted(const _RIMAGE* image) {
  return image->type == R_IMG_PALETTED || image->type == R_IMG_GRAYPAL8;
}

}  // namespace

bool UsesRowConverterRoute(const _RIMAGE* dst, const _RIMAGE* /*src*/) {
  // Paletted sources into direct types have converters of their own.
  return IsPaletted(dst);
}

int ConvertByRowConverters(_RS* rs, _RIMAGE* dst, const RECT& area, _RIMAGE* src, int32_t offsetX,
                           int32_t offsetY) {
  const int32_t bits = BitsPerPixel(dst);
  // Indices may be copied raw when both palettes give them the same meaning; otherwise each pixel
  // needs a new nearest entry.
  if (dst->type == src->type && bits == BitsPerPixel(src) && bits < 8 &&
      RIPArePalettesEquivalent(dst->palette, src->palette)) {
    return CopySubByteRect(dst, area, src, offsetX, offsetY);
  }
  // The source origin is summed in 64 bits, so a large offset cannot overflow.
  return BlitConvertingCopy(rs, dst, area.left, area.bottom, src, int64_t{area.left} + offsetX,
                            int64_t{area.bottom} + offsetY, RectWidth(area), RectHeight(area));
}

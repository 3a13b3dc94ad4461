// Paletted pieces of 1, 4 or 8 bits into one bit: remapped through the gray
// of each entry with render type 1 (and for sources below 8 bits), else
// dithered by the one-bit Floyd-Steinberg or ordered kernels.
#include "convert/convert_internal.h"
#include "convert/dither.h"
#include "convert/remap_rows.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"

namespace {

// Goes through a bit position, held in 64 bits, so that one formula serves 1, 4 and 8 bits a
// pixel: x = 5 at 4 bits is bit 20, which gives byte 2 and bit offset 4. At 8 bits the offset is
// 0.
uint8_t* PieceAddress(const WVMTileRef* tile, int32_t x, int32_t row, int bits, int* bitOffset) {
  const int64_t bit = int64_t{x} * bits;
  *bitOffset = static_cast<int>(bit & 7);
  return tile->data + int64_t{row} * tile->bytesPerLine + (bit >> 3);
}

}  // namespace

int ConvertPalettedToBWTile(_RS* rs, int32_t width, int32_t height, WVMTileRef* dstTile, int32_t dx,
                            int32_t dy, _RIMAGE* src, const WVMTileRef* srcTile, int32_t sx,
                            int32_t sy) {
  if (!src || !dstTile || !srcTile) return 0;
  const int bits = src->bitsPerPlane;
  if (bits != 1 && bits != 4 && bits != 8) return 0;
  const uint32_t renderType = rs ? rs->renderType : uint32_t{R_RENDER_NONE};
  int dstBit = 0, srcBit = 0;
  uint8_t* d = PieceAddress(dstTile, dx, dy, 1, &dstBit);
  const uint8_t* s = PieceAddress(srcTile, sx, sy, bits, &srcBit);
  const auto dstStride = static_cast<int>(dstTile->bytesPerLine);
  const auto srcStride = static_cast<int>(srcTile->bytesPerLine);

  // Only 8-bit sources get past this branch to the dither kernels; 1- and 4-bit ones are remapped
  // whatever the render type, and a null rs counts as R_RENDER_NONE.
  if (renderType == R_RENDER_NONE || bits != 8) {
    uint8_t bgr[256][3];
    if (!PaletteColorsForIndices(src->palette, bgr)) return 0;
    uint8_t white[256];
    for (int i = 0; i < 256; ++i) {
      const uint32_t sum = 3u * bgr[i][2] + 6u * bgr[i][1] + bgr[i][0];
      // Red, green and blue weigh 3, 6 and 1, and the multiply and shift divide the sum by ten in
      // integers. A sum of 1280 gives 128 and so a 1, while 1279 gives 127 and a 0; the largest
      // sum, 2550, stays well within 32 bits.
      white[i] = ((sum * 3277) >> 15) >= 128 ? 1 : 0;
    }
    switch (bits) {
      case 1:
        return RemapPal1ToPal1(rs, d, dstBit, dstStride, s, srcBit, srcStride, width, height,
                               white[0], white[1]);
      case 4:
        return RemapPal4ToPal1(rs, d, dstBit, dstStride, s, srcBit ? 4 : 0, srcStride, width,
                               height, white);
      default: return RemapPal8ToPal1(rs, d, dstBit, dstStride, s, srcStride, width, height, white);
    }
  }
  // The tile's origin plus the offset inside it, so the kernel is told where the piece lies beyond
  // its own tile.
  const int32_t x0 = dstTile->rect.left + dx, y0 = dstTile->rect.bottom + dy;
  if (renderType == R_RENDER_FLOYD_STEINBERG) {
    _RDITHER* record = AllocDitherRecord(R_RENDER_FLOYD_STEINBERG, 0);
    int16_t* errors = record ? AllocDitherErrorRows(width) : nullptr;
    const int ok =
        errors ? DiffusePalToBW(rs, record, errors, width, height, d, dstStride, nullptr, dstBit, s,
                                srcStride, src->palette, x0, y0, static_cast<int>(src->type))
               : 0;
    // Both frees are reached after a failed allocation too, so they have to accept a null pointer.
    FreeDitherErrorRows(errors);
    FreeDitherRecord(record);
    return ok;
  }
  _RDITHER* record = AllocScreenDitherRecord(renderType);
  if (!record) return 0;
  const int ok =
      OrderedDitherPalToBW(rs, record, nullptr, width, height, d, dstStride, nullptr, dstBit, s,
                           srcStride, src->palette, x0, y0, static_cast<int>(src->type));
  FreeDitherRecord(record);
  return ok;
}

#include "core/services/convert_image.h"

#include <algorithm>
#include <cstdint>

#include "core/format/pixel_format.h"
#include "core/tiles/pixel_rows.h"
#include "core/tiles/tile_grid.h"
#include "paint/blit/blit_context.h"
#include "qmkrip/blit.h"

namespace {

// Same-format copy of sub-byte images: the rectangle (already clipped) is
// copied bit for bit, destination tiles read-write, source tiles read.
int CopySubByteRect(_RIMAGE* dst, const RECT& area, _RIMAGE* src, int32_t offsetX, int32_t offsetY) {
  const int32_t bits = BitsPerPixel(dst);
  const auto copyPiece = [&](WVMTileRef* dstTile, const RECT& piece) {
    return ForEachTilePiece(
        src, OffsetRect(piece, offsetX, offsetY), R_TILELOCK_READ,
        [&](WVMTileRef* srcTile, const RECT& srcPiece) {
          for (int32_t y = srcPiece.bottom; y <= srcPiece.top; ++y) {
            uint32_t srcBit = 0, dstBit = 0;
            const uint8_t* s = TilePixelAddress(srcTile, srcPiece.left, y, bits, &srcBit);
            uint8_t* d = TilePixelAddress(dstTile, srcPiece.left - offsetX, y - offsetY, bits, &dstBit);
            CopyBits(d, dstBit, s, srcBit, RectWidth(srcPiece) * bits);
          }
          return true;
        });
  };
  return ForEachTilePiece(dst, area, R_TILELOCK_READWRITE, copyPiece) ? 1 : 0;
}

}  // namespace

int RIPConvertImageToImage(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, _RIMAGE* src,
                           RIPLong sx, RIPLong sy, RIPLong w, RIPLong h) {
  if (!dst || !src) return 0;
  if (w < 1 || h < 1) return 1;
  const bool sameFormat = RIPAreImageTypesComparable(dst, src) &&
                          dst->bitsPerPlane == src->bitsPerPlane && dst->planes == src->planes;
  if (!sameFormat || dst == src) return BlitConvertingCopy(rs, dst, dx, dy, src, sx, sy, w, h);

  // Clip to both images and their clip rectangles.
  const int64_t offsetX = static_cast<int64_t>(sx) - dx;
  const int64_t offsetY = static_cast<int64_t>(sy) - dy;
  const int64_t right = static_cast<int64_t>(dx) + w - 1;
  const int64_t top = static_cast<int64_t>(dy) + h - 1;
  RECT area = IntersectRects(ImageBounds(dst), dst->clipRect);
  const RECT window = IntersectRects(ImageBounds(src), src->clipRect);
  auto shifted = [](int32_t v, int64_t by) {
    return static_cast<int32_t>(std::clamp<int64_t>(v - by, INT32_MIN, INT32_MAX));
  };
  const RECT sourceWindow{shifted(window.left, offsetX), shifted(window.top, offsetY),
                          shifted(window.right, offsetX), shifted(window.bottom, offsetY)};
  area = IntersectRects(area, sourceWindow);
  if (dx > area.left) area.left = dx;
  if (dy > area.bottom) area.bottom = dy;
  if (right < area.right) area.right = static_cast<int32_t>(right);
  if (top < area.top) area.top = static_cast<int32_t>(top);
  if (IsEmptyRect(area)) return 1;
  const auto ox = static_cast<int32_t>(offsetX);
  const auto oy = static_cast<int32_t>(offsetY);
  if (dst->bitsPerPlane % 8 == 0) {
    const RIPErrorCodeType r = RIPFastBlit(rs, dst, area.left, area.bottom, RectWidth(area),
                                           RectHeight(area), src, area.left + ox, area.bottom + oy);
    return r == RIP_OK || r == RIP_ERR_GENERAL ? 1 : 0;
  }
  return CopySubByteRect(dst, area, src, ox, oy);
}

// Small tile-grid helpers shared by the blit workers. Unlike tile regions
// they do not clip by the image's clip rectangle: the blits clip themselves.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"
#include "qmkrip/types.h"

// The tile holding pixel (x, y); null outside the image or its grid.
inline WVMTileRef* TileAtPixel(const _RIMAGE* image, int32_t x, int32_t y) {
  if (!image || !image->tiles || image->tileWidth < 1 || image->tileHeight < 1 || x < 0 ||
      y < 0 || x >= image->width || y >= image->height) {
    return nullptr;
  }
  const int32_t column = x / image->tileWidth;
  const int32_t row = y / image->tileHeight;
  if (column >= image->numXTiles || row >= image->numYTiles || !image->tiles[row]) return nullptr;
  return &image->tiles[row][column];
}

// Calls visit(tile, piece) for every tile meeting `rect` (inside the image),
// rows from the bottom, tiles from the left; piece = tile ∩ rect. Stops and
// gives false when visit does or a tile is missing.
template <class Visit>
bool ForEachTilePiece(const _RIMAGE* image, const RECT& rect, Visit&& visit) {
  if (!image || image->tileWidth < 1 || image->tileHeight < 1) return false;
  for (int32_t y = rect.bottom; y <= rect.top;) {
    const int32_t rowTop = (y / image->tileHeight + 1) * image->tileHeight - 1;
    const int32_t top = rowTop < rect.top ? rowTop : rect.top;
    for (int32_t x = rect.left; x <= rect.right;) {
      WVMTileRef* tile = TileAtPixel(image, x, y);
      if (!tile) return false;
      const int32_t columnRight = (x / image->tileWidth + 1) * image->tileWidth - 1;
      const RECT piece{x, top, columnRight < rect.right ? columnRight : rect.right, y};
      if (!visit(tile, piece)) return false;
      x = piece.right + 1;
    }
    y = top + 1;
  }
  return true;
}

// Address of pixel (x, y) in a locked tile of an image of `bitsPerPixel`
// bits; *bitOffset receives the bit of a sub-byte pixel (0 = most
// significant).
inline uint8_t* TilePixelAddress(const WVMTileRef* tile, int32_t x, int32_t y,
                                 int32_t bitsPerPixel, uint32_t* bitOffset) {
  const int64_t bits = static_cast<int64_t>(x - tile->rect.left) * bitsPerPixel;
  if (bitOffset) *bitOffset = static_cast<uint32_t>(bits & 7);
  return tile->data + static_cast<int64_t>(y - tile->rect.bottom) * tile->bytesPerLine + (bits >> 3);
}

inline int32_t RectWidth(const RECT& r) { return r.right - r.left + 1; }
inline int32_t RectHeight(const RECT& r) { return r.top - r.bottom + 1; }
inline bool IsEmptyRect(const RECT& r) { return r.right < r.left || r.top < r.bottom; }
// Whether a piece of a tile covers the whole tile.
inline bool CoversTile(const RECT& piece, const WVMTileRef* tile) {
  return RectWidth(piece) == RectWidth(tile->rect) && RectHeight(piece) == RectHeight(tile->rect);
}
inline RECT OffsetRect(const RECT& r, int32_t dx, int32_t dy) {
  return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}
// a ∩ b; empty when they do not meet.
inline RECT IntersectRects(const RECT& a, const RECT& b) {
  return RECT{a.left > b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
              a.right < b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom};
}
inline RECT ImageBounds(const _RIMAGE* image) {
  return RECT{0, image->height - 1, image->width - 1, 0};
}

// Copies `rows` rows of `rowBytes` bytes; one memcpy when both are contiguous.
inline void CopyRows(uint8_t* dst, uint32_t dstStride, const uint8_t* src, uint32_t srcStride,
                     int32_t rows, size_t rowBytes) {
  if (rowBytes == dstStride && rowBytes == srcStride &&
      static_cast<uint64_t>(rows) * rowBytes < 0x7FFFFFFFull) {
    std::memcpy(dst, src, rowBytes * static_cast<size_t>(rows));
    return;
  }
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(dst + static_cast<size_t>(r) * dstStride, src + static_cast<size_t>(r) * srcStride,
                rowBytes);
  }
}

// Fills `rows` rows of `rowBytes` bytes, `stride` apart, with a pixel of `n`
// bytes: the first row pixel by pixel (memset for one byte), the others copied.
inline void FillRowsWithPixel(uint8_t* dst, uint32_t stride, int32_t rows, size_t rowBytes,
                              const uint8_t* pixel, int n) {
  if (n == 1) {
    if (rowBytes == stride) {
      std::memset(dst, pixel[0], rowBytes * static_cast<size_t>(rows));
      return;
    }
    for (int32_t r = 0; r < rows; ++r) std::memset(dst + static_cast<size_t>(r) * stride, pixel[0], rowBytes);
    return;
  }
  for (size_t i = 0; i + static_cast<size_t>(n) <= rowBytes; i += static_cast<size_t>(n)) {
    std::memcpy(dst + i, pixel, static_cast<size_t>(n));
  }
  for (int32_t r = 1; r < rows; ++r) std::memcpy(dst + static_cast<size_t>(r) * stride, dst, rowBytes);
}

// Copies `count` bits, most significant bit first, from bit srcBit of src to
// bit dstBit of dst (offsets may exceed 7).
inline void CopyBits(uint8_t* dst, uint64_t dstBit, const uint8_t* src, uint64_t srcBit,
                     int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const uint64_t s = srcBit + static_cast<uint64_t>(i);
    const uint64_t d = dstBit + static_cast<uint64_t>(i);
    const uint8_t bit = (src[s >> 3] >> (7 - (s & 7))) & 1u;
    const auto mask = static_cast<uint8_t>(0x80u >> (d & 7));
    dst[d >> 3] = bit ? static_cast<uint8_t>(dst[d >> 3] | mask) : static_cast<uint8_t>(dst[d >> 3] & ~mask);
  }
}

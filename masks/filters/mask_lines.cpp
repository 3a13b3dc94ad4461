// Lines of one-byte-per-pixel images copied tile by tile.
#include "masks/filters/mask_lines.h"

#include <cstring>

#include "core/coord/rect.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/tiles.h"

namespace {

RECT LineRect(MaskLine line, int32_t fixed, int32_t from, int32_t to) {
  // The fields are left, top, right, bottom, with both ends included and bottom <= top. Column 5
  // over rows 10..20 becomes {5, 20, 5, 10}.
  return line == MaskLine::kRow ? RECT{from, fixed, to, fixed} : RECT{fixed, to, fixed, from};
}

// Copies between the line's piece in `tile` and buffer[piece start - from..]:
// toTile false reads the tile, true writes it.
template <bool kToTile, class Buffer>
bool CopyPiece(WVMTileRef* tile, const RECT& piece, MaskLine line, int32_t from, Buffer buffer) {
  if (!tile->data) return false;
  if (line == MaskLine::kRow) {
    uint8_t* p = TilePixelAddress(tile, piece.left, piece.bottom, 8, nullptr);
    // The buffer starts at `from`, not at the tile's edge: for from = 100, a piece beginning at
    // column 128 lands at buffer + 28.
    const auto count = static_cast<size_t>(RectWidth(piece));
    // The choice has to be made at compile time: when writing, the buffer is const and the reading
    // branch would not compile.
    if constexpr (kToTile) {
      std::memcpy(p, buffer + (piece.left - from), count);
    } else {
      std::memcpy(buffer + (piece.left - from), p, count);
    }
    return true;
  }
  uint8_t* p = TilePixelAddress(tile, piece.left, piece.bottom, 8, nullptr);
  const size_t stride = tile->bytesPerLine;
  // A column's values lie one tile line apart, so p advances by the tile's bytes per line while y
  // climbs from bottom to top.
  for (int32_t y = piece.bottom; y <= piece.top; ++y, p += stride) {
    if constexpr (kToTile) {
      *p = buffer[y - from];
    } else {
      buffer[y - from] = *p;
    }
  }
  return true;
}

}  // namespace

bool ReadMaskLine(_RIMAGE* image, MaskLine line, int32_t fixed, int32_t from, int32_t to,
                  uint8_t* out) {
  // `out` must hold to - from + 1 bytes. A reversed range counts as a failure, not as an empty
  // line.
  if (!image || !out || from > to) return false;
  return ForEachTilePiece(image, LineRect(line, fixed, from, to), PieceLock(R_TILELOCK_READ),
                          [&](WVMTileRef* tile, const RECT& piece) {
                            return CopyPiece<false>(tile, piece, line, from, out);
                          });
}

bool WriteMaskLine(_RIMAGE* image, MaskLine line, int32_t fixed, int32_t from, int32_t to,
                   const uint8_t* in) {
  if (!image || !in || from > to) return false;
  // The tiles are locked for writing because the copy changes them. Pieces copied before a failure
  // are not restored here.
  return ForEachTilePiece(image, LineRect(line, fixed, from, to), PieceLock(R_TILELOCK_READWRITE),
                          [&](WVMTileRef* tile, const RECT& piece) {
                            return CopyPiece<true>(tile, piece, line, from, in);
                          });
}

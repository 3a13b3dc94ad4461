// Scrolling an image in place, tile by tile, and the small host utilities:
// a progress callback for host progress objects and byte copy and fill.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/coord/rect.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

// Moves an image's pixels within its own tiles, and supplies a progress adapter with guarded byte
// copy and fill. The scroll works out the destination area, then walks its tiles and rows against
// the direction of the shift, so source pixels are read before they are overwritten. Each
// destination row is gathered from one or two source tiles.
RIPTaskProgress::~RIPTaskProgress() = default;

int RIPTaskProgressFnc(unsigned int position, unsigned int total, unsigned long long data) {
  if (data == 0) return 1;
  auto* progress = reinterpret_cast<RIPTaskProgress*>(static_cast<uintptr_t>(data));
  // Widened to 64 bits so that position * 100 cannot overflow; a total of 0 reports 0 percent.
  const int64_t percent = total == 0 ? 0 : int64_t{position} * 100 / int64_t{total};
  progress->Report(percent, nullptr);
  return progress->IsCancelled() ? 0 : 1;
}

void RIPMemcpy(unsigned char* destination, const unsigned char* source, int count) {
  // Tested before the cast: a negative count would turn into a huge size_t.
  if (count < 1 || !destination || !source) return;
  std::memcpy(destination, source, static_cast<size_t>(count));
}

void RIPMemset(unsigned char* destination, unsigned char value, int count) {
  if (count < 1 || !destination) return;
  std::memset(destination, value, static_cast<size_t>(count));
}

int RIPScroll(_RIMAGE* image, RIPLong dx64, RIPLong dy64) {
  if (!image || image->type == R_IMG_BW1 || image->bitsPerPlane < 8 || !HasTileGrid(image)) {
    return 0;
  }
  const int64_t w = image->width, h = image->height;
  // A shift of the full width or height leaves no pixel to move, so the image stays as it is and
  // the call succeeds.
  if (dx64 >= w || -dx64 >= w || dy64 >= h || -dy64 >= h) return 1;
  const auto dx = static_cast<int32_t>(dx64), dy = static_cast<int32_t>(dy64);
  // The destination area, with inclusive edges. For w = 100 and dx = 30 it is columns 30 to 99,
  // filled from 0 to 69; columns 0 to 29 keep their old pixels.
  const RECT area{std::max(dx, 0), static_cast<int32_t>(h - 1 + std::min(dy, 0)),
                  static_cast<int32_t>(w - 1 + std::min(dx, 0)), std::max(dy, 0)};
  const int64_t bytes = image->bitsPerPlane / 8;
  const int32_t tw = image->tileWidth, th = image->tileHeight;
  // Tiles are filled before the tiles their pixels come from are overwritten.
  const int32_t rowFirst = (dy >= 0 ? area.top : area.bottom) / th;
  const int32_t rowLast = (dy >= 0 ? area.bottom : area.top) / th;
  const int32_t colFirst = (dx >= 0 ? area.right : area.left) / tw;
  const int32_t colLast = (dx >= 0 ? area.left : area.right) / tw;
  const int32_t rowStep = dy >= 0 ? -1 : 1, colStep = dx >= 0 ? -1 : 1;
  for (int32_t row = rowFirst;; row += rowStep) {
    for (int32_t col = colFirst;; col += colStep) {
      WVMTileRef* tile = &image->tiles[row][col];
      TileLockGuard out;
      // A failure from here on returns 0 with the tiles already visited left scrolled.
      if (!out.Lock(tile, R_TILELOCK_READWRITE)) return 0;
      const RECT part = IntersectRects(area, tile->rect);
      if (!IsEmptyRect(part)) {
        const int32_t sLeft = part.left - dx, sRight = part.right - dx;
        // Rows in the order that reads each source row before it is written.
        const int32_t yFirst = dy >= 0 ? part.top : part.bottom;
        const int32_t yLast = dy >= 0 ? part.bottom : part.top;
        const int32_t yStep = dy >= 0 ? -1 : 1;
        TileLockGuard left, right;
        for (int32_t y = yFirst;; y += yStep) {
          const int32_t sy = y - dy;
          if (!left.Hold(image, sLeft, sy, R_TILELOCK_READWRITE)) return 0;
          // A part is no wider than a tile, so its source spans at most two tile columns. With
          // tiles 256 wide and dx = 30, destination 256 to 511 reads 226 to 481: 30 pixels from
          // the left tile, 226 from the right.
          const int32_t leftEnd = std::min(sRight, left.tile()->rect.right);
          const bool split = leftEnd < sRight;
          if (split && !right.Hold(image, sRight, sy, R_TILELOCK_READWRITE)) return 0;
          uint8_t* d = TilePixelAddress(tile, part.left, y, image->bitsPerPlane, nullptr);
          const uint8_t* ls =
              TilePixelAddress(left.tile(), sLeft, sy, image->bitsPerPlane, nullptr);
          const size_t leftBytes = static_cast<size_t>((int64_t{leftEnd} - sLeft + 1) * bytes);
          if (!split) {
            // Source and destination may overlap in one row when dy is 0, hence memmove.
            std::memmove(d, ls, leftBytes);
          } else {
            const uint8_t* rs =
                TilePixelAddress(right.tile(), leftEnd + 1, sy, image->bitsPerPlane, nullptr);
            const size_t rightBytes = static_cast<size_t>((int64_t{sRight} - leftEnd) * bytes);
            // Right run first when moving right, left run first when moving left.
            if (dx >= 0) {
              std::memmove(d + leftBytes, rs, rightBytes);
              std::memmove(d, ls, leftBytes);
            } else {
              std::memmove(d, ls, leftBytes);
              std::memmove(d + leftBytes, rs, rightBytes);
            }
          }
          if (y == yLast) break;
        }
        if (!left.Unlock() || !right.Unlock()) return 0;
      }
      if (!out.Unlock()) return 0;
      if (col == colLast) break;
    }
    if (row == rowLast) break;
  }
  return 1;
}

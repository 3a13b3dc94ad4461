// Flip and mirror in place, tile by tile.
#include <algorithm>
#include <cstring>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/progress/progress.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/transform.h"
#include "transform/affine/affine_internal.h"

namespace affine {

int MovablePixelBits(const _RIMAGE* image) {
  if (!image || !HasTileGrid(image)) return 0;
  const PixelFormat& f = FormatOf(image);
  if (!f.valid || f.creationAlias || f.isFloat || image->type == R_IMG_CMYK64 ||
      image->type == R_IMG_GRAYPAL8) {
    return 0;
  }
  const int bits = BitsPerPixel(image);
  if (f.paletted) return bits == 1 || bits == 8 ? bits : 0;
  // The image's actual depth has to agree with the one its format declares; a mismatch gives 0 and
  // so refuses the image.
  return bits == f.bitsPerPixel ? bits : 0;
}

}  // namespace affine

namespace {

// The area both operations work on; false when it is empty.
bool WorkArea(const _RIMAGE* image, const RECT* rect, RECT* area) {
  // False means there is nothing to do, which the callers report as success. The caller's
  // rectangle can only shrink the area, never reach past the image or its clip rectangle.
  RECT r = IntersectRects(ImageBounds(image), image->clipRect);
  if (IsEmptyRect(r)) return false;
  if (rect) r = IntersectRects(r, *rect);
  if (IsEmptyRect(r)) return false;
  *area = r;
  return true;
}

// Exchanges n bits starting at bit `bit` (0 = most significant) of two rows.
void SwapBitRuns(uint8_t* a, uint8_t* b, int64_t bit, int64_t n) {
  a += bit >> 3;
  b += bit >> 3;
  int first = static_cast<int>(bit & 7);
  while (n > 0) {
    // Takes the bits up to the end of the current byte, or fewer if the run stops inside it.
    const int take = static_cast<int>(std::min<int64_t>(8 - first, n));
    // On a byte boundary with at least 8 bits left, all whole bytes go in one swap; at most 7 bits
    // then remain for the masked step.
    if (first == 0 && take == 8) {
      const int64_t bytes = n >> 3;
      std::swap_ranges(a, a + bytes, b);
      a += bytes;
      b += bytes;
      n -= bytes * 8;
      continue;
    }
    // The mask covers bits first to first + take - 1 counted from the top: first = 3 and take = 2
    // give 0x1F & 0x7F8 = 0x18. Exchanging through the masked difference leaves the other bits of
    // both bytes alone.
    const uint8_t mask = static_cast<uint8_t>((0xFF >> first) & (0xFF00 >> (first + take)));
    const uint8_t x = static_cast<uint8_t>((*a ^ *b) & mask);
    *a ^= x;
    *b ^= x;
    ++a;
    ++b;
    n -= take;
    first = 0;
  }
}

// Exchanges two byte runs in place, 32 bytes at a time.
void SwapBytes(uint8_t* a, uint8_t* b, size_t n) {
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    // Both blocks are loaded before either is stored. The memcpy calls put no alignment demand on
    // the rows, but the two runs must not overlap.
    uint8_t x[32], y[32];
    std::memcpy(x, a + i, 32);
    std::memcpy(y, b + i, 32);
    std::memcpy(a + i, y, 32);
    std::memcpy(b + i, x, 32);
  }
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    std::memcpy(a + i, &y, 8);
    std::memcpy(b + i, &x, 8);
  }
  for (; i < n; ++i) std::swap(a[i], b[i]);
}

int FlipArea(_RS* rs, _RIMAGE* image, const RECT& area, int bits) {
  // Counts the tile columns the area crosses: columns 100 to 600 with tiles 256 wide give 2 - 0 +
  // 1 = 3. Every row pair is one progress step in each of them.
  const int64_t columns = area.right / image->tileWidth - area.left / image->tileWidth + 1;
  RPROGRESSTRACKER progress;
  InitProgressTracker(
      &progress, rs,
      static_cast<uint32_t>(std::min<int64_t>(RectHeight(area) / 2 * columns, UINT32_MAX)));
  TileLockGuard upper, lower;
  // One tile column at a time: the row pairs meet the same tiles down the column.
  for (int64_t x = area.left; x <= area.right;) {
    // Ends the strip at the tile's last column or the area's: from x = 100 with tiles 256 wide it
    // is 255, and the next strip starts at 256.
    const int64_t columnRight =
        std::min<int64_t>((x / image->tileWidth + 1) * image->tileWidth - 1, area.right);
    const int64_t n = columnRight - x + 1;
    // The rows close in from both ends and stop when they meet, so the middle row of an odd height
    // stays where it is.
    for (int64_t top = area.top, bottom = area.bottom; bottom < top; --top, ++bottom) {
      // Stopping here returns 0 with the pairs done so far already exchanged; nothing is rolled
      // back.
      if (StepProgressTracker(&progress)) return 0;
      if (!upper.Hold(image, x, top, R_TILELOCK_READWRITE) ||
          !lower.Hold(image, x, bottom, R_TILELOCK_READWRITE)) {
        return 0;
      }
      if (bits >= 8) {
        SwapBytes(upper.Pixel(static_cast<int32_t>(x), static_cast<int32_t>(top), bits, nullptr),
                  lower.Pixel(static_cast<int32_t>(x), static_cast<int32_t>(bottom), bits, nullptr),
                  static_cast<size_t>(n * (bits / 8)));
      } else {
        // Tiles of one image share their width, so both rows start at the same bit.
        SwapBitRuns(upper.Row(static_cast<int32_t>(top)), lower.Row(static_cast<int32_t>(bottom)),
                    x - upper.tile()->rect.left, n);
      }
    }
    // Unlocking explicitly lets a failed unlock be reported as 0.
    if (!upper.Unlock() || !lower.Unlock()) return 0;
    x = columnRight + 1;
  }
  return 1;
}

// Exchanges the pixels left[i] and right[-i] for i < n: chunks of both ends
// are copied aside and written back reversed.
template <int Bytes>
void SwapReversed(uint8_t* left, uint8_t* right, int64_t n) {
  // The chunk bounds the stack use: two buffers of 256 pixels, 1536 bytes each at 6 bytes per
  // pixel.
  constexpr int64_t kChunk = 256;
  uint8_t a[kChunk * Bytes], b[kChunk * Bytes];
  while (n > 0) {
    const int64_t k = std::min(n, kChunk);
    // right points at the last pixel of its run, so the chunk starts k - 1 pixels before it.
    uint8_t* rightFirst = right - (k - 1) * Bytes;
    std::memcpy(a, left, static_cast<size_t>(k * Bytes));
    std::memcpy(b, rightFirst, static_cast<size_t>(k * Bytes));
    for (int64_t i = 0; i < k; ++i) {
      // Pixels are reversed but the bytes inside a pixel keep their order. With n = 3, left
      // receives right[0], right[-1] and right[-2]. The two runs must not overlap, which
      // MirrorArea ensures by passing at most half the width.
      std::memcpy(left + i * Bytes, b + (k - 1 - i) * Bytes, Bytes);
      std::memcpy(rightFirst + i * Bytes, a + (k - 1 - i) * Bytes, Bytes);
    }
    left += k * Bytes;
    right -= k * Bytes;
    n -= k;
  }
}

void SwapReversedBits(uint8_t* leftRow, int64_t leftBit, uint8_t* rightRow, int64_t rightBit,
                      int64_t n) {
  // The left position moves up while the right one moves down, bit by bit, since the two ends
  // seldom share an alignment within their bytes.
  for (int64_t i = 0; i < n; ++i, ++leftBit, --rightBit) {
    uint8_t& a = leftRow[leftBit >> 3];
    uint8_t& b = rightRow[rightBit >> 3];
    const uint8_t ma = static_cast<uint8_t>(0x80 >> (leftBit & 7));
    const uint8_t mb = static_cast<uint8_t>(0x80 >> (rightBit & 7));
    // a and b can be the same byte near the middle of a row. Both bits are therefore read before
    // either is written, and b's update starts from the byte as a's update left it.
    const bool va = (a & ma) != 0, vb = (b & mb) != 0;
    a = static_cast<uint8_t>(vb ? a | ma : a & ~ma);
    b = static_cast<uint8_t>(va ? b | mb : b & ~mb);
  }
}

int MirrorArea(_RS* rs, _RIMAGE* image, const RECT& area, int bits) {
  RPROGRESSTRACKER progress;
  InitProgressTracker(&progress, rs, static_cast<uint32_t>(RectHeight(area)));
  const int bytes = bits / 8;
  TileLockGuard leftTile, rightTile;
  // Rows of one tile row at a time, so that each pair of end tiles is locked
  // once for all of them.
  for (int64_t bandBottom = area.bottom; bandBottom <= area.top;) {
    const int64_t bandTop =
        std::min<int64_t>((bandBottom / image->tileHeight + 1) * image->tileHeight - 1, area.top);
    // Progress is stepped for the whole band before any of its pixels move, so a cancellation
    // falls between bands and never leaves one half mirrored.
    for (int64_t y = bandBottom; y <= bandTop; ++y) {
      if (StepProgressTracker(&progress)) return 0;
    }
    // Half the width, rounded down: the middle column of an odd width has no partner and stays.
    int64_t left = area.left, right = area.right, pairs = RectWidth(area) / 2;
    while (pairs > 0) {
      if (!leftTile.Hold(image, left, bandBottom, R_TILELOCK_READWRITE) ||
          !rightTile.Hold(image, right, bandBottom, R_TILELOCK_READWRITE)) {
        return 0;
      }
      // A run ends where the pairs run out or either end reaches its tile's edge. For columns 100
      // to 600 with tiles 256 wide there are 250 pairs, done in runs of 89, 67 and 94.
      const int64_t n = std::min({pairs, int64_t{leftTile.tile()->rect.right} - left + 1,
                                  right - rightTile.tile()->rect.left + 1});
      for (int64_t y = bandBottom; y <= bandTop; ++y) {
        const int32_t yi = static_cast<int32_t>(y);
        if (bits == 1) {
          SwapReversedBits(leftTile.Row(yi), left - leftTile.tile()->rect.left, rightTile.Row(yi),
                           right - rightTile.tile()->rect.left, n);
          continue;
        }
        uint8_t* l = leftTile.Pixel(static_cast<int32_t>(left), yi, bits, nullptr);
        uint8_t* r = rightTile.Pixel(static_cast<int32_t>(right), yi, bits, nullptr);
        // The pixel size is a template argument, so the copies inside the loop have a constant
        // length. The default case handles 6 bytes, the 48-bit pixels.
        switch (bytes) {
          case 1: SwapReversed<1>(l, r, n); break;
          case 2: SwapReversed<2>(l, r, n); break;
          case 3: SwapReversed<3>(l, r, n); break;
          case 4: SwapReversed<4>(l, r, n); break;
          default: SwapReversed<6>(l, r, n); break;
        }
      }
      left += n;
      right -= n;
      pairs -= n;
    }
    if (!leftTile.Unlock() || !rightTile.Unlock()) return 0;
    bandBottom = bandTop + 1;
  }
  return 1;
}

}  // namespace

int RIPFlipImage(_RS* rs, _RIMAGE* image, const RECT* rect) {
  if (!image) return 0;
  const int bits = affine::MovablePixelBits(image);
  // The type is checked before the area, so an image that cannot be moved gives 0 even when there
  // would be nothing to do.
  if (bits == 0) return 0;
  RECT area;
  if (!WorkArea(image, rect, &area)) return 1;
  // A single row is its own flip, so no tile is locked for it.
  if (area.top == area.bottom) return 1;
  return FlipArea(rs, image, area, bits);
}

int RIPMirrorImage(_RS* rs, _RIMAGE* image, const RECT* rect) {
  if (!image) return 0;
  const int bits = affine::MovablePixelBits(image);
  if (bits == 0) return 0;
  RECT area;
  // An empty area is a success here as in the flip, which lets callers pass rectangles that lie
  // outside the clip.
  if (!WorkArea(image, rect, &area)) return 1;
  return MirrorArea(rs, image, area, bits);
}

/*
 * Copies pixels from bottom-up bitmap rows into the bitmap behind a Skia canvas, and creates,
 * exposes and deletes Skia bitmaps on the heap. The copy loads any colour table first, then goes
 * row by row, flipping the vertical order and clipping to the target. It stores four bytes per
 * pixel in the target's own channel order, with alpha forced to 255. The bitmap helpers share no
 * state with the copy.
 */
#include "platform/znd2d/skia_utility.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/skia/skia.h"

namespace SkiaUtility {

bool CopyRImageBitsToSkCanvasDirect(SkCanvas* canvas, const void* bits, int x, int y, int w,
                                    int h, int stride, int bitsPerPixel, const BITMAPINFO* info,
                                    bool, bool blueFirst) {
  if (!canvas || !bits || w < 0 || h < 0) return false;
  if (bitsPerPixel != 1 && bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) {
    return false;
  }
  // Entries that the source's table does not supply stay zero, so a pixel index beyond them draws
  // black.
  RGBQUAD table[256] = {};
  if (bitsPerPixel <= 8) {
    if (!info) return false;
    BITMAPINFOHEADER header;
    std::memcpy(&header, info, sizeof header);
    const uint32_t count = header.biClrUsed && header.biClrUsed < 256 ? header.biClrUsed : 256;
    std::memcpy(table, reinterpret_cast<const uint8_t*>(info) + header.biSize,
                count * sizeof(RGBQUAD));
  }
  const SkBitmap& target = canvas->bitmap();
  if (!target.getPixels()) return false;
  const bool targetBgra = target.colorType() == kBGRA_8888_SkColorType;
  const auto* rows = static_cast<const uint8_t*>(bits);
  for (int r = 0; r < h; ++r) {
    // Source row 0 is the bottom one: with y = 10 and h = 4 it lands on row 13, and row 3 on row
    // 10. The 64-bit sum cannot overflow for large y and h.
    const int64_t dy = int64_t{y} + h - 1 - r;
    if (dy < 0 || dy >= target.height()) continue;
    const uint8_t* row = rows + int64_t{r} * stride;
    if (bitsPerPixel >= 24) {
      // Direct pixels: the columns inside the canvas, channels placed once.
      const int64_t first = std::max<int64_t>(0, -int64_t{x});
      // With x = -3, w = 10 and a target 5 wide, columns 3 to 7 are copied to target columns 0 to
      // 4.
      const int64_t end = std::min<int64_t>(w, int64_t{target.width()} - x);
      const int step = bitsPerPixel / 8;
      // Equal byte orders copy straight through; otherwise bytes 0 and 2 swap.
      const int b = blueFirst == targetBgra ? 0 : 2, red = 2 - b;
      const uint8_t* p = row + first * step;
      // An empty range may start outside the target, so no address is asked for then.
      uint8_t* d = first < end ? target.getAddr(static_cast<int>(x + first), static_cast<int>(dy))
                               : nullptr;
      for (int64_t c = first; c < end; ++c, p += step, d += 4) {
        d[0] = p[b], d[1] = p[1], d[2] = p[red], d[3] = 255;
      }
      continue;
    }
    for (int c = 0; c < w; ++c) {
      const int64_t dx = int64_t{x} + c;
      if (dx < 0 || dx >= target.width()) continue;
      uint8_t blue, green, red;
      if (bitsPerPixel <= 8) {
        // One-bit pixels run from the high bit down: column 10 is bit 5 of byte 1.
        const int index = bitsPerPixel == 8 ? row[c] : (row[c >> 3] >> (7 - (c & 7))) & 1;
        const RGBQUAD& q = table[index];
        blue = q.rgbBlue, green = q.rgbGreen, red = q.rgbRed;
      } else {
        const uint8_t* p = row + int64_t{c} * (bitsPerPixel / 8);
        blue = blueFirst ? p[0] : p[2], green = p[1], red = blueFirst ? p[2] : p[0];
      }
      uint8_t* d = target.getAddr(static_cast<int>(dx), static_cast<int>(dy));
      d[0] = targetBgra ? blue : red, d[1] = green, d[2] = targetBgra ? red : blue, d[3] = 255;
    }
  }
  return true;
}

SkBitmap* CreateSkiaBitmap(int w, int h, bool opaque) {
  auto* bitmap = new (std::nothrow) SkBitmap;
  if (!bitmap) return nullptr;
  if (!bitmap->tryAllocPixels(SkImageInfo::Make(w, h, kN32_SkColorType,
                                                opaque ? kOpaque_SkAlphaType : kPremul_SkAlphaType))) {
    delete bitmap;
    return nullptr;
  }
  return bitmap;
}

uint8_t* GetSkiaBitmapPixels(SkBitmap* bitmap) {
  return bitmap ? static_cast<uint8_t*>(bitmap->getPixels()) : nullptr;
}

// Pairs with the new in CreateSkiaBitmap; a null pointer is harmless.
void DeleteSkiaBitmap(SkBitmap* bitmap) { delete bitmap; }

}  // namespace SkiaUtility

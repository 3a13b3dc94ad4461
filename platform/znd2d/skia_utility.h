// Pixel transfers between the library's band images and Skia bitmaps and
// canvases.
#pragma once

#include <cstdint>

#include "platform/gdi/gdi.h"

class SkCanvas;
class SkBitmap;

namespace SkiaUtility {

// Writes h rows of w pixels, opaque, over the canvas rectangle (x, y, w, h).
// `bits` holds the rows bottom-up, `stride` bytes apart; 8-bit pixels are
// looked up in `info`'s colour table, 24- and 32-bit pixels are blue first
// when `blueFirst`, else red first. `direct` is accepted for the callers'
// sake and changes nothing here. False for a null canvas or bits, another
// bit count or a 1- or 8-bit source without table (its pixels are looked up
// there too).
bool CopyRImageBitsToSkCanvasDirect(SkCanvas* canvas, const void* bits, int x, int y, int w,
                                    int h, int stride, int bitsPerPixel, const BITMAPINFO* info,
                                    bool direct, bool blueFirst);
// A new premultiplied N32 bitmap of w x h pixels, all 0 (opaque: marked
// opaque); null for sizes below 1 or when memory runs out.
SkBitmap* CreateSkiaBitmap(int w, int h, bool opaque);
// The bitmap's pixels, rows top-down, four bytes per pixel.
uint8_t* GetSkiaBitmapPixels(SkBitmap* bitmap);
void DeleteSkiaBitmap(SkBitmap* bitmap);

}  // namespace SkiaUtility

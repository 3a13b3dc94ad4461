// The in-memory Skia layer: rectangles and images read back from the bitmap
// against a plain loop of premultiplied source-over.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/skia/skia.h"

namespace {

// Divides by 255 to the nearest integer: 382 gives 1 and 383 gives 2. The largest product, 255 *
// 255, gives exactly 255.
uint8_t Div255(uint32_t x) { return static_cast<uint8_t>((x + 127) / 255); }

TEST(SkiaLayer, DrawRectFillsPixelCentresOfTheHalfOpenRectangle) {
  for (SkColorType type : {kBGRA_8888_SkColorType, kRGBA_8888_SkColorType}) {
    sk_sp<SkSurface> surface = SkSurface::MakeRaster(SkImageInfo::Make(8, 6, type, kPremul_SkAlphaType));
    ASSERT_NE(surface, nullptr);
    SkPaint paint;
    paint.setColor(0xFF102030);
    surface->getCanvas()->drawRect(SkRect::MakeLTRB(1, 2, 5, 4), paint);
    paint.setColor(0x80FF0000);
    // A pixel is covered when its centre lies inside. Columns 4 to 7 have centres 4.5 to 7.5, and
    // the bottom edge 6.2 lies beyond the last row. The overlap with the first rectangle is column
    // 4 in rows 2 and 3.
    surface->getCanvas()->drawRect(SkRect::MakeLTRB(4.4f, 0, 8, 6.2f), paint);
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 8; ++x) {
        uint8_t expected[4] = {0, 0, 0, 0};  // B, G, R, A
        if (x >= 1 && x < 5 && y >= 2 && y < 4) {
          expected[0] = 0x30, expected[1] = 0x20, expected[2] = 0x10, expected[3] = 255;
        }
        if (x >= 4) {  // the centre 4.5 lies right of 4.4
          const uint8_t src[4] = {0, 0, Div255(255 * 0x80), 0x80};
          // In the overlap red is 128 + Div255(16 * 127) = 128 + 8 = 136, and alpha is 128 + 127 =
          // 255.
          for (int k = 0; k < 4; ++k) expected[k] = src[k] + Div255(expected[k] * (255 - 0x80));
        }
        const uint8_t* got = surface->bitmap().getAddr(x, y);
        // Only blue and red change places between the two byte orders, so r is always the other
        // end of the three colour bytes.
        const int b = type == kBGRA_8888_SkColorType ? 0 : 2, r = 2 - b;
        ASSERT_EQ(got[b], expected[0]) << x << "," << y;
        ASSERT_EQ(got[1], expected[1]);
        ASSERT_EQ(got[r], expected[2]);
        ASSERT_EQ(got[3], expected[3]);
      }
    }
  }
}

TEST(SkiaLayer, DrawImageIsPremultipliedSourceOverAtIntegerOffsets) {
  sk_sp<SkSurface> surface = SkSurface::MakeRaster(SkImageInfo::MakeN32Premul(9, 7));
  auto* dst = static_cast<uint8_t*>(surface->bitmap().getPixels());
  for (int i = 0; i < 9 * 7 * 4; ++i) dst[i] = static_cast<uint8_t>(i * 13);
  // The target is made opaque, which keeps its arbitrary colours valid as premultiplied values.
  for (int i = 0; i < 9 * 7; ++i) dst[i * 4 + 3] = 255;
  const std::vector<uint8_t> before(dst, dst + 9 * 7 * 4);
  SkBitmap bitmap;
  ASSERT_TRUE(bitmap.tryAllocPixels(SkImageInfo::MakeN32Premul(4, 3)));
  auto* src = static_cast<uint8_t*>(bitmap.getPixels());
  uint32_t seed = 5;
  for (int i = 0; i < 12; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint8_t a = static_cast<uint8_t>(seed >> 24);
    // Colours stay at or below alpha, so that source plus dimmed target cannot exceed 255.
    for (int k = 0; k < 3; ++k) src[i * 4 + k] = static_cast<uint8_t>((seed >> (k * 5)) % (a + 1u));
    src[i * 4 + 3] = a;
  }
  bitmap.setImmutable();
  sk_sp<SkImage> image = bitmap.asImage();
  ASSERT_NE(image, nullptr);
  surface->getCanvas()->drawImage(image, 6, -1);  // clipped on two sides
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 9; ++x) {
      const uint8_t* was = &before[(y * 9 + x) * 4];
      const uint8_t* got = surface->bitmap().getAddr(x, y);
      const int sx = x - 6, sy = y + 1;
      // Two tests are enough: x ends at 8, so sx is at most 2 of 4 columns, and sy starts at 1.
      // Source row 0 and column 3 are clipped away.
      if (sx < 0 || sy >= 3) {
        ASSERT_EQ(std::memcmp(got, was, 4), 0);
        continue;
      }
      const uint8_t* s = src + (sy * 4 + sx) * 4;
      for (int k = 0; k < 4; ++k) ASSERT_EQ(got[k], s[k] + Div255(was[k] * (255u - s[3])));
    }
  }
}

}  // namespace

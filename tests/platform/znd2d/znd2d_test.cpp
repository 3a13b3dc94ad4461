// Device contexts of the drawing framework and the copy of band rows onto a
// Skia canvas in each byte order.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/skia/skia.h"
#include "platform/znd2d/framebuffer_dc.h"
#include "platform/znd2d/skia_utility.h"
#include "platform/znd2d/znd2d.h"

namespace {

TEST(Znd2dLayer, ContextsHoldAGdiContextOrACanvas) {
  Framework::PDXCDC gdi = PdxCreateFramebufferPDXDC(4, 4, GdiProfile32Bit());
  ASSERT_TRUE(gdi);
  EXPECT_TRUE(gdi->hasPdxHDC());
  EXPECT_FALSE(gdi->hasSkCanvas());
  // An empty context holds neither kind of target until SetSkSurface gives it a surface and that
  // surface's canvas.
  Framework::PDXCDC empty(PdxCreateEmptyPDXDC());
  EXPECT_FALSE(empty->hasPdxHDC());
  EXPECT_FALSE(empty->hasSkCanvas());
  sk_sp<SkSurface> surface = SkSurface::MakeRaster(SkImageInfo::MakeN32Premul(2, 2));
  empty->SetSkSurface(surface, surface->getCanvas());
  EXPECT_EQ(empty->getSkCanvas(), surface->getCanvas());
}

TEST(Znd2dLayer, BandRowsReachTheCanvasOpaqueInEachByteOrder) {
  struct Case {
    int bits;
    bool blueFirst;
    SkColorType canvas;
  } cases[] = {{24, true, kBGRA_8888_SkColorType}, {24, false, kBGRA_8888_SkColorType},
               {32, true, kRGBA_8888_SkColorType}, {32, false, kBGRA_8888_SkColorType},
               {8, true, kBGRA_8888_SkColorType}, {1, true, kRGBA_8888_SkColorType}};
  for (const Case& c : cases) {
    // Four extra bytes follow the usual padding: 5 pixels of 24 bits take 16 bytes and the stride
    // is 20. Code that worked out the stride from the width would drift from the second row on.
    const int w = 5, h = 3, stride = ((w * c.bits + 31) / 32) * 4 + 4;  // rows with slack
    std::vector<uint8_t> rows(size_t(stride) * h);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 29 + 3);
    std::vector<uint8_t> info(40 + 256 * 4);
    const BITMAPINFOHEADER header{40, w, h, 1, static_cast<WORD>(c.bits), BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(info.data(), &header, 40);
    // The three channels of an entry follow different formulas, so swapped channels or a wrong
    // index show up in the comparison.
    for (int i = 0; i < 256; ++i) {
      const RGBQUAD q{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0};
      std::memcpy(&info[40 + i * 4], &q, 4);
    }
    sk_sp<SkSurface> surface = SkSurface::MakeRaster(SkImageInfo::Make(8, 6, c.canvas, kPremul_SkAlphaType));
    ASSERT_TRUE(SkiaUtility::CopyRImageBitsToSkCanvasDirect(
        surface->getCanvas(), rows.data(), 2, 1, w, h, stride, c.bits,
        reinterpret_cast<const BITMAPINFO*>(info.data()), true, c.blueFirst));
    for (int r = 0; r < h; ++r) {
      for (int x = 0; x < w; ++x) {
        const uint8_t* row = &rows[size_t(r) * stride];
        uint8_t b, g, red;
        // Table entries are stored blue first whatever blueFirst says; the flag matters for 24 and
        // 32 bits. At 1 bit the high bit is the leftmost pixel.
        if (c.bits <= 8) {
          const int index = c.bits == 8 ? row[x] : (row[x / 8] >> (7 - x % 8)) & 1;
          const uint8_t* q = &info[40 + index * 4];
          b = q[0], g = q[1], red = q[2];
        } else {
          const uint8_t* p = row + x * (c.bits / 8);
          b = c.blueFirst ? p[0] : p[2], g = p[1], red = c.blueFirst ? p[2] : p[0];
        }
        // Row 0 is the bottom row of the rectangle.
        const uint8_t* got = surface->bitmap().getAddr(2 + x, 1 + h - 1 - r);
        const bool bgra = c.canvas == kBGRA_8888_SkColorType;
        EXPECT_EQ(got[0], bgra ? b : red) << c.bits << " " << x << "," << r;
        EXPECT_EQ(got[1], g);
        EXPECT_EQ(got[2], bgra ? red : b);
        // Alpha is forced to 255, although the table's fourth byte is 0 and the fourth byte of
        // 32-bit pixels is arbitrary.
        EXPECT_EQ(got[3], 255);
      }
    }
    EXPECT_EQ(surface->bitmap().getAddr(0, 0)[3], 0);  // outside the rectangle
  }
  // A null canvas is refused with false.
  EXPECT_FALSE(SkiaUtility::CopyRImageBitsToSkCanvasDirect(nullptr, nullptr, 0, 0, 1, 1, 4, 24,
                                                           nullptr, true, true));
}

TEST(Znd2dLayer, SkiaBitmapsAreTopDownFourBytesAPixel) {
  SkBitmap* bitmap = SkiaUtility::CreateSkiaBitmap(3, 2, false);
  ASSERT_NE(bitmap, nullptr);
  uint8_t* pixels = SkiaUtility::GetSkiaBitmapPixels(bitmap);
  // Row 1, column 2 is pixel 5, at byte 20, because rows are 3 * 4 = 12 bytes without padding.
  // getAddr must find the same byte.
  pixels[(1 * 3 + 2) * 4] = 77;
  EXPECT_EQ(bitmap->getAddr(2, 1)[0], 77);
  SkiaUtility::DeleteSkiaBitmap(bitmap);
  // A zero side gives null instead of an empty bitmap.
  EXPECT_EQ(SkiaUtility::CreateSkiaBitmap(0, 2, false), nullptr);
}

}  // namespace

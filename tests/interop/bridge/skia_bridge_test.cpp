// Images displayed onto Skia surfaces and bitmaps.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/tiled_fixture.h"
#include "platform/skia/skia.h"
#include "qmkrip/image.h"
#include "qmkrip/skia_bridge.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Draws images through RImageSkia and checks the resulting surfaces and bitmaps pixel by pixel,
// or, where the bitmap had to shrink, by size and opacity. Picture makes the source image and
// ExpectShows compares it with the Skia side, whose rows run the other way. The allocation limit
// is static state of SkBitmap, so a test that sets it affects later bitmaps until TearDown resets
// it.
class SkiaBridgeTest : public qmkrip_test::TiledTest {
 protected:
  // Runs even when an ASSERT ends a test early. A limit left at -1 would make bitmap allocations
  // in later tests fail.
  void TearDown() override {
    SkBitmap::SetAllocationLimitForTests(0);
    TiledTest::TearDown();
  }
  TiledImagePtr Picture(int w, int h) {
    TiledImagePtr image = NewImage(R_IMG_RGB24, w, h);
    std::vector<uint8_t> p = ReadImagePixels(image.get());
    // 29 is odd, so the bytes go through all 256 values before they repeat, and neighbouring
    // pixels differ.
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 29 + 5);
    EXPECT_TRUE(WriteImagePixels(image.get(), p));
    return image;
  }
  // The bitmap shows the image's bytes, opaque, rows the right way up.
  static void ExpectShows(const SkBitmap& b, _RIMAGE* image) {
    const std::vector<uint8_t> p = ReadImagePixels(image);
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        // Packed three-byte pixels: in a 10-wide image, (2, 1) starts at byte (10 + 2) x 3 = 36.
        const uint8_t* s = &p[(size_t(y) * image->width + x) * 3];
        const uint8_t* d = b.getAddr(x, image->height - 1 - y);
        ASSERT_EQ(std::memcmp(d, s, 3), 0) << x << "," << y;
        // The RGB24 source has no alpha, so the drawing has to set this byte itself.
        ASSERT_EQ(d[3], 255);
      }
    }
  }
};

TEST_P(SkiaBridgeTest, SurfacesAndBitmapsShowTheImage) {
  TiledImagePtr image = Picture(10, 5);
  sk_sp<SkSurface> surface = RImageSkia::RimgToSkSurfaceViaPDXDC(image.get());
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(surface->bitmap().width(), 10);
  EXPECT_EQ(surface->bitmap().height(), 5);
  EXPECT_EQ(surface->bitmap().colorType(), kN32_SkColorType);
  ExpectShows(surface->bitmap(), image.get());
  std::unique_ptr<SkBitmap> bitmap = RImageSkia::RimgToSkBitmapViaPDXDC(image.get());
  ASSERT_NE(bitmap, nullptr);
  ExpectShows(*bitmap, image.get());
  EXPECT_EQ(RImageSkia::RimgToSkSurfaceViaPDXDC(nullptr), nullptr);
  EXPECT_EQ(RImageSkia::RimgToSkBitmapViaPDXDC(nullptr), nullptr);
  EXPECT_TRUE(MakeEmptyDeviceContext());
}

TEST_P(SkiaBridgeTest, BitmapsHalveUntilTheyCanBeAllocated) {
  TiledImagePtr image = Picture(40, 24);
  // The limit counts pixels: 40 x 24 = 960 and 20 x 12 = 240 exceed 60, while 10 x 6 just meets
  // it.
  SkBitmap::SetAllocationLimitForTests(10 * 6);  // 40 x 24 and 20 x 12 refused
  std::unique_ptr<SkBitmap> bitmap = RImageSkia::RimgToSkBitmapViaPDXDC(image.get());
  ASSERT_NE(bitmap, nullptr);
  EXPECT_EQ(bitmap->width(), 10);
  EXPECT_EQ(bitmap->height(), 6);
  for (int y = 0; y < 6; ++y) {
    // Only alpha is checked, since scaling to a quarter of the size mixes or drops source pixels.
    for (int x = 0; x < 10; ++x) EXPECT_EQ(bitmap->getAddr(x, y)[3], 255) << "drawn everywhere";
  }
  SkBitmap probe;
  // The limit is inclusive: 60 pixels pass and 70 don't.
  EXPECT_TRUE(probe.tryAllocN32Pixels(10, 6));
  EXPECT_FALSE(probe.tryAllocN32Pixels(10, 7));
  // Halving can't go on for ever: when no size can be allocated, the result is null.
  SkBitmap::SetAllocationLimitForTests(-1);  // not even 1 x 1
  EXPECT_EQ(RImageSkia::RimgToSkBitmapViaPDXDC(image.get()), nullptr);
}

QMKRIP_INSTANTIATE_TILED_SHARED(SkiaBridgeTest);

}  // namespace

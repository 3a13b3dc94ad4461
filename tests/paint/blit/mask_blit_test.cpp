/*
 * Checks mask scaling and merging pixel by pixel. MakeMask turns a predicate into a one-bit image
 * and encodes that into a mask, which the tests pass to ScaleMask or RIPMergeMask and read back
 * with RIPIsMaskPixelON. Scaling is compared with the source mask, merging with the predicates
 * themselves.
 */
#include "blit_test_util.h"
#include "core/mask/mask_blit.h"
#include "core/mask/mask_encode.h"
#include "core/mask/run_table.h"

namespace {

using namespace blit_test;

class MaskBlitTest : public qmkrip_test::TiledTest {};

// A mask whose pixel (x, y) is on when on(x, y).
template <class On>
_RMASK* MakeMask(int32_t w, int32_t h, On on) {
  ImagePtr bits = MakeImage(R_IMG_BW1, w, h);
  std::vector<uint8_t> packed(PackedRowBytes(bits.get()) * static_cast<size_t>(h), 0);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The leftmost pixel is the high bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1 of the row.
      if (on(x, y))
        packed[y * PackedRowBytes(bits.get()) + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  }
  WritePixels(bits.get(), packed);
  // The caller owns the returned mask and must destroy it; the one-bit image goes away with its
  // ImagePtr.
  _RMASK* mask = CreateEmptyMask(w, h);
  EXPECT_EQ(EncodeMaskFromBWImage(mask, bits.get(), nullptr), 1);
  return mask;
}

TEST_P(MaskBlitTest, ScaleMaskStretchesTheRuns) {
  _RMASK* source = MakeMask(40, 30, [](int x, int y) { return ((x / 3) + (y / 2)) % 2 == 0; });
  // Starts at 1 x 1 to show that ScaleMask gives the mask the size of the new rectangle.
  _RMASK* scaled = CreateEmptyMask(1, 1);
  const RECT newRect{0, 59, 79, 0};
  const RECT srcRect{0, 29, 39, 0};
  ASSERT_EQ(ScaleMask(scaled, &newRect, &newRect, source, &srcRect, &srcRect), 1);
  ASSERT_EQ(scaled->width, 80);
  ASSERT_EQ(scaled->height, 60);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 80; ++x) {
      ASSERT_EQ(RIPIsMaskPixelON(scaled, x, y), RIPIsMaskPixelON(source, x / 2, y / 2))
          << x << "," << y;
    }
  }
  // A part of the source onto a clip of the new mask: the rest stays off.
  const RECT part{10, 19, 29, 10};
  const RECT clip{5, 24, 44, 5};
  // The target still holds the first result, so the zeros expected outside the clip also prove
  // that the old runs are gone. Inside, x = 44 reads source column 10 + 39 / 2 = 29, the last of
  // the part.
  ASSERT_EQ(ScaleMask(scaled, &newRect, &clip, source, &part, &part), 1);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 80; ++x) {
      const bool inside = x >= 5 && x <= 44 && y >= 5 && y <= 24;
      const int expected =
          inside ? RIPIsMaskPixelON(source, 10 + (x - 5) / 2, 10 + (y - 5) / 2) : 0;
      ASSERT_EQ(RIPIsMaskPixelON(scaled, x, y), expected) << x << "," << y;
    }
  }
  EXPECT_EQ(ScaleMask(nullptr, &newRect, &clip, source, &part, &part), 0);
  RIPDestroyMask(source);
  RIPDestroyMask(scaled);
}

TEST_P(MaskBlitTest, MergeMaskCombinesThroughTheRasterOperation) {
  auto a = [](int x, int y) { return x < 30 && y % 3 != 0; };
  auto b = [](int x, int) { return x % 2 == 0; };
  _RMASK* dst = MakeMask(50, 20, a);
  _RMASK* src = MakeMask(50, 20, b);
  ASSERT_EQ(RIPMergeMask(dst, 10, 0, 40, 20, src, 0, 0, RIPROP_AND), 1);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 50; ++x) {
      // Columns below 10 lie outside the merged area and keep their value. At y = 1, x = 12 stays
      // on because b(2) is on, and x = 13 goes off because b(3) is off.
      const bool expected = x >= 10 ? a(x, y) && b(x - 10, y) : a(x, y);
      ASSERT_EQ(RIPIsMaskPixelON(dst, x, y), expected ? 1 : 0) << x << "," << y;
    }
  }
  EXPECT_EQ(RIPMergeMask(nullptr, 0, 0, 1, 1, src, 0, 0, RIPROP_AND), 0);
  EXPECT_EQ(RIPMergeMask(dst, 0, 0, 1, 1, nullptr, 0, 0, RIPROP_AND), 0);
  RIPDestroyMask(dst);
  RIPDestroyMask(src);
}

QMKRIP_INSTANTIATE_TILED(MaskBlitTest);

}  // namespace

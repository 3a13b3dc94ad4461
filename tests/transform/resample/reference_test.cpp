// RIPResample against the unblocked reference on random rectangles: every
// mode and pixel class, with and without masks, rectangles reaching past both
// images, reductions beyond 8 and enlargements. Blocks of at most 100 pixels
// cross the areas, so their seams, the margins of the temporaries and the
// exact positions are all compared.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "resample_test_util.h"

namespace {

using namespace resample_test;

// Draws random resampling jobs, runs each through RIPResample and through the reference of the
// test helpers, and compares the results byte for byte. RandomCase picks sizes, rectangles and
// whether masks are used; the test then draws the pixels from the same generator. Images and
// planes get the same starting bytes before either side runs, because the reference overwrites its
// destination plane and mask, which then serve as the expected result. Starting from random
// destinations also shows whether pixels outside the area are left alone.
class ResampleReferenceTest : public qmkrip_test::TiledTest {};

// One random job. The three rectangles are inclusive and may reach outside their images.
struct Case {
  TypeInfo type;
  uint32_t mode;
  int32_t srcW, srcH, dstW, dstH;
  RECT srcRect, dstRect, clip;
  bool srcMask, dstMask;
};

// Both ends are included, and lo must not exceed hi.
int32_t Size(std::mt19937& rng, int32_t lo, int32_t hi) {
  return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
}

// A rectangle of w x h starting near the image, at times reaching past it.
RECT Around(std::mt19937& rng, int32_t imageW, int32_t imageH, int32_t w, int32_t h) {
  // For an image 100 wide and w = 40 the start runs from -12 to 72, so the rectangle may pass
  // either edge by 12 pixels. The lower bound is negative and the upper at least 0, so the range
  // can't be empty.
  const int32_t x = Size(rng, -w / 4 - 2, std::max(0, imageW - w + w / 4 + 2));
  const int32_t y = Size(rng, -h / 4 - 2, std::max(0, imageH - h + h / 4 + 2));
  // Field order is left, top, right, bottom; y is the bottom row, so the top is y + h - 1.
  return RECT{x, y + h - 1, x + w - 1, y};
}

Case RandomCase(std::mt19937& rng, uint32_t mode, const TypeInfo& type) {
  Case c{};
  c.type = type;
  c.mode = mode;
  // Sizes from 1 to 300; a share of strong reductions and of enlargements.
  const int kind = Size(rng, 0, 3);
  // Picks one source and one destination length; the same kind serves both directions of a case.
  auto pick = [&](int32_t& s, int32_t& d) {
    if (kind == 0) {
      // The ratio stays above 8 for every s drawn: s = 120 allows d up to 14, a ratio of 8.57, and
      // s = 126 allows 15, a ratio of 8.4.
      s = Size(rng, 120, 300), d = Size(rng, 1, s / 9 + 1);  // beyond 8
    } else if (kind == 1) {
      s = Size(rng, 1, 60), d = Size(rng, s, 300);  // enlarging
    } else if (kind == 2) {
      s = Size(rng, 1, 300), d = s;  // equal in this direction
    } else {
      s = Size(rng, 1, 300), d = Size(rng, 1, 300);
    }
  };
  int32_t sw, sh, dw, dh;
  pick(sw, dw);
  pick(sh, dh);
  // One case in four swaps the vertical lengths, so that a case can reduce in one direction while
  // it enlarges in the other.
  if (Size(rng, 0, 3) == 0) std::swap(sh, dh);
  // Images are up to 20 pixels smaller or larger than their rectangles but keep at least one
  // pixel.
  c.srcW = std::max(1, sw + Size(rng, -20, 20));
  c.srcH = std::max(1, sh + Size(rng, -20, 20));
  c.dstW = std::max(1, dw + Size(rng, -20, 20));
  c.dstH = std::max(1, dh + Size(rng, -20, 20));
  c.srcRect = Around(rng, c.srcW, c.srcH, sw, sh);
  c.dstRect = Around(rng, c.dstW, c.dstH, dw, dh);
  // The clip may be up to 10 pixels larger than the destination in each direction.
  c.clip = Around(rng, c.dstW, c.dstH, Size(rng, 1, c.dstW + 10), Size(rng, 1, c.dstH + 10));
  c.srcMask = Size(rng, 0, 2) == 0;
  c.dstMask = Size(rng, 0, 2) == 0;
  return c;
}

TEST_P(ResampleReferenceTest, EqualsTheUnblockedReference) {
  // The seed is fixed for each test parameter, so a failing case comes back on the next run.
  std::mt19937 rng(20261227u + static_cast<unsigned>(GetParam()));
  int compared = 0;
  for (uint32_t mode = 1; mode <= 4; ++mode) {
    for (const TypeInfo& type : ClassTypes()) {
      for (int round = 0; round < 5; ++round) {
        const Case c = RandomCase(rng, mode, type);
        SCOPED_TRACE(testing::Message()
                     << "mode " << mode << " type " << type.type << " src " << c.srcW << "x"
                     << c.srcH << " rect " << c.srcRect.left << "," << c.srcRect.bottom << " "
                     << RectW(c.srcRect) << "x" << RectH(c.srcRect) << " dst " << c.dstW << "x"
                     << c.dstH << " rect " << c.dstRect.left << "," << c.dstRect.bottom << " "
                     << RectW(c.dstRect) << "x" << RectH(c.dstRect) << " masks " << c.srcMask
                     << c.dstMask);
        Plane src{c.srcW, c.srcH, type.Bytes(), RandomPixels(type, c.srcW, c.srcH, rng)};
        Plane dst{c.dstW, c.dstH, type.Bytes(), RandomPixels(type, c.dstW, c.dstH, rng)};
        TiledImagePtr srcImage = NewImage(type.type, c.srcW, c.srcH);
        TiledImagePtr dstImage = NewImage(type.type, c.dstW, c.dstH);
        ASSERT_TRUE(srcImage && dstImage);
        ASSERT_TRUE(WriteImagePixels(srcImage.get(), src.data));
        ASSERT_TRUE(WriteImagePixels(dstImage.get(), dst.data));
        // Masks placed a little off their images, smaller than their rectangles at times.
        Plane srcMask, dstMask;
        TiledImagePtr srcMaskImage, dstMaskImage;
        RECT srcMaskRect{}, dstMaskRect{};
        if (c.srcMask) {
          srcMask = Plane{c.srcW + 4, c.srcH + 2, 1, {}};
          srcMask.data = RandomPixels({R_IMG_SOFTMASK, 1, 1}, srcMask.width, srcMask.height, rng);
          // Random bytes are rarely 0, so every seventh is cleared to exercise the skipping of
          // fully masked pixels.
          for (size_t i = 0; i < srcMask.data.size(); i += 7) srcMask.data[i] = 0;
          // Mask pixel (0, 0) lies on source pixel (-3, -1). The rectangle is one column narrower
          // than the mask and four rows taller, so each of the two limits the other once.
          srcMaskRect = RECT{-3, c.srcH + 4, c.srcW - 1, -1};
          srcMaskImage = NewImage(R_IMG_SOFTMASK, srcMask.width, srcMask.height);
          ASSERT_TRUE(WriteImagePixels(srcMaskImage.get(), srcMask.data));
        }
        if (c.dstMask) {
          dstMask = Plane{c.dstW, c.dstH + 3, 1, {}};
          dstMask.data = RandomPixels({R_IMG_SOFTMASK, 1, 1}, dstMask.width, dstMask.height, rng);
          // The rectangle starts at column 1, so destination column 0 must stay unwritten. For
          // dstW = 50 it spans columns 1 to 52 while the mask, 50 wide, ends at column 50.
          dstMaskRect = RECT{1, c.dstH + 1, c.dstW + 2, -1};
          dstMaskImage = NewImage(R_IMG_SOFTMASK, dstMask.width, dstMask.height);
          ASSERT_TRUE(WriteImagePixels(dstMaskImage.get(), dstMask.data));
        }
        // Filled by position, so the order of the first five members of Reference matters here.
        Reference ref{type, mode, c.srcRect, c.dstRect, c.clip};
        if (c.srcMask) {
          ref.srcMask = &srcMask;
          ref.srcMaskRect = srcMaskRect;
        }
        if (c.dstMask) {
          ref.dstMask = &dstMask;
          ref.dstMaskRect = dstMaskRect;
        }
        // Changes dst and dstMask in place; from here on they hold the expected bytes.
        ref.Run(src, dst);
        const RIPErrorCodeType r =
            RIPResample(nullptr, dstImage.get(), &c.clip, &c.dstRect, dstMaskImage.get(),
                        c.dstMask ? &dstMaskRect : nullptr, srcImage.get(), &c.srcRect,
                        srcMaskImage.get(), c.srcMask ? &srcMaskRect : nullptr, mode, 0);
        // A source rectangle beside its image has nothing to resample.
        if (r == RIP_ERR_GENERAL) continue;
        ASSERT_EQ(r, RIP_OK);
        EXPECT_EQ(FirstDifference(ReadImagePixels(dstImage.get()), dst.data, c.dstW, type.Bytes()),
                  "equal");
        if (c.dstMask) {
          EXPECT_EQ(
              FirstDifference(ReadImagePixels(dstMaskImage.get()), dstMask.data, dstMask.width, 1),
              "equal");
        }
        ++compared;
      }
    }
  }
  // There are 4 modes * 7 types * 5 rounds = 140 cases. This bound keeps the test from passing
  // when too many of them are skipped above.
  EXPECT_GT(compared, 100);
}

QMKRIP_INSTANTIATE_TILED_SHARED(ResampleReferenceTest);

}  // namespace

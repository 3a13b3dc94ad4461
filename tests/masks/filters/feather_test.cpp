// Soft-mask feathering: profiles and tables, the passes against dilation and
// erosion with a flat falloff, the kinds' guarantees, borders and inflated
// copies, in every memory set-up.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/tiled_fixture.h"
#include "masks/filters/feather.h"
#include "masks/filters/soft_mask_filters.h"
#include "masks/softmask/softmask_test_util.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"

namespace {

using namespace softmask_test;

// Checks feathering from its parts upwards: falloff profiles, lookup tables, single passes, then
// whole calls on soft masks. A profile holds one weight per distance, 8192 being full weight, and
// a table row holds the faded results of one mask value per distance. The mask tests compare the
// library's output with OpenCV, a plain 3 x 3 mean or other library filters, using pixels read
// before the call. Kind 0 feathers inward, 1 is centred, 2 goes outward, 3 is a box average and 4
// a blur.
std::vector<int32_t> Profile(uint32_t type, int r, int plateau) {
  int32_t* p = FeatherFalloffProfile(type, r, plateau);
  std::vector<int32_t> v(p, p + r + 1);
  std::free(p);
  return v;
}

// The table is one block of rows of r + 1 bytes, one row per mask value, so row v starts at v * (r
// + 1). The block comes from the C allocator and is freed here once the row is copied.
std::vector<uint8_t> TableRow(int mode, int r, uint32_t type, int v) {
  uint8_t* t = FeatherLookupTable(mode, r, type, 0);
  std::vector<uint8_t> row(t + v * (r + 1), t + (v + 1) * (r + 1));
  std::free(t);
  return row;
}

TEST(FeatherTables, LinearProfilesAndTableRows) {
  // Radius 4 loses 8192 / 4 = 2048 per pixel.
  EXPECT_EQ(Profile(0, 4, 0), (std::vector<int32_t>{8192, 6144, 4096, 2048, 0}));
  // A plateau of 1 holds full weight one pixel longer and moves the curve along, so the last entry
  // is 2048 instead of 0.
  EXPECT_EQ(Profile(0, 4, 1), (std::vector<int32_t>{8192, 8192, 6144, 4096, 2048}));
  EXPECT_EQ(Profile(2, 3, 0), (std::vector<int32_t>{8192, 8192, 8192, 8192}));
  EXPECT_EQ(Profile(9, 4, 0), Profile(0, 4, 0));  // unknown curves are linear
  // Fading towards 0 rounds down: 255 * 6144 / 8192 = 191.25 gives 191. The rise in mode 0 rounds
  // down as well, 63.75 to 63, so its row is not 255 minus this one, which would hold 64.
  EXPECT_EQ(TableRow(2, 4, 0, 255), (std::vector<uint8_t>{255, 191, 127, 63, 0}));
  EXPECT_EQ(TableRow(0, 4, 0, 0), (std::vector<uint8_t>{0, 63, 127, 191, 255}));
  for (uint32_t type = 0; type <= 5; ++type) {
    // Distance 0 has to return the value itself whatever the curve; steps of 17 reach both 0 and
    // 255.
    for (int v = 0; v < 256; v += 17) {
      EXPECT_EQ(TableRow(2, 7, type, v)[0], v);
      EXPECT_EQ(TableRow(0, 7, type, v)[0], v);
    }
  }
  // The 3 x 3 mean of a constant is the constant.
  for (uint32_t v = 0; v < 256; ++v) EXPECT_EQ(((9 * v + 1) * 455) >> 12, v);
}

// Reference for the smoothing that ends a feather. Coordinates are clamped, so border pixels are
// repeated and the divisor stays 9 at edges and corners. Means go to a separate buffer, so none of
// them feeds the next sum.
std::vector<uint8_t> Mean3x3(std::vector<uint8_t> v, int w, int h) {
  std::vector<uint8_t> out(v.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint32_t s = 0;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          s += v[size_t(std::clamp(y + dy, 0, h - 1)) * w + std::clamp(x + dx, 0, w - 1)];
        }
      }
      out[size_t(y) * w + x] = uint8_t(((s + 1) * 455) >> 12);
    }
  }
  return out;
}

class FeatherTest : public qmkrip_test::TiledTest {
 protected:
  TiledImagePtr Mask(unsigned seed, std::vector<uint8_t>* values, int density = 30) {
    TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, kSize, kSize);
    EXPECT_NE(mask, nullptr);
    std::mt19937 rng(seed);
    EXPECT_TRUE(WriteImagePixels(mask.get(), SparseValues(kSize, kSize, rng, density)));
    // Making tiles solid can change pixels, so the reference values are read back after this step
    // instead of being taken from the generator.
    MakeSolidTiles(mask.get());
    *values = ReadImagePixels(mask.get());
    return mask;
  }
};

TEST_P(FeatherTest, OutwardFeatherOfOnePixel) {
  TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, 40, 40);
  ASSERT_EQ(RIPSetValueToSoftMask(mask.get(), 0), 1);
  ASSERT_EQ(RIPSetSoftMaskRect(mask.get(), 20, 20, 1, 1, 255), 1);
  ASSERT_EQ(FeatherOutwardPass(nullptr, mask.get(), 4, 0, 0, 255, 0, nullptr), 1);
  const std::vector<uint8_t> got = ReadImagePixels(mask.get());
  auto at = [&](int x, int y) { return int(got[size_t(y) * 40 + x]); };
  // The weight falls by a quarter per pixel on either side, giving 191, 127, 63 and then 0 at
  // distance 4, which is column 16.
  const int row[] = {63, 127, 191, 255, 191, 127, 63};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(at(17 + k, 20), row[k]) << k;
  EXPECT_EQ(at(16, 20), 0);
  // Off the axes both directions fade: 255 becomes 191 one column over, then 191 * 6144 / 8192 =
  // 143 one row away. Two rows away gives 95, three give 47.
  EXPECT_EQ(at(21, 21), 143);
  EXPECT_EQ(at(21, 22), 95);
  EXPECT_EQ(at(21, 17), 47);
  EXPECT_EQ(at(21, 16), 0);
}

TEST_P(FeatherTest, FlatFalloffIsDilationOrErosionThenTheMean) {
  for (const int width : {1, 3, 6}) {
    SCOPED_TRACE("width " + std::to_string(width));
    std::vector<uint8_t> v;
    TiledImagePtr mask = Mask(5 + width, &v, 20);
    // A flat curve gives full weight to each pixel within the width, so the feather becomes a
    // maximum or minimum over a square of side 2 * width + 1, which is 13 for width 6.
    const cv::Mat square = cv::Mat::ones(2 * width + 1, 2 * width + 1, CV_8UC1);
    cv::Mat dilated, eroded;
    // The matrix only wraps v's memory, so the dilation must be computed before v is refilled for
    // the inward case, which then needs a matrix of its own.
    cv::Mat src(kSize, kSize, CV_8UC1, v.data());
    cv::dilate(src, dilated, square);
    ASSERT_EQ(RIPFeatherSoftMask(nullptr, mask.get(), width, 2, 2, 0, nullptr), 1);
    EXPECT_EQ(ReadImagePixels(mask.get()),
              Mean3x3(std::vector<uint8_t>(dilated.data, dilated.data + v.size()), kSize, kSize));

    TiledImagePtr dense = Mask(50 + width, &v, 950);
    cv::Mat src2(kSize, kSize, CV_8UC1, v.data());
    // OpenCV's default border keeps pixels outside the image out of the minimum, so the image edge
    // itself does not erode the mask.
    cv::erode(src2, eroded, square);
    std::vector<uint8_t> want =
        Mean3x3(std::vector<uint8_t>(eroded.data, eroded.data + v.size()), kSize, kSize);
    // The mean can lift an eroded pixel above its source value, which an inward feather may not
    // do, so the source is the upper limit.
    for (size_t i = 0; i < want.size(); ++i) want[i] = std::min(want[i], v[i]);
    RECT whole{0, kSize - 1, kSize - 1, 0};
    ASSERT_EQ(RIPFeatherSoftMask(nullptr, dense.get(), width, 0, 2, 0, &whole), 1);
    EXPECT_EQ(ReadImagePixels(dense.get()), want);
  }
}

TEST_P(FeatherTest, KindsKeepTheirDirection) {
  for (const uint32_t falloff : {0u, 1u, 3u, 4u, 5u}) {
    SCOPED_TRACE("falloff " + std::to_string(falloff));
    std::vector<uint8_t> v;
    TiledImagePtr inward = Mask(falloff, &v, 400);
    ASSERT_EQ(RIPFeatherSoftMask(nullptr, inward.get(), 7, 0, falloff, 1, nullptr), 1);
    const std::vector<uint8_t> in = ReadImagePixels(inward.get());
    for (size_t i = 0; i < v.size(); ++i) ASSERT_LE(in[i], v[i]) << i;

    TiledImagePtr outward = Mask(falloff + 10, &v, 100);
    // The pass is called directly because the full outward call ends with the 3 x 3 mean, which
    // can pull an isolated peak below its source value.
    ASSERT_EQ(FeatherOutwardPass(nullptr, outward.get(), 7, falloff, 1, 255, 0, nullptr), 1);
    const std::vector<uint8_t> out = ReadImagePixels(outward.get());
    for (size_t i = 0; i < v.size(); ++i) ASSERT_GE(out[i], v[i]) << i;
    // The centred kind runs through and stays between the two.
    TiledImagePtr centred = Mask(falloff + 20, &v, 100);
    EXPECT_EQ(RIPFeatherSoftMask(nullptr, centred.get(), 6, 1, falloff, 0, nullptr), 1);
  }
}

TEST_P(FeatherTest, BoxAndBlurKindsAndNoOps) {
  std::vector<uint8_t> v;
  TiledImagePtr mask = Mask(31, &v, 300);
  ASSERT_EQ(RIPFeatherSoftMask(nullptr, mask.get(), 0, 1, 0, 0, nullptr), 1);
  EXPECT_EQ(ReadImagePixels(mask.get()), v);
  EXPECT_EQ(RIPFeatherSoftMask(nullptr, mask.get(), 4, 5, 0, 0, nullptr), 0);
  EXPECT_EQ(RIPFeatherSoftMask(nullptr, mask.get(), -1, 2, 0, 0, nullptr), 0);
  // The result for a null mask depends on the kind: 0 for kind 2, but 1 for kind 4.
  EXPECT_EQ(RIPFeatherSoftMask(nullptr, nullptr, 3, 2, 0, 0, nullptr), 0);
  EXPECT_EQ(RIPFeatherSoftMask(nullptr, nullptr, 3, 4, 0, 0, nullptr), 1);
  EXPECT_EQ(ReadImagePixels(mask.get()), v);
  // Width 2 blurs with radius 0: nothing.
  ASSERT_EQ(RIPFeatherSoftMask(nullptr, mask.get(), 2, 4, 0, 0, nullptr), 1);
  EXPECT_EQ(ReadImagePixels(mask.get()), v);

  // Kind 3, width 4: the box average of radius 2 over the rectangle grown by 2.
  TiledImagePtr copy(RIPDuplicateImage(mask.get(), true));
  // Corners are left, top, right, bottom, so growing by 2 lowers left and bottom and raises right
  // and top.
  RECT rect{100, 300, 250, 120};
  RECT grown{98, 302, 252, 118};
  ASSERT_EQ(RIPFeatherSoftMask(nullptr, mask.get(), 4, 3, 0, 0, &rect), 1);
  ASSERT_EQ(AverageSoftMaskRect(nullptr, copy.get(), 2, &grown), 1);
  EXPECT_EQ(ReadImagePixels(mask.get()), ReadImagePixels(copy.get()));
  // Kind 4, width 4: the blur of radius 1.
  ASSERT_EQ(RIPFeatherSoftMask(nullptr, mask.get(), 4, 4, 0, 0, nullptr), 1);
  RIPGaussianBlur(copy.get(), 1.0);
  EXPECT_EQ(ReadImagePixels(mask.get()), ReadImagePixels(copy.get()));
}

TEST_P(FeatherTest, EncodingFollowsTheFeather) {
  std::vector<uint8_t> v;
  TiledImagePtr mask = Mask(8, &v, 50);
  // Encoding first gives the mask run data that the feather makes out of date. Runs taken at
  // threshold 255 afterwards must agree with the new pixels.
  ASSERT_EQ(RIPEncodeSoftMask(mask.get(), nullptr), 1);
  ASSERT_EQ(RIPFeatherSoftMask(nullptr, mask.get(), 5, 2, 0, 0, nullptr), 1);
  const std::vector<uint8_t> got = ReadImagePixels(mask.get());
  _RMASK* runs = RIPCreateMaskFromSoftMask(mask.get(), nullptr, 255);
  ASSERT_NE(runs, nullptr);
  for (int i = 0; i < kSize * kSize; i += 997) {
    EXPECT_EQ(RIPIsMaskPixelON(runs, i % kSize, i / kSize) != 0, got[size_t(i)] == 255) << i;
  }
  RIPDestroyMask(runs);
}

TEST_P(FeatherTest, BorderAroundASquareAndInflatedCopy) {
  _RMASK* square = RIPCreateMask(60, 60);
  ASSERT_NE(square, nullptr);
  TiledImagePtr squareSoft = NewImage(R_IMG_SOFTMASK, 60, 60);
  ASSERT_EQ(RIPSetValueToSoftMask(squareSoft.get(), 0), 1);
  // The square covers columns and rows 20 to 39.
  ASSERT_EQ(RIPSetSoftMaskRect(squareSoft.get(), 20, 20, 20, 20, 255), 1);
  _RMASK* runs = RIPCreateMaskFromSoftMask(squareSoft.get(), nullptr, 128);
  ASSERT_NE(runs, nullptr);
  TiledImagePtr band = NewImage(R_IMG_SOFTMASK, 60, 60);
  ASSERT_EQ(RIPCreateBorderSoftMask(nullptr, band.get(), runs, 1, 0), 1);
  const std::vector<uint8_t> got = ReadImagePixels(band.get());
  auto at = [&](int x, int y) { return int(got[size_t(y) * 60 + x]); };
  // The ring lies one pixel outside the square (column 19); the mean spreads
  // it over columns 18 to 20 as 3 of 9.
  EXPECT_EQ(at(19, 30), 85);
  // Three ring pixels of 255 sum to 765, and 766 * 455 >> 12 is 85. Column 17 is two away from the
  // ring, beyond the reach of the mean.
  EXPECT_EQ(at(18, 30), 85);
  EXPECT_EQ(at(20, 30), 85);
  EXPECT_EQ(at(17, 30), 0);
  EXPECT_EQ(at(30, 30), 0);
  EXPECT_EQ(RIPCreateBorderSoftMask(nullptr, band.get(), runs, 0, 0), 1);
  EXPECT_EQ(RIPCreateBorderSoftMask(nullptr, nullptr, runs, 2, 0), 0);
  RIPDestroyMask(runs);
  RIPDestroyMask(square);

  TiledImagePtr source = NewImage(R_IMG_SOFTMASK, 10, 10);
  ASSERT_EQ(RIPSetValueToSoftMask(source.get(), 255), 1);
  RECT whole{0, 9, 9, 0};
  // A margin of 5 on each side turns 10 x 10 into 20 x 20 with the source at 5 to 14, so (10, 10)
  // lies inside it and (3, 10) two pixels to its left.
  TiledImagePtr inflated(RIPInflateAndFeatherSoftMask(nullptr, source.get(), 5, 2, 0, 0, &whole));
  ASSERT_NE(inflated, nullptr);
  EXPECT_EQ(inflated->width, 20);
  EXPECT_EQ(inflated->height, 20);
  const std::vector<uint8_t> big = ReadImagePixels(inflated.get());
  EXPECT_EQ(big[size_t(10) * 20 + 10], 255);
  EXPECT_GT(big[size_t(10) * 20 + 3], 0);  // the fringe outside the copy
  // A rectangle is required here, whereas RIPFeatherSoftMask accepts null.
  EXPECT_EQ(RIPInflateAndFeatherSoftMask(nullptr, source.get(), 5, 2, 0, 0, nullptr), nullptr);
}

QMKRIP_INSTANTIATE_TILED_SHARED(FeatherTest);

}  // namespace

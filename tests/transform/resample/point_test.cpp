// The point sampler: footprints, windows, masks and its sticky failures.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "qmkrip/palette.h"
#include "resample_test_util.h"
#include "transform/resample_kernels.h"
#include "transform/resample_point_internal.h"

namespace {

using namespace resample_test;

// Samples images at fractional positions, one call at a time, and compares most results with
// values worked out by hand. A test makes a source and sets up a handle that ties it to a filter
// mode and, if given, a rectangle and a mask; it then samples through the handle and tears it
// down. An error in a sample stays in the handle, so later samples and the teardown report it too.
// Two tests look past single values: one counts how often the sampler fills its window, the other
// compares samples with a whole row made by RIPResample.
class PointSamplerTest : public qmkrip_test::TiledTest {
 protected:
  // A gray source of w x h with pixel (x, y) = (x * 7 + y * 13) & 255, and its bytes.
  TiledImagePtr Gradient(int32_t w, int32_t h, std::vector<uint8_t>* bytes = nullptr) {
    // Widening the width first keeps the product out of 32-bit arithmetic.
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x)
        pixels[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((x * 7 + y * 13) & 255);
    }
    TiledImagePtr image = NewImage(R_IMG_GRAY8, w, h);
    // EXPECT rather than ASSERT, because a fatal assertion needs a void function and this one
    // returns the image.
    EXPECT_TRUE(WriteImagePixels(image.get(), pixels));
    if (bytes) *bytes = pixels;
    return image;
  }
};

// Tears the sampler down even when an ASSERT leaves the test early. A test that calls the teardown
// itself must null h afterwards, or the destructor would do it a second time.
struct Handle {
  void* h = nullptr;
  ~Handle() {
    if (h) RIPResamplePointTeardown(h);
  }
};

TEST_P(PointSamplerTest, PointSamplingTakesThePixelBelowAndLeft) {
  std::vector<uint8_t> bytes;
  TiledImagePtr src = Gradient(300, 200, &bytes);
  Handle handle;
  ASSERT_EQ(
      RIPResamplePointSetup(&handle.h, src.get(), nullptr, nullptr, nullptr, 1, 0, nullptr, 0),
      RIP_OK);
  uint8_t pixel = 0, coverage = 99;
  // Floors both coordinates: (2.5, 7.9) takes pixel (2, 7), whose gradient value is 2 * 7 + 7 * 13
  // = 105.
  ASSERT_EQ(RIPResamplePoint(&pixel, &coverage, 1.0f, 1.0f, 2.5f, 7.9f, handle.h), RIP_OK);
  EXPECT_EQ(pixel, bytes[7 * 300 + 2]);
  EXPECT_EQ(coverage, 99);  // no mask: no coverage
  // A scale of 3 would widen the other filters, but point sampling still reads the single pixel
  // (250, 150).
  ASSERT_EQ(RIPResamplePoint(&pixel, nullptr, 3.0f, 3.0f, 250.2f, 150.99f, handle.h), RIP_OK);
  EXPECT_EQ(pixel, bytes[150 * 300 + 250]);
}

TEST_P(PointSamplerTest, FiltersWeighTheFootprint) {
  // A two-pixel row sampled between its pixels: the tent gives the mean, the
  // cubic too (its symmetric weights), point sampling the left pixel.
  TiledImagePtr src = NewImage(R_IMG_GRAY8, 2, 1);
  // At u = 0.5 both pixels lie 0.5 away. The tent weighs each by 0.5. The cubic weighs each by
  // 0.5625, and its outer two taps fall outside the row, so dividing by the sum 1.125 still gives
  // 150.
  ASSERT_TRUE(WriteImagePixels(src.get(), {100, 200}));
  for (const auto& [mode, expected] :
       {std::pair<uint32_t, uint8_t>{1, 100}, {2, 150}, {3, 150}, {4, 150}}) {
    Handle handle;
    ASSERT_EQ(
        RIPResamplePointSetup(&handle.h, src.get(), nullptr, nullptr, nullptr, mode, 0, nullptr, 0),
        RIP_OK);
    uint8_t pixel = 0;
    ASSERT_EQ(RIPResamplePoint(&pixel, nullptr, 1.0f, 1.0f, 0.5f, 0.0f, handle.h), RIP_OK);
    EXPECT_EQ(pixel, expected) << "mode " << mode;
  }
}

TEST_P(PointSamplerTest, FootprintOutsideTheSourceWritesNothing) {
  TiledImagePtr src = Gradient(40, 30);
  TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, 40, 30);
  // The fields are left, top, right, bottom, all inclusive: columns 5 to 30 and rows 10 to 20 may
  // be read.
  const RECT rect{5, 20, 30, 10};
  Handle handle;
  ASSERT_EQ(
      RIPResamplePointSetup(&handle.h, src.get(), &rect, mask.get(), nullptr, 3, 1, nullptr, 0),
      RIP_OK);
  uint8_t pixel = 77, coverage = 77;
  // With mode 3 at scale 1 the footprint around u = 35 starts at column 34. That is inside the
  // 40-pixel image but past column 30, so it is the rectangle that excludes it.
  EXPECT_EQ(RIPResamplePoint(&pixel, &coverage, 1.0f, 1.0f, 35.0f, 15.0f, handle.h), RIP_OK);
  EXPECT_EQ(pixel, 77);
  // Coverage is cleared although the pixel keeps its old 77, so a caller can tell from it that
  // nothing was written.
  EXPECT_EQ(coverage, 0);
  EXPECT_EQ(RIPResamplePointTeardown(handle.h), RIP_OK);
  handle.h = nullptr;
}

TEST_P(PointSamplerTest, MaskWeightsAndGivesCoverage) {
  TiledImagePtr src = NewImage(R_IMG_GRAY8, 2, 1), mask = NewImage(R_IMG_SOFTMASK, 2, 1);
  ASSERT_TRUE(WriteImagePixels(src.get(), {100, 200}));
  ASSERT_TRUE(WriteImagePixels(mask.get(), {255, 0}));
  Handle handle;
  ASSERT_EQ(
      RIPResamplePointSetup(&handle.h, src.get(), nullptr, mask.get(), nullptr, 3, 1, nullptr, 0),
      RIP_OK);
  uint8_t pixel = 0, coverage = 0;
  ASSERT_EQ(RIPResamplePoint(&pixel, &coverage, 1.0f, 1.0f, 0.5f, 0.0f, handle.h), RIP_OK);
  // The second pixel has mask 0 and drops out of the sum, so the first gives its value undiluted.
  EXPECT_EQ(pixel, 100);
  // W / M is 127.5, and adding 0.5 before truncating gives 128.
  EXPECT_EQ(coverage, 128);  // W = 0.5 * 255, M = 1
}

TEST_P(PointSamplerTest, OneBitSourcesAreSampledAsGray) {
  TiledImagePtr src = NewImage(R_IMG_BW1, 2, 1);
  ASSERT_TRUE(WriteImagePixels(src.get(), {0x40}));  // black, white
  Handle handle;
  ASSERT_EQ(
      RIPResamplePointSetup(&handle.h, src.get(), nullptr, nullptr, nullptr, 3, 0, nullptr, 0),
      RIP_OK);
  uint8_t pixel = 0;
  ASSERT_EQ(RIPResamplePoint(&pixel, nullptr, 1.0f, 1.0f, 0.5f, 0.0f, handle.h), RIP_OK);
  // Black and white count as 0 and 255; their mean 127.5 rounds up.
  EXPECT_EQ(pixel, 128);
  ASSERT_EQ(RIPResamplePoint(&pixel, nullptr, 1.0f, 1.0f, 1.0f, 0.0f, handle.h), RIP_OK);
  EXPECT_EQ(pixel, 255);
}

TEST_P(PointSamplerTest, FailuresStick) {
  TiledImagePtr src = Gradient(20, 20);
  // A bare pointer instead of Handle, because the result of each teardown is itself under test
  // here.
  void* h = nullptr;
  ASSERT_EQ(RIPResamplePointSetup(&h, src.get(), nullptr, nullptr, nullptr, 2, 0, nullptr, 0),
            RIP_OK);
  uint8_t pixel = 0, coverage = 9;
  EXPECT_EQ(RIPResamplePoint(nullptr, &coverage, 1.0f, 1.0f, 3.0f, 3.0f, h),
            RIP_ERR_INVALID_ARGUMENT);
  // The failing call still clears the coverage it was given.
  EXPECT_EQ(coverage, 0);
  // These arguments are valid by themselves; the error comes from the call before.
  EXPECT_EQ(RIPResamplePoint(&pixel, nullptr, 1.0f, 1.0f, 3.0f, 3.0f, h), RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPResamplePointTeardown(h), RIP_ERR_INVALID_ARGUMENT);

  // Setup refusals: nothing is made.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(RIPResamplePointSetup(nullptr, src.get(), nullptr, nullptr, nullptr, 1, 0, nullptr, 0),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPResamplePointSetup(&none, nullptr, nullptr, nullptr, nullptr, 1, 0, nullptr, 0),
            RIP_ERR_INVALID_ARGUMENT);
  // The output started as a non-null value, so this shows that a refused setup nulls it.
  EXPECT_EQ(none, nullptr);
  // The filter modes run from 1 to 4, so 5 is the first value above them.
  EXPECT_EQ(RIPResamplePointSetup(&none, src.get(), nullptr, nullptr, nullptr, 5, 0, nullptr, 0),
            RIP_ERR_INVALID_ARGUMENT);
  // Columns 30 to 40 share no pixel with a source 20 wide, so there would be nothing to sample.
  const RECT beside{30, 10, 40, 0};
  EXPECT_EQ(RIPResamplePointSetup(&none, src.get(), &beside, nullptr, nullptr, 1, 0, nullptr, 0),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPResamplePoint(&pixel, nullptr, 1.0f, 1.0f, 0.0f, 0.0f, nullptr),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPResamplePointTeardown(nullptr), RIP_ERR_INVALID_ARGUMENT);
  // Packed indices have no byte value: such a handle is made but cannot sample.
  __RPALETTE* palette = RIPCreatePalette(6, 16);
  TiledImagePtr packed(RIPCreatePalettedImageEx2(palette, 8, 8, 4, 1, 0, 0, 2, nullptr, nullptr));
  ASSERT_EQ(RIPResamplePointSetup(&h, packed.get(), nullptr, nullptr, nullptr, 1, 0, nullptr, 0),
            RIP_OK);
  EXPECT_EQ(RIPResamplePoint(&pixel, nullptr, 1.0f, 1.0f, 3.0f, 3.0f, h), RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPResamplePointTeardown(h), RIP_ERR_INVALID_ARGUMENT);
  // The image was made with this palette, so it goes first and the palette outlives it.
  packed.reset();
  RIPDestroyPalette(palette);
  // A position that is not a number fails the sample, not the process.
  ASSERT_EQ(RIPResamplePointSetup(&h, src.get(), nullptr, nullptr, nullptr, 4, 0, nullptr, 0),
            RIP_OK);
  EXPECT_EQ(RIPResamplePoint(&pixel, nullptr, 1.0f, 1.0f, std::nanf(""), 3.0f, h),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPResamplePointTeardown(h), RIP_ERR_INVALID_ARGUMENT);
}

TEST_P(PointSamplerTest, NeighbouringPointsReuseTheWindow) {
  TiledImagePtr src = Gradient(400, 300);
  Handle handle;
  ASSERT_EQ(
      RIPResamplePointSetup(&handle.h, src.get(), nullptr, nullptr, nullptr, 4, 0, nullptr, 0),
      RIP_OK);
  uint8_t pixel = 0;
  // Only differences of the counter are compared, so fills made before this test don't matter.
  const int64_t before = ResamplePointWindowFills();
  // A footprint of 4 x 4 gives a window of 54 x 54: a run of 40 steps fits.
  for (int i = 0; i < 40; ++i) {
    // u runs from 100 to 119.5 in half-pixel steps; all 40 samples must be served by the first
    // fill.
    ASSERT_EQ(RIPResamplePoint(&pixel, nullptr, 1.0f, 1.0f, 100.0f + static_cast<float>(i) * 0.5f,
                               100.0f, handle.h),
              RIP_OK);
  }
  EXPECT_EQ(ResamplePointWindowFills() - before, 1);
  // Leaving the window refills it once.
  ASSERT_EQ(RIPResamplePoint(&pixel, nullptr, 1.0f, 1.0f, 300.0f, 100.0f, handle.h), RIP_OK);
  EXPECT_EQ(ResamplePointWindowFills() - before, 2);
  // One pixel further in both directions stays inside the window just filled around (300, 100).
  ASSERT_EQ(RIPResamplePoint(&pixel, nullptr, 1.0f, 1.0f, 301.0f, 101.0f, handle.h), RIP_OK);
  EXPECT_EQ(ResamplePointWindowFills() - before, 2);
}

TEST_P(PointSamplerTest, SamplesEqualTheResamplerAtThePixelGrid) {
  // Sampling at u = j * scale with the resampler's scale gives the filter
  // kernel's values, whose equal-height rows the resampler copies.
  std::mt19937 rng(5);
  TiledImagePtr src = NewImage(R_IMG_RGB24, 90, 1);
  ASSERT_TRUE(WriteImagePixels(src.get(), RandomPixels({R_IMG_RGB24, 3, 1}, 90, 1, rng)));
  // Mode 2 is left out: when reducing, the resampler takes exact areas there instead of weights
  // around u.
  for (uint32_t mode : {1u, 3u, 4u}) {
    TiledImagePtr dst = NewImage(R_IMG_RGB24, 31, 1);
    const RECT s{0, 0, 89, 0}, d{0, 0, 30, 0};
    ASSERT_EQ(RIPResample(nullptr, dst.get(), &d, &d, nullptr, nullptr, src.get(), &s, nullptr,
                          nullptr, mode, 0),
              RIP_OK);
    const std::vector<uint8_t> want = ReadImagePixels(dst.get());
    Handle handle;
    ASSERT_EQ(
        RIPResamplePointSetup(&handle.h, src.get(), nullptr, nullptr, nullptr, mode, 0, nullptr, 0),
        RIP_OK);
    // The division and the product j * scale are done in float, as in the filter formula of the
    // reference. Another precision could move u across a pixel border and pick other pixels.
    const float scale = 90.0f / 31.0f;
    for (int j = 0; j < 31; ++j) {
      uint8_t pixel[3];
      ASSERT_EQ(RIPResamplePoint(pixel, nullptr, scale, 1.0f, static_cast<float>(j) * scale, 0.0f,
                                 handle.h),
                RIP_OK);
      EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + 3),
                std::vector<uint8_t>(&want[j * 3], &want[j * 3 + 3]))
          << "mode " << mode << " output " << j;
    }
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(PointSamplerTest);

}  // namespace

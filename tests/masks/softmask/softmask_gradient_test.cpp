// Soft masks made with a simple gradient: the refusals, a linear ramp
// rising from the centre to the right edge, the radial blend mask, and
// every allocation failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/alloc/alloc.h"
#include "qmkrip/fill_mode.h"
#include "softmask_test_util.h"

namespace {

using namespace softmask_test;

// Makes soft masks from lists of gray colours and checks either the null result or the pixels read
// back, which lie packed row by row, so that pixel (x, y) is px[y * kSize + x]. The caller owns a
// mask it gets, through TiledImagePtr or an explicit destroy. The allocation test arms a failure
// before each call and disarms it straight after, so that the checks themselves run with a working
// allocator.
CLR_COLORSPEC Gray(int g) { return CLR_COLORSPEC::MakeGRAY(uint8_t(g)); }

class SoftMaskGradientTest : public qmkrip_test::TiledTest {};

TEST_P(SoftMaskGradientTest, Refusals) {
  std::vector<CLR_COLORSPEC> one{Gray(0)}, two{Gray(0), Gray(255)};
  std::vector<CLR_COLORSPEC> many(257, Gray(9));
  std::vector<unsigned int> three{0, 1, 2};
  EXPECT_EQ(RIPCreateSoftMaskWithSimpleGradient(10, 10, R_FILL_LINEAR, one, nullptr, 0), nullptr);
  EXPECT_EQ(RIPCreateSoftMaskWithSimpleGradient(0, 10, R_FILL_LINEAR, two, nullptr, 0), nullptr);
  EXPECT_EQ(RIPCreateSoftMaskWithSimpleGradient(10, -1, R_FILL_LINEAR, two, nullptr, 0), nullptr);
  EXPECT_EQ(RIPCreateSoftMaskWithSimpleGradient(10, 10, R_FILL_LINEAR, many, nullptr, 0), nullptr);
  // Three positions for two colours: the two lists must have the same length.
  EXPECT_EQ(RIPCreateSoftMaskWithSimpleGradient(10, 10, R_FILL_LINEAR, two, &three, 0), nullptr);
  // A fill type the fountain refuses.
  EXPECT_EQ(RIPCreateSoftMaskWithSimpleGradient(10, 10, 0, two, nullptr, 0), nullptr);
}

TEST_P(SoftMaskGradientTest, LinearRisesFromTheCentreToTheRightEdge) {
  std::vector<CLR_COLORSPEC> colours{Gray(0), Gray(255)};
  TiledImagePtr mask(
      RIPCreateSoftMaskWithSimpleGradient(kSize, kSize, R_FILL_LINEAR, colours, nullptr, 0));
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->type, uint32_t(R_IMG_SOFTMASK));
  const std::vector<uint8_t> px = ReadImagePixels(mask.get());
  for (int y = 0; y < kSize; ++y) {
    const uint8_t* row = &px[size_t(y) * kSize];
    for (int x = 1; x < kSize; ++x) ASSERT_LE(row[x - 1], row[x]) << x << "," << y;
    // Column 299 is 0 and the row never falls, so the whole left half is 0.
    ASSERT_EQ(row[kSize / 2 - 1], 0);
    ASSERT_GE(row[kSize - 1], 250);
    ASSERT_TRUE(std::equal(row, row + kSize, px.begin())) << y;
  }
}

TEST_P(SoftMaskGradientTest, RadialBlendMask) {
  std::vector<CLR_COLORSPEC> colours{Gray(0), Gray(255), Gray(255)};
  // Position 0 is the outer end: the corners are 0, the value reaches 255 at 90 and stays there up
  // to the centre at 100.
  std::vector<unsigned int> positions{0, 90, 100};
  TiledImagePtr mask(
      RIPCreateSoftMaskWithSimpleGradient(kSize, 400, R_FILL_RADIAL, colours, &positions, 0));
  ASSERT_NE(mask, nullptr);
  const std::vector<uint8_t> px = ReadImagePixels(mask.get());
  EXPECT_EQ(px[size_t(200) * kSize + kSize / 2], 255);
  for (size_t corner : {size_t(0), size_t(kSize - 1), size_t(399) * kSize, px.size() - 1}) {
    EXPECT_EQ(px[corner], 0) << corner;
  }
}

TEST_P(SoftMaskGradientTest, EveryAllocationFailureGivesNull) {
  std::vector<CLR_COLORSPEC> colours{Gray(0), Gray(128), Gray(255)};
  for (uint32_t type : {uint32_t(R_FILL_LINEAR), uint32_t(R_FILL_RADIAL), uint32_t(R_FILL_SQUARE)}) {
    SCOPED_TRACE(type);
    _RIMAGE* made = nullptr;
    // Each round moves the failure one allocation further on, until k lies past the last one and a
    // mask is made.
    for (int k = 0; k < 64 && made == nullptr; ++k) {
      FailAllocations(1, k);
      made = RIPCreateSoftMaskWithSimpleGradient(300, 200, type, colours, nullptr, 30);
      // Must be read before the reset below; 0 pending means that this call used up the failure.
      const bool failed = PendingAllocationFailures() == 0;
      FailAllocations(0);
      if (failed) {
        ASSERT_EQ(made, nullptr) << "allocation " << k;
      }
    }
    EXPECT_NE(made, nullptr);
    RIPDestroyImage(made);
  }
}

QMKRIP_INSTANTIATE_TILED(SoftMaskGradientTest);

}  // namespace

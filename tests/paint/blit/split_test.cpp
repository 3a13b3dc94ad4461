#include "blit_test_util.h"
#include "core/mt/cpu_count.h"
#include "paint/blit/blit_split.h"
#include "qmkrip/render_state.h"
#include "qmkrip/threads.h"

namespace {

using namespace blit_test;

TEST(StretchBlitSplit, PlansHalvesByTheLongerSide) {
  RECT halves[2];
  EXPECT_FALSE(PlanStretchBlitSplit(0, 0, 300, 300, 8, 1, halves));  // 90000 stays on the caller
  EXPECT_FALSE(PlanStretchBlitSplit(0, 0, 300, 301, 1, 1, halves));  // one worker
  ASSERT_TRUE(PlanStretchBlitSplit(10, 20, 300, 301, 2, 1, halves));
  EXPECT_EQ(halves[0].left, 10);
  EXPECT_EQ(halves[0].right, 309);
  EXPECT_EQ(halves[0].bottom, 20);
  EXPECT_EQ(halves[0].top, 20 + 150 - 1);
  EXPECT_EQ(halves[1].bottom, 20 + 150);
  EXPECT_EQ(halves[1].top, 20 + 301 - 1);
  ASSERT_TRUE(PlanStretchBlitSplit(10, 20, 301, 300, 2, 1, halves));
  EXPECT_EQ(halves[0].right - halves[0].left + 1, 150);
  EXPECT_EQ(halves[1].left, 160);
  EXPECT_EQ(halves[1].right - halves[1].left + 1, 151);
  EXPECT_EQ(halves[1].top - halves[1].bottom + 1, 300);
  // The pixel count is taken in 64 bits.
  EXPECT_TRUE(PlanStretchBlitSplit(0, 0, 70000, 70000, 2, 1, halves));
  EXPECT_FALSE(PlanStretchBlitSplit(0, 0, 0, 70000, 2, 1, halves));
  // One-bit columns are cut at a byte boundary: 301 / 2 = 150 becomes 144.
  ASSERT_TRUE(PlanStretchBlitSplit(0, 0, 301, 300, 2, 8, halves));
  EXPECT_EQ(halves[0].right, 143);
  EXPECT_EQ(halves[1].left, 144);
  EXPECT_EQ(halves[1].right, 300);
  ASSERT_TRUE(PlanStretchBlitSplit(3, 0, 100000, 2, 2, 8, halves));
  EXPECT_EQ(halves[1].left % 8, 0);
}

class SplitBlitTest : public qmkrip_test::TiledTest {
 protected:
  void TearDown() override {
    SetForcedCPUCount(0);
    qmkrip_test::TiledTest::TearDown();
  }
};

// Runs the same blit with one worker and with eight and expects the same bytes.
template <class Blit>
void ExpectSplitEqualsOneThread(uint32_t type, int32_t w, int32_t h, Blit blit) {
  std::vector<uint8_t> results[2];
  for (int run = 0; run < 2; ++run) {
    SetForcedCPUCount(run == 0 ? 1 : 8);
    ImagePtr dst = MakeImage(type, w, h);
    ASSERT_TRUE(dst);
    FillPattern(dst.get(), 21);
    ASSERT_EQ(blit(dst.get()), 1);
    results[run] = ReadPixels(dst.get());
  }
  EXPECT_EQ(results[0], results[1]);
}

TEST_P(SplitBlitTest, SplitBlitsEqualOneThread) {
  ImagePtr rgb = MakeImage(R_IMG_RGB24, 200, 160);
  ImagePtr gray = MakeImage(R_IMG_GRAY8, 301, 300);
  FillPattern(rgb.get(), 22);
  FillPattern(gray.get(), 23);
  _RS* rs = RIPCreateRS();
  RIPSetOpacity(rs, 100);
  // A 2x enlargement, a translucent converting 1:1 blit, and an in-place
  // blit with a null source.
  ExpectSplitEqualsOneThread(R_IMG_RGB24, 400, 320, [&](_RIMAGE* d) {
    return StretchBlitImageInContext(nullptr, d, 0, 0, 400, 320, rgb.get(), 0, 0, 200, 160,
                                     RIPROP_COPY);
  });
  ExpectSplitEqualsOneThread(R_IMG_RGB24, 301, 300, [&](_RIMAGE* d) {
    return BlitImageInContext(rs, d, 0, 0, 301, 300, gray.get(), 0, 0, RIPROP_COPY);
  });
  ExpectSplitEqualsOneThread(R_IMG_GRAY8, 300, 301, [&](_RIMAGE* d) {
    return RIPStretchBlitInContext(nullptr, d, 0, 0, 300, 301, nullptr, nullptr, 0, 0, 0, 0,
                                   nullptr, RIPROP_INVERT);
  });
  // One-bit columns: the halves meet at a byte boundary.
  ImagePtr bits = MakeImage(R_IMG_BW1, 900, 200);
  FillPattern(bits.get(), 25);
  ExpectSplitEqualsOneThread(R_IMG_BW1, 1501, 350, [&](_RIMAGE* d) {
    return StretchBlitImageInContext(nullptr, d, 0, 0, 1501, 350, bits.get(), 0, 0, 900, 200,
                                     RIPROP_COPY);
  });
  RIPDestroyRS(rs);
}

// At the threshold: 300 x 300 runs on the caller, 300 x 301 splits (the
// entry point plans with the manager's worker count); both give the bytes of
// a single-threaded run.
TEST_P(SplitBlitTest, ThresholdAreasGiveTheSingleThreadBytes) {
  SetForcedCPUCount(4);
  RECT halves[2];
  EXPECT_FALSE(PlanStretchBlitSplit(0, 0, 300, 300, MTGetCPUCount(), 1, halves));
  EXPECT_TRUE(PlanStretchBlitSplit(0, 0, 300, 301, MTGetCPUCount(), 1, halves));
  ImagePtr src = MakeImage(R_IMG_GRAY8, 300, 301);
  FillPattern(src.get(), 24);
  for (int32_t h : {300, 301}) {
    ExpectSplitEqualsOneThread(R_IMG_GRAY8, 300, h, [&](_RIMAGE* d) {
      return StretchBlitImageInContext(nullptr, d, 0, 0, 300, h, src.get(), 0, 0, 300, 301,
                                       RIPROP_XOR);
    });
  }
}

TEST_P(SplitBlitTest, ACancelInEitherHalfFailsAndLeavesNoTileLocked) {
  SetForcedCPUCount(4);
  ImagePtr src = MakeImage(R_IMG_GRAY8, 700, 700);
  ImagePtr dst = MakeImage(R_IMG_GRAY8, 700, 700);
  _RS* rs = RIPCreateRS();
  rs->progressProc = [](unsigned, unsigned, unsigned long long) { return 0; };
  EXPECT_EQ(BlitImageInContext(rs, dst.get(), 0, 0, 700, 700, src.get(), 0, 0, RIPROP_XOR), 0);
  RIPDestroyRS(rs);
  for (int32_t row = 0; row < dst->numYTiles; ++row) {
    for (int32_t column = 0; column < dst->numXTiles; ++column) {
      EXPECT_EQ(dst->tiles[row][column].lockCount, 0);
    }
  }
}

QMKRIP_INSTANTIATE_TILED(SplitBlitTest);

}  // namespace

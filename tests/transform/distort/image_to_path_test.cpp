// A picture bent along a path: the straight case, the band, the part of the
// range, refusals and the tiled modes.
#include <gtest/gtest.h>

#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/image.h"
#include "qmkrip/transform.h"

namespace {

using qmkrip_test::TiledImagePtr;

// Position-coded pixels are drawn along a path and compared byte for byte with what the geometry
// predicts. The fixture fills a 40 x 10 RGB source and its soft mask, and provides a 60 x 60
// destination with a mask of its own. Draw sends the picture along a straight path and At reads
// one channel back, so a wrong column, row or channel shows as a wrong value. The last test bends
// the same picture along a curve in the fixture's images and again in one-buffer images, and
// requires equal results.
class PathTest : public qmkrip_test::TiledTest {
 protected:
  void SetUp() override {
    qmkrip_test::TiledTest::SetUp();
    src_ = NewImage(R_IMG_RGB24, 40, 10);
    srcMask_ = NewImage(R_IMG_SOFTMASK, 40, 10);
    dst_ = NewImage(R_IMG_RGB24, 60, 60);
    dstMask_ = NewImage(R_IMG_SOFTMASK, 60, 60);
    ASSERT_TRUE(src_ && srcMask_ && dst_ && dstMask_);
    std::vector<uint8_t> px(40 * 10 * 3), m(40 * 10);
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 40; ++x) {
        uint8_t* p = &px[(size_t(y) * 40 + x) * 3];
        // The largest values are 39 * 6 = 234, 9 * 25 = 225 and 100 + 39 + 9 = 148. No byte wraps
        // and none reaches 255, so 255 in the destination can only be background.
        p[0] = uint8_t(x * 6), p[1] = uint8_t(y * 25), p[2] = uint8_t(100 + x + y);
        // The mask runs from 50 to 59 and is never 0, which keeps the picture apart from the
        // cleared mask.
        m[size_t(y) * 40 + x] = uint8_t(50 + y);
      }
    }
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(src_.get(), px));
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(srcMask_.get(), m));
    srcPx_ = px;
  }
  RIPErrorCodeType Draw(RECT* range = nullptr, RECT* part = nullptr, _RIMAGE* src = nullptr) {
    // The path is 40 long, like the source is wide, and the band argument 10 equals the source
    // height, so one source pixel lands on one destination pixel.
    POINT path[4] = {{10, 30}, {23, 30}, {37, 30}, {50, 30}};
    return RIPDrawImageToPath(nullptr, src ? src : src_.get(), dst_.get(), srcMask_.get(),
                              dstMask_.get(), path, nullptr, 4, 10, range, part);
  }
  int At(int x, int y, int k) {
    return qmkrip_test::ReadImagePixels(dst_.get())[(size_t(y) * 60 + x) * 3 + k];
  }
  TiledImagePtr src_, srcMask_, dst_, dstMask_;
  std::vector<uint8_t> srcPx_;
};

TEST_P(PathTest, StraightPathDrawsTheSourceUnbent) {
  ASSERT_EQ(Draw(), RIP_OK);
  const auto d = qmkrip_test::ReadImagePixels(dst_.get());
  const auto m = qmkrip_test::ReadImagePixels(dstMask_.get());
  // Column k of the source along the path from x = 10, its rows across it
  // with the top row on the left of the direction (larger y).
  for (int j = 0; j < 10; ++j) {
    // The end columns 0 and 39 are not compared. For k = 5, j = 2 the destination pixel (15, 27)
    // must hold 30, 50, 107.
    for (int k = 1; k < 39; ++k) {
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(d[(size_t(25 + j) * 60 + 10 + k) * 3 + c], srcPx_[(size_t(j) * 40 + k) * 3 + c])
            << k << "," << j;
      }
      EXPECT_EQ(m[size_t(25 + j) * 60 + 10 + k], 50 + j);
    }
  }
  // Farther than about 0.55 of the band: background, mask 0.
  for (int x = 0; x < 60; ++x) {
    for (int y : {0, 20, 37, 59}) {
      for (int c = 0; c < 3; ++c) EXPECT_EQ(d[(size_t(y) * 60 + x) * 3 + c], 255);
      EXPECT_EQ(m[size_t(y) * 60 + x], 0);
    }
  }
}

TEST_P(PathTest, PartOfTheRangeAndRefusals) {
  // Right and top are inclusive: 0 to 39 is the whole width and 0 to 19 the first 20 columns.
  RECT range{0, 9, 39, 0}, half{0, 9, 19, 0};
  ASSERT_EQ(Draw(&range, &half), RIP_OK);
  // The picture fills the first half of the arc length only.
  EXPECT_NE(At(15, 30, 0), 255);
  // Half of the 40 long path ends near x = 30; starting at 32 leaves a small margin.
  for (int x = 32; x < 60; ++x) EXPECT_EQ(At(x, 30, 0), 255) << x;
  // A gray source fails after the destination was cleared.
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, 40, 10);
  EXPECT_EQ(Draw(nullptr, nullptr, gray.get()), RIP_ERR_GENERAL);
  EXPECT_EQ(At(15, 30, 0), 255);
  POINT path[4] = {{10, 30}, {23, 30}, {37, 30}, {50, 30}};
  EXPECT_EQ(RIPDrawImageToPath(nullptr, src_.get(), dst_.get(), srcMask_.get(), dstMask_.get(),
                               path, nullptr, 1, 10, nullptr, nullptr),
            RIP_ERR_INVALID_ARGUMENT);
  // Draw replaces a null source by the fixture's own, so this refusal needs a direct call.
  EXPECT_EQ(RIPDrawImageToPath(nullptr, nullptr, dst_.get(), srcMask_.get(), dstMask_.get(), path,
                               nullptr, 4, 10, nullptr, nullptr),
            RIP_ERR_INVALID_ARGUMENT);
  // A range without a part is refused, although leaving out both is accepted.
  EXPECT_EQ(Draw(&range, nullptr), RIP_ERR_INVALID_ARGUMENT);
  TiledImagePtr grayDst = NewImage(R_IMG_GRAY8, 60, 60);
  EXPECT_EQ(RIPDrawImageToPath(nullptr, src_.get(), grayDst.get(), srcMask_.get(), dstMask_.get(),
                               path, nullptr, 4, 10, nullptr, nullptr),
            RIP_ERR_INVALID_ARGUMENT);
  TiledImagePtr smallMask = NewImage(R_IMG_SOFTMASK, 30, 30);
  EXPECT_EQ(RIPDrawImageToPath(nullptr, src_.get(), dst_.get(), srcMask_.get(), smallMask.get(),
                               path, nullptr, 4, 10, nullptr, nullptr),
            RIP_ERR_INVALID_ARGUMENT);
}

TEST_P(PathTest, SameBytesInEveryMemory) {
  // An S-shaped path, against one-buffer images.
  POINT path[7] = {{5, 10}, {25, 60}, {35, -10}, {55, 40}, {60, 55}, {40, 58}, {20, 50}};
  // Seven points are two cubic pieces that share (55, 40).
  ASSERT_EQ(RIPDrawImageToPath(nullptr, src_.get(), dst_.get(), srcMask_.get(), dstMask_.get(),
                               path, nullptr, 7, 8, nullptr, nullptr),
            RIP_OK);
  const auto make = [](uint32_t type, int w, int h) {
    return TiledImagePtr(RIPCreateImageEx2(type, w, h, 3780, 3780, 2, nullptr, nullptr));
  };
  TiledImagePtr s = make(R_IMG_RGB24, 40, 10), sm = make(R_IMG_SOFTMASK, 40, 10);
  TiledImagePtr d = make(R_IMG_RGB24, 60, 60), dm = make(R_IMG_SOFTMASK, 60, 60);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(s.get(), qmkrip_test::ReadImagePixels(src_.get())));
  ASSERT_TRUE(
      qmkrip_test::WriteImagePixels(sm.get(), qmkrip_test::ReadImagePixels(srcMask_.get())));
  ASSERT_EQ(RIPDrawImageToPath(nullptr, s.get(), d.get(), sm.get(), dm.get(), path, nullptr, 7, 8,
                               nullptr, nullptr),
            RIP_OK);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(d.get()), qmkrip_test::ReadImagePixels(dst_.get()));
  EXPECT_EQ(qmkrip_test::ReadImagePixels(dm.get()), qmkrip_test::ReadImagePixels(dstMask_.get()));
  // Equal results would also come from two empty drawings; a mask that is not all zero rules that
  // out.
  EXPECT_NE(qmkrip_test::ReadImagePixels(dm.get()), std::vector<uint8_t>(3600, 0));
}

QMKRIP_INSTANTIATE_TILED_SHARED(PathTest);

}  // namespace

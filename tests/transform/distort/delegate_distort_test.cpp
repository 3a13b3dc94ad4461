// Images warped by a host delegate: copies, stops, alpha passes, one-bit
// destinations, exceptions, threads and the tiled modes.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/tiled_fixture.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/image.h"
#include "qmkrip/transform.h"

namespace {

using qmkrip_test::TiledImagePtr;
using Vec = ZndMath::vector2dT<double, 0>;

// Tests that fill images with known bytes, warp them with RIPDistortImage and compare the bytes
// read back. The delegates are lambdas that give a pixel's displacement into the source and return
// whether the pixel is mapped at all. Rectangles are left, top, right, bottom with all four edges
// included and y counted from row 0 at the bottom.
class DistortTest : public qmkrip_test::TiledTest {
 protected:
  // Each byte is bits 15 to 22 of a product of its index plus the seed, so seed 1 starts with 110.
  // A run repeats exactly, while different seeds keep source and destination bytes apart. The byte
  // count comes from the image itself, so the pixel type does not matter.
  TiledImagePtr Filled(uint32_t type, int w, int h, uint32_t seed) {
    TiledImagePtr image = NewImage(type, w, h);
    EXPECT_NE(image, nullptr);
    std::vector<uint8_t> px = qmkrip_test::ReadImagePixels(image.get());
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(((i + seed) * 2654435761u) >> 15);
    EXPECT_TRUE(qmkrip_test::WriteImagePixels(image.get(), px));
    return image;
  }
  // Takes rows packed without padding: width 50, x = 3, y = 0, k = 2 is byte 11. Returning int
  // makes a failure print a number and not a character.
  static int Byte(const std::vector<uint8_t>& px, int w, int x, int y, int bpp = 3, int k = 0) {
    return px[(size_t(y) * w + x) * bpp + k];
  }
};

TEST_P(DistortTest, CopiesRefusalsAndTheFalseDelegate) {
  TiledImagePtr src = Filled(R_IMG_RGB24, 60, 40, 1);
  TiledImagePtr dst = Filled(R_IMG_RGB24, 50, 30, 2);
  const auto before = qmkrip_test::ReadImagePixels(dst.get());
  const auto srcPx = qmkrip_test::ReadImagePixels(src.get());
  // Returning false leaves the pixel as it was, and the displacement, which is not set here, must
  // not be used.
  auto never = [](const POINT&, Vec&, bool&) { return false; };
  const RECT rect{5, 25, 40, 3};
  EXPECT_EQ(RIPDistortImage(dst.get(), rect, src.get(), RIPDistortDelegate(never)), RIP_OK);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(dst.get()), before);
  // Zero displacements with the origin at the rectangle's (left, bottom):
  // the source rectangle copied unchanged.
  auto zero = [](const POINT&, Vec& d, bool&) {
    d = {0, 0};
    return true;
  };
  int tiles = 0;
  EXPECT_EQ(RIPDistortImage(dst.get(), rect, src.get(), POINT{5, 3}, RIPDistortDelegate(zero),
                            [&] { ++tiles; }),
            RIP_OK);
  // Only a lower bound, because the number of tiles depends on the memory mode under test.
  EXPECT_GE(tiles, 1);
  const auto after = qmkrip_test::ReadImagePixels(dst.get());
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 50; ++x) {
      // Both ends count: 36 columns by 23 rows. The rectangle fits inside the 60 x 40 source and
      // the 50 x 30 destination, so no cutting plays a part.
      const bool in = x >= 5 && x <= 40 && y >= 3 && y <= 25;
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(Byte(after, 50, x, y, 3, k),
                  in ? Byte(srcPx, 60, x, y, 3, k) : Byte(before, 50, x, y, 3, k));
      }
    }
  }
  // A shift by (+10, -2) and the out-of-bounds pixel beyond the source.
  auto shift = [](const POINT&, Vec& d, bool&) {
    d = {10.0, -2.0};
    return true;
  };
  EXPECT_EQ(RIPDistortImage(dst.get(), RECT{0, 29, 49, 0}, src.get(), POINT{0, 0},
                            std::vector<uint8_t>{7, 8, 9}, std::nullopt, RIPDistortDelegate(shift),
                            nullptr),
            RIP_OK);
  const auto shifted = qmkrip_test::ReadImagePixels(dst.get());
  // With the origin at (0, 0), pixel (0, 5) reads (10, 3) and (49, 29) reads (59, 27). Column 59
  // is the source's last, so only rows 0 and 1 fall outside and get the pixel 7, 8, 9.
  EXPECT_EQ(Byte(shifted, 50, 0, 5), Byte(srcPx, 60, 10, 3));
  EXPECT_EQ(Byte(shifted, 50, 49, 29), Byte(srcPx, 60, 59, 27));
  EXPECT_EQ(Byte(shifted, 50, 3, 0, 3, 0), 7);  // y = -2 lies outside
  EXPECT_EQ(Byte(shifted, 50, 3, 0, 3, 2), 9);
  // Refused: a null source or delegate, another type; a null destination
  // writes nothing and succeeds.
  TiledImagePtr gray = Filled(R_IMG_GRAY8, 20, 20, 3);
  EXPECT_EQ(RIPDistortImage(dst.get(), rect, nullptr, RIPDistortDelegate(zero)),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPDistortImage(dst.get(), rect, src.get(), RIPDistortDelegate()),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPDistortImage(dst.get(), rect, gray.get(), RIPDistortDelegate(zero)),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPDistortImage(nullptr, rect, src.get(), RIPDistortDelegate(zero)), RIP_OK);
  // The comparison is with the bytes from before the four calls, so a refusal that had already
  // written something would show here.
  EXPECT_EQ(qmkrip_test::ReadImagePixels(dst.get()), shifted);
  // A rectangle beside the image: nothing to do.
  EXPECT_EQ(RIPDistortImage(dst.get(), RECT{100, 10, 120, 0}, src.get(), RIPDistortDelegate(zero)),
            RIP_OK);
}

TEST_P(DistortTest, StopAndAlphaPasses) {
  TiledImagePtr src = Filled(R_IMG_GRAY8, 40, 40, 4);
  TiledImagePtr dst = Filled(R_IMG_GRAY8, 40, 40, 5);
  _RIMAGE* srcAlpha = RIPCreateImageEx2(R_IMG_SOFTMASK, 40, 40, 3780, 3780, 2, nullptr, nullptr);
  _RIMAGE* dstAlpha = RIPCreateImageEx2(R_IMG_SOFTMASK, 40, 40, 3780, 3780, 2, nullptr, nullptr);
  ASSERT_TRUE(srcAlpha && dstAlpha);
  // The values 200 for the source, 9 for the destination and 0 for a cleared pixel tell the three
  // possible outcomes apart below.
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(srcAlpha, std::vector<uint8_t>(1600, 200)));
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(dstAlpha, std::vector<uint8_t>(1600, 9)));
  const RECT whole{0, 39, 39, 0};
  RIPSetAlpha(nullptr, nullptr, src.get(), srcAlpha, &whole);
  RIPSetAlpha(nullptr, nullptr, dst.get(), dstAlpha, &whole);
  // The stop flag set in the first call: 1, the alpha image untouched.
  std::atomic<int> calls{0};
  auto stopAtOnce = [&](const POINT&, Vec& d, bool& stop) {
    ++calls;
    d = {0, 0};
    stop = true;
    return true;
  };
  EXPECT_EQ(RIPDistortImage(dst.get(), whole, src.get(), RIPDistortDelegate(stopAtOnce)),
            RIP_ERR_CANCELLED);
  // The limit is far below the 1600 pixels of the rectangle but leaves room for one call from each
  // worker.
  EXPECT_LE(calls.load(), 64);  // each worker stops at its first pixel
  EXPECT_EQ(qmkrip_test::ReadImagePixels(dst->alpha), std::vector<uint8_t>(1600, 9));
  // Half the pixels mapped outside the source: their alpha becomes 0, the
  // others take the source's.
  auto half = [](const POINT& at, Vec& d, bool&) {
    // Columns 0 to 19 map to x from -100 to -81. The delegate still returns true, so these pixels
    // count as mapped without a source, unlike pixels skipped by returning false.
    d = {at.x < 20 ? -100.0 : 0.0, 0.0};
    return true;
  };
  EXPECT_EQ(RIPDistortImage(dst.get(), whole, src.get(), RIPDistortDelegate(half)), RIP_OK);
  const auto alpha = qmkrip_test::ReadImagePixels(dst->alpha);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) EXPECT_EQ(alpha[size_t(y) * 40 + x], x < 20 ? 0 : 200);
  }
}

TEST_P(DistortTest, OneBitDestinationGoesThroughGray) {
  TiledImagePtr src = NewImage(R_IMG_BW1, 40, 24);
  TiledImagePtr dst = NewImage(R_IMG_BW1, 40, 24);
  ASSERT_TRUE(src && dst);
  std::vector<uint8_t> s = qmkrip_test::ReadImagePixels(src.get());
  const size_t rowBytes = s.size() / 24;
  // Even rows hold 0x0F and odd rows 0xF0, so a shift by one row changes each byte. The
  // destination starts as 0, which matches neither pattern and would reveal an unwritten byte.
  for (size_t i = 0; i < s.size(); ++i) s[i] = (i / rowBytes) % 2 ? 0xF0 : 0x0F;
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(src.get(), s));
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(dst.get(), std::vector<uint8_t>(s.size(), 0)));
  // Rows moved up by one: each row takes the pattern of the row above.
  auto up = [](const POINT&, Vec& d, bool&) {
    d = {0, 1};
    return true;
  };
  // The top is 22 because row 22 already reads row 23, the source's last. Row 23 would read
  // outside.
  EXPECT_EQ(RIPDistortImage(dst.get(), RECT{0, 22, 39, 0}, src.get(), RIPDistortDelegate(up)),
            RIP_OK);
  const auto d = qmkrip_test::ReadImagePixels(dst.get());
  for (int y = 0; y < 23; ++y) {
    // Five bytes hold the 40 pixels of a row.
    for (size_t b = 0; b < 5; ++b)
      EXPECT_EQ(d[size_t(y) * rowBytes + b], s[size_t(y + 1) * rowBytes + b]);
  }
}

TEST_P(DistortTest, ExceptionsLeaveNothingLocked) {
  TiledImagePtr src = Filled(R_IMG_RGB24, 300, 200, 6);
  TiledImagePtr dst = Filled(R_IMG_RGB24, 300, 200, 7);
  auto throwing = [](const POINT& at, Vec&, bool&) -> bool {
    // The throw comes from the middle of the image, and the exception must reach the caller with
    // its type intact, whichever thread ran the delegate.
    if (at.x == 150 && at.y == 150) throw std::runtime_error("host");
    return false;
  };
  EXPECT_THROW(
      RIPDistortImage(dst.get(), RECT{0, 199, 299, 0}, src.get(), RIPDistortDelegate(throwing)),
      std::runtime_error);
  auto zero = [](const POINT&, Vec& d, bool&) {
    d = {0, 0};
    return true;
  };
  // Here the delegate succeeds and the tile callback throws, which is a separate way out of the
  // call.
  EXPECT_THROW(RIPDistortImage(dst.get(), RECT{0, 199, 299, 0}, src.get(), POINT{0, 0},
                               RIPDistortDelegate(zero), [] { throw std::logic_error("tile"); }),
               std::logic_error);
  for (_RIMAGE* image : {src.get(), dst.get()}) {
    // A one-buffer image has no tile table and so no lock counts to look at.
    if (image->tiles == nullptr) continue;
    for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
      for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
        EXPECT_EQ(image->tiles[ty][tx].lockCount, 0) << tx << "," << ty;
      }
    }
  }
}

TEST_P(DistortTest, OneThreadAndManyGiveTheSameBytes) {
  TiledImagePtr src = Filled(R_IMG_RGB24, 320, 240, 8);
  // Turns each point around (160, 120) by an angle of 0.8 at the centre that fades with distance,
  // to about 0.23 at 100 pixels. The displacement is the turned point minus the point itself. It
  // depends on nothing but the position, so call order cannot alter the result.
  auto swirl = [](const POINT& at, Vec& d, bool&) {
    const double dx = at.x - 160.0, dy = at.y - 120.0;
    const double a = 0.8 * std::exp(-(dx * dx + dy * dy) / 8000.0);
    d = {dx * std::cos(a) - dy * std::sin(a) - dx, dx * std::sin(a) + dy * std::cos(a) - dy};
    return true;
  };
  std::vector<std::vector<uint8_t>> results;
  for (unsigned threads : {1u, 8u}) {
    ZndUtils::StdThread::ForceCapConcurrency(threads);
    // The same seed in both passes, so any pixel the warp leaves alone is equal too.
    TiledImagePtr dst = Filled(R_IMG_RGB24, 320, 240, 9);
    EXPECT_EQ(
        RIPDistortImage(dst.get(), RECT{0, 239, 319, 0}, src.get(), RIPDistortDelegate(swirl)),
        RIP_OK);
    results.push_back(qmkrip_test::ReadImagePixels(dst.get()));
  }
  // The forced cap would otherwise stay at 8 for later tests. The loop uses EXPECT because a
  // failed ASSERT would return before this line.
  ZndUtils::StdThread::ForceCapConcurrency(0);
  EXPECT_EQ(results[0], results[1]);
  // The same in every memory mode as in a one-buffer image.
  TiledImagePtr plainSrc(RIPCreateImageEx2(R_IMG_RGB24, 320, 240, 3780, 3780, 2, nullptr, nullptr));
  // Created directly and not through NewImage, so that these two do not follow the memory mode of
  // the fixture.
  TiledImagePtr plainDst(RIPCreateImageEx2(R_IMG_RGB24, 320, 240, 3780, 3780, 2, nullptr, nullptr));
  ASSERT_TRUE(
      qmkrip_test::WriteImagePixels(plainSrc.get(), qmkrip_test::ReadImagePixels(src.get())));
  // Serves only to supply the starting bytes of seed 9, the same as in the runs above.
  TiledImagePtr ref = Filled(R_IMG_RGB24, 320, 240, 9);
  ASSERT_TRUE(
      qmkrip_test::WriteImagePixels(plainDst.get(), qmkrip_test::ReadImagePixels(ref.get())));
  EXPECT_EQ(RIPDistortImage(plainDst.get(), RECT{0, 239, 319, 0}, plainSrc.get(),
                            RIPDistortDelegate(swirl)),
            RIP_OK);
  EXPECT_EQ(qmkrip_test::ReadImagePixels(plainDst.get()), results[0]);
}

// The TEST_P bodies above are only patterns. Without an instantiation of the suite none of them
// would run.
QMKRIP_INSTANTIATE_TILED_SHARED(DistortTest);

}  // namespace

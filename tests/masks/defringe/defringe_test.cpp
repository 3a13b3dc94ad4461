// Defringe on the listed selections (squares with narrow and wide bands,
// thin lines, a vertical line), on RGB and one-bit images, and its refusals,
// in every memory set-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Checks that defringing replaces the colours in a band just inside a selection's edges with
// colours from further in, along rows and along columns. Each test fills an image with seeded
// random bytes, builds a run-length selection from rectangles, defringes the image in place and
// compares it with a copy kept from before. Expected pixels are worked out from that untouched
// copy. Row 0 is the bottom row and rectangle corners are inclusive. Run-length masks are freed by
// hand, while images are held by smart pointers.
constexpr int kW = 120, kH = 100;

class DefringeTest : public qmkrip_test::TiledTest {
 protected:
  // A run-length mask of the image's size selecting the given rectangles.
  _RMASK* Selection(std::initializer_list<RECT> rects, int w = kW, int h = kH) {
    // Rectangles are painted as 255 on a zeroed soft mask and thresholded at 128, so touching or
    // overlapping ones merge into one selection. The caller must free the returned mask with
    // RIPDestroyMask.
    TiledImagePtr soft = NewImage(R_IMG_SOFTMASK, w, h);
    EXPECT_EQ(RIPSetValueToSoftMask(soft.get(), 0), 1);
    for (const RECT& r : rects) {
      // RECT lists left, top, right, bottom, with top not below bottom: {0, 8, 8, 0} starts at (0,
      // 0) and is 8 - 0 + 1 = 9 pixels wide and high.
      EXPECT_EQ(RIPSetSoftMaskRect(soft.get(), r.left, r.bottom, r.right - r.left + 1,
                                   r.top - r.bottom + 1, 255),
                1);
    }
    return RIPCreateMaskFromSoftMask(soft.get(), nullptr, 128);
  }
  TiledImagePtr Random(uint32_t type, int bytesPerPixel, std::vector<uint8_t>* pixels) {
    // The fixed seed gives the same bytes on each call of the same size, so a repeated call
    // restores the starting image.
    std::mt19937 rng(11);
    pixels->assign(size_t(kW) * kH * bytesPerPixel, 0);
    for (auto& b : *pixels) b = uint8_t(rng());
    TiledImagePtr image = NewImage(type, kW, kH);
    EXPECT_TRUE(WriteImagePixels(image.get(), *pixels));
    return image;
  }
};

TEST_P(DefringeTest, SquareWithNarrowAndWideBands) {
  std::vector<uint8_t> v;
  TiledImagePtr image = Random(R_IMG_RGB24, 3, &v);
  _RMASK* square = Selection({RECT{0, 8, 8, 0}});
  ASSERT_EQ(RIPDefringe(image.get(), square, 2), 1);
  auto px = [&](const std::vector<uint8_t>& p, int x, int y) {
    return std::vector<uint8_t>(p.begin() + (y * kW + x) * 3, p.begin() + (y * kW + x) * 3 + 3);
  };
  std::vector<uint8_t> got = ReadImagePixels(image.get());
  // Width 2 on the span 0 to 8 clamps a coordinate to 2..6: 0 and 1 read from 2, 7 and 8 from 6.
  // Both axes are clamped, so corner (0, 8) takes (2, 6). Sides lying on the image border count as
  // edges too.
  auto source = [](int c) { return c < 2 ? 2 : c > 6 ? 6 : c; };
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const bool inside = x <= 8 && y <= 8;
      const int sx = inside ? source(x) : x, sy = inside ? source(y) : y;
      ASSERT_EQ(px(got, x, y), px(v, sx, sy)) << x << "," << y;
    }
  }
  // Width 10: every pixel of the square takes the centre's colour.
  image = Random(R_IMG_RGB24, 3, &v);
  // Bands of 10 from both sides overlap in a span of 9, so they stop at the middle, (0 + 8) / 2 =
  // 4.
  ASSERT_EQ(RIPDefringe(image.get(), square, 10), 1);
  got = ReadImagePixels(image.get());
  for (int y = 0; y <= 8; ++y) {
    for (int x = 0; x <= 8; ++x) ASSERT_EQ(px(got, x, y), px(v, 4, 4)) << x << "," << y;
  }
  EXPECT_EQ(px(got, 9, 4), px(v, 9, 4));
  RIPDestroyMask(square);
}

TEST_P(DefringeTest, ThinSelections) {
  std::vector<uint8_t> v;
  TiledImagePtr image = Random(R_IMG_RGB24, 3, &v);
  // Rows and columns shorter than 3: a 2 x 2 block, a lone pixel and a
  // diagonal line.
  _RMASK* thin = Selection({RECT{90, 5, 91, 4}, RECT{20, 20, 20, 20}, RECT{30, 30, 30, 30},
                            RECT{31, 31, 31, 31}, RECT{32, 32, 32, 32}, RECT{33, 33, 33, 33}});
  ASSERT_EQ(RIPDefringe(image.get(), thin, 3), 1);
  // The image must still equal v, because the vertical line below is tested on this same image.
  EXPECT_EQ(ReadImagePixels(image.get()), v);
  RIPDestroyMask(thin);

  // A vertical line 10 high, width 1: its ends take their neighbours.
  _RMASK* line = Selection({RECT{5, 9, 5, 0}});
  ASSERT_EQ(RIPDefringe(image.get(), line, 1), 1);
  std::vector<uint8_t> want = v;
  auto copy = [&](int x, int y, int sx, int sy) {
    for (int k = 0; k < 3; ++k) want[(y * kW + x) * 3 + k] = v[(sy * kW + sx) * 3 + k];
  };
  copy(5, 0, 5, 1);
  copy(5, 9, 5, 8);
  EXPECT_EQ(ReadImagePixels(image.get()), want);
  RIPDestroyMask(line);
}

TEST_P(DefringeTest, OneBitImagesCopyBits) {
  std::vector<uint8_t> v;
  TiledImagePtr image = NewImage(R_IMG_BW1, kW, kH);
  // Reading the new image sizes v to its packed rows before random bytes go in.
  v = ReadImagePixels(image.get());
  std::mt19937 rng(2);
  for (auto& b : v) b = uint8_t(rng());
  qmkrip_test::ClearRowTails(image.get(), v);
  ASSERT_TRUE(WriteImagePixels(image.get(), v));
  _RMASK* square = Selection({RECT{0, 8, 8, 0}});
  ASSERT_EQ(RIPDefringe(image.get(), square, 2), 1);
  const std::vector<uint8_t> got = ReadImagePixels(image.get());
  const size_t row = (kW + 7) / 8;
  // 120 pixels pack into 15 bytes with the leftmost pixel in the highest bit: x = 10 is byte 1
  // shifted right by 5.
  auto bit = [&](const std::vector<uint8_t>& p, int x, int y) {
    return (p[y * row + x / 8] >> (7 - x % 8)) & 1;
  };
  auto source = [](int c) { return c < 2 ? 2 : c > 6 ? 6 : c; };
  for (int y = 0; y <= 12; ++y) {
    for (int x = 0; x <= 12; ++x) {
      const bool inside = x <= 8 && y <= 8;
      ASSERT_EQ(bit(got, x, y), bit(v, inside ? source(x) : x, inside ? source(y) : y))
          << x << "," << y;
    }
  }
  RIPDestroyMask(square);
}

TEST_P(DefringeTest, Refusals) {
  std::vector<uint8_t> v;
  TiledImagePtr image = Random(R_IMG_RGB24, 3, &v);
  _RMASK* square = Selection({RECT{0, 8, 8, 0}});
  // The same rectangle on a mask one column wider, so the size mismatch alone has to cause the
  // refusal.
  _RMASK* large = Selection({RECT{0, 8, 8, 0}}, kW + 1, kH);
  TiledImagePtr floats = NewImage(R_IMG_FLOAT32, kW, kH);
  TiledImagePtr pal4 = NewImage(R_IMG_PAL16_4, kW, kH);
  EXPECT_EQ(RIPDefringe(image.get(), square, 0), 0);
  EXPECT_EQ(RIPDefringe(image.get(), nullptr, 2), 0);
  EXPECT_EQ(RIPDefringe(nullptr, square, 2), 0);
  EXPECT_EQ(RIPDefringe(floats.get(), square, 2), 0);
  EXPECT_EQ(RIPDefringe(pal4.get(), square, 2), 0);
  EXPECT_EQ(RIPDefringe(image.get(), large, 2), 0);
  EXPECT_EQ(ReadImagePixels(image.get()), v);
  RIPDestroyMask(square);
  RIPDestroyMask(large);
}

QMKRIP_INSTANTIATE_TILED_SHARED(DefringeTest);

}  // namespace

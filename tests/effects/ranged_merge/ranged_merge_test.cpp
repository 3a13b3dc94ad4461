// The ranged merge soft mask: ramp weights, geometry of the three images,
// channel counts, palettes, refusals and allocation failures, untiled and
// tiled.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "core/startup/tables.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

constexpr int32_t kWidth = 300;
constexpr int32_t kHeight = 200;

constexpr RIPMERGERANGESTYPE kAll{0, 0, 255, 255, 0, 0, 255, 255};

uint32_t Weight(uint32_t v, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  if (b <= v && v <= d) return 255;
  if (c >= a) {
    const uint32_t rise = v >= b ? 255 : v <= a ? 0 : (v - a) * 255 / (b - a);
    const uint32_t fall = v <= d ? 255 : v >= c ? 0 : (c - v) * 255 / (c - d);
    return Div255Table[rise * fall];
  }
  if (v <= d || v >= b) return 255;
  if (v < c) return (c - v) * 255 / (c - d);
  if (v <= a) return 0;
  return (v - a) * 255 / (b - a);
}

class RangedMergeTest : public qmkrip_test::TiledTest {
 protected:
  TiledImagePtr Image(uint32_t type, int32_t width, int32_t height, unsigned seed) {
    TiledImagePtr image = NewImage(type, width, height);
    std::vector<uint8_t> pixels = ReadImagePixels(image.get());
    std::mt19937 random(seed);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(random());
    EXPECT_TRUE(WriteImagePixels(image.get(), pixels));
    return image;
  }
  // A gray image whose pixel x of every row is x mod 256.
  TiledImagePtr Ramp(int32_t width, int32_t height) {
    TiledImagePtr image = NewImage(R_IMG_GRAY8, width, height);
    std::vector<uint8_t> pixels(size_t(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % width);
    EXPECT_TRUE(WriteImagePixels(image.get(), pixels));
    return image;
  }
  TiledImagePtr Solid(uint32_t type, int32_t width, int32_t height, uint8_t value) {
    TiledImagePtr image = NewImage(type, width, height);
    std::vector<uint8_t> pixels(ReadImagePixels(image.get()).size(), value);
    EXPECT_TRUE(WriteImagePixels(image.get(), pixels));
    return image;
  }
};

TEST_P(RangedMergeTest, FullRangesPassTheBaseInsideTheRectangle) {
  TiledImagePtr first = Image(R_IMG_GRAY8, kWidth, kHeight, 1);
  TiledImagePtr second = Image(R_IMG_GRAY8, kWidth, kHeight, 2);
  TiledImagePtr base = Image(R_IMG_SOFTMASK, kWidth, kHeight, 3);
  const RIPMERGERANGESTYPE ranges[] = {kAll, kAll};
  TiledImagePtr mask(RIPCreateRangedMergeSoftmask(nullptr, first.get(), 20, 10, 250, 170,
                                                  second.get(), 30, 15, base.get(), 0, 0, ranges));
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->type, uint32_t{R_IMG_SOFTMASK});
  const std::vector<uint8_t> b = ReadImagePixels(base.get());
  std::vector<uint8_t> expected(b.size(), 0);
  for (int32_t y = 15; y < 15 + 170; ++y) {
    for (int32_t x = 30; x < 30 + 250; ++x)
      expected[size_t(y) * kWidth + x] = b[size_t(y) * kWidth + x];
  }
  EXPECT_EQ(ReadImagePixels(mask.get()), expected);
}

TEST_P(RangedMergeTest, RampWeights) {
  // Values 0..255 along each row of both images; the composite record
  // carries the ramp, the channel record lets everything through.
  TiledImagePtr values = Ramp(256, 80);
  TiledImagePtr base = Solid(R_IMG_SOFTMASK, 256, 80, 255);
  struct Case {
    RIPMERGERANGESTYPE ramp;
    std::vector<std::pair<int, int>> points;  // value, weight
  };
  const Case cases[] = {
      {{50, 100, 200, 150, 0, 0, 255, 255},
       {{75, 127}, {100, 255}, {125, 255}, {150, 255}, {50, 0}, {10, 0}, {200, 0}, {250, 0}}},
      {{200, 230, 40, 10, 0, 0, 255, 255},
       {{25, 127}, {100, 0}, {215, 127}, {5, 255}, {240, 255}, {40, 0}, {200, 0}}},
      {{0, 0, 255, 255, 50, 100, 200, 150}, {{75, 127}, {100, 255}, {200, 0}}},
  };
  for (const Case& c : cases) {
    const RIPMERGERANGESTYPE ranges[] = {c.ramp, kAll};
    TiledImagePtr mask(RIPCreateRangedMergeSoftmask(nullptr, values.get(), 0, 0, 256, 80,
                                                    values.get(), 0, 0, base.get(), 0, 0, ranges));
    ASSERT_NE(mask, nullptr);
    const std::vector<uint8_t> out = ReadImagePixels(mask.get());
    for (const auto& [v, w] : c.points) EXPECT_EQ(out[size_t(40) * 256 + v], w) << v;
    for (uint32_t v = 0; v < 256; ++v) {
      const uint32_t w2 = Weight(v, c.ramp.secondRiseStart, c.ramp.secondFullFrom,
                                 c.ramp.secondFallEnd, c.ramp.secondFullTo);
      const uint32_t w1 = Weight(v, c.ramp.firstRiseStart, c.ramp.firstFullFrom,
                                 c.ramp.firstFallEnd, c.ramp.firstFullTo);
      ASSERT_EQ(out[v], Div255Table[255 * Div255Table[w2 * w1]]) << v;
    }
  }
}

TEST_P(RangedMergeTest, EmptyRectangleGivesZeros) {
  TiledImagePtr image = Image(R_IMG_RGB24, kWidth, kHeight, 4);
  TiledImagePtr base = Solid(R_IMG_SOFTMASK, 100, 50, 255);
  const RIPMERGERANGESTYPE ranges[] = {kAll, kAll, kAll, kAll};
  for (auto [w, h] : {std::pair{0, 10}, std::pair{10, 0}}) {
    TiledImagePtr mask(RIPCreateRangedMergeSoftmask(nullptr, image.get(), 0, 0, w, h, image.get(),
                                                    0, 0, base.get(), 0, 0, ranges));
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->width, 100);
    EXPECT_EQ(mask->height, 50);
    EXPECT_EQ(ReadImagePixels(mask.get()), std::vector<uint8_t>(100 * 50, 0));
  }
}

TEST_P(RangedMergeTest, FourChannelsAndTheBaseOffset) {
  // RGBA: the alpha record keeps only alpha from 100 up in the first image.
  TiledImagePtr first = Image(R_IMG_RGBA32, kWidth, kHeight, 5);
  TiledImagePtr second = Image(R_IMG_RGBA32, kWidth, kHeight, 6);
  // A base mask smaller than the second image, placed at (40, 30) of it.
  TiledImagePtr base = Image(R_IMG_SOFTMASK, 200, 120, 7);
  RIPMERGERANGESTYPE alpha{0, 0, 255, 255, 99, 100, 255, 255};
  RIPMERGERANGESTYPE red{0, 0, 255, 255, 0, 0, 255, 255};
  red.secondRiseStart = 10;
  red.secondFullFrom = 60;
  const RIPMERGERANGESTYPE ranges[] = {kAll, red, kAll, kAll, alpha};
  const int32_t x1 = 5, y1 = 3, x2 = 50, y2 = 40, w = 180, h = 100, x3 = 40, y3 = 30;
  TiledImagePtr mask(RIPCreateRangedMergeSoftmask(nullptr, first.get(), x1, y1, w, h, second.get(),
                                                  x2, y2, base.get(), x3, y3, ranges));
  ASSERT_NE(mask, nullptr);
  const std::vector<uint8_t> p1 = ReadImagePixels(first.get());
  const std::vector<uint8_t> p2 = ReadImagePixels(second.get());
  const std::vector<uint8_t> b = ReadImagePixels(base.get());
  std::vector<uint8_t> expected(b.size(), 0);
  const uint8_t* t = Div255Table;
  for (int32_t by = 0; by < 120; ++by) {
    for (int32_t bx = 0; bx < 200; ++bx) {
      const int32_t X = bx + x3, Y = by + y3;
      if (X < x2 || X >= x2 + w || Y < y2 || Y >= y2 + h) continue;
      const uint8_t* s2 = &p2[(size_t(Y) * kWidth + X) * 4];
      const uint8_t* s1 = &p1[(size_t(Y - y2 + y1) * kWidth + (X - x2 + x1)) * 4];
      uint32_t v = b[size_t(by) * 200 + bx];
      for (int k = 0; k < 4 && v != 0; ++k) {
        const RIPMERGERANGESTYPE& r = ranges[k + 1];
        const uint32_t w2 =
            Weight(s2[k], r.secondRiseStart, r.secondFullFrom, r.secondFallEnd, r.secondFullTo);
        const uint32_t w1 =
            Weight(s1[k], r.firstRiseStart, r.firstFullFrom, r.firstFallEnd, r.firstFullTo);
        v = t[v * t[w2 * w1]];
      }
      expected[size_t(by) * 200 + bx] = static_cast<uint8_t>(v);
    }
  }
  EXPECT_EQ(ReadImagePixels(mask.get()), expected);

  // Clip rectangles of the inputs limit the result.
  second->clipRect = RECT{0, 99, 99, 0};
  TiledImagePtr clipped(RIPCreateRangedMergeSoftmask(
      nullptr, first.get(), x1, y1, w, h, second.get(), x2, y2, base.get(), x3, y3, ranges));
  ASSERT_NE(clipped, nullptr);
  const std::vector<uint8_t> c = ReadImagePixels(clipped.get());
  for (int32_t by = 0; by < 120; ++by) {
    for (int32_t bx = 0; bx < 200; ++bx) {
      const bool inside = bx + x3 <= 99 && by + y3 <= 99;
      ASSERT_EQ(c[size_t(by) * 200 + bx], inside ? expected[size_t(by) * 200 + bx] : 0);
    }
  }
}

TEST_P(RangedMergeTest, SixteenBitSamplesCompareTheirHighBytes) {
  for (uint32_t type : {R_IMG_CMYK64, R_IMG_RGB48, R_IMG_GRAY16}) {
    SCOPED_TRACE(type);
    const int channels = type == R_IMG_CMYK64 ? 4 : type == R_IMG_RGB48 ? 3 : 1;
    TiledImagePtr first = Image(type, kWidth, kHeight, 15);
    TiledImagePtr second = Image(type, kWidth, kHeight, 16);
    TiledImagePtr base = Image(R_IMG_SOFTMASK, kWidth, kHeight, 17);
    RIPMERGERANGESTYPE ranges[5] = {kAll, kAll, kAll, kAll, kAll};
    // The last channel of the second image must reach 100, the first
    // channel of the first image ramps down from 150 to 200.
    ranges[channels] = {99, 100, 255, 255, 0, 0, 255, 255};
    ranges[1].firstFallEnd = 200;
    ranges[1].firstFullTo = 150;
    TiledImagePtr mask(RIPCreateRangedMergeSoftmask(nullptr, first.get(), 0, 0, kWidth, kHeight,
                                                    second.get(), 0, 0, base.get(), 0, 0, ranges));
    ASSERT_NE(mask, nullptr);
    const std::vector<uint8_t> p1 = ReadImagePixels(first.get());
    const std::vector<uint8_t> p2 = ReadImagePixels(second.get());
    const std::vector<uint8_t> b = ReadImagePixels(base.get());
    const std::vector<uint8_t> out = ReadImagePixels(mask.get());
    const uint8_t* t = Div255Table;
    for (size_t i = 0; i < b.size(); ++i) {
      // The composite record lets everything through: channels only.
      uint32_t v = b[i];
      for (int k = 0; k < channels && v != 0; ++k) {
        const RIPMERGERANGESTYPE& r = ranges[k + 1];
        const uint32_t s2 = p2[(i * channels + k) * 2 + 1], s1 = p1[(i * channels + k) * 2 + 1];
        const uint32_t w2 =
            Weight(s2, r.secondRiseStart, r.secondFullFrom, r.secondFallEnd, r.secondFullTo);
        const uint32_t w1 =
            Weight(s1, r.firstRiseStart, r.firstFullFrom, r.firstFallEnd, r.firstFullTo);
        v = t[v * t[w2 * w1]];
      }
      ASSERT_EQ(out[i], v) << i;
    }
  }
}

TEST_P(RangedMergeTest, PalettedImagesReadTheirEntries) {
  __RPALETTE* p1 = RIPCreatePalette(2, 4);
  __RPALETTE* p2 = RIPCreatePalette(2, 4);
  ASSERT_NE(p1, nullptr);
  ASSERT_NE(p2, nullptr);
  for (uint16_t i = 0; i < 4; ++i) {
    ASSERT_EQ(RIPSetPaletteEntry(p1, i, uint8_t(i * 80), 0, 0), 1);  // red steps
    ASSERT_EQ(RIPSetPaletteEntry(p2, i, 0, 0, uint8_t(i * 80)), 1);  // blue steps
  }
  {
    TiledImagePtr first(
        RIPCreatePalettedImageEx2(p1, kWidth, kHeight, 8, 1, 0, 0, 1, nullptr, nullptr));
    TiledImagePtr second(
        RIPCreatePalettedImageEx2(p2, kWidth, kHeight, 8, 1, 0, 0, 1, nullptr, nullptr));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::vector<uint8_t> indices(size_t{kWidth} * kHeight);
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i % 4);
    ASSERT_TRUE(WriteImagePixels(first.get(), indices));
    ASSERT_TRUE(WriteImagePixels(second.get(), indices));
    TiledImagePtr base = Solid(R_IMG_SOFTMASK, kWidth, kHeight, 255);
    // Channel 0 is blue: the second image's blue must be at least 100, the
    // first image's red (channel 2) at least 100.
    RIPMERGERANGESTYPE blue{99, 100, 255, 255, 0, 0, 255, 255};
    RIPMERGERANGESTYPE redRange{0, 0, 255, 255, 99, 100, 255, 255};
    const RIPMERGERANGESTYPE ranges[] = {kAll, blue, kAll, redRange};
    TiledImagePtr mask(RIPCreateRangedMergeSoftmask(nullptr, first.get(), 0, 0, kWidth, kHeight,
                                                    second.get(), 0, 0, base.get(), 0, 0, ranges));
    ASSERT_NE(mask, nullptr);
    const std::vector<uint8_t> out = ReadImagePixels(mask.get());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], i >= 2 ? 255 : 0) << i;

    // The composite value is the gray of the second palette's entry, for the
    // indices of both images.
    __RPALETTE* grays = RIPCreatePalette(2, 4);
    ASSERT_NE(grays, nullptr);
    for (uint16_t i = 0; i < 4; ++i) {
      ASSERT_EQ(RIPSetPaletteEntry(grays, i, uint8_t(i * 80), uint8_t(i * 80), uint8_t(i * 80)), 1);
    }
    __RPALETTE* own = second->palette;
    second->palette = grays;
    const RIPMERGERANGESTYPE light{0, 0, 255, 255, 99, 100, 255, 255};
    const RIPMERGERANGESTYPE byGray[] = {light, kAll, kAll, kAll};
    TiledImagePtr grayMask(RIPCreateRangedMergeSoftmask(
        nullptr, first.get(), 0, 0, kWidth, kHeight, second.get(), 0, 0, base.get(), 0, 0, byGray));
    second->palette = own;
    RIPDestroyPalette(grays);
    ASSERT_NE(grayMask, nullptr);
    const std::vector<uint8_t> g = ReadImagePixels(grayMask.get());
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g[i], i >= 2 ? 255 : 0) << i;

    // An index beyond the palette fails the call.
    indices[777] = 9;
    ASSERT_TRUE(WriteImagePixels(second.get(), indices));
    EXPECT_EQ(RIPCreateRangedMergeSoftmask(nullptr, first.get(), 0, 0, kWidth, kHeight,
                                           second.get(), 0, 0, base.get(), 0, 0, ranges),
              nullptr);
  }
  RIPDestroyPalette(p1);
  RIPDestroyPalette(p2);
}

TEST_P(RangedMergeTest, Refusals) {
  TiledImagePtr gray = Image(R_IMG_GRAY8, kWidth, kHeight, 8);
  TiledImagePtr rgb = Image(R_IMG_RGB24, kWidth, kHeight, 9);
  TiledImagePtr bw = NewImage(R_IMG_BW1, kWidth, kHeight);
  TiledImagePtr base = Image(R_IMG_SOFTMASK, 100, 100, 10);
  TiledImagePtr wideBase = Image(R_IMG_GRAY16, 100, 100, 11);
  const RIPMERGERANGESTYPE ranges[] = {kAll, kAll, kAll, kAll};
  struct Case {
    _RIMAGE* first;
    int32_t x1, y1, w, h;
    _RIMAGE* second;
    int32_t x2, y2;
    _RIMAGE* base;
    int32_t x3, y3;
    const RIPMERGERANGESTYPE* ranges;
  };
  _RIMAGE* g = gray.get();
  _RIMAGE* m = base.get();
  const Case cases[] = {
      {nullptr, 0, 0, 10, 10, g, 0, 0, m, 0, 0, ranges},
      {g, 0, 0, 10, 10, nullptr, 0, 0, m, 0, 0, ranges},
      {g, 0, 0, 10, 10, g, 0, 0, nullptr, 0, 0, ranges},
      {g, 0, 0, 10, 10, g, 0, 0, m, 0, 0, nullptr},
      {g, 0, 0, 10, 10, rgb.get(), 0, 0, m, 0, 0, ranges},
      {bw.get(), 0, 0, 10, 10, bw.get(), 0, 0, m, 0, 0, ranges},
      {g, 0, 0, 10, 10, g, 0, 0, wideBase.get(), 0, 0, ranges},
      {g, -1, 0, 10, 10, g, 0, 0, m, 0, 0, ranges},
      {g, 0, -1, 10, 10, g, 0, 0, m, 0, 0, ranges},
      {g, 291, 0, 10, 10, g, 0, 0, m, 0, 0, ranges},
      {g, 0, 191, 10, 10, g, 0, 0, m, 0, 0, ranges},
      {g, 0, 0, 10, 10, g, -1, 0, m, -1, 0, ranges},
      {g, 0, 0, 10, 10, g, 0, -1, m, 0, -1, ranges},
      {g, 0, 0, 10, 10, g, 291, 0, m, 291, 0, ranges},
      {g, 0, 0, 10, 10, g, 0, 191, m, 0, 191, ranges},
      {g, 0, 0, 10, 10, g, 5, 5, m, 6, 0, ranges},
      {g, 0, 0, 10, 10, g, 5, 5, m, 0, 6, ranges},
      {g, 0, 0, 10, 10, g, 95, 0, m, 0, 0, ranges},
      {g, 0, 0, 10, 10, g, 0, 95, m, 0, 0, ranges},
      {g, 0, 0, 2147483647, 10, g, 0, 0, m, 0, 0, ranges},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(RIPCreateRangedMergeSoftmask(nullptr, c.first, c.x1, c.y1, c.w, c.h, c.second, c.x2,
                                           c.y2, c.base, c.x3, c.y3, c.ranges),
              nullptr)
        << i;
  }
}

TEST_P(RangedMergeTest, FailedAllocationsFailOrFallBack) {
  TiledImagePtr first = Image(R_IMG_RGB24, kWidth, kHeight, 12);
  TiledImagePtr second = Image(R_IMG_RGB24, kWidth, kHeight, 13);
  TiledImagePtr base = Image(R_IMG_SOFTMASK, kWidth, kHeight, 14);
  const RIPMERGERANGESTYPE r{30, 80, 240, 200, 10, 60, 250, 180};
  const RIPMERGERANGESTYPE ranges[] = {r, r, r, r};
  TiledImagePtr reference(RIPCreateRangedMergeSoftmask(
      nullptr, first.get(), 0, 0, kWidth, kHeight, second.get(), 0, 0, base.get(), 0, 0, ranges));
  ASSERT_NE(reference, nullptr);
  const std::vector<uint8_t> expected = ReadImagePixels(reference.get());
  int fallbacks = 0;
  for (int after = 0; after < 300; ++after) {
    FailAllocations(1, after);
    TiledImagePtr mask(RIPCreateRangedMergeSoftmask(nullptr, first.get(), 0, 0, kWidth, kHeight,
                                                    second.get(), 0, 0, base.get(), 0, 0, ranges));
    const bool reached = PendingAllocationFailures() == 0;
    FailAllocations(0);
    if (mask != nullptr) { EXPECT_EQ(ReadImagePixels(mask.get()), expected) << after; }
    if (!reached) break;
    fallbacks += mask != nullptr ? 1 : 0;
  }
  // A one-buffer gray copy that cannot be had is replaced by a tiled copy
  // read a row at a time.
  EXPECT_GT(fallbacks, 0);
}

QMKRIP_INSTANTIATE_TILED_SHARED(RangedMergeTest);

}  // namespace

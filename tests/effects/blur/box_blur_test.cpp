// The box blur: its line filters on the listed lines, whole images against
// a direct statement of the three passes, the radii that change nothing,
// flat images, thin images and alpha channels, in every memory set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "effects/blur/box_blur.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

TEST(BoxFilterLines, ListedLines) {
  const uint8_t line[] = {0, 0, 255, 0, 0};
  uint8_t out[5];
  BoxFilterLine(out, line, 5, 1, 1);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0, 85, 85, 85, 0}));
  BoxFilterLineFractional(out, line, 5, 1, 0.5);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 5), (std::vector<uint8_t>{0, 64, 128, 64, 0}));
  // Radius 2.3 on an impulse: weights 1 within 2 and 0.3 at 3, divisor 5.6.
  const uint16_t impulse[9] = {0, 0, 0, 0, 5600, 0, 0, 0, 0};
  uint16_t wide[9];
  BoxFilterLineFractional(wide, impulse, 9, 1, 2.3);
  EXPECT_EQ(std::vector<uint16_t>(wide, wide + 9),
            (std::vector<uint16_t>{0, 300, 1000, 1000, 1000, 1000, 1000, 300, 0}));
  // Interleaved channels keep their own sums; a radius beyond the line is n - 1.
  const uint8_t two[6] = {10, 200, 20, 100, 30, 0};
  uint8_t got[6];
  BoxFilterLine(got, two, 3, 2, 50);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 6), (std::vector<uint8_t>{16, 140, 20, 100, 24, 60}));
}

// The three passes written directly: truncated means of 2r' + 1 samples
// with the end samples repeated along rows, then along columns (whole
// radius, so the sums are exact) rounded means, first and last rows kept.
std::vector<uint8_t> Reference(std::vector<uint8_t> v, int w, int h, int channels, int r) {
  auto pass = [&](bool rows) {
    const int n = rows ? w : h, lines = rows ? h : w;
    const int rr = std::min(r, n - 1);
    std::vector<uint8_t> out = v;
    for (int l = 0; l < lines; ++l) {
      for (int c = 0; c < channels; ++c) {
        auto at = [&](int i) -> uint8_t& {
          i = std::clamp(i, 0, n - 1);
          const int x = rows ? i : l, y = rows ? l : i;
          return v[(size_t(y) * w + x) * channels + c];
        };
        for (int i = 0; i < n; ++i) {
          int s = 0;
          for (int k = -rr; k <= rr; ++k) s += at(i + k);
          const int x = rows ? i : l, y = rows ? l : i;
          uint8_t& o = out[(size_t(y) * w + x) * channels + c];
          if (rows) {
            o = uint8_t(s / (2 * rr + 1));
          } else if (i == 0 || i == n - 1) {
            o = at(i);
          } else {
            o = uint8_t(std::floor(double(s) / (2 * rr + 1) + 0.5));
          }
        }
      }
    }
    v = out;
  };
  for (int k = 0; k < 3; ++k) pass(true);
  for (int k = 0; k < 3; ++k) pass(false);
  return v;
}

class BoxBlurTest : public qmkrip_test::TiledTest {};

TEST_P(BoxBlurTest, ImagesMatchTheDirectPasses) {
  std::mt19937 rng(4);
  const struct {
    uint32_t type;
    int channels;
    int w, h;
  } cases[] = {{R_IMG_SOFTMASK, 1, 300, 260}, {R_IMG_RGB24, 3, 130, 150}, {R_IMG_BGRA32, 4, 97, 160}};
  for (const auto& c : cases) {
    TiledImagePtr image = NewImage(c.type, c.w, c.h);
    ASSERT_NE(image, nullptr);
    std::vector<uint8_t> v(size_t(c.w) * c.h * c.channels);
    for (auto& b : v) b = uint8_t(rng());
    ASSERT_TRUE(WriteImagePixels(image.get(), v));
    RIPGaussianBlur(image.get(), 2.0);
    EXPECT_EQ(ReadImagePixels(image.get()), Reference(v, c.w, c.h, c.channels, 2))
        << "type " << c.type;
  }
}

TEST_P(BoxBlurTest, RadiiAndShapesThatKeepPixels) {
  std::mt19937 rng(9);
  TiledImagePtr image = NewImage(R_IMG_GRAY8, 200, 120);
  std::vector<uint8_t> v(200 * 120);
  for (auto& b : v) b = uint8_t(rng());
  ASSERT_TRUE(WriteImagePixels(image.get(), v));
  for (const double r : {0.49, 0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(BoxBlurImage(image.get(), r), 1);
    EXPECT_EQ(ReadImagePixels(image.get()), v) << r;
  }
  RIPGaussianBlur(nullptr, 3.0);
  TiledImagePtr bw = NewImage(R_IMG_BW1, 64, 64);
  const std::vector<uint8_t> bits = ReadImagePixels(bw.get());
  RIPGaussianBlur(bw.get(), 3.0);
  EXPECT_EQ(ReadImagePixels(bw.get()), bits);

  // A flat image stays flat; one column wide keeps its rows (the columns
  // of a flat column are flat too).
  TiledImagePtr flat = NewImage(R_IMG_RGB48, 150, 140);
  std::vector<uint8_t> f(150 * 140 * 6);
  for (size_t i = 0; i < f.size(); i += 2) f[i] = 0x34, f[i + 1] = 0x12;
  ASSERT_TRUE(WriteImagePixels(flat.get(), f));
  RIPGaussianBlur(flat.get(), 7.3);
  EXPECT_EQ(ReadImagePixels(flat.get()), f);
  TiledImagePtr thin = NewImage(R_IMG_GRAY8, 1, 50);
  std::vector<uint8_t> t(50, 90);
  ASSERT_TRUE(WriteImagePixels(thin.get(), t));
  RIPGaussianBlur(thin.get(), 4.0);
  EXPECT_EQ(ReadImagePixels(thin.get()), t);
  // Height 2: rows only (both rows keep the three row passes).
  TiledImagePtr low = NewImage(R_IMG_GRAY8, 5, 2);
  std::vector<uint8_t> l = {0, 0, 255, 0, 0, 90, 90, 90, 90, 90};
  ASSERT_TRUE(WriteImagePixels(low.get(), l));
  RIPGaussianBlur(low.get(), 0.5);
  EXPECT_EQ(ReadImagePixels(low.get()), (std::vector<uint8_t>{37, 56, 65, 56, 37, 90, 90, 90, 90, 90}));
}

QMKRIP_INSTANTIATE_TILED_SHARED(BoxBlurTest);

}  // namespace

// Tints through gray images (painter and direct forms), channel clearing and
// object mattes, on images of several tiles in every memory set-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/startup/tables.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Checks the tint, channel and matte calls by filling whole images with known bytes, running one
// call and comparing every byte, or a sample of the 16-bit ones, with a value worked out here. The
// calls change the image in place, so a test either builds a new image for each case or carries
// the expected bytes on from the call before. Expected blends use the library's own Div255Table
// for 8-bit channels and T16 for 16-bit ones, so they match its rounding exactly.
constexpr int kW = 300, kH = 200;

// floor((x + floor(x' / 65535)) / 255), x' = x - 1 above 8355712.
uint32_t T16(uint32_t x) { return (x + (x > 8355712u ? x - 1 : x) / 65535u) / 255u; }

class TintTest : public qmkrip_test::TiledTest {
 protected:
  // The bytes are the packed pixels, so their number must be w * h * bytes per pixel of the type.
  // The checks are EXPECT because the fatal ASSERT forms cannot be used in a function that returns
  // a value.
  TiledImagePtr Filled(uint32_t type, const std::vector<uint8_t>& bytes, int w = kW, int h = kH) {
    TiledImagePtr image = NewImage(type, w, h);
    EXPECT_NE(image, nullptr);
    EXPECT_TRUE(WriteImagePixels(image.get(), bytes));
    return image;
  }
  TiledImagePtr Gray(uint8_t v, int w = kW, int h = kH) {
    return Filled(R_IMG_GRAY8, std::vector<uint8_t>(size_t(w) * h, v), w, h);
  }
};

TEST_P(TintTest, PainterAndDirectFormsAtFullAndHalfOpacity) {
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  const std::vector<uint8_t> black(size_t(kW) * kH * 3, 0);
  // White on black leaves the alpha itself in every byte. The painter form (direct 0) takes the
  // gray as coverage: 128 * 128 / 255 = 64. The direct form takes 255 - gray: gray 0 at opacity
  // 128 gives 255 * 128 / 255 = 128.
  struct Case {
    uint8_t gray, opacity;
    int direct;
    uint8_t want;
  } cases[] = {{255, 255, 0, 255}, {0, 255, 0, 0},   {0, 255, 1, 255},
               {255, 255, 1, 0},   {0, 128, 1, 128}, {128, 128, 0, 64}};
  for (const Case& c : cases) {
    TiledImagePtr image = Filled(R_IMG_RGB24, black);
    TiledImagePtr gray = Gray(c.gray);
    ASSERT_EQ(RIPTintImageWithGRAYImage(nullptr, image.get(), 0, 0, gray.get(), 0, 0, kW, kH,
                                        &colour, c.opacity, c.direct),
              1);
    EXPECT_EQ(ReadImagePixels(image.get()), std::vector<uint8_t>(black.size(), c.want))
        << int(c.gray) << " " << int(c.opacity) << " " << c.direct;
  }
}

TEST_P(TintTest, DirectBlendOfEveryPixelAndTheGrayOrigin) {
  std::mt19937 rng(5);
  std::vector<uint8_t> pixels(size_t(kW) * kH * 4), grays(size_t(kW) * kH);
  for (auto& b : pixels) b = uint8_t(rng());
  for (auto& b : grays) b = uint8_t(rng());
  TiledImagePtr image = Filled(R_IMG_BGRA32, pixels);
  TiledImagePtr gray = Filled(R_IMG_GRAY8, grays);
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeBGRA(10, 200, 90, 255);
  // The gray origin (-3, 0): the rectangle moves 3 right and is 3 narrower.
  ASSERT_EQ(RIPTintImageWithGRAYImage(nullptr, image.get(), 0, 0, gray.get(), -3, 0, 100, 50,
                                      &colour, 200, 1),
            1);
  // Starting from the old pixels also checks that nothing outside the tinted rectangle changes.
  std::vector<uint8_t> want = pixels;
  const uint32_t c[3] = {90, 200, 10};  // blue, green, red of MakeBGRA(r, g, b, a)
  for (int y = 0; y < 50; ++y) {
    // Gray column 0 falls on image column 3, so columns 3 to 99 are tinted and each reads gray
    // column x - 3.
    for (int x = 3; x < 100; ++x) {
      const uint32_t g = grays[size_t(y) * kW + (x - 3)];
      const uint32_t a = Div255Table[(255 - g) * 200];
      uint8_t* p = &want[(size_t(y) * kW + x) * 4];
      // The two weights add up to 255, so the index is at most 255 * 255 = 65025.
      for (int k = 0; k < 3; ++k) p[k] = Div255Table[p[k] * (255 - a) + a * c[k]];
      // The random alpha byte is not blended but becomes 255.
      p[3] = 255;
    }
  }
  EXPECT_EQ(ReadImagePixels(image.get()), want);

  // 16-bit gray against t16.
  std::vector<uint8_t> words(size_t(kW) * kH * 2);
  for (auto& b : words) b = uint8_t(rng());
  TiledImagePtr wide = Filled(R_IMG_GRAY16, words);
  const CLR_COLORSPEC gray16 = CLR_COLORSPEC::MakeGRAY16(40000);
  ASSERT_EQ(RIPTintImageWithGRAYImage(nullptr, wide.get(), 0, 0, gray.get(), 0, 0, kW, kH, &gray16,
                                      255, 1),
            1);
  const std::vector<uint8_t> got = ReadImagePixels(wide.get());
  // A step of 7 does not divide the width of 300, so the sampled columns shift from row to row.
  for (size_t i = 0; i < size_t(kW) * kH; i += 7) {
    const uint32_t d = words[2 * i] | words[2 * i + 1] << 8;
    const uint32_t a = Div255Table[(255 - grays[i]) * 255];
    // With gray 0, a is 255 and the old value drops out: 255 * 40000 = 10200000, plus 155, divided
    // by 255 gives 40000 again.
    const uint32_t v = T16(d * (255 - a) + a * 40000);
    ASSERT_EQ(got[2 * i] | got[2 * i + 1] << 8, v) << i;
  }

  // A paletted image has no direct blend: 1, unchanged.
  TiledImagePtr pal = NewImage(R_IMG_SYSPAL8, 64, 64);
  const std::vector<uint8_t> before = ReadImagePixels(pal.get());
  // Gray 0 is full strength in the direct form, so a blend that did run would not go unnoticed.
  TiledImagePtr small = Gray(0, 64, 64);
  EXPECT_EQ(RIPTintImageWithGRAYImage(nullptr, pal.get(), 0, 0, small.get(), 0, 0, 64, 64, &colour,
                                      255, 1),
            1);
  EXPECT_EQ(ReadImagePixels(pal.get()), before);
  // Bad input.
  TiledImagePtr rgb = Filled(R_IMG_RGB24, std::vector<uint8_t>(size_t(kW) * kH * 3, 7));
  EXPECT_EQ(RIPTintImageWithGRAYImage(nullptr, nullptr, 0, 0, gray.get(), 0, 0, 5, 5, &colour, 255, 1), 0);
  EXPECT_EQ(RIPTintImageWithGRAYImage(nullptr, rgb.get(), 0, 0, rgb.get(), 0, 0, 5, 5, &colour, 255, 1), 0);
  // A missing gray image means nothing to do (1), while a missing destination or a gray image of
  // the wrong type is an error (0).
  EXPECT_EQ(RIPTintImageWithGRAYImage(nullptr, rgb.get(), 0, 0, nullptr, 0, 0, 5, 5, &colour, 255, 1), 1);
  EXPECT_EQ(ReadImagePixels(rgb.get()), std::vector<uint8_t>(size_t(kW) * kH * 3, 7));
}

TEST_P(TintTest, ChannelMasks) {
  TiledImagePtr rgb = Filled(R_IMG_RGB24, std::vector<uint8_t>(size_t(kW) * kH * 3, 200));
  TiledImagePtr bgra = Filled(R_IMG_BGRA32, std::vector<uint8_t>(size_t(kW) * kH * 4, 200));
  TiledImagePtr cmyk = Filled(R_IMG_CMYK32, std::vector<uint8_t>(size_t(kW) * kH * 4, 200));
  TiledImagePtr gray = Gray(9);
  // One bit stands for each channel: 7 is all of RGB, 15 all of CMYK. Gray has no channels to
  // switch and passes with mask 0.
  EXPECT_EQ(RIPTintAllChannelsOn(rgb.get(), 7), 1);
  EXPECT_EQ(RIPTintAllChannelsOn(rgb.get(), 5), 0);
  EXPECT_EQ(RIPTintAllChannelsOn(cmyk.get(), 7), 0);
  EXPECT_EQ(RIPTintAllChannelsOn(cmyk.get(), 15), 1);
  EXPECT_EQ(RIPTintAllChannelsOn(gray.get(), 0), 1);
  EXPECT_EQ(RIPTintAllChannelsOn(nullptr, 0), 1);

  // Bit k keeps byte k of each pixel and a clear bit zeroes it, so mask 1 leaves only the first
  // byte.
  ASSERT_EQ(RIPTintInPlace(rgb.get(), 1), 1);
  std::vector<uint8_t> want(size_t(kW) * kH * 3);
  for (size_t i = 0; i < want.size(); i += 3) want[i] = 200;
  EXPECT_EQ(ReadImagePixels(rgb.get()), want);
  // Mask 6 clears byte 0 only; the alpha byte has no bit in the mask and keeps its 200.
  ASSERT_EQ(RIPTintInPlace(bgra.get(), 6), 1);
  std::vector<uint8_t> wantBgra(size_t(kW) * kH * 4, 200);
  for (size_t i = 0; i < wantBgra.size(); i += 4) wantBgra[i] = 0;
  EXPECT_EQ(ReadImagePixels(bgra.get()), wantBgra);
  ASSERT_EQ(RIPTintInPlace(cmyk.get(), 0), 1);
  EXPECT_EQ(ReadImagePixels(cmyk.get()), std::vector<uint8_t>(size_t(kW) * kH * 4, 0));
  EXPECT_EQ(RIPTintInPlace(gray.get(), 0), 1);
  EXPECT_EQ(ReadImagePixels(gray.get()), std::vector<uint8_t>(size_t(kW) * kH, 9));
  EXPECT_EQ(RIPTintInPlace(nullptr, 0), 0);
}

TEST_P(TintTest, MattesApplyAndRemove) {
  const ColorSystem::ColorContext context;
  auto matte = [&](uint8_t v) { return Filled(R_IMG_SOFTMASK, std::vector<uint8_t>(size_t(kW) * kH, v)); };
  TiledImagePtr half = matte(128), none = matte(0);
  // Applying multiplies by matte / 255, removing multiplies by 255 / matte and stops at 255: 200 *
  // 255 / 128 would be 398. Removing a zero matte gives 255 instead of dividing by zero. In the
  // BGRA case the alpha byte is scaled like the others.
  struct Case {
    uint32_t type;
    int bytes;
    int apply;
    uint8_t before, after;
    bool zero;  // the zero matte
  } cases[] = {
      {R_IMG_RGB24, 3, 1, 200, Div255Table[200 * 128], false},
      {R_IMG_RGB24, 3, 0, 100, 199, false},  // 100 * 255 / 128 = 199
      {R_IMG_RGB24, 3, 0, 200, 255, false},
      {R_IMG_CMYK32, 4, 0, 200, Div255Table[200 * 128], false},  // swapped on CMYK
      {R_IMG_CMYK32, 4, 1, 100, 199, false},
      {R_IMG_BGRA32, 4, 1, 200, Div255Table[200 * 128], false},
      {R_IMG_RGB24, 3, 0, 100, 255, true},
  };
  for (const Case& c : cases) {
    TiledImagePtr image =
        Filled(c.type, std::vector<uint8_t>(size_t(kW) * kH * c.bytes, c.before));
    ASSERT_EQ(RIPObjectMatte(image.get(), (c.zero ? none : half).get(), c.apply, context), 1);
    EXPECT_EQ(ReadImagePixels(image.get()),
              std::vector<uint8_t>(size_t(kW) * kH * c.bytes, c.after))
        << c.type << " apply " << c.apply;
  }
  // 16-bit: type 13 keeps the meaning of apply (no swap).
  TiledImagePtr wide = Filled(R_IMG_CMYK64, std::vector<uint8_t>(size_t(kW) * kH * 8, 0x40));
  ASSERT_EQ(RIPObjectMatte(wide.get(), half.get(), 1, context), 1);
  const std::vector<uint8_t> got = ReadImagePixels(wide.get());
  // 0x4040 * 128 / 255 is about 0x2040, inside the limits below. A swapped apply would divide and
  // give about 0x7FFF, above the upper one.
  const uint32_t word = got[0] | got[1] << 8;
  EXPECT_LT(word, 0x4040u);
  EXPECT_GT(word, 0x1F00u);

  TiledImagePtr small = Filled(R_IMG_SOFTMASK, std::vector<uint8_t>(100, 1), 10, 10);
  TiledImagePtr rgb = Filled(R_IMG_RGB24, std::vector<uint8_t>(size_t(kW) * kH * 3, 5));
  EXPECT_EQ(RIPObjectMatte(rgb.get(), nullptr, 1, context), 1);
  EXPECT_EQ(RIPObjectMatte(nullptr, half.get(), 1, context), 0);
  // The matte must have the image's size; the next refusal has the right size but is a gray image,
  // not a soft mask.
  EXPECT_EQ(RIPObjectMatte(rgb.get(), small.get(), 1, context), 0);
  TiledImagePtr grayMatte = Gray(3);
  EXPECT_EQ(RIPObjectMatte(rgb.get(), grayMatte.get(), 1, context), 0);
  EXPECT_EQ(ReadImagePixels(rgb.get()), std::vector<uint8_t>(size_t(kW) * kH * 3, 5));
}

QMKRIP_INSTANTIATE_TILED_SHARED(TintTest);

}  // namespace

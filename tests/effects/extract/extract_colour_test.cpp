// Unmixing a colour out of an image into a soft mask of its opacity and a
// remainder, per pixel layout, untiled and tiled, threaded and not.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "core/mt/cpu_count.h"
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

// Both helpers read the pixels of a new image, change them in a plain vector and write them back,
// so the tests can treat tiled and untiled images alike. Each test runs the extraction on such an
// image and compares the mask and the changed image with expected bytes.
class ExtractColourTest : public qmkrip_test::TiledTest {
 protected:
  TiledImagePtr Filled(uint32_t type, const std::vector<uint8_t>& pixel) {
    TiledImagePtr image = NewImage(type, kWidth, kHeight);
    std::vector<uint8_t> pixels = ReadImagePixels(image.get());
    // The vector is used only for its size here. The pattern wraps at the pixel length, so a
    // three-byte pixel stays aligned across rows because the rows are packed without padding.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = pixel[i % pixel.size()];
    EXPECT_TRUE(WriteImagePixels(image.get(), pixels));
    return image;
  }
  TiledImagePtr Random(uint32_t type, unsigned seed, int32_t width = kWidth,
                       int32_t height = kHeight) {
    TiledImagePtr image = NewImage(type, width, height);
    std::vector<uint8_t> pixels = ReadImagePixels(image.get());
    // A fixed seed gives the same bytes on each call, which the threading test needs to compare
    // two runs on equal input.
    std::mt19937 random(seed);
    for (uint8_t& p : pixels) p = static_cast<uint8_t>(random());
    EXPECT_TRUE(WriteImagePixels(image.get(), pixels));
    return image;
  }
};

// The arithmetic of one pixel as a plain reference.
uint8_t Unmix(uint8_t* p, const uint8_t* c, int n, uint32_t t) {
  // The pixel is read as a blend of the colour c over an unknown remainder. The function finds the
  // largest opacity that still leaves the remainder within 0 to 255, writes that remainder into p
  // and returns the opacity. Here t is the tolerance already scaled to 0 to 255.
  int d[4];
  bool same = true;
  for (int i = 0; i < n; ++i) {
    d[i] = c[i] - p[i];
    same = same && d[i] == 0;
  }
  // An exact match has no direction to move away from the colour, and the general path would leave
  // k at 256 and stop at opacity 254. It is therefore fully opaque whatever the tolerance, and the
  // remainder becomes the extreme opposite each channel.
  if (same) {
    for (int i = 0; i < n; ++i) p[i] = p[i] < 128 ? 255 : 0;
    return 255;
  }
  // k is how far the difference from c can be stretched before some channel reaches 0 or 255, so
  // the tightest channel decides. Channels equal to c set no limit and would divide by zero. For c
  // = 200 and p = 100, d is 100 and k is 200 / 100 = 2.
  float k = 256;
  for (int i = 0; i < n; ++i) {
    if (d[i] != 0) k = std::min(k, float(c[i] - (d[i] > 0 ? 0 : 255)) / float(d[i]));
  }
  // Stretching by k corresponds to an opacity of 1 - 1/k, here on a 255 scale. With k = 2 this is
  // 127.5, truncated to 127. Since k is at most 255 for a differing pixel, o stays at or below
  // 254.
  const float a = (k - 1.0f) * 255.0f / k;
  uint32_t o = a <= 0 ? 0 : a >= 255 ? 255 : uint32_t(a);
  // Opacities below 255 - t drop to 0 and the rest are spread over the full range. With t = 127,
  // 128 maps to 0 and 254 maps to 252. The first branch also keeps the unsigned subtraction below
  // from wrapping, and with t = 0 it catches each o that gets here.
  if (o < 255 - t) {
    o = 0;
  } else if (t != 0) {
    o = ((o + t) * 255 - 65025) / t;
  }
  // This inverts the blend: putting c at opacity o over v gives the old pixel back, apart from
  // rounding. The divisor is at least 1 because o is still below 255 after the remapping. With c =
  // 200, d = 100 and o = 127, v is about 0.8 and is stored as 0.
  const float s = 255.0f / float(255 - o);
  for (int i = 0; i < n; ++i) {
    const float v = float(c[i]) - s * float(d[i]);
    p[i] = v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v);
  }
  return uint8_t(o);
}

TEST_P(ExtractColourTest, WorkedGrayExample) {
  CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(200);
  struct Case {
    int tolerance;
    uint8_t mask, pixel;
  };
  // The outer tolerances show the clamping: -5 acts like 0 and 150 like 100. At 0 the opacity of
  // 127 is dropped and the pixel stays 100; at 100 it is kept and the pixel becomes 0.
  const Case cases[] = {{0, 0, 100}, {-5, 0, 100}, {100, 127, 0}, {150, 127, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tolerance);
    TiledImagePtr image = Filled(R_IMG_GRAY8, {100});
    _RIMAGE* mask = nullptr;
    RECT out{};
    ASSERT_EQ(RIPExtractColour(nullptr, image.get(), nullptr, &mask, &out, &gray, c.tolerance),
              RIP_OK);
    // The mask belongs to the caller, so it gets an owner before the checks that may leave the
    // test early.
    TiledImagePtr owner(mask);
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->type, uint32_t{R_IMG_SOFTMASK});
    // Rectangles include their last row and column, and top is the larger row number, so the whole
    // image ends at 299 and 199.
    EXPECT_TRUE(out.left == 0 && out.bottom == 0 && out.right == kWidth - 1 &&
                out.top == kHeight - 1);
    EXPECT_EQ(ReadImagePixels(mask), std::vector<uint8_t>(size_t{kWidth} * kHeight, c.mask));
    EXPECT_EQ(ReadImagePixels(image.get()),
              std::vector<uint8_t>(size_t{kWidth} * kHeight, c.pixel));
  }
}

TEST_P(ExtractColourTest, PixelOfTheColourBecomesBlackOrWhite) {
  CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(10, 200, 128);  // stored B, G, R
  TiledImagePtr image = Filled(R_IMG_RGB24, {128, 200, 10});
  _RIMAGE* mask = nullptr;
  RECT out{};
  ASSERT_EQ(RIPExtractColour(nullptr, image.get(), nullptr, &mask, &out, &colour, 0), RIP_OK);
  TiledImagePtr owner(mask);
  EXPECT_EQ(ReadImagePixels(mask), std::vector<uint8_t>(size_t{kWidth} * kHeight, 255));
  const std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  // The stored bytes are 128, 200 and 10. The split lies below 128, so 128 itself goes to 0 like
  // 200, while 10 goes to 255.
  EXPECT_EQ(pixels[0], 0);
  EXPECT_EQ(pixels[1], 0);
  EXPECT_EQ(pixels[2], 255);
}

TEST_P(ExtractColourTest, EveryLayoutMatchesTheArithmetic) {
  struct Case {
    uint32_t type;
    // bytes is the step from one pixel to the next, and channels is how many of them are unmixed.
    // They differ for the two types with alpha, whose fourth byte must come through unchanged.
    int channels, bytes;
    CLR_COLORSPEC colour;
    // The colour in the byte order of the image type, since Unmix compares channels by position.
    // The alpha of 7 in two of the colours has no entry here because it takes no part.
    uint8_t stored[4];
  };
  const Case cases[] = {
      {R_IMG_GRAY8, 1, 1, CLR_COLORSPEC::MakeGRAY(90), {90}},
      {R_IMG_SPOT8, 1, 1, CLR_COLORSPEC::MakeGRAY(30), {30}},
      {R_IMG_SOFTMASK, 1, 1, CLR_COLORSPEC::MakeGRAY(250), {250}},
      {R_IMG_RGB24, 3, 3, CLR_COLORSPEC::MakeRGB(200, 40, 90), {90, 40, 200}},
      {R_IMG_RGBA32, 3, 4, CLR_COLORSPEC::MakeRGBA(200, 40, 90, 7), {200, 40, 90}},
      {R_IMG_BGRA32, 3, 4, CLR_COLORSPEC::MakeBGRA(200, 40, 90, 7), {90, 40, 200}},
      {R_IMG_CMYK32, 4, 4, CLR_COLORSPEC::MakeCMYK255(10, 250, 128, 60), {10, 250, 128, 60}},
  };
  for (const Case& c : cases) {
    for (int tolerance : {0, 1, 50, 100}) {
      SCOPED_TRACE(testing::Message() << c.type << " tolerance " << tolerance);
      TiledImagePtr image = Random(c.type, c.type * 7 + tolerance);
      std::vector<uint8_t> expected = ReadImagePixels(image.get());
      // A few pixels of the colour itself.
      for (int i = 0; i < c.channels; ++i) expected[size_t(c.bytes) * 77 + i] = c.stored[i];
      ASSERT_TRUE(WriteImagePixels(image.get(), expected));
      // The order is left, top, right, bottom with both ends included, which gives 290 - 13 + 1 =
      // 278 columns and 180 - 5 + 1 = 176 rows.
      RECT rect{13, 180, 290, 5};
      _RIMAGE* mask = nullptr;
      RECT out{};
      ASSERT_EQ(RIPExtractColour(nullptr, image.get(), &rect, &mask, &out, &c.colour, tolerance),
                RIP_OK);
      TiledImagePtr owner(mask);
      ASSERT_NE(mask, nullptr);
      ASSERT_EQ(mask->width, 278);
      ASSERT_EQ(mask->height, 176);
      std::vector<uint8_t> expectedMask(size_t{278} * 176);
      // Integer division turns the tolerances 0, 1, 50 and 100 into 0, 2, 127 and 255.
      const uint32_t t = static_cast<uint32_t>(tolerance) * 255 / 100;
      for (int32_t y = 5; y <= 180; ++y) {
        for (int32_t x = 13; x <= 290; ++x) {
          // Unmix changes expected in place, so afterwards it holds remainders inside the
          // rectangle and the original bytes outside it. The mask has its own origin at the corner
          // (13, 5).
          uint8_t* p = &expected[(size_t{uint32_t(y)} * kWidth + x) * c.bytes];
          expectedMask[size_t(y - 5) * 278 + (x - 13)] = Unmix(p, c.stored, c.channels, t);
        }
      }
      EXPECT_EQ(ReadImagePixels(mask), expectedMask);
      EXPECT_EQ(ReadImagePixels(image.get()), expected);  // alpha bytes kept
    }
  }
}

TEST_P(ExtractColourTest, ThreadedEqualsOneThread) {
  CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(200, 40, 90);
  std::vector<uint8_t> masks[2], images[2];
  for (int run = 0; run < 2; ++run) {
    // The first run is held to one processor and the second to four; all else is equal, so a
    // difference in the bytes can come only from how the work is split.
    SetForcedCPUCount(run == 0 ? 1 : 4);
    TiledImagePtr image = Random(R_IMG_RGB24, 5, 400, 300);  // 120000 pixels
    _RIMAGE* mask = nullptr;
    RECT out{};
    ASSERT_EQ(RIPExtractColour(nullptr, image.get(), nullptr, &mask, &out, &colour, 60), RIP_OK);
    TiledImagePtr owner(mask);
    masks[run] = ReadImagePixels(mask);
    images[run] = ReadImagePixels(image.get());
  }
  SetForcedCPUCount(0);
  EXPECT_EQ(masks[0], masks[1]);
  EXPECT_EQ(images[0], images[1]);
}

TEST_P(ExtractColourTest, RefusalsAndEmptyAreas) {
  CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(200);
  TiledImagePtr image = Random(R_IMG_GRAY8, 1);
  const std::vector<uint8_t> before = ReadImagePixels(image.get());
  // A non-null pointer that is never followed. It makes a null found afterwards proof that the
  // call itself cleared the result.
  _RIMAGE* sentinel = reinterpret_cast<_RIMAGE*>(&gray);
  _RIMAGE* mask = sentinel;
  RECT out{1, 2, 3, 4};
  EXPECT_EQ(RIPExtractColour(nullptr, image.get(), nullptr, nullptr, &out, &gray, 0),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPExtractColour(nullptr, nullptr, nullptr, &mask, &out, &gray, 0),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(mask, nullptr);
  mask = sentinel;
  EXPECT_EQ(RIPExtractColour(nullptr, image.get(), nullptr, &mask, nullptr, &gray, 0),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPExtractColour(nullptr, image.get(), nullptr, &mask, &out, nullptr, 0),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(mask, nullptr);
  CLR_COLORSPEC index = CLR_COLORSPEC::MakeINDEX(3);
  EXPECT_EQ(RIPExtractColour(nullptr, image.get(), nullptr, &mask, &out, &index, 0),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(mask, nullptr);

  // Areas missing the image or its clip rectangle.
  const RECT misses[] = {{kWidth, 10, kWidth + 5, 0}, {-10, 10, -1, 0}, {5, 3, 4, 0}};
  for (const RECT& r : misses) {
    out = RECT{1, 2, 3, 4};
    EXPECT_EQ(RIPExtractColour(nullptr, image.get(), &r, &mask, &out, &gray, 0), RIP_OK);
    EXPECT_EQ(mask, nullptr);
    EXPECT_TRUE(out.left == 1 && out.top == 2 && out.right == 3 && out.bottom == 4);
  }
  image->clipRect = RECT{0, 50, 50, 0};
  // This area lies inside the image but outside the clip rectangle, so the clip alone makes it
  // empty.
  RECT beyond{100, 150, 200, 100};
  EXPECT_EQ(RIPExtractColour(nullptr, image.get(), &beyond, &mask, &out, &gray, 0), RIP_OK);
  EXPECT_EQ(mask, nullptr);
  // One comparison covers all the calls above on this image: neither the refused nor the empty
  // ones may change a pixel.
  EXPECT_EQ(ReadImagePixels(image.get()), before);

  // Types without a layout: the mask was made and is gone again.
  for (uint32_t type : {R_IMG_BW1, R_IMG_GRAY16}) {
    TiledImagePtr other = NewImage(type, kWidth, kHeight);
    mask = sentinel;
    EXPECT_EQ(RIPExtractColour(nullptr, other.get(), nullptr, &mask, &out, &gray, 0),
              RIP_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(mask, nullptr);
  }
  __RPALETTE* palette = RIPCreatePalette(1, 256);
  TiledImagePtr paletted(
      RIPCreatePalettedImageEx2(palette, kWidth, kHeight, 8, 1, 0, 0, 1, nullptr, nullptr));
  if (paletted != nullptr) {
    EXPECT_EQ(RIPExtractColour(nullptr, paletted.get(), nullptr, &mask, &out, &gray, 0),
              RIP_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(mask, nullptr);
  }
  // The image was made from the palette, so it goes first.
  paletted.reset();
  RIPDestroyPalette(palette);
}

TEST_P(ExtractColourTest, FailedAllocationsLeaveNothing) {
  CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(200);
  // Each round lets one more allocation succeed before a single one fails, until the call finishes
  // without meeting the failure. The image is made anew each time because a successful round
  // changes it.
  for (int after = 0; after < 64; ++after) {
    TiledImagePtr image = Random(R_IMG_GRAY8, 2);
    const std::vector<uint8_t> before = ReadImagePixels(image.get());
    _RIMAGE* mask = nullptr;
    RECT out{1, 2, 3, 4};
    FailAllocations(1, after);
    const RIPErrorCodeType result =
        RIPExtractColour(nullptr, image.get(), nullptr, &mask, &out, &gray, 50);
    // Zero pending means the failure was used up. This has to be read before the next line disarms
    // it, and disarming has to come before the test allocates again.
    const bool reached = PendingAllocationFailures() == 0;
    FailAllocations(0);
    TiledImagePtr owner(mask);
    if (!reached) {
      EXPECT_EQ(result, RIP_OK);
      break;
    }
    if (result != RIP_OK) {
      EXPECT_EQ(mask, nullptr);
      // Untiled, every allocation comes before the first pixel changes; tiled,
      // a tile of the mask may fail to get its block in the middle of the
      // parse, and the pieces done before it stay unmixed.
      if (!tiled()) { EXPECT_EQ(ReadImagePixels(image.get()), before); }
    }
  }
}

// The bodies above run only for the parameters supplied here, which also decide what tiled()
// returns.
QMKRIP_INSTANTIATE_TILED_SHARED(ExtractColourTest);

}  // namespace

// Area fills by fill type (uniform, tiled image, image callback), the fills
// through masks and one-bit images, and the render state and image helpers
// the shape fills use.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/services/fill_mode.h"
#include "fills/area_fill.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;

// Paints areas of gray images through render states that carry different fill modes, reads the
// pixels back and checks both the painted area and a margin around it. Small helpers build the
// fill mode and its state, and RSPtr destroys the state at the end of a scope. The fixture adds
// gray destinations and a 4 x 4 pattern whose pixels all differ, so a shifted tile is noticed.
// Pixel rows count from the bottom, and an image fill mode may point to an image that the test
// still owns.
struct RSDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};
using RSPtr = std::unique_ptr<_RS, RSDeleter>;

// The level is cut to 8 bits, so callers must stay within 0 to 255.
CLR_COLORSPEC Gray(int g) { return CLR_COLORSPEC::MakeRGB(uint8_t(g), uint8_t(g), uint8_t(g)); }

// RIPSetFillMode hands back the mode it replaces, which is destroyed here. The new mode stays with
// the state, and callers do not free it.
RSPtr WithFill(_RFILLMODE* fm) {
  RSPtr rs(RIPCreateRS());
  RIPDestroyFillMode(RIPSetFillMode(rs.get(), fm));
  return rs;
}

// One colour stop is all a uniform fill needs.
RSPtr Uniform(int gray) {
  const CLR_COLORSPEC c = Gray(gray);
  return WithFill(RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &c, nullptr, nullptr, nullptr, 0, 0, 0, 0,
                                    nullptr, nullptr, 0));
}

// The tests keep ownership of the pattern. They declare it before the state, so it is destroyed
// after the state that refers to it.
RSPtr Tiled(_RIMAGE* pattern, uint32_t type = R_FILL_TILED_IMAGE, RFILLIMAGEPROC proc = nullptr) {
  return WithFill(RIPCreateFillMode(type, 1, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0,
                                    pattern, proc, 0));
}

constexpr int kSize = 800;  // gray images of at least three tiles each way

class AreaFillTest : public qmkrip_test::TiledTest {
 protected:
  // The default 7 is the background that the pixel checks expect wherever nothing was painted.
  TiledImagePtr GrayImage(int w = kSize, int h = kSize, int value = 7) {
    CLR_COLORSPEC c = Gray(value);
    return NewImage(R_IMG_GRAY8, w, h, &c);
  }
  // A 4 x 4 gray pattern whose pixel (x, y) is 10 + 4 y + x.
  TiledImagePtr Pattern(uint32_t type = R_IMG_GRAY8) {
    // Values run from 10 to 10 + 12 + 3 = 25, so no pattern pixel can be mistaken for the
    // background of 7.
    TiledImagePtr p(RIPCreateImageEx2(type, 4, 4, 3780, 3780, 1, nullptr, nullptr));
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) {
        const CLR_COLORSPEC c = Gray(10 + 4 * y + x);
        // Painting single pixels through the library lets the same code fill a gray or an RGB
        // pattern.
        RIPScanlineROP(nullptr, p.get(), x, y, 1, 1, nullptr, nullptr, nullptr, nullptr, &c,
                       RIPROP_COPY);
      }
    }
    return p;
  }
};

TEST_P(AreaFillTest, UniformClipLargerThanTheImagePaintsTheImage) {
  TiledImagePtr image = GrayImage();
  RSPtr rs = Uniform(99);
  // Passes the image on all four sides, with negative left and bottom edges, so the fill has to
  // clip before it writes.
  const RECT clip{-50, kSize + 60, kSize + 70, -40};
  ASSERT_EQ(RIPDrawFill(rs.get(), image.get(), nullptr, &clip, nullptr, nullptr, nullptr, nullptr),
            1);
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  EXPECT_EQ(px, std::vector<uint8_t>(px.size(), 99));
}

TEST_P(AreaFillTest, TiledPatternsAreWholeAndAnchoredBottomLeft) {
  // 3 x 3 whole tiles of a 10 x 10 rectangle reach 2 pixels beyond it; a
  // pattern of another type is converted first.
  for (uint32_t type : {uint32_t(R_IMG_GRAY8), uint32_t(R_IMG_RGB24)}) {
    SCOPED_TRACE(type);
    TiledImagePtr image = GrayImage();
    TiledImagePtr pattern = Pattern(type);
    RSPtr rs = Tiled(pattern.get());
    // Neither coordinate is a multiple of 4 (250 % 4 = 2, 253 % 4 = 1), so tiles laid from the
    // image's corner instead of the rectangle's would give other values.
    const int X = 250, Y = 253;
    // The edges are inclusive: X to X + 9 is 10 pixels.
    ASSERT_EQ(RIPDrawFill(rs.get(), image.get(), nullptr,
                          std::array<RECT, 1>{RECT{X, Y + 9, X + 9, Y}}.data(), nullptr, nullptr,
                          nullptr, nullptr),
              1);
    const std::vector<uint8_t> px = ReadImagePixels(image.get());
    // Scans the 12 x 12 painted pixels plus 2 on each side, where the background must survive.
    for (int y = Y - 2; y < Y + 14; ++y) {
      for (int x = X - 2; x < X + 14; ++x) {
        const bool inTiles = x >= X && x < X + 12 && y >= Y && y < Y + 12;
        // For pixel (257, 258) the offsets are 7 and 5, so the value is 10 + 4 * (5 % 4) + 7 % 4 =
        // 17.
        const int want = inTiles ? 10 + 4 * ((y - Y) % 4) + (x - X) % 4 : 7;
        ASSERT_EQ(px[size_t(y) * kSize + size_t(x)], want) << x << "," << y;
      }
    }
  }
}

// Returns a new image on each call, made from the pattern passed as callback data; the fill is
// left to destroy it.
_RIMAGE* MakePattern(void* data, _RS*, _RIMAGE*, int, int) {
  auto* pattern = static_cast<_RIMAGE*>(data);
  return RIPDuplicateImage(pattern, false);
}
// Returning the destination itself means the painting is already done and there is nothing to
// tile.
_RIMAGE* PaintItself(void*, _RS*, _RIMAGE* destination, int width, int height) {
  const CLR_COLORSPEC c = Gray(55);
  RIPScanlineROP(nullptr, destination, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr, &c,
                 RIPROP_COPY);
  return destination;
}
// A null result makes the whole fill fail.
_RIMAGE* Refuse(void*, _RS*, _RIMAGE*, int, int) { return nullptr; }
// Returns an image the callback did not create, so the fill must not destroy it after use.
_RIMAGE* OwnImage(void*, _RS* rs, _RIMAGE*, int, int) {
  return RIPGetFillMode(rs)->image;
}
// A progress result of 0 asks the operation to stop.
int Cancel(unsigned, unsigned, unsigned long long) { return 0; }

TEST_P(AreaFillTest, ImageCallbackResults) {
  TiledImagePtr pattern = Pattern();
  {
    // A new image: tiled over the area, destroyed, the fill mode restored.
    TiledImagePtr image = GrayImage();
    RSPtr rs = Tiled(nullptr, R_FILL_IMAGE_PROC, MakePattern);
    // MakePattern reads its source image from this field, so it must be set before the fill runs.
    rs->fillMode->imageProcData = pattern.get();
    ASSERT_EQ(FillRectWithFillMode(rs.get(), image.get(), 100, 100, 8, 8), 1);
    EXPECT_EQ(rs->fillMode->fillType, uint32_t(R_FILL_IMAGE_PROC));
    // The callback's image must not stay behind in the fill mode, where it would be a dangling
    // pointer once destroyed.
    EXPECT_EQ(rs->fillMode->image, nullptr);
    const std::vector<uint8_t> px = ReadImagePixels(image.get());
    // Pixel (106, 105) is 6 columns and 5 rows into the area, which is column 2, row 1 of the
    // pattern: 16.
    EXPECT_EQ(px[size_t(105) * kSize + 106], 10 + 4 * 1 + 2);
  }
  {
    // The callback painted the destination itself: a cancel still fails it.
    TiledImagePtr image = GrayImage();
    RSPtr rs = Tiled(nullptr, R_FILL_IMAGE_PROC, PaintItself);
    EXPECT_EQ(RIPImageFill(rs.get(), image.get()), 1);
    // The same fill succeeded a moment ago, so the cancelling progress callback is the only thing
    // that can turn the result into 0.
    rs->progressProc = Cancel;
    EXPECT_EQ(RIPImageFill(rs.get(), image.get()), 0);
    EXPECT_EQ(ReadImagePixels(image.get())[0], 55);
  }
  {
    TiledImagePtr image = GrayImage();
    RSPtr rs = Tiled(nullptr, R_FILL_IMAGE_PROC, Refuse);
    EXPECT_EQ(RIPImageFill(rs.get(), image.get()), 0);
  }
  {
    // The fill mode's own image is tiled but stays alive.
    TiledImagePtr image = GrayImage();
    RSPtr rs = Tiled(pattern.get(), R_FILL_IMAGE_PROC, OwnImage);
    ASSERT_EQ(FillRectWithFillMode(rs.get(), image.get(), 0, 0, 4, 4), 1);
    EXPECT_EQ(rs->fillMode->image, pattern.get());
    // Pixel 5 is column 1 of row 1, so 10 + 4 + 1 = 15. Reading it shows that the pattern still
    // holds its pixels after the fill.
    EXPECT_EQ(ReadImagePixels(pattern.get())[5], 15);
  }
}

TEST_P(AreaFillTest, MaskFillsTakeTheSmallestSize) {
  // A run-length mask and a soft mask smaller than the destination: the
  // working image takes the smaller size of each axis.
  TiledImagePtr bits(RIPCreateImageEx2(R_IMG_BW1, 50, 90, 3780, 3780, 1, nullptr, nullptr));
  const CLR_COLORSPEC on = CLR_COLORSPEC::MakeBW(1);
  // Sets every bit, so the mask made from this image covers its full 50 x 90 and only its size
  // limits the fill.
  RIPScanlineROP(nullptr, bits.get(), 0, 0, 50, 90, nullptr, nullptr, nullptr, nullptr, &on,
                 RIPROP_COPY);
  _RMASK* mask = RIPCreateMaskFromBWImage(bits.get());
  ASSERT_NE(mask, nullptr);
  CLR_COLORSPEC full = Gray(255);
  TiledImagePtr soft = NewImage(R_IMG_SOFTMASK, 70, 40, &full);
  const POINT origin{300, 250};
  // 300 x 300 with inclusive edges, larger than either mask, so the block never decides the
  // painted size.
  const RECT block{0, 299, 299, 0};
  struct Case {
    _RMASK* mask;
    _RIMAGE* soft;
    int w, h;
  };
  // With both masks the size is min(50, 70) by min(90, 40), so each mask limits one axis.
  const Case cases[] = {{mask, nullptr, 50, 90}, {nullptr, soft.get(), 70, 40},
                        {mask, soft.get(), 50, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w * 100 + c.h);
    TiledImagePtr image = GrayImage();
    RSPtr rs = Uniform(200);
    ASSERT_EQ(RIPFillWithMask(rs.get(), image.get(), c.mask, c.soft, &origin, &block), 1);
    const std::vector<uint8_t> px = ReadImagePixels(image.get());
    // The largest painted extents end at x = 370 and y = 340, so this window keeps a margin of 10
    // pixels around every case.
    for (int y = 240; y < 350; ++y) {
      for (int x = 290; x < 380; ++x) {
        const bool in = x >= 300 && x < 300 + c.w && y >= 250 && y < 250 + c.h;
        ASSERT_EQ(px[size_t(y) * kSize + size_t(x)], in ? 200 : 7) << x << "," << y;
      }
    }
    // The destination must not be left with a mask attached, which would also restrict later
    // drawing.
    EXPECT_EQ(image->mask, nullptr);
  }
  TiledImagePtr image = GrayImage();
  RSPtr rs = Uniform(200);
  // Without either mask there is nothing to take a size from, and the call returns 0.
  EXPECT_EQ(RIPFillWithMask(rs.get(), image.get(), nullptr, nullptr, &origin, &block), 0);
  // A fountain fill mode the fountain refuses fails the fill.
  const CLR_COLORSPEC stops[2] = {Gray(0), Gray(255)};
  // Two stops but a step count of 0.
  RSPtr refused = WithFill(RIPCreateFillMode(R_FILL_LINEAR, 0, 2, stops, nullptr, nullptr, nullptr,
                                             0, 0, 0, 0, nullptr, nullptr, 0));
  EXPECT_EQ(RIPFillWithMask(refused.get(), image.get(), mask, nullptr, &origin, &block), 0);
  // Covers both refused calls above: neither may have touched a pixel.
  EXPECT_EQ(ReadImagePixels(image.get()), std::vector<uint8_t>(size_t(kSize) * kSize, 7));
  // The fills only borrow the mask, so it is freed here after its last use.
  RIPDestroyMask(mask);
}

TEST_P(AreaFillTest, BWImageFillsTheSetBits) {
  // Columns of set bits every third pixel; a fountain fills through them.
  TiledImagePtr bits(RIPCreateImageEx2(R_IMG_BW1, 90, 30, 3780, 3780, 1, nullptr, nullptr));
  // The image is cleared first and then every third column is set, which leaves 30 of the 90
  // columns on.
  const CLR_COLORSPEC off = CLR_COLORSPEC::MakeBW(0), on = CLR_COLORSPEC::MakeBW(1);
  RIPScanlineROP(nullptr, bits.get(), 0, 0, 90, 30, nullptr, nullptr, nullptr, nullptr, &off,
                 RIPROP_COPY);
  for (int x = 0; x < 90; x += 3) {
    RIPScanlineROP(nullptr, bits.get(), x, 0, 1, 30, nullptr, nullptr, nullptr, nullptr, &on,
                   RIPROP_COPY);
  }
  std::vector<CLR_COLORSPEC> stops;
  // One gray level for each of the 90 columns, so a painted pixel's value is its distance from the
  // left edge of the fill.
  for (int i = 0; i < 90; ++i) stops.push_back(Gray(i));
  RSPtr rs = WithFill(RIPCreateFillMode(R_FILL_LINEAR, 90, 90, stops.data(), nullptr, nullptr,
                                        nullptr, 0, 0, 0, 0, nullptr, nullptr, 0));
  // The background is 200 because the fountain covers 0 to 89; with the default 7, a wrongly
  // painted column 7 would go unnoticed.
  TiledImagePtr image = GrayImage(kSize, kSize, 200);
  const POINT origin{250, 250};
  const RECT block{0, 29, 89, 0};
  ASSERT_EQ(RIPFillWithBWImage(rs.get(), image.get(), bits.get(), &origin, &block), 1);
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  for (int x = 250; x < 340; ++x) {
    // Column 253 has its bit set and shows 3; column 251 does not and keeps 200.
    EXPECT_EQ(px[size_t(260) * kSize + size_t(x)], (x - 250) % 3 == 0 ? x - 250 : 200) << x;
  }
  // The refusals follow one by one: a mask image that is not one-bit, no origin, no block, and an
  // origin outside the 800 x 800 destination.
  TiledImagePtr gray = GrayImage(90, 30);
  EXPECT_EQ(RIPFillWithBWImage(rs.get(), image.get(), gray.get(), &origin, &block), 0);
  EXPECT_EQ(RIPFillWithBWImage(rs.get(), image.get(), bits.get(), nullptr, &block), 0);
  EXPECT_EQ(RIPFillWithBWImage(rs.get(), image.get(), bits.get(), &origin, nullptr), 0);
  const POINT away{5000, 5000};
  EXPECT_EQ(RIPFillWithBWImage(rs.get(), image.get(), bits.get(), &away, &block), 0);
}

QMKRIP_INSTANTIATE_TILED_SHARED(AreaFillTest);

class AreaFillHelpers : public qmkrip_test::LibraryTest {};

TEST_F(AreaFillHelpers, WhiteFillRenderStateAndImagesLike) {
  EXPECT_EQ(CreateRSWithWhiteFill(nullptr), nullptr);
  RSPtr rs = Uniform(3);
  // The fill rule and the raster operation are given values that tell copying from resetting: the
  // white state must take over the rule but go back to RIPROP_COPY.
  rs->fillMode->fillRule = 1;
  RIPSetROP(rs.get(), RIPROP_XOR);
  RSPtr white(CreateRSWithWhiteFill(rs.get()));
  ASSERT_NE(white, nullptr);
  const _RFILLMODE* fm = RIPGetFillMode(white.get());
  ASSERT_NE(fm, nullptr);
  EXPECT_EQ(fm->fillType, uint32_t(R_FILL_UNIFORM));
  EXPECT_EQ(fm->steps, 1u);
  EXPECT_EQ(fm->stopCount, 1u);
  EXPECT_EQ(fm->stops[0].GetRed(), 255);
  EXPECT_EQ(fm->stops[0].GetBlue(), 255);
  EXPECT_EQ(fm->fillRule, 1u);
  EXPECT_EQ(RIPGetROP(white.get()), uint32_t(RIPROP_COPY));

  TiledImagePtr rgb(RIPCreateImageEx2(R_IMG_RGB24, 10, 10, 1000, 2000, 2, nullptr, nullptr));
  // Type and resolution come from the model, the size from the arguments. The two resolutions
  // differ so that swapped axes would be caught.
  TiledImagePtr like(CreateImageLike(rgb.get(), 30, 20));
  ASSERT_NE(like, nullptr);
  EXPECT_EQ(like->type, uint32_t(R_IMG_RGB24));
  EXPECT_EQ(like->width, 30);
  EXPECT_EQ(like->height, 20);
  EXPECT_EQ(like->xPelsPerKM, 1000u);
  EXPECT_EQ(like->yPelsPerKM, 2000u);
  TiledImagePtr paletted(RIPCreateImageEx2(R_IMG_SYSPAL8, 10, 10, 3780, 3780, 2, nullptr, nullptr));
  TiledImagePtr likePaletted(CreateImageLike(paletted.get(), 5, 5));
  ASSERT_NE(likePaletted, nullptr);
  // The palette is shared by pointer, not duplicated.
  EXPECT_EQ(likePaletted->palette, paletted->palette);
  EXPECT_EQ(likePaletted->bitsPerPlane, 8);
  EXPECT_EQ(CreateImageLike(rgb.get(), 0, 5), nullptr);
}

}  // namespace

// Four-corner distortion of images: the stretch-blit shortcut, new
// destinations, degenerate quadrilaterals, refusals, alpha images, the
// one-bit forward map, the tiled modes and allocation failures.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "qmkrip/blit.h"
#include "qmkrip/colormap.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/transform.h"
#include "transform/lock_check.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Deleter for the render state, so that it is destroyed even when a failed ASSERT leaves a test
// early.
struct RsOwner {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};

// Left edge vertical and long, right edge short: the picture seen at an angle.
constexpr POINT kTrapezoid[4] = {{0, 39}, {59, 29}, {59, 10}, {0, 0}};

// Maps a source rectangle onto four corners, given as upper left, upper right, lower right, lower
// left, and checks pixels, returned images and tile locks. The render state carries the stretch
// mode, background colour and progress callback into each call. Tests change it freely, since
// googletest builds a new fixture for every test.
class FourCornerMapTest : public qmkrip_test::TiledTest {
 protected:
  void SetUp() override {
    qmkrip_test::TiledTest::SetUp();
    rs_.reset(RIPCreateRS());
    // A fatal failure in SetUp makes googletest skip the test body, so the tests use the render
    // state without checking it.
    ASSERT_NE(rs_, nullptr);
    const CLR_COLORSPEC bk = CLR_COLORSPEC::MakeRGB(1, 2, 3);
    RIPSetBackgroundClr(nullptr, rs_.get(), &bk);
  }
  // Distinct pixels: each source pixel can be recognised in the result.
  TiledImagePtr Source(uint32_t type, int w, int h) {
    TiledImagePtr image = NewImage(type, w, h);
    EXPECT_NE(image, nullptr);
    std::vector<uint8_t> px = ReadImagePixels(image.get());
    const int bpp = image->bitsPerPlane / 8;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        uint8_t* p = &px[(size_t(y) * w + x) * bpp];
        for (int k = 0; k < bpp; ++k) p[k] = uint8_t(10 + x * 11 + k * 40);
        p[bpp - 1] = uint8_t(20 + y * 17);
      }
    }
    EXPECT_TRUE(WriteImagePixels(image.get(), px));
    return image;
  }
  static std::vector<uint8_t> Pixel(const std::vector<uint8_t>& px, int w, int x, int y,
                                    int bpp = 3) {
    const auto* p = &px[(size_t(y) * w + x) * bpp];
    return {p, p + bpp};
  }
  // The library itself turns the background colour into pixel bytes, so the tests need not assume
  // a channel order. Three bytes are returned, which fits RGB24 results only.
  std::vector<uint8_t> Background() {
    uint8_t p[8] = {};
    EXPECT_EQ(RIPGetPixelFromColorSpec(p, &rs_->bkColor), 1);
    return {p, p + 3};
  }
  std::unique_ptr<_RS, RsOwner> rs_;
};

TEST_P(FourCornerMapTest, AxisAlignedQuadIsAStretchBlit) {
  TiledImagePtr src = Source(R_IMG_RGB24, 4, 3);
  const RECT rect{0, 2, 3, 0};
  // Columns 2 to 9 and rows 1 to 6, ends included, are exactly twice the 4 x 3 source in both
  // directions.
  const POINT box[4] = {{2, 6}, {9, 6}, {9, 1}, {2, 1}};  // 8 x 6
  for (uint32_t mode : {1u, 2u}) {
    for (int forward : {0, 1}) {
      TiledImagePtr dst = NewImage(R_IMG_RGB24, 12, 10);
      TiledImagePtr want = NewImage(R_IMG_RGB24, 12, 10);
      RIPSetStretchMode(rs_.get(), mode);
      ASSERT_EQ(RIPMasterLinearDistort(rs_.get(), dst.get(), src.get(), &rect, box, forward),
                dst.get());
      // The call must hand back the stretch mode it was given, even where it stretches with
      // another one, as in mode 2 with the forward map.
      EXPECT_EQ(RIPGetStretchMode(rs_.get()), mode);
      // The reference: a point stretch, or the filter of mode 2 with the
      // default map, over the background.
      RIPSetStretchMode(rs_.get(), mode == 2 && forward == 0 ? 2 : 1);
      CLR_COLORSPEC bk = rs_->bkColor;
      // The distortion paints the area around the quadrilateral with the background, so the
      // reference needs it as well before all 12 x 10 pixels can be compared.
      ASSERT_EQ(RIPClearImage(nullptr, want.get(), &bk), 1);
      ASSERT_EQ(RIPStretchBlitInContext(rs_.get(), want.get(), 2, 1, 8, 6, nullptr, src.get(), 0, 0,
                                        4, 3, nullptr, 0x1C0000),
                1);
      RIPSetStretchMode(rs_.get(), mode);
      EXPECT_EQ(ReadImagePixels(dst.get()), ReadImagePixels(want.get())) << mode << forward;
    }
  }
  // Point stretched: each source pixel a 2 x 2 block.
  TiledImagePtr dst = NewImage(R_IMG_RGB24, 12, 10);
  RIPSetStretchMode(rs_.get(), 1);
  ASSERT_NE(RIPLinearDistort(rs_.get(), dst.get(), src.get(), &rect, box), nullptr);
  const auto out = ReadImagePixels(dst.get()), in = ReadImagePixels(src.get());
  // Taking off the box's corner (2, 1) and halving gives the source pixel: (9, 6) becomes (7, 5)
  // and then (3, 2), while (5, 3) becomes (3, 2) and then (1, 1).
  EXPECT_EQ(Pixel(out, 12, 2, 1), Pixel(in, 4, 0, 0));
  EXPECT_EQ(Pixel(out, 12, 9, 6), Pixel(in, 4, 3, 2));
  EXPECT_EQ(Pixel(out, 12, 5, 3), Pixel(in, 4, 1, 1));
  EXPECT_EQ(Pixel(out, 12, 0, 0), Background());
}

TEST_P(FourCornerMapTest, NewImageOfTheBoundingBoxInBothSamplings) {
  TiledImagePtr src = Source(R_IMG_RGB24, 20, 10);
  const auto in = ReadImagePixels(src.get());
  const RECT rect{0, 9, 19, 0};
  POINT quad[4];
  // The offset puts the corners at x 100 to 159 and y -50 to -11. A new image starts at the
  // bounding box's lower left, so the checks below use the trapezoid's own coordinates again.
  for (int k = 0; k < 4; ++k) quad[k] = POINT{kTrapezoid[k].x + 100, kTrapezoid[k].y - 50};
  for (uint32_t mode : {1u, 2u}) {
    RIPSetStretchMode(rs_.get(), mode);
    TiledImagePtr out(RIPLinearDistort(rs_.get(), nullptr, src.get(), &rect, quad));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(RIPGetStretchMode(rs_.get()), mode);
    ASSERT_EQ(out->width, 60);
    ASSERT_EQ(out->height, 40);
    const auto px = ReadImagePixels(out.get());
    // Outside the picture: the background.
    EXPECT_EQ(Pixel(px, 60, 59, 39), Background());
    EXPECT_EQ(Pixel(px, 60, 59, 0), Background());
    EXPECT_EQ(Pixel(px, 60, 30, 38), Background());
    if (mode == 1) {
      // Each corner pixel takes its source corner.
      EXPECT_EQ(Pixel(px, 60, 0, 39), Pixel(in, 20, 0, 9));
      EXPECT_EQ(Pixel(px, 60, 59, 29), Pixel(in, 20, 19, 9));
      EXPECT_EQ(Pixel(px, 60, 59, 10), Pixel(in, 20, 19, 0));
      EXPECT_EQ(Pixel(px, 60, 0, 0), Pixel(in, 20, 0, 0));
      // Foreshortened: the source's middle column lies right of the
      // quadrilateral's middle, where the far edge is shorter.
      const auto mid = Pixel(px, 60, 30, 20);
      // The first byte grows with the column, so a smaller value means a column left of 10. In a
      // perspective with side edges of 40 and 20 rows, the middle of the picture shows a point
      // about a third of the way across the source.
      EXPECT_LT(mid[0], Pixel(in, 20, 10, 5)[0]);
    } else {
      // Bilinear cells: inside, values between neighbouring source pixels.
      const auto mid = Pixel(px, 60, 20, 20);
      EXPECT_NE(mid, Background());
      // The first source pixel has the lowest first byte, 10, so a blend of source pixels alone
      // cannot go below it.
      EXPECT_GE(mid[0], in[0]);
    }
  }
}

TEST_P(FourCornerMapTest, DegenerateQuadrilaterals) {
  TiledImagePtr src = Source(R_IMG_RGB24, 3, 3);
  const RECT rect{0, 2, 2, 0};
  // A bow tie whose adjusted outline has no area: only the background.
  const POINT crossed[4] = {{0, 9}, {9, -1}, {9, 10}, {0, 0}};
  TiledImagePtr dst = NewImage(R_IMG_RGB24, 12, 12);
  // An empty outline counts as success: the destination is returned, and it has been painted.
  ASSERT_EQ(RIPLinearDistort(rs_.get(), dst.get(), src.get(), &rect, crossed), dst.get());
  auto px = ReadImagePixels(dst.get());
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) ASSERT_EQ(Pixel(px, 12, x, y), Background()) << x << ' ' << y;
  }
  // Four equal corners: a one-pixel outline, drawn.
  const POINT dot[4] = {{5, 5}, {5, 5}, {5, 5}, {5, 5}};
  ASSERT_EQ(RIPLinearDistort(rs_.get(), dst.get(), src.get(), &rect, dot), dst.get());
  px = ReadImagePixels(dst.get());
  EXPECT_NE(Pixel(px, 12, 5, 5), Background());
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      // Column 6 and row 6 may be touched as well, but beyond this 2 x 2 block nothing may be
      // drawn.
      if (x < 5 || x > 6 || y < 5 || y > 6) { ASSERT_EQ(Pixel(px, 12, x, y), Background()); }
    }
  }
}

TEST_P(FourCornerMapTest, RefusalsKeepTheDestination) {
  TiledImagePtr src = Source(R_IMG_RGB24, 8, 8);
  const RECT rect{0, 7, 7, 0};
  TiledImagePtr gray = NewImage(R_IMG_GRAY8, 30, 30);
  CLR_COLORSPEC clear = CLR_COLORSPEC::MakeGRAY(77);
  TiledImagePtr grayAlpha = NewImage(R_IMG_SOFTMASK, 30, 30, &clear);
  // Released so that the smart pointer does not destroy the alpha image while the gray image
  // points to it.
  _RIMAGE* alpha = grayAlpha.release();
  gray->alpha = alpha;
  gray->alphaRect = RECT{0, 29, 29, 0};
  const auto before = ReadImagePixels(gray.get());
  const auto alphaBefore = ReadImagePixels(alpha);
  const auto progress = [](unsigned, unsigned, unsigned long long) { return 1; };
  rs_->progressProc = progress;
  // Mode 3 and the callback above are markers: after the refusals both are compared, to show that
  // a call which fails early leaves the render state as it found it.
  RIPSetStretchMode(rs_.get(), 3);
  // Null arguments and another destination type.
  EXPECT_EQ(RIPLinearDistort(nullptr, gray.get(), src.get(), &rect, kTrapezoid), nullptr);
  EXPECT_EQ(RIPLinearDistort(rs_.get(), gray.get(), nullptr, &rect, kTrapezoid), nullptr);
  EXPECT_EQ(RIPLinearDistort(rs_.get(), gray.get(), src.get(), nullptr, kTrapezoid), nullptr);
  EXPECT_EQ(RIPLinearDistort(rs_.get(), gray.get(), src.get(), &rect, nullptr), nullptr);
  // All pointers are valid here. What is refused is a gray destination for an RGB24 source.
  EXPECT_EQ(RIPLinearDistort(rs_.get(), gray.get(), src.get(), &rect, kTrapezoid), nullptr);
  EXPECT_EQ(gray->alpha, alpha);
  EXPECT_EQ(ReadImagePixels(gray.get()), before);
  EXPECT_EQ(ReadImagePixels(alpha), alphaBefore);
  // A palette-index background.
  const CLR_COLORSPEC index = CLR_COLORSPEC::MakeINDEX(2);
  RIPSetBackgroundClr(nullptr, rs_.get(), &index);
  EXPECT_EQ(RIPLinearDistort(rs_.get(), nullptr, src.get(), &rect, kTrapezoid), nullptr);
  EXPECT_EQ(RIPGetStretchMode(rs_.get()), 3u);
  EXPECT_EQ(rs_->progressProc, static_cast<RIPPROGRESSPROC>(progress));
  // A cancelled progress fails the mapping; the new image is gone.
  const CLR_COLORSPEC bk = CLR_COLORSPEC::MakeRGB(1, 2, 3);
  RIPSetBackgroundClr(nullptr, rs_.get(), &bk);
  rs_->progressProc = [](unsigned position, unsigned, unsigned long long) {
    // Going on at position 0 and stopping at the next one cancels the work after it has begun,
    // when source tiles may be locked. That is why the locks are checked afterwards.
    return position == 0 ? 1 : 0;
  };
  RIPSetStretchMode(rs_.get(), 2);
  EXPECT_EQ(RIPLinearDistort(rs_.get(), nullptr, src.get(), &rect, kTrapezoid), nullptr);
  rs_->progressProc = nullptr;
  EXPECT_TRUE(transform_test::NoTileLocked(src.get()));
}

TEST_P(FourCornerMapTest, FarRectanglesAndCornersStaySafe) {
  TiledImagePtr src = Source(R_IMG_RGB24, 20, 10);
  // The width from INT_MIN to INT_MAX is 2 to the power of 32, which a 32-bit integer cannot hold,
  // so the rectangle has to be cut to the source without computing its size in 32 bits.
  const RECT far{INT_MIN, INT_MAX, INT_MAX, INT_MIN};
  const RECT rect{0, 9, 19, 0};
  const POINT wide[4] = {{-2000000000, 2000000000},
                         {2000000000, 1900000000},
                         {2000000000, -1900000000},
                         {INT_MIN, INT_MIN}};
  for (uint32_t mode : {1u, 2u}) {
    RIPSetStretchMode(rs_.get(), mode);
    TiledImagePtr dst = NewImage(R_IMG_RGB24, 60, 40);
    // A source rectangle far beyond the source: only its pixels are walked.
    EXPECT_EQ(RIPLinearDistort(rs_.get(), dst.get(), src.get(), &far, kTrapezoid), dst.get());
    // Corners far beyond the destination: every crossing clipped.
    EXPECT_EQ(RIPLinearDistort(rs_.get(), dst.get(), src.get(), &rect, wide), dst.get());
    // The huge quadrilateral covers the whole destination, so a pixel in its middle must show the
    // picture. Clipping must not drop the shape altogether.
    EXPECT_NE(Pixel(ReadImagePixels(dst.get()), 60, 30, 20), Background());
    // No image is made of a bounding box beyond 32 bits.
    EXPECT_EQ(RIPLinearDistort(rs_.get(), nullptr, src.get(), &rect, wide), nullptr);
    EXPECT_TRUE(transform_test::NoTileLocked(dst.get()));
  }
}

TEST_P(FourCornerMapTest, PalettedSourcesSplatIndicesAndNeedTheirPalette) {
  // Both palettes are declared before the images, so they are destroyed after them.
  std::unique_ptr<__RPALETTE, decltype(&RIPDestroyPalette)> wide(RIPCreatePalette(2, 256),
                                                                 &RIPDestroyPalette);
  std::unique_ptr<__RPALETTE, decltype(&RIPDestroyPalette)> narrow(RIPCreatePalette(2, 16),
                                                                   &RIPDestroyPalette);
  ASSERT_TRUE(wide && narrow);
  for (int i = 0; i < 256; ++i) RIPSetPaletteEntry(wide.get(), uint16_t(i), uint8_t(i), 0, 0);
  TiledImagePtr src = Shared(TiledImagePtr(
      RIPCreatePalettedImageEx2(wide.get(), 20, 10, 8, 1, 3780, 3780, 1, nullptr, nullptr)));
  ASSERT_NE(src, nullptr);
  std::vector<uint8_t> px(200);
  // The 200 pixels get 200 different indices, so an index in the result names exactly one source
  // pixel.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i);
  ASSERT_TRUE(WriteImagePixels(src.get(), px));
  const RECT rect{0, 9, 19, 0};
  // Stretch mode 2 still splats palette indices.
  RIPSetStretchMode(rs_.get(), 2);
  TiledImagePtr out(RIPLinearDistort(rs_.get(), nullptr, src.get(), &rect, kTrapezoid));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->type, uint32_t(R_IMG_PALETTED));
  const auto got = ReadImagePixels(out.get());
  // Three corners of the trapezoid are checked: (0, 0) holds index 0, (0, 39) index 180 and (59,
  // 10) index 19.
  EXPECT_EQ(got[0], px[0]);
  EXPECT_EQ(got[size_t(39) * 60], px[size_t(9) * 20]);
  EXPECT_EQ(got[size_t(10) * 60 + 59], px[19]);
  TiledImagePtr other(
      RIPCreatePalettedImageEx2(narrow.get(), 60, 40, 8, 1, 3780, 3780, 1, nullptr, nullptr));
  ASSERT_NE(other, nullptr);
  // Size, type and depth fit, and only the palette differs, with 16 entries against 256. Copied
  // indices would mean other colours there, so the call is refused.
  EXPECT_EQ(RIPLinearDistort(rs_.get(), other.get(), src.get(), &rect, kTrapezoid), nullptr);
}

TEST_P(FourCornerMapTest, SourceAlphaReachesTheDestinationAlpha) {
  TiledImagePtr src = Source(R_IMG_RGB24, 20, 10);
  CLR_COLORSPEC half = CLR_COLORSPEC::MakeGRAY(200);
  TiledImagePtr srcAlpha = NewImage(R_IMG_SOFTMASK, 20, 10, &half);
  src->alpha = srcAlpha.release();
  src->alphaRect = RECT{0, 9, 19, 0};
  const RECT rect{0, 9, 19, 0};
  for (uint32_t mode : {1u, 2u}) {
    RIPSetStretchMode(rs_.get(), mode);
    TiledImagePtr dst = NewImage(R_IMG_RGB24, 70, 50);
    ASSERT_EQ(RIPLinearDistort(rs_.get(), dst.get(), src.get(), &rect, kTrapezoid), dst.get());
    // The destination had no alpha image, so the call has to create one when the source brings its
    // own.
    ASSERT_NE(dst->alpha, nullptr);
    const auto a = ReadImagePixels(dst->alpha);
    EXPECT_EQ(a[size_t(45) * 70 + 65], 0);  // outside
    // Inside the bounding box but above the right edge, which ends at row 29, so the alpha must be
    // clear here too and not just beyond the box.
    EXPECT_EQ(a[size_t(39) * 70 + 59], 0);
    EXPECT_GE(a[size_t(20) * 70 + 20], 200);  // inside
  }
}

TEST_P(FourCornerMapTest, OneBitForwardMapSetsOnlyTheBoxesOfSetBits) {
  TiledImagePtr src = NewImage(R_IMG_BW1, 8, 8);
  TiledImagePtr dst = NewImage(R_IMG_BW1, 40, 40);
  std::vector<uint8_t> bits(8, 0);
  // One byte is a row of eight pixels with the leftmost in the highest bit: 0x10 is bit 4 and so x
  // = 3, 0x01 is x = 7.
  bits[4] = 0x10;  // pixel (3, 4)
  bits[1] = 0x01;  // pixel (7, 1)
  ASSERT_TRUE(WriteImagePixels(src.get(), bits));
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeBW(1);
  // Gives the destination known contents first, so the check does not depend on what a new image
  // holds.
  ASSERT_EQ(RIPClearImage(nullptr, dst.get(), &white), 1);
  const RECT rect{0, 7, 7, 0};
  const POINT square[4] = {{0, 31}, {31, 31}, {31, 0}, {0, 0}};  // 4 pixels a source pixel
  ASSERT_EQ(RIPLinearDistortForwardMap(rs_.get(), dst.get(), src.get(), &rect, square), dst.get());
  const auto out = ReadImagePixels(dst.get());
  int set = 0;
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      if (((out[size_t(y) * 5 + x / 8] >> (7 - x % 8)) & 1) == 0) continue;
      ++set;
      // Source pixel (3, 4) covers columns 12 to 15 and rows 16 to 19 at four pixels each. The
      // ranges here allow one more on the far side for rounding, and likewise for (7, 1).
      const bool underFirst = x >= 12 && x <= 16 && y >= 16 && y <= 20;
      const bool underSecond = x >= 28 && x <= 32 && y >= 4 && y <= 8;
      EXPECT_TRUE(underFirst || underSecond) << x << ' ' << y;
    }
  }
  // Keeps an empty result from passing, since the loop above only objects to bits in the wrong
  // place.
  EXPECT_GE(set, 2);
}

TEST_P(FourCornerMapTest, SameBytesAsOneBufferImages) {
  // Large enough for several tiles in the tiled modes.
  TiledImagePtr src = Source(R_IMG_RGB24, 100, 60);
  CLR_COLORSPEC a = CLR_COLORSPEC::MakeGRAY(255);
  TiledImagePtr srcAlpha = NewImage(R_IMG_SOFTMASK, 100, 60, &a);
  std::vector<uint8_t> am(6000);
  // Every seventh value is 0 and the others run from 90 to at most 249, so clear and partly
  // covered pixels lie side by side and none wraps to 0.
  for (size_t i = 0; i < am.size(); ++i) am[i] = uint8_t(i % 7 == 0 ? 0 : 90 + i % 160);
  ASSERT_TRUE(WriteImagePixels(srcAlpha.get(), am));
  const auto make = [](uint32_t type, int w, int h) {
    return TiledImagePtr(RIPCreateImageEx2(type, w, h, 3780, 3780, 2, nullptr, nullptr));
  };
  TiledImagePtr plain = make(R_IMG_RGB24, 100, 60), plainAlpha = make(R_IMG_SOFTMASK, 100, 60);
  ASSERT_TRUE(WriteImagePixels(plain.get(), ReadImagePixels(src.get())));
  ASSERT_TRUE(WriteImagePixels(plainAlpha.get(), am));
  // No side is upright or level, so the stretch-blit shortcut cannot apply. The source rectangle
  // stops short of each source edge, which also tests its offsets.
  const POINT quad[4] = {{15, 110}, {140, 95}, {120, 8}, {3, 20}};
  const RECT rect{2, 57, 97, 1};
  // The pass without alpha has to come first. The second attaches the alpha images for good, and
  // release() can hand each of them over only once.
  for (bool alpha : {false, true}) {
    if (alpha) {
      src->alpha = srcAlpha.release(), src->alphaRect = RECT{0, 59, 99, 0};
      plain->alpha = plainAlpha.release(), plain->alphaRect = RECT{0, 59, 99, 0};
    }
    for (uint32_t mode : {1u, 2u}) {
      RIPSetStretchMode(rs_.get(), mode);
      TiledImagePtr dst = NewImage(R_IMG_RGB24, 150, 120), ref = make(R_IMG_RGB24, 150, 120);
      ASSERT_EQ(RIPLinearDistort(rs_.get(), dst.get(), src.get(), &rect, quad), dst.get());
      ASSERT_EQ(RIPLinearDistort(rs_.get(), ref.get(), plain.get(), &rect, quad), ref.get());
      EXPECT_EQ(ReadImagePixels(dst.get()), ReadImagePixels(ref.get())) << alpha << mode;
      // Neither destination starts with an alpha image, so this compares the ones created by the
      // two calls.
      if (alpha) { EXPECT_EQ(ReadImagePixels(dst->alpha), ReadImagePixels(ref->alpha)); }
      EXPECT_TRUE(transform_test::NoTileLocked(dst.get()));
      EXPECT_TRUE(transform_test::NoTileLocked(src.get()));
    }
  }
}

TEST_P(FourCornerMapTest, AllocationFailuresLeaveNothing) {
  TiledImagePtr src = Source(R_IMG_RGB24, 30, 20);
  CLR_COLORSPEC a = CLR_COLORSPEC::MakeGRAY(180);
  // A second source with the same pixels, so that calls with and without alpha can stand in one
  // table.
  TiledImagePtr alphaSrc = Source(R_IMG_RGB24, 30, 20);
  alphaSrc->alpha = NewImage(R_IMG_SOFTMASK, 30, 20, &a).release();
  alphaSrc->alphaRect = RECT{0, 19, 29, 0};
  TiledImagePtr bw = NewImage(R_IMG_BW1, 16, 16);
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeBW(1);
  ASSERT_EQ(RIPClearImage(nullptr, bw.get(), &white), 1);
  const RECT rect{0, 19, 29, 0}, bwRect{0, 15, 15, 0};
  const POINT box[4] = {{0, 39}, {59, 39}, {59, 0}, {0, 0}};
  // The pointers are borrowed: the images, rectangles and corners belong to the test body and
  // outlive the table.
  struct Call {
    _RIMAGE* src;
    const RECT* rect;
    const POINT* quad;
    int forward;
    uint32_t mode;
  };
  // The cases take different paths: both samplings with and without alpha, the stretch blit
  // through the upright box, and the one-bit forward map.
  const Call calls[] = {
      {src.get(), &rect, kTrapezoid, 0, 1},      {src.get(), &rect, kTrapezoid, 0, 2},
      {alphaSrc.get(), &rect, kTrapezoid, 0, 1}, {alphaSrc.get(), &rect, kTrapezoid, 0, 2},
      {alphaSrc.get(), &rect, box, 0, 1},        {bw.get(), &bwRect, kTrapezoid, 1, 1},
  };
  for (const Call& c : calls) {
    RIPSetStretchMode(rs_.get(), c.mode);
    // Lets i allocations succeed and fails the next, so each round breaks the call one step later.
    // Once i exceeds the number of allocations the failure stays pending, the call must succeed,
    // and the loop ends.
    for (int i = 0; i < 400; ++i) {
      FailAllocations(1, i);
      TiledImagePtr out(
          RIPMasterLinearDistort(rs_.get(), nullptr, c.src, c.rect, c.quad, c.forward));
      // Read before the next line switches the failure off, which would lose the answer. Switching
      // it off before the checks keeps it from hitting an allocation of theirs.
      const bool reached = PendingAllocationFailures() == 0;
      FailAllocations(0);
      // A round whose failure was reached may return null or an image, and either is accepted.
      // Required is only that no source tile stays locked and the stretch mode is back.
      EXPECT_TRUE(transform_test::NoTileLocked(c.src));
      EXPECT_EQ(RIPGetStretchMode(rs_.get()), c.mode);
      if (!reached) {
        EXPECT_NE(out, nullptr);
        // The new image at least was allocated through the seam.
        EXPECT_GT(i, 0);
        break;
      }
    }
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(FourCornerMapTest);

}  // namespace

// RIPScanTrans, the transparent blits and soft-mask drawing, on untiled and
// tiled images.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/simd/instruction_level.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/transparency.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// Lets a render state be freed on every way out of a test, including the early return of a failed
// ASSERT.
struct RsDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};
using RsPtr = std::unique_ptr<_RS, RsDeleter>;

class TransPaintTest : public qmkrip_test::TiledTest {
 protected:
  static constexpr int kW = 200, kH = 150;  // larger than a tile

  // The colour is taken by value because the create call wants its address. In the tests that
  // compare tilings, 1 is the untiled image and 2 the tiled one.
  static ImagePtr Make(uint32_t type, CLR_COLORSPEC colour, int w = kW, int h = kH,
                       uint32_t tiling = 1) {
    return ImagePtr(RIPCreateImageEx2(type, w, h, 0, 0, tiling, &colour, nullptr));
  }
  static ImagePtr Gray(uint8_t v, int w = kW, int h = kH, uint32_t tiling = 1) {
    return Make(R_IMG_GRAY8, CLR_COLORSPEC::MakeGRAY(v), w, h, tiling);
  }
  // The EXPECT reports a failed read but lets the test go on, since an ASSERT cannot be used in a
  // function that returns a value.
  static uint32_t Rgb(_RIMAGE* image, int x, int y) {
    CLR_COLORSPEC c;
    EXPECT_EQ(GetPixelColorSpec(&c, image, x, y), 1);
    return c.GetRGB();
  }
  // Collects four raw colour bytes per pixel, row by row from y = 0, whatever the pixel size of
  // the image. A 200 by 150 image gives 120000 bytes. Reading through the pixel call makes results
  // comparable between tiled and untiled storage.
  static std::vector<uint8_t> Bytes(_RIMAGE* image) {
    std::vector<uint8_t> out;
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        CLR_COLORSPEC c;
        GetPixelColorSpec(&c, image, x, y);
        out.insert(out.end(), c.GetRAWColor(), c.GetRAWColor() + 4);
      }
    }
    return out;
  }
  // The three channels differ, so a swapped channel order would change the packed value.
  const CLR_COLORSPEC red_ = CLR_COLORSPEC::MakeRGB(200, 10, 20);
};

TEST_P(TransPaintTest, CopyWritesColourAndOpacityUnlessKept) {
  for (int keep : {0, 1}) {
    ImagePtr dst = Make(R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(0, 0, 0));
    ImagePtr trans = Gray(7);
    // The rectangle covers x 10 to 159 and y 20 to 119. The checks below read both end corners,
    // then x = 160 and x = 9, just outside it.
    ASSERT_EQ(RIPScanTrans(nullptr, dst.get(), trans.get(), nullptr, 10, 20, 150, 100, nullptr,
                           nullptr, nullptr, nullptr, &red_, RIPROP_COPY, keep),
              1);
    EXPECT_EQ(Rgb(dst.get(), 10, 20), red_.GetRGB());
    EXPECT_EQ(Rgb(dst.get(), 159, 119), red_.GetRGB());
    EXPECT_EQ(Rgb(dst.get(), 160, 119), 0u);
    // Keep 1 leaves the old opacity 7 although the colour was painted. Keep 0 makes the pixel
    // opaque.
    EXPECT_EQ(GetBytePixel(trans.get(), 100, 100), keep ? 7 : 255);
    EXPECT_EQ(GetBytePixel(trans.get(), 9, 20), 7);
  }
}

TEST_P(TransPaintTest, HalfOpacityOverTransparentKeepsTheColour) {
  ImagePtr dst = Make(R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(0, 0, 0));
  ImagePtr trans = Gray(0);
  RsPtr rs(RIPCreateRS());
  RIPSetOpacity(rs.get(), 128);
  ASSERT_EQ(RIPScanTrans(rs.get(), dst.get(), trans.get(), nullptr, 0, 0, kW, kH, nullptr, nullptr,
                         nullptr, nullptr, &red_, RIPROP_COPY, 0),
            1);
  // The black destination has opacity 0 and so no weight: the colour arrives undimmed, and the
  // half opacity shows only in the transparency image.
  EXPECT_EQ(Rgb(dst.get(), 150, 100), red_.GetRGB());
  EXPECT_EQ(GetBytePixel(trans.get(), 150, 100), 128);
  // Another code over a transparent destination paints the plain colour.
  ImagePtr dst2 = Make(R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(100, 100, 100));
  ImagePtr trans2 = Gray(0);
  // Over an opaque destination multiply would give 200 * 100 / 255, about 78, in the first
  // channel. With opacity 0 there is nothing to multiply with, so 200 is written as it is.
  ASSERT_EQ(RIPScanTrans(nullptr, dst2.get(), trans2.get(), nullptr, 0, 0, kW, kH, nullptr, nullptr,
                         nullptr, nullptr, &red_, RIPROP_MULTIPLY, 0),
            1);
  EXPECT_EQ(Rgb(dst2.get(), 3, 3), red_.GetRGB());
  EXPECT_EQ(GetBytePixel(trans2.get(), 3, 3), 255);
}

// Soft-mask pixel (mx, my) lands on (x, y): its bottom-left on (x - mx, y - my).
TEST_P(TransPaintTest, SoftMaskPlacement) {
  // Only mask pixels (0, 0) and (3, 4) are set. Using different x and y offsets makes a swapped
  // axis or a flipped row show up.
  ImagePtr mask = Gray(0, 8, 6, 2);
  RsPtr rs(RIPCreateRS());
  const CLR_COLORSPEC on = CLR_COLORSPEC::MakeGRAY(255);
  ASSERT_EQ(RIPScanlineROP(nullptr, mask.get(), 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr, &on,
                           RIPROP_COPY),
            1);
  ASSERT_EQ(RIPScanlineROP(nullptr, mask.get(), 3, 4, 1, 1, nullptr, nullptr, nullptr, nullptr, &on,
                           RIPROP_COPY),
            1);
  struct Case {
    int mx, my;
    int x0, y0;
  };  // (x0, y0): where mask pixel (0, 0) lands
  // The drawing rectangle starts at (10, 10), so a mask start of (1, 2) puts mask pixel (0, 0) on
  // (10 - 1, 10 - 2) = (9, 8).
  for (const Case c : {Case{0, 0, 10, 10}, Case{1, 2, 9, 8}}) {
    SCOPED_TRACE(c.mx);
    ImagePtr plain = Make(R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(0, 0, 0));
    ImagePtr dst = Make(R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(0, 0, 0));
    ImagePtr trans = Gray(0);
    ASSERT_EQ(RIPDrawSoftMask(rs.get(), plain.get(), 10, 10, 20, 20, mask.get(), c.mx, c.my, &red_),
              1);
    // Both the rectangle and the mask start move by 2, which cancels out: 8 - (mx - 2) equals 10 -
    // mx, so this draw must land on the same pixels as the plain one. For a start of 0 the mask
    // position is -2, and the first two rows and columns lie outside the mask.
    ASSERT_EQ(RIPDrawSoftMaskTrans(rs.get(), dst.get(), trans.get(), 8, 8, 20, 20, mask.get(),
                                   c.mx - 2, c.my - 2, &red_, 0),
              1);
    for (_RIMAGE* image : {plain.get(), dst.get()}) {
      EXPECT_EQ(Rgb(image, c.x0 + 3, c.y0 + 4), red_.GetRGB());
      EXPECT_EQ(Rgb(image, c.x0 + 3, c.y0 + 3), 0u);
    }
    // Pixel (10, 10) shows mask pixel (mx, my). That is the set pixel (0, 0) in the first case and
    // the empty pixel (1, 2) in the second.
    EXPECT_EQ(Rgb(plain.get(), 10, 10), c.x0 == 10 ? red_.GetRGB() : 0u);
    EXPECT_EQ(GetBytePixel(trans.get(), c.x0 + 3, c.y0 + 4), 255);
    // The neighbour shows mask pixel (2, 4), which is 0, so its opacity must not be touched.
    EXPECT_EQ(GetBytePixel(trans.get(), c.x0 + 2, c.y0 + 4), 0);
  }
}

TEST_P(TransPaintTest, BadTransparencyAndSoftMasksFail) {
  ImagePtr dst = Make(R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(0, 0, 0));
  ImagePtr bw = Make(R_IMG_BW1, CLR_COLORSPEC::MakeBW(0));
  // One column narrower than the destination.
  ImagePtr small = Gray(0, kW - 1, kH);
  ImagePtr wide = Make(R_IMG_GRAY16, CLR_COLORSPEC::MakeGRAY16(65535), 16, 16);
  ImagePtr trans = Gray(0);
  RECT wideRect{0, 15, 15, 0};
  // A one-bit image is refused as transparency.
  EXPECT_EQ(RIPScanTrans(nullptr, dst.get(), bw.get(), nullptr, 0, 0, 5, 5, nullptr, nullptr,
                         nullptr, nullptr, &red_, RIPROP_COPY, 0),
            0);
  EXPECT_EQ(RIPScanTrans(nullptr, dst.get(), small.get(), nullptr, 0, 0, kW, 5, nullptr, nullptr,
                         nullptr, nullptr, &red_, RIPROP_COPY, 0),
            0);
  // The transparency image is good here; the call fails because the soft mask has 16-bit pixels.
  EXPECT_EQ(RIPScanTrans(nullptr, dst.get(), trans.get(), nullptr, 0, 0, 5, 5, nullptr, nullptr,
                         wide.get(), &wideRect, &red_, RIPROP_COPY | RIPROP_USESOFTMASK, 0),
            0);
  ImagePtr src = Make(R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(1, 2, 3));
  // The 5 by 5 rectangle would fit in the narrower image, yet the call fails: the transparency has
  // to match the destination as a whole, not just cover the painted part.
  EXPECT_EQ(RIPBlitTrans(nullptr, dst.get(), 0, 0, 5, 5, small.get(), nullptr, src.get(), 0, 0,
                         RIPROP_COPY, 0),
            0);
  // The source transparency is held to the same rule on its type as the destination's.
  EXPECT_EQ(RIPBlitTransEx(nullptr, dst.get(), 0, 0, 5, 5, trans.get(), nullptr, src.get(), 0, 0,
                           bw.get(), nullptr, RIPROP_COPY, 0),
            0);
  // A refused call must leave no partial result, neither in the colours nor in the opacities.
  EXPECT_EQ(Rgb(dst.get(), 0, 0), 0u);
  EXPECT_EQ(Rgb(dst.get(), 4, 4), 0u);
  EXPECT_EQ(GetBytePixel(trans.get(), 0, 0), 0);
  // Nothing to do is not a failure.
  EXPECT_EQ(RIPScanTrans(nullptr, dst.get(), nullptr, nullptr, 0, 0, 5, 5, nullptr, nullptr,
                         nullptr, nullptr, &red_, RIPROP_COPY, 0),
            1);
}

TEST_P(TransPaintTest, EraseAndDissolve) {
  ImagePtr dst = Make(R_IMG_GRAY8, CLR_COLORSPEC::MakeGRAY(0), 256, 256);
  ImagePtr trans = Gray(200, 256, 256);
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
  // With keep 1 the no-op code has nothing left to change, and the opacity stays 200.
  EXPECT_EQ(RIPScanTrans(nullptr, dst.get(), trans.get(), nullptr, 10, 10, 20, 20, nullptr, nullptr,
                         nullptr, nullptr, &white, RIPROP_NOOP, 1),
            1);
  EXPECT_EQ(GetBytePixel(trans.get(), 15, 15), 200);
  // With keep 0 the same code erases: the opacity inside x and y 10 to 29 drops to 0, while the
  // colour stays 0 although white was passed.
  EXPECT_EQ(RIPScanTrans(nullptr, dst.get(), trans.get(), nullptr, 10, 10, 20, 20, nullptr, nullptr,
                         nullptr, nullptr, &white, RIPROP_NOOP, 0),
            1);
  EXPECT_EQ(GetBytePixel(trans.get(), 15, 15), 0);
  EXPECT_EQ(GetBytePixel(trans.get(), 30, 15), 200);
  EXPECT_EQ(GetBytePixel(dst.get(), 15, 15), 0);

  RsPtr rs(RIPCreateRS());
  RIPSetOpacity(rs.get(), 128);
  // Dissolve does not mix colours. It turns the opacity into a choice per pixel, either painted in
  // full and made opaque or not painted, so there is no value between 0 and 255.
  ASSERT_EQ(RIPScanTrans(rs.get(), dst.get(), trans.get(), nullptr, 0, 0, 256, 256, nullptr,
                         nullptr, nullptr, nullptr, &white, RIPROP_DISSOLVE, 0),
            1);
  int painted = 0;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const int v = GetBytePixel(dst.get(), x, y);
      ASSERT_TRUE(v == 0 || v == 255);
      painted += v == 255;
      if (v == 255) { ASSERT_EQ(GetBytePixel(trans.get(), x, y), 255); }
    }
  }
  // The expected share is 128 / 255, about 0.502. Over 65536 independent pixels the standard
  // deviation is about 0.002, so a margin of 0.02 allows for chance but not for a wrong opacity.
  EXPECT_NEAR(painted / 65536.0, 0.5, 0.02);
  // Opacities go to the separate transparency image; the destination must not get an alpha image
  // of its own.
  EXPECT_EQ(dst->alpha, nullptr);
}

TEST_P(TransPaintTest, OneBitBecomesOpaqueWhateverKeep) {
  ImagePtr dst = Make(R_IMG_BW1, CLR_COLORSPEC::MakeBW(0), 400, 400);
  ImagePtr trans = Gray(3, 400, 400);
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeBW(1);
  // Keep is 1, and still the opacity goes from 3 to 255. This differs from the 24-bit copy, where
  // keep preserves it, and from TransSpanOpaque1 called directly with keep 1.
  ASSERT_EQ(RIPScanTrans(nullptr, dst.get(), trans.get(), nullptr, 5, 5, 300, 300, nullptr, nullptr,
                         nullptr, nullptr, &white, RIPROP_COPY, 1),
            1);
  // Compared with zero only, because the set bit need not be returned as 1.
  EXPECT_NE(GetBWPixelBit(dst.get(), 100, 100), 0u);
  EXPECT_EQ(GetBWPixelBit(dst.get(), 4, 100), 0u);
  EXPECT_EQ(GetBytePixel(trans.get(), 100, 100), 255);
}

TEST_P(TransPaintTest, TransparentBlits) {
  ImagePtr src = Make(R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(30, 60, 90));
  ImagePtr srcTrans = Gray(77);
  for (int keep : {0, 1}) {
    ImagePtr dst = Make(R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(0, 0, 0));
    ImagePtr trans = Gray(9);
    ASSERT_EQ(RIPBlitTrans(nullptr, dst.get(), 0, 0, kW, kH, trans.get(), nullptr, src.get(), 0, 0,
                           RIPROP_COPY, keep),
              1);
    EXPECT_EQ(Rgb(dst.get(), 150, 120), Rgb(src.get(), 0, 0));
    EXPECT_EQ(GetBytePixel(trans.get(), 150, 120), keep ? 9 : 255);
    // For keep 0 the first blit left the opacity at 255. Getting 77 now means that copy replaces
    // the opacity by the source's; compositing over an opaque pixel would have left 255.
    ASSERT_EQ(RIPBlitTransEx(nullptr, dst.get(), 0, 0, kW, kH, trans.get(), nullptr, src.get(), 0,
                             0, srcTrans.get(), nullptr, RIPROP_COPY, keep),
              1);
    EXPECT_EQ(GetBytePixel(trans.get(), 150, 120), keep ? 9 : 77);
  }
  // ADD over transparent pixels writes the plain source and makes them opaque.
  ImagePtr dst = Make(R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(100, 100, 100));
  ImagePtr trans = Gray(0);
  // Over an opaque destination the first channel would be 100 + 30 = 130. With opacity 0 the
  // source's 30 is written unchanged.
  ASSERT_EQ(RIPBlitTrans(nullptr, dst.get(), 5, 5, 100, 100, trans.get(), nullptr, src.get(), 0, 0,
                         RIPROP_ADD, 0),
            1);
  EXPECT_EQ(Rgb(dst.get(), 50, 50), Rgb(src.get(), 0, 0));
  EXPECT_EQ(GetBytePixel(trans.get(), 50, 50), 255);
  EXPECT_EQ(GetBytePixel(trans.get(), 4, 50), 0);
}

// A channel blit composites whole pixels of one size: between types of
// other pixel sizes it is refused and leaves the destination alone (it once
// wrote four-byte pixels over three-byte rows); between equal sizes it runs.
TEST_P(TransPaintTest, ChannelBlitsNeedOnePixelSize) {
  // The channel fields count from one: 4 is the last channel of a BGRA pixel, its alpha, and 1 is
  // the first channel of the destination.
  const RIPROP alphaToFirst = RIPROP_COPY | (1u << kRIPROPDstChannelShift) |
                              (4u << kRIPROPSrcChannelShift);
  ImagePtr srcTrans = Gray(77);
  ImagePtr bgra = Make(R_IMG_BGRA32, CLR_COLORSPEC::MakeBGRA(30, 60, 90, 200));
  ImagePtr lab = Make(R_IMG_LAB24, CLR_COLORSPEC::MakeRGB(5, 6, 7));
  // Released pointers let a plain list hold the images, and owned takes over each one as its turn
  // comes. The body must not return early, or an image not yet reached would leak.
  for (_RIMAGE* dst : {Make(R_IMG_RGB24, red_).release(), lab.release()}) {
    ImagePtr owned(dst);
    ImagePtr trans = Gray(100);
    const std::vector<uint8_t> before = Bytes(dst);
    for (_RIMAGE* st : {static_cast<_RIMAGE*>(nullptr), srcTrans.get()}) {
      // The 240 by 190 rectangle starts at (-16, -15) and reaches past all four edges, so the call
      // involves clipping as well as the whole destination.
      EXPECT_EQ(RIPBlitTransEx(nullptr, dst, -16, -15, kW + 40, kH + 40, trans.get(), nullptr,
                               bgra.get(), -16, -16, st, nullptr, alphaToFirst, 0),
                0);
    }
    EXPECT_EQ(Bytes(dst), before);
    EXPECT_EQ(GetBytePixel(trans.get(), 10, 10), 100);
  }
  ImagePtr dst = Make(R_IMG_BGRA32, CLR_COLORSPEC::MakeBGRA(1, 2, 3, 4));
  ImagePtr trans = Gray(100);
  // Both sides have four bytes per pixel here, so the same code is accepted.
  EXPECT_EQ(RIPBlitTransEx(nullptr, dst.get(), 0, 0, kW, kH, trans.get(), nullptr, bgra.get(), 0,
                           0, srcTrans.get(), nullptr, alphaToFirst, 0),
            1);
}

// One image serving as both transparencies, read a few pixels away: a
// one-bit destination takes the source opacity as it was before the row is
// written.
TEST_P(TransPaintTest, OneImageAsBothTransparencies) {
  ImagePtr dst = Make(R_IMG_BW1, CLR_COLORSPEC::MakeGRAY(0));
  ImagePtr src = Make(R_IMG_BW1, CLR_COLORSPEC::MakeGRAY(255));
  ImagePtr trans = Gray(0);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Neighbours in a row differ by 7 modulo 256, so an opacity taken from the wrong column
      // cannot pass for the right one within a few pixels.
      const CLR_COLORSPEC g = CLR_COLORSPEC::MakeGRAY(static_cast<uint8_t>(x * 7 + y));
      ASSERT_EQ(
          SetPixelROP(trans.get(), x, y, &g, 255, RIPROP_COPY, ColorSystem::ColorContext()), 1);
    }
  }
  // Both directions are needed. With -3 a row copied from left to right would read opacities it
  // had just written, and with 3 a row copied from right to left would.
  for (const int shift : {3, -3}) {
    std::vector<uint8_t> before(size_t{kW} * kH);
    for (int y = 0; y < kH; ++y) {
      // Read again for each shift, because the blit of the first one has already changed the
      // image.
      for (int x = 0; x < kW; ++x) before[size_t(y) * kW + x] = GetBytePixel(trans.get(), x, y);
    }
    const int x0 = 10, sx0 = x0 + shift, w = 150;
    ASSERT_EQ(RIPBlitTransEx(nullptr, dst.get(), x0, 0, w, kH, trans.get(), nullptr, src.get(),
                             sx0, 0, trans.get(), nullptr, RIPROP_COPY, 0),
              1);
    for (int y = 0; y < kH; y += 37) {
      for (int x = x0; x < x0 + w; ++x) {
        ASSERT_EQ(GetBytePixel(trans.get(), x, y), before[size_t(y) * kW + x + shift])
            << "shift " << shift << " at " << x << ", " << y;
      }
    }
  }
}

// Tiled images give the bytes of untiled ones.
TEST_P(TransPaintTest, TiledEqualsUntiled) {
  // The first index is the tiling less one, the second is 0 for colours and 1 for opacities.
  std::vector<uint8_t> results[2][2];
  for (uint32_t tiling : {1u, 2u}) {
    ImagePtr dst = Make(R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(90, 120, 150), kW, kH, tiling);
    ImagePtr trans = Make(R_IMG_GRAY8, CLR_COLORSPEC::MakeGRAY(60), kW, kH, tiling);
    ImagePtr mask = Make(R_IMG_SOFTMASK, CLR_COLORSPEC::MakeGRAY(0), 120, 90, tiling);
    const CLR_COLORSPEC half = CLR_COLORSPEC::MakeGRAY(140);
    ASSERT_EQ(RIPScanlineROP(nullptr, mask.get(), 20, 10, 80, 70, nullptr, nullptr, nullptr,
                             nullptr, &half, RIPROP_COPY),
              1);
    RsPtr rs(RIPCreateRS());
    RIPSetOpacity(rs.get(), 200);
    // The soft-mask call has no parameter for the raster code, so it is set on the state. The blit
    // further down passes its own.
    RIPSetROP(rs.get(), RIPROP_MULTIPLY);
    // The mask's filled part starts at (20, 10), which lands on (30 + 20 - 5, 40 + 10 - 5) = (45,
    // 45). Mask 140 and opacity 200 together give about 200 * 140 / 255 = 110.
    ASSERT_EQ(RIPDrawSoftMaskTrans(rs.get(), dst.get(), trans.get(), 30, 40, 150, 100, mask.get(),
                                   5, 5, &red_, 0),
              1);
    ImagePtr src = Make(R_IMG_RGB24, CLR_COLORSPEC::MakeRGB(10, 220, 30), kW, kH, tiling);
    // Starts at x = 60, so it overlaps the masked area and composites over opacities that the
    // first call has already changed.
    ASSERT_EQ(RIPBlitTrans(rs.get(), dst.get(), 60, 3, 130, 140, trans.get(), nullptr, src.get(), 7,
                           1, RIPROP_SCREEN, 0),
              1);
    results[tiling - 1][0] = Bytes(dst.get());
    results[tiling - 1][1] = Bytes(trans.get());
  }
  EXPECT_EQ(results[0][0], results[1][0]);
  EXPECT_EQ(results[0][1], results[1][1]);
}

// 8- and 16-bit destinations through a soft mask, an opacity and blend rows
// give the same bytes tiled and untiled, at the baseline and the highest
// instruction level.
TEST_P(TransPaintTest, TiledEqualsUntiledAtEveryLevel) {
  const RInstructionLevel before = ActiveInstructionLevel();
  std::map<uint32_t, std::vector<uint8_t>> first;  // the baseline untiled bytes
  // The baseline with tiling 1 runs first and sets the reference for each type. The other three
  // combinations are compared with it, so a change in loop order changes what the reference is.
  for (RInstructionLevel level : {RInstructionLevel::kBaseline, kHighestInstructionLevel}) {
    SetMaxInstructionLevel(level);
    for (uint32_t type : {uint32_t{R_IMG_GRAY8}, uint32_t{R_IMG_RGB24}, uint32_t{R_IMG_BGRA32},
                          uint32_t{R_IMG_GRAY16}, uint32_t{R_IMG_RGB48}, uint32_t{R_IMG_CMYK64}}) {
      for (uint32_t tiling : {1u, 2u}) {
        SCOPED_TRACE("type " + std::to_string(type) + " tiling " + std::to_string(tiling));
        ImagePtr dst = Make(type, CLR_COLORSPEC::MakeRGB(90, 120, 150), kW, kH, tiling);
        ImagePtr trans = Make(R_IMG_GRAY8, CLR_COLORSPEC::MakeGRAY(60), kW, kH, tiling);
        ImagePtr mask = Make(R_IMG_SOFTMASK, CLR_COLORSPEC::MakeGRAY(0), 120, 90, tiling);
        const CLR_COLORSPEC half = CLR_COLORSPEC::MakeGRAY(140);
        ASSERT_EQ(RIPScanlineROP(nullptr, mask.get(), 20, 10, 80, 70, nullptr, nullptr, nullptr,
                                 nullptr, &half, RIPROP_COPY),
                  1);
        RsPtr rs(RIPCreateRS());
        RIPSetOpacity(rs.get(), 200);
        RIPSetROP(rs.get(), RIPROP_MULTIPLY);
        ASSERT_EQ(RIPDrawSoftMaskTrans(rs.get(), dst.get(), trans.get(), 30, 40, 150, 100,
                                       mask.get(), 5, 5, &red_, 0),
                  1);
        ImagePtr src = Make(type, CLR_COLORSPEC::MakeRGB(10, 220, 30), kW, kH, tiling);
        ASSERT_EQ(RIPBlitTrans(rs.get(), dst.get(), 60, 3, 130, 140, trans.get(), nullptr,
                               src.get(), 7, 1, RIPROP_SCREEN, 0),
                  1);
        std::vector<uint8_t> got = qmkrip_test::ReadImagePixels(dst.get());
        const std::vector<uint8_t> alpha = qmkrip_test::ReadImagePixels(trans.get());
        // Colours and opacities are joined so that one comparison covers both.
        got.insert(got.end(), alpha.begin(), alpha.end());
        std::vector<uint8_t>& want = first[type];
        if (want.empty()) {
          want = got;
        } else {
          EXPECT_EQ(got, want);
        }
      }
    }
  }
  // The cap outlives the test, so the level found at the start is put back.
  SetMaxInstructionLevel(before);
}

// Plain transparent blits of random pixels over transparency in runs of
// random opacities (every source pixel differs, so each run goes through
// the row kernel): the same bytes tiled and untiled, at the baseline and
// the highest instruction level, for several opacities and pixel sizes.
TEST_P(TransPaintTest, RowSourceBlitsEqualAtEveryLevelAndTiling) {
  const RInstructionLevel before = ActiveInstructionLevel();
  // The fixed seed gives the same bytes in every run. All types draw from this one generator, so
  // adding or moving a type changes the data of those after it.
  std::mt19937 rng(77);
  for (uint32_t type : {uint32_t{R_IMG_GRAY8}, uint32_t{R_IMG_RGB24}, uint32_t{R_IMG_BGRA32}}) {
    // Made only to learn the pixel size: 24 bits are 3 bytes, so a row of 200 pixels has 600.
    ImagePtr probe = Make(type, CLR_COLORSPEC::MakeRGB(0, 0, 0));
    const size_t rowBytes = size_t(kW) * size_t(probe->bitsPerPlane / 8);
    std::vector<uint8_t> srcPixels(rowBytes * kH), dstPixels(rowBytes * kH), transPixels(kW * kH);
    for (auto* v : {&srcPixels, &dstPixels}) {
      for (uint8_t& b : *v) b = static_cast<uint8_t>(rng());
    }
    for (size_t i = 0; i < transPixels.size();) {
      // Runs are 1 to 60 pixels long and may continue into the next row. The added 1 keeps a run
      // from being empty.
      const size_t run = 1 + rng() % 60;
      // About one run in five is forced to 255, so that opaque stretches come up often beside
      // partly transparent ones.
      const auto level = static_cast<uint8_t>(rng() % 5 == 0 ? 255 : rng());
      for (size_t k = 0; k < run && i < transPixels.size(); ++k) transPixels[i++] = level;
    }
    // None of these is 0 or 255, so no run is simply skipped or opaque; 1 and 254 are the values
    // next to those limits.
    for (const uint8_t opacity : {uint8_t{128}, uint8_t{1}, uint8_t{254}}) {
      std::vector<uint8_t> want;
      for (RInstructionLevel level : {RInstructionLevel::kBaseline, kHighestInstructionLevel}) {
        SetMaxInstructionLevel(level);
        for (uint32_t tiling : {1u, 2u}) {
          SCOPED_TRACE("type " + std::to_string(type) + " opacity " + std::to_string(opacity) +
                       " tiling " + std::to_string(tiling));
          ImagePtr dst = Make(type, CLR_COLORSPEC::MakeRGB(0, 0, 0), kW, kH, tiling);
          ImagePtr src = Make(type, CLR_COLORSPEC::MakeRGB(0, 0, 0), kW, kH, tiling);
          ImagePtr trans = Gray(0, kW, kH, tiling);
          // The blit changes the destination and its opacities in place, so every run starts from
          // fresh images with the same bytes.
          ASSERT_TRUE(qmkrip_test::WriteImagePixels(dst.get(), dstPixels));
          ASSERT_TRUE(qmkrip_test::WriteImagePixels(src.get(), srcPixels));
          ASSERT_TRUE(qmkrip_test::WriteImagePixels(trans.get(), transPixels));
          RsPtr rs(RIPCreateRS());
          RIPSetOpacity(rs.get(), opacity);
          // Destination column 3 reads source column 1, so the rows are offset by two pixels.
          // Columns 0 to 2 and 198 to 199 stay outside the rectangle, and the comparison covers
          // them too.
          ASSERT_EQ(RIPBlitTrans(rs.get(), dst.get(), 3, 2, kW - 5, kH - 4, trans.get(), nullptr,
                                 src.get(), 1, 1, 0, 0),
                    1);
          std::vector<uint8_t> got = qmkrip_test::ReadImagePixels(dst.get());
          const std::vector<uint8_t> alpha = qmkrip_test::ReadImagePixels(trans.get());
          got.insert(got.end(), alpha.begin(), alpha.end());
          if (want.empty()) {
            ASSERT_NE(got, dstPixels);
            want = got;
          } else {
            ASSERT_EQ(got, want);
          }
        }
      }
    }
  }
  SetMaxInstructionLevel(before);
}

// TEST_P only defines the tests; they run once the suite is instantiated.
QMKRIP_INSTANTIATE_TILED(TransPaintTest);

}  // namespace

// RIPScanlineROP: routes, clipping, masks and coverage, solid tiles,
// cancellation and bad input; untiled and tiled.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/mt/cpu_count.h"
#include "paint/painter/painter.h"
#include "paint/spans/span_tables.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "tests/paint/painter/painter_test_util.h"

namespace {

using painter_test::ImagePtr;
using painter_test::Inside;
using painter_test::MakeGrayPattern;
using painter_test::MakeImage;
using painter_test::NoTileLocked;
using painter_test::PixelAt;
using painter_test::Pixels;

class ScanlineROPTest : public qmkrip_test::TiledTest {};
QMKRIP_INSTANTIATE_TILED(ScanlineROPTest);

const CLR_COLORSPEC kRed = CLR_COLORSPEC::MakeRGB(200, 80, 40);

// COPY of a colour into a rectangle, clipped to the image and its clip
// rectangle: exactly the pixels of both are painted.
TEST_P(ScanlineROPTest, CopyPaintsTheClippedRectangle) {
  ImagePtr image = MakeImage(R_IMG_RGB24, 400, 320, CLR_COLORSPEC::MakeRGB(1, 2, 3));
  ASSERT_TRUE(image);
  EXPECT_EQ(painter_test::IsTiled(image.get()), tiled());
  image->clipRect = RECT{20, 300, 390, 10};
  ASSERT_EQ(RIPScanlineROP(nullptr, image.get(), -5, 5, 300, 400, nullptr, nullptr, nullptr,
                           nullptr, &kRed, RIPROP_COPY),
            1);
  EXPECT_TRUE(NoTileLocked(image.get()));
  const RECT painted{20, 300, 294, 10};
  const std::vector<uint8_t> pixels = Pixels(image.get());
  for (int y = 0; y < 320; ++y) {
    for (int x = 0; x < 400; ++x) {
      const uint8_t* p = PixelAt(pixels, image.get(), x, y);
      const bool in = Inside(painted, x, y);
      ASSERT_EQ(p[0], in ? 40 : 3) << x << "," << y;
      ASSERT_EQ(p[1], in ? 80 : 2);
      ASSERT_EQ(p[2], in ? 200 : 1);
    }
  }
}

// Covered tiles of a tiled COPY become solid; a mask argument in use or a
// CMYK 64 image keeps every tile painted.
TEST_P(ScanlineROPTest, WholeTilesBecomeSolid) {
  if (!tiled()) GTEST_SKIP() << "solid tiles need the tile manager";
  ImagePtr image = MakeImage(R_IMG_RGB24, 400, 320);
  ASSERT_TRUE(image && painter_test::IsTiled(image.get()));
  // Tiles are 144 x 151: x 0..300 covers columns 0 and 1, y 0..310 rows 0 and 1.
  ASSERT_EQ(RIPScanlineROP(nullptr, image.get(), 0, 0, 301, 311, nullptr, nullptr, nullptr, nullptr,
                           &kRed, RIPROP_COPY),
            1);
  EXPECT_TRUE(NoTileLocked(image.get()));
  for (int ty = 0; ty < image->numYTiles; ++ty) {
    for (int tx = 0; tx < image->numXTiles; ++tx) {
      EXPECT_EQ(RIPGetTileColor(&image->tiles[ty][tx]) != nullptr, tx < 2 && ty < 2) << tx << ty;
    }
  }
  const std::vector<uint8_t> pixels = Pixels(image.get());
  EXPECT_EQ(PixelAt(pixels, image.get(), 300, 310)[2], 200);  // partial tile painted
  EXPECT_EQ(PixelAt(pixels, image.get(), 301, 310)[2], 0);
  EXPECT_EQ(PixelAt(pixels, image.get(), 10, 10)[2], 200);  // solid tile expanded

  ImagePtr masked = MakeImage(R_IMG_RGB24, 400, 320);
  _RMASK* mask = RIPCreateMask(400, 320);
  RECT maskRect{0, 319, 399, 0};
  ASSERT_EQ(RIPScanlineROP(nullptr, masked.get(), 0, 0, 400, 320, mask, &maskRect, nullptr, nullptr,
                           &kRed, RIPROP_COPY | RIPROP_USEMASK),
            1);
  EXPECT_EQ(painter_test::SolidTileCount(masked.get()), 0);
  RIPDestroyMask(mask);

  ImagePtr cmyk = MakeImage(R_IMG_CMYK64, 400, 320);
  ASSERT_EQ(RIPScanlineROP(nullptr, cmyk.get(), 0, 0, 400, 320, nullptr, nullptr, nullptr, nullptr,
                           &kRed, RIPROP_COPY),
            1);
  EXPECT_EQ(painter_test::SolidTileCount(cmyk.get()), 0);
  EXPECT_TRUE(NoTileLocked(cmyk.get()));
}

// RIPROP_IGNOREDSTMASK skips only the early clip test: painting stays in the
// clip rectangle, and a rectangle missing it fails.
TEST_P(ScanlineROPTest, ClipRectangleHoldsWithIgnoreDstMask) {
  ImagePtr image = MakeImage(R_IMG_GRAY8, 300, 200);
  image->clipRect = RECT{100, 150, 199, 50};
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
  ASSERT_EQ(RIPScanlineROP(nullptr, image.get(), 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr,
                           &white, RIPROP_COPY | RIPROP_IGNOREDSTMASK),
            1);
  std::vector<uint8_t> pixels = Pixels(image.get());
  for (int y = 0; y < 200; y += 7) {
    for (int x = 0; x < 300; x += 3) {
      ASSERT_EQ(*PixelAt(pixels, image.get(), x, y), Inside(image->clipRect, x, y) ? 255 : 0);
    }
  }
  // Outside the clip rectangle: nothing to do, unless the flag skips the test.
  EXPECT_EQ(RIPScanlineROP(nullptr, image.get(), 0, 0, 50, 40, nullptr, nullptr, nullptr, nullptr,
                           &white, RIPROP_COPY),
            1);
  EXPECT_EQ(RIPScanlineROP(nullptr, image.get(), 0, 0, 50, 40, nullptr, nullptr, nullptr, nullptr,
                           &white, RIPROP_COPY | RIPROP_IGNOREDSTMASK),
            0);
  EXPECT_TRUE(NoTileLocked(image.get()));
}

// Codes that change nothing, empty areas and null arguments give 1 and leave
// the image; codes that cannot be painted give 0.
TEST_P(ScanlineROPTest, TrivialAndRefusedCalls) {
  ImagePtr image = MakeImage(R_IMG_GRAY8, 300, 200, CLR_COLORSPEC::MakeGRAY(9));
  const std::vector<uint8_t> before = Pixels(image.get());
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(100);
  struct Case {
    _RIMAGE* image;
    RIPLong width;
    RIPLong height;
    _RIMAGE* softMask;
    RECT* softMaskRect;
    const CLR_COLORSPEC* colour;
    RIPROP rop;
    int result;
  } cases[] = {
      {image.get(), 50, 50, nullptr, nullptr, &gray, RIPROP_NOOP, 1},
      {image.get(), 50, 50, nullptr, nullptr, &gray, RIPROP_RESERVED22, 1},
      {image.get(), 0, 50, nullptr, nullptr, &gray, RIPROP_COPY, 1},
      {image.get(), 50, -3, nullptr, nullptr, &gray, RIPROP_COPY, 1},
      {nullptr, 50, 50, nullptr, nullptr, &gray, RIPROP_COPY, 1},
      {image.get(), 50, 50, nullptr, nullptr, nullptr, RIPROP_COPY, 1},
      {image.get(), 50, 50, image.get(), nullptr, &gray, RIPROP_COPY, 1},  // soft mask without rect
      {image.get(), 50, 50, nullptr, nullptr, &gray, RIPROP_UNSUPPORTED39, 0},
      {image.get(), 50, 50, nullptr, nullptr, &gray, RIPROP_NONE, 0},
      {image.get(), 50, 50, nullptr, nullptr, &gray, 0x10000u + 50u, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RIPScanlineROP(nullptr, c.image, 0, 0, c.width, c.height, nullptr, nullptr,
                             c.softMask, c.softMaskRect, c.colour, c.rop),
              c.result)
        << "code " << RIPROPCode(c.rop);
  }
  EXPECT_EQ(Pixels(image.get()), before);
  EXPECT_TRUE(NoTileLocked(image.get()));
}

// Sizes whose sums overflow 32 bits are clipped in 64 bits.
TEST_P(ScanlineROPTest, HugeSizesAreClipped) {
  ImagePtr image = MakeImage(R_IMG_GRAY8, 300, 200);
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(77);
  ASSERT_EQ(RIPScanlineROP(nullptr, image.get(), 250, 150, INT32_MAX, INT32_MAX, nullptr, nullptr,
                           nullptr, nullptr, &gray, RIPROP_COPY),
            1);
  // x + width wraps negative in 32 bits; the 64-bit sum leaves nothing.
  EXPECT_EQ(RIPScanlineROP(nullptr, image.get(), INT32_MIN, 0, INT32_MAX, 10, nullptr, nullptr,
                           nullptr, nullptr, &gray, RIPROP_COPY),
            1);
  const std::vector<uint8_t> pixels = Pixels(image.get());
  for (int y = 0; y < 200; y += 3) {
    for (int x = 0; x < 300; x += 3) {
      ASSERT_EQ(*PixelAt(pixels, image.get(), x, y), x >= 250 && y >= 150 ? 77 : 0);
    }
  }
  EXPECT_TRUE(NoTileLocked(image.get()));
}

// A mask argument counts only with RIPROP_USEMASK; with it the clear runs
// are left.
TEST_P(ScanlineROPTest, MaskArgumentNeedsItsFlag) {
  ImagePtr image = MakeImage(R_IMG_GRAY8, 300, 200);
  // Set on its left half, clear on its right half.
  _RMASK* mask = painter_test::MakeRunMask(100, 100, {{RLE_SET, 50}, {RLE_CLEAR, 50}});
  ASSERT_TRUE(mask);
  RECT placed{50, 149, 149, 50};
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(200);
  ASSERT_EQ(RIPScanlineROP(nullptr, image.get(), 0, 0, 300, 200, mask, &placed, nullptr, nullptr,
                           &gray, RIPROP_COPY),
            1);
  std::vector<uint8_t> pixels = Pixels(image.get());
  EXPECT_EQ(*PixelAt(pixels, image.get(), 120, 60), 200);  // under a clear run: mask ignored
  ASSERT_EQ(RIPMemsetData(image.get(), 0), 1);
  ASSERT_EQ(RIPScanlineROP(nullptr, image.get(), 0, 0, 300, 200, mask, &placed, nullptr, nullptr,
                           &gray, RIPROP_COPY | RIPROP_USEMASK),
            1);
  pixels = Pixels(image.get());
  for (int y = 0; y < 200; y += 3) {
    for (int x = 0; x < 300; x += 3) {
      const bool set = x >= 50 && x < 100 && y >= 50 && y < 150;
      ASSERT_EQ(*PixelAt(pixels, image.get(), x, y), set ? 200 : 0) << x << "," << y;
    }
  }
  EXPECT_TRUE(NoTileLocked(image.get()));
  RIPDestroyMask(mask);
}

// A soft mask gives each pixel its coverage: the result is the gray coverage
// procedure run on the row with those bytes; at opacity 254 every byte is 254.
TEST_P(ScanlineROPTest, CoverageFromSoftMaskAndOpacity) {
  auto soft = [](int x, int y) { return (x * 7 + y * 3) & 255; };
  auto base = [](int x, int y) { return (x * 5 + y * 11 + 40) & 255; };
  ImagePtr coverage = MakeGrayPattern(300, 200, soft, R_IMG_SOFTMASK);
  const RIPROP codes[] = {RIPROP_COPY, RIPROP_MULTIPLY, RIPROP_ADD, RIPROP_DIFFERENCE};
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(150);
  const RSPANCTX ctx{nullptr, 0, gray, 1};
  for (RIPROP code : codes) {
    const RSPANPROCS* procs = GetFillSpanProcs(R_IMG_GRAY8, 8, static_cast<int>(code));
    ASSERT_TRUE(procs && procs->coverage);
    ImagePtr image = MakeGrayPattern(300, 200, base);
    RECT placed{0, 199, 299, 0};
    ASSERT_EQ(RIPScanlineROP(nullptr, image.get(), 0, 0, 300, 200, nullptr, nullptr, coverage.get(),
                             &placed, &gray, code | RIPROP_USESOFTMASK),
              1);
    _RS* rs = RIPCreateRS();
    RIPSetOpacity(rs, 254);
    ImagePtr translucent = MakeGrayPattern(300, 200, base);
    ASSERT_EQ(RIPScanlineROP(rs, translucent.get(), 0, 0, 300, 200, nullptr, nullptr, nullptr,
                             nullptr, &gray, code),
              1);
    RIPDestroyRS(rs);
    const std::vector<uint8_t> a = Pixels(image.get());
    const std::vector<uint8_t> b = Pixels(translucent.get());
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 300; ++x) {
        uint8_t expected = static_cast<uint8_t>(base(x, y));
        const uint8_t cov = static_cast<uint8_t>(soft(x, y));
        procs->coverage(&ctx, 1, &expected, &cov);
        ASSERT_EQ(*PixelAt(a, image.get(), x, y), expected) << code << " " << x << "," << y;
        uint8_t faded = static_cast<uint8_t>(base(x, y));
        const uint8_t c254 = 254;
        procs->coverage(&ctx, 1, &faded, &c254);
        ASSERT_EQ(*PixelAt(b, translucent.get(), x, y), faded);
      }
    }
    EXPECT_TRUE(NoTileLocked(image.get()) && NoTileLocked(coverage.get()));
  }
}

// A coverage image must be one 8-bit channel and must hold its rectangle.
TEST_P(ScanlineROPTest, BadCoverageImageFailsAndPaintsNothing) {
  ImagePtr image = MakeImage(R_IMG_GRAY8, 300, 200);
  ImagePtr rgb = MakeImage(R_IMG_RGB24, 300, 200, CLR_COLORSPEC::MakeRGB(255, 255, 255));
  ImagePtr bw = MakeImage(R_IMG_BW1, 300, 200, CLR_COLORSPEC::MakeBW(1));
  ImagePtr small = MakeImage(R_IMG_SOFTMASK, 100, 100, CLR_COLORSPEC::MakeGRAY(255));
  RECT whole{0, 199, 299, 0};
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(200);
  for (_RIMAGE* soft : {rgb.get(), bw.get(), small.get()}) {
    EXPECT_EQ(RIPScanlineROP(nullptr, image.get(), 0, 0, 300, 200, nullptr, nullptr, soft, &whole,
                             &gray, RIPROP_COPY | RIPROP_USESOFTMASK),
              0);
  }
  const std::vector<uint8_t> pixels = Pixels(image.get());
  EXPECT_EQ(pixels, std::vector<uint8_t>(pixels.size(), 0));
  EXPECT_TRUE(NoTileLocked(image.get()) && NoTileLocked(small.get()));
}

// A progress callback that asks to stop fails the call; tiles painted
// before keep their pixels and no tile stays locked. The order asserted is
// the one-thread path's (bands on several processors run side by side: see
// the split tests).
TEST_P(ScanlineROPTest, CancelThroughProgress) {
  SetForcedCPUCount(1);
  ImagePtr image = MakeImage(R_IMG_GRAY8, 600, 600);
  _RS* rs = RIPCreateRS();
  RIPSetOpacity(rs, 200);  // coverage: every tile is walked row by row
  static int calls;
  calls = 0;
  rs->progressProc = [](unsigned, unsigned, unsigned long long) { return ++calls < 6 ? 1 : 0; };
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(255);
  EXPECT_EQ(RIPScanlineROP(rs, image.get(), 0, 0, 600, 600, nullptr, nullptr, nullptr, nullptr,
                           &gray, RIPROP_COPY),
            0);
  EXPECT_TRUE(NoTileLocked(image.get()));
  const std::vector<uint8_t> pixels = Pixels(image.get());
  EXPECT_NE(*PixelAt(pixels, image.get(), 0, 0), 0);      // painted before the cancel
  EXPECT_EQ(*PixelAt(pixels, image.get(), 599, 599), 0);  // never reached
  RIPDestroyRS(rs);
  SetForcedCPUCount(0);
}

// A code the one-bit table lacks paints through gray 8 rows: the bits are
// widened, the gray procedure runs on them and the result goes back.
TEST_P(ScanlineROPTest, WorkingRouteOfOneBitImages) {
  ImagePtr image = MakeImage(R_IMG_BW1, 800, 700, CLR_COLORSPEC::MakeBW(1));
  ASSERT_TRUE(image);
  // Stripes: every third pixel black.
  const CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
  for (int x = 0; x < 800; x += 3) {
    ASSERT_EQ(RIPScanlineROP(nullptr, image.get(), x, 0, 1, 700, nullptr, nullptr, nullptr, nullptr,
                             &black, RIPROP_COPY),
              1);
  }
  const std::vector<uint8_t> before = Pixels(image.get());
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(100);
  ASSERT_EQ(GetFillSpanProcs(R_IMG_BW1, 1, RIPROP_MULTIPLYLIGHTNESS)->plain, nullptr);
  ASSERT_EQ(RIPScanlineROP(nullptr, image.get(), 5, 3, 790, 690, nullptr, nullptr, nullptr, nullptr,
                           &gray, RIPROP_MULTIPLYLIGHTNESS),
            1);
  EXPECT_TRUE(NoTileLocked(image.get()));

  // The same route by hand on one row.
  const RROWCONVERT& entry =
      RowConvertMatrix[GetRowConvertIndex(image.get())][GetRowConvertIndex(image.get())];
  ASSERT_EQ(entry.workType, R_IMG_GRAY8);
  RROWCONVERTCTX ctx{};
  std::vector<uint8_t> work(790), expected(before.begin(), before.begin() + 100);
  ctx.srcBitOffset = 5;
  entry.dstToWork(&ctx, 790, work.data(), expected.data());
  const RSPANCTX span{nullptr, 0, gray, 1};
  GetFillSpanProcs(R_IMG_GRAY8, 8, RIPROP_MULTIPLYLIGHTNESS)->plain(&span, 790, work.data());
  ctx.srcBitOffset = 0;
  ctx.dstBitOffset = 5;
  entry.workToDst(&ctx, 790, expected.data(), work.data());
  const std::vector<uint8_t> after = Pixels(image.get());
  const size_t rowBytes = painter_test::RowBytes(image.get());
  for (int y : {3, 100, 692}) {
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after.begin() + y * rowBytes)) << y;
  }
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + rowBytes, after.begin()));  // row 0
  EXPECT_NE(after, before);
}

// Gray 16 has no MULTIPLYLIGHTNESS of its own: it paints through RGB 24
// rows, and the changed pixels take the 8-bit result in both bytes.
TEST_P(ScanlineROPTest, WorkingRouteOfGray16) {
  ImagePtr image = MakeImage(R_IMG_GRAY16, 300, 200, CLR_COLORSPEC::MakeGRAY16(0x8080));
  const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(128, 128, 128);
  ASSERT_EQ(GetFillSpanProcs(R_IMG_GRAY16, 16, RIPROP_MULTIPLYLIGHTNESS)->plain, nullptr);
  ASSERT_EQ(RIPScanlineROP(nullptr, image.get(), 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr,
                           &colour, RIPROP_MULTIPLYLIGHTNESS),
            1);
  const std::vector<uint8_t> pixels = Pixels(image.get());
  EXPECT_NE(pixels[0], 0x80);
  for (size_t i = 0; i < pixels.size(); i += 2) {
    ASSERT_EQ(pixels[i], pixels[i + 1]) << i;
    ASSERT_EQ(pixels[i], pixels[0]) << i;
  }
  EXPECT_TRUE(NoTileLocked(image.get()));
}

// Paletted images store the nearest palette index of the colour.
TEST_P(ScanlineROPTest, PalettedCopyStoresNearestIndex) {
  __RPALETTE* palette = RIPCreatePalette(R_PAL_GRAYRAMP, 256);
  ASSERT_TRUE(palette);
  {
    ImagePtr paletted = painter_test::MakePaletted(palette, 300, 200, 8);
    ASSERT_TRUE(paletted);
    const CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(60, 60, 61);
    ASSERT_EQ(RIPScanlineROP(nullptr, paletted.get(), 0, 0, 300, 200, nullptr, nullptr, nullptr,
                             nullptr, &colour, RIPROP_COPY),
              1);
    const std::vector<uint8_t> indices = Pixels(paletted.get());
    EXPECT_EQ(indices, std::vector<uint8_t>(indices.size(), 60));
    EXPECT_TRUE(NoTileLocked(paletted.get()));
  }
  RIPDestroyPalette(palette);
}

}  // namespace

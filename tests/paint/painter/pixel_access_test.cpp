// Single pixels: reading, SetPixelROP and the plotter.
#include <gtest/gtest.h>

#include <vector>

#include "common/tiled_fixture.h"
#include "core/startup/tables.h"
#include "paint/painter/painter.h"
#include "qmkrip/palette.h"
#include "tests/paint/painter/painter_test_util.h"

namespace {

using painter_test::ImagePtr;
using painter_test::MakeImage;
using painter_test::NoTileLocked;
using painter_test::PixelAt;
using painter_test::Pixels;

// Reads single pixels and paints them in two ways: SetPixelROP, which does a whole operation per
// call, and the plotter, which keeps its colour, code and locked tiles between calls until
// DeletePlotter. Painted pixels are read back and compared with fixed values, with CopyAt, which
// asks the gray span procedures, or with a second image painted the other way. Each test also
// requires that no tile is left locked, so a plotter has to be deleted before that check and
// before the pixels are read.
const ColorSystem::ColorContext& Active() {
  return ColorSystem::ColorContext::GetActiveColorContext();
}

class PixelAccessTest : public qmkrip_test::TiledTest {};
QMKRIP_INSTANTIATE_TILED(PixelAccessTest);

// The gray COPY coverage result of painting `s` over `d` at `coverage`.
uint8_t CopyAt(uint8_t d, uint8_t s, uint8_t coverage) {
  const RSPANCTX ctx{nullptr, 0, CLR_COLORSPEC::MakeGRAY(s), 1};
  const RSPANPROCS* copy = GetFillSpanProcs(R_IMG_GRAY8, 8, RIPROP_COPY);
  // Full coverage takes the plain procedure and anything less the coverage one, the choice the
  // opacity cases of SetPixelROP expect. d is a copy, painted in place and returned.
  if (coverage == 255) {
    copy->plain(&ctx, 1, &d);
  } else {
    copy->coverage(&ctx, 1, &d, &coverage);
  }
  return d;
}

uint8_t ByteAt(_RIMAGE* image, int x, int y) { return GetBytePixel(image, x, y); }

TEST_P(PixelAccessTest, ReadingPixels) {
  ImagePtr bw = MakeImage(R_IMG_BW1, 800, 700, CLR_COLORSPEC::MakeBW(0));
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
  ASSERT_EQ(SetPixelROP(bw.get(), 9, 300, &white, 255, RIPROP_COPY, Active()), 1);
  // The bit comes back in its place rather than as 1: x = 9 lies in byte 9 / 8 = 1 as bit 9 % 8 =
  // 1 from the left, and 0x80 >> 1 is 64.
  EXPECT_EQ(GetBWPixelBit(bw.get(), 9, 300), 64u);  // bit value 64 of the row's second byte
  EXPECT_EQ(Pixels(bw.get())[300 * painter_test::RowBytes(bw.get()) + 1], 64);
  EXPECT_EQ(GetBWPixelBit(bw.get(), 8, 300), 0u);
  CLR_COLORSPEC colour;
  ASSERT_EQ(GetPixelColorSpec(&colour, bw.get(), 9, 300), 1);
  EXPECT_EQ(colour.GetType(), CLR_COLORSPEC::kTypeGray);
  EXPECT_EQ(colour.GetGray(), 255);

  __RPALETTE* palette = RIPCreatePalette(R_PAL_COLOR, 2);
  ASSERT_TRUE(palette);
  ASSERT_EQ(RIPSetPaletteEntry(palette, 1, 10, 20, 30), 1);
  {
    ImagePtr paletted = painter_test::MakePaletted(palette, 800, 700, 1);
    ASSERT_TRUE(paletted);
    const CLR_COLORSPEC entry1 = CLR_COLORSPEC::MakeINDEX(1);
    ASSERT_EQ(RIPClearImage(nullptr, paletted.get(), &entry1), 1);
    // The stored index 1 is looked up in the palette, so the read gives the entry as RGB rather
    // than an index.
    ASSERT_EQ(GetPixelColorSpec(&colour, paletted.get(), 5, 5), 1);
    EXPECT_EQ(colour.GetType(), CLR_COLORSPEC::kTypeRGB);
    EXPECT_EQ(colour.GetRed(), 10);
    EXPECT_EQ(colour.GetGreen(), 20);
    EXPECT_EQ(colour.GetBlue(), 30);
  }
  RIPDestroyPalette(palette);

  ImagePtr cmyk = MakeImage(R_IMG_CMYK64, 200, 200);
  // None of these values is a multiple of 257, so a detour through 8 bits would lose them; yellow
  // must come back as exactly 3000.
  const CLR_COLORSPEC ink = CLR_COLORSPEC::MakeCMYK64(1000, 2000, 3000, 4000);
  ASSERT_EQ(SetPixelROP(cmyk.get(), 3, 4, &ink, 255, RIPROP_COPY, Active()), 1);
  ASSERT_EQ(GetPixelColorSpec(&colour, cmyk.get(), 3, 4), 1);
  EXPECT_EQ(colour.GetType(), CLR_COLORSPEC::kTypeCMYK64);
  EXPECT_EQ(colour.GetYellow16(), 3000);

  // Preset to a gray so that the checks after the failed read show it was overwritten: outside the
  // image the result is 0 and the colour becomes RGB black.
  colour = CLR_COLORSPEC::MakeGRAY(9);
  EXPECT_EQ(GetPixelColorSpec(&colour, bw.get(), -1, 0), 0);
  EXPECT_EQ(colour.GetType(), CLR_COLORSPEC::kTypeRGB);
  EXPECT_EQ(colour.GetRGB(), 0u);
  EXPECT_EQ(GetPixelColorSpec(&colour, nullptr, 0, 0), 0);
  EXPECT_EQ(GetBytePixel(nullptr, 0, 0), 0);
  EXPECT_EQ(GetBWPixelBit(bw.get(), 800, 0), 0u);
  EXPECT_TRUE(NoTileLocked(bw.get()) && NoTileLocked(cmyk.get()));
}

// Reading a solid tile answers from its colour and leaves it solid.
TEST_P(PixelAccessTest, ReadingSolidTiles) {
  if (!tiled()) GTEST_SKIP() << "solid tiles need the tile manager";
  ImagePtr image = MakeImage(R_IMG_RGB24, 400, 320);
  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(200, 80, 40);
  ASSERT_EQ(RIPClearImage(nullptr, image.get(), &red), 1);
  // Checked first, because the same check after the read means something only if the clear left
  // the tile solid.
  ASSERT_NE(RIPGetTileColor(&image->tiles[0][0]), nullptr);
  CLR_COLORSPEC colour;
  ASSERT_EQ(GetPixelColorSpec(&colour, image.get(), 5, 5), 1);
  EXPECT_EQ(colour.GetRed(), 200);
  EXPECT_EQ(colour.GetBlue(), 40);
  EXPECT_NE(RIPGetTileColor(&image->tiles[0][0]), nullptr);
  ImagePtr gray = MakeImage(R_IMG_GRAY8, 600, 600, CLR_COLORSPEC::MakeGRAY(77));
  ASSERT_NE(RIPGetTileColor(&gray->tiles[1][1]), nullptr);
  EXPECT_EQ(GetBytePixel(gray.get(), 300, 300), 77);
  EXPECT_NE(RIPGetTileColor(&gray->tiles[1][1]), nullptr);
  EXPECT_TRUE(NoTileLocked(image.get()) && NoTileLocked(gray.get()));
}

// SetPixelROP: clip, mask and alpha rules and the coverage it paints with.
TEST_P(PixelAccessTest, SetPixelROPRules) {
  ImagePtr image = MakeImage(R_IMG_GRAY8, 300, 200, CLR_COLORSPEC::MakeGRAY(10));
  image->clipRect = RECT{0, 180, 280, 0};
  // Mask over x 100..199, y 0..99: set, partial, clear thirds of 30 pixels,
  // placed in a rectangle larger than the mask.
  image->mask =
      painter_test::MakeRunMask(90, 100, {{RLE_SET, 30}, {RLE_PARTIAL, 30}, {RLE_CLEAR, 30}});
  // The rectangle spans x 100..199 and y 0..150, but the mask has only 90 columns and 100 rows.
  // Its runs fall on x 100..129, 130..159 and 160..189; columns 190..199 and rows 100..150 have no
  // mask data and are painted, as the cases at x = 195 and (150, 120) expect.
  image->maskRect = RECT{100, 150, 199, 0};
  image->alpha = MakeImage(R_IMG_SOFTMASK, 50, 50, CLR_COLORSPEC::MakeGRAY(128)).release();
  image->alphaRect = RECT{0, 149, 49, 100};
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(250);
  // result and pixel are separate because a masked pixel is a success that paints nothing, 1 with
  // the old value 10, whereas a point outside the clip gives 0.
  struct Case {
    int x, y;
    uint8_t opacity;
    RIPROP rop;
    int result;
    uint8_t pixel;
  } cases[] = {
      {5, 5, 255, RIPROP_COPY, 1, CopyAt(10, 250, 255)},  // plain form
      {6, 5, 100, RIPROP_COPY, 1, CopyAt(10, 250, 100)},  // coverage form with 100
      {290, 5, 255, RIPROP_COPY, 0, 10},                  // outside the clip
      {110, 5, 255, RIPROP_COPY, 1, 250},                 // set run
      {140, 5, 255, RIPROP_COPY, 1, 10},                  // partial run: not painted
      {170, 5, 255, RIPROP_COPY, 1, 10},                  // clear run
      {170, 6, 255, RIPROP_COPY | RIPROP_IGNOREDSTMASK, 1, 250},
      {195, 5, 255, RIPROP_COPY, 1, 250},                    // beyond the mask, inside its rect
      {150, 120, 255, RIPROP_COPY, 1, 250},                  // beyond the mask's rows
      {10, 120, 255, RIPROP_COPY, 1, CopyAt(10, 250, 128)},  // alpha 128 at 255: coverage 128
      {11, 120, 255, RIPROP_COPY | RIPROP_IGNOREDSTSOFTMASK, 1, 250},
      {12, 160, 255, RIPROP_COPY, 1, 250},  // outside the alpha rectangle
      {13, 5, 255, RIPROP_NOOP, 1, 10},
      {14, 5, 255, RIPROP_UNSUPPORTED39, 0, 10},
  };
  // No two cases share a pixel, so each starts from the background 10 and their order doesn't
  // matter.
  for (const Case& c : cases) {
    EXPECT_EQ(SetPixelROP(image.get(), c.x, c.y, &gray, c.opacity, c.rop, Active()), c.result)
        << c.x << "," << c.y;
    EXPECT_EQ(ByteAt(image.get(), c.x, c.y), c.pixel) << c.x << "," << c.y;
  }
  EXPECT_EQ(SetPixelROP(image.get(), -1, 0, &gray, 255, RIPROP_COPY, Active()), 0);
  // A null colour or image is a failure here, whereas RIPScanlineROP returns 1 for both.
  EXPECT_EQ(SetPixelROP(image.get(), 1, 1, nullptr, 255, RIPROP_COPY, Active()), 0);
  EXPECT_EQ(SetPixelROP(nullptr, 1, 1, &gray, 255, RIPROP_COPY, Active()), 0);
  EXPECT_TRUE(NoTileLocked(image.get()) && NoTileLocked(image->alpha));
}

// The plotter: the same rules, except that points outside the clip, the
// mask rectangle or the alpha rectangle are skipped; tiles stay locked
// between calls and are released by DeletePlotter.
TEST_P(PixelAccessTest, Plotter) {
  ImagePtr image = MakeImage(R_IMG_GRAY8, 300, 200, CLR_COLORSPEC::MakeGRAY(10));
  image->clipRect = RECT{0, 180, 280, 0};
  image->mask =
      painter_test::MakeRunMask(90, 100, {{RLE_SET, 30}, {RLE_PARTIAL, 30}, {RLE_CLEAR, 30}});
  image->maskRect = RECT{100, 99, 189, 0};
  image->alpha = MakeImage(R_IMG_SOFTMASK, 300, 200, CLR_COLORSPEC::MakeGRAY(128)).release();
  image->alphaRect = RECT{0, 199, 299, 0};
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(250);
  const CLR_COLORSPEC other = CLR_COLORSPEC::MakeGRAY(60);
  RPLOTTER* plotter = CreatePlotter(image.get(), &gray, RIPROP_COPY, Active());
  ASSERT_TRUE(plotter);
  // A null colour stands for the one given to CreatePlotter. Alpha and coverage are combined
  // before painting, not applied in two passes: 128 * 100 = 12800, and divided by 255 that is a
  // single coverage of about 50.
  struct Case {
    int x, y;
    const CLR_COLORSPEC* colour;
    uint8_t coverage;
    uint8_t pixel;
  } cases[] = {
      {110, 5, nullptr, 255, CopyAt(10, 250, 128)},  // set run, alpha 128
      {111, 5, &other, 255, CopyAt(10, 60, 128)},    // a colour of its own
      {112, 5, nullptr, 100, CopyAt(10, 250, Div255Table[128 * 100])},
      {113, 5, nullptr, 0, 10},
      {140, 5, nullptr, 255, 10},  // partial run
      {5, 5, nullptr, 255, 10},    // outside the mask rectangle: skipped
      {290, 5, nullptr, 255, 10},  // outside the clip
  };
  for (const Case& c : cases) {
    // Skipped points return 1 as well, unlike SetPixelROP, which gives 0 outside the clip.
    EXPECT_EQ(PlotPixel(plotter, c.x, c.y, c.colour, c.coverage), 1) << c.x;
    // The first case locks tile [0][0], and later calls must not give it up, even those that skip
    // their point.
    if (painter_test::IsTiled(image.get())) { EXPECT_TRUE(RIPIsTileLocked(&image->tiles[0][0])); }
  }
  EXPECT_EQ(PlotPixel(plotter, -5, 5, nullptr, 0), 1);
  EXPECT_EQ(PlotPixel(plotter, -5, 5, nullptr, 255), 1);
  DeletePlotter(plotter);
  DeletePlotter(nullptr);
  EXPECT_TRUE(NoTileLocked(image.get()) && NoTileLocked(image->alpha));
  for (const Case& c : cases) EXPECT_EQ(ByteAt(image.get(), c.x, c.y), c.pixel) << c.x;

  const CLR_COLORSPEC invalid = CLR_COLORSPEC::MakeINVALID();
  EXPECT_EQ(CreatePlotter(image.get(), &invalid, RIPROP_COPY, Active()), nullptr);
  EXPECT_EQ(CreatePlotter(image.get(), &gray, RIPROP_UNSUPPORTED39, Active()), nullptr);
  EXPECT_EQ(CreatePlotter(nullptr, &gray, RIPROP_COPY, Active()), nullptr);
}

// On the working route the plotter paints what SetPixelROP paints.
TEST_P(PixelAccessTest, PlotterOnTheWorkingRoute) {
  ImagePtr plotted = MakeImage(R_IMG_BW1, 800, 700, CLR_COLORSPEC::MakeBW(1));
  ImagePtr set = MakeImage(R_IMG_BW1, 800, 700, CLR_COLORSPEC::MakeBW(1));
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(90);
  RPLOTTER* plotter = CreatePlotter(plotted.get(), &gray, RIPROP_MULTIPLYLIGHTNESS, Active());
  ASSERT_TRUE(plotter);
  // The diagonal runs from (0, 0) to (699, 699) in steps of 3, so on a tiled image the plotter has
  // to move on to other tiles in both directions.
  for (int i = 0; i < 700; i += 3) {
    ASSERT_EQ(PlotPixel(plotter, i, i, nullptr, 255), 1);
    ASSERT_EQ(SetPixelROP(set.get(), i, i, &gray, 255, RIPROP_MULTIPLYLIGHTNESS, Active()), 1);
  }
  DeletePlotter(plotter);
  EXPECT_EQ(Pixels(plotted.get()), Pixels(set.get()));
  // Guards against the images being equal because neither was painted: (3, 3) is on the diagonal
  // and turned 0, (4, 3) is beside it and kept its bit.
  EXPECT_EQ(GetBWPixelBit(plotted.get(), 3, 3), 0u);
  EXPECT_NE(GetBWPixelBit(plotted.get(), 4, 3), 0u);
  EXPECT_TRUE(NoTileLocked(plotted.get()));
}

}  // namespace

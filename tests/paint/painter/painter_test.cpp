// SetupPainter and the span filler.
#include <gtest/gtest.h>

#include <vector>

#include "common/library_session.h"
#include "common/tiled_fixture.h"
#include "paint/painter/painter.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "tests/paint/painter/painter_test_util.h"

namespace {

using painter_test::ImagePtr;
using painter_test::MakeGrayPattern;
using painter_test::MakeImage;
using painter_test::NoTileLocked;
using painter_test::PixelAt;
using painter_test::Pixels;

// Turns image types, colours and operation codes into painters through SetupPainter, then paints
// rows with span fillers and compares the pixels. The set-up tests call Setup over a table of
// types and judge its result together with the no-op output. The filler tests create a filler,
// paint with FillSpan, delete the filler and only then read the image through Pixels, which locks
// the tiles itself. Blended values are taken from the span procedures or from RIPScanlineROP on a
// second image, so no formula is repeated here.
const ColorSystem::ColorContext& Active() {
  return ColorSystem::ColorContext::GetActiveColorContext();
}

struct TypeCase {
  uint32_t type;
  int bits;  // paletted only
};
// Every type with span tables.
const TypeCase kPaintableTypes[] = {
    {R_IMG_RGB24, 0}, {R_IMG_CMYK32, 0}, {R_IMG_GRAY8, 0},   {R_IMG_BW1, 0},    {R_IMG_PALETTED, 8},
    {R_IMG_LAB24, 0}, {R_IMG_RGB48, 0},  {R_IMG_CMYK64, 0},  {R_IMG_GRAY16, 0}, {R_IMG_RGBA32, 0},
    {R_IMG_SPOT8, 0}, {R_IMG_BGRA32, 0}, {R_IMG_SOFTMASK, 0}};

// The palette serves the paletted images of a test. Those images are locals of the test body, so
// they are gone when TearDown destroys the palette they were made with.
class SetupPainterTest : public qmkrip_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    palette_ = RIPCreatePalette(R_PAL_GRAYRAMP, 256);
    ASSERT_TRUE(palette_);
  }
  void TearDown() override { RIPDestroyPalette(palette_); }

  ImagePtr Make(const TypeCase& c) {
    return c.type == R_IMG_PALETTED ? painter_test::MakePaletted(palette_, 16, 16, c.bits)
                                    : MakeImage(c.type, 16, 16);
  }
  // SetupPainter's result and no-op output.
  std::pair<int, int> Setup(_RIMAGE* image, uint16_t code, const CLR_COLORSPEC* colour) {
    // Starts zeroed, so the null check after a no-op shows that SetupPainter stored no image.
    RPAINTER painter{};
    // -1 is neither outcome: a call that returned 1 without writing noOp would give {1, -1} and
    // match none of the expected pairs.
    int noOp = -1;
    const int result = SetupPainter(&painter, image, colour, code, &noOp, Active());
    if (result && !noOp) { EXPECT_EQ(painter.image, image); }
    if (noOp == 1) { EXPECT_EQ(painter.image, nullptr); }
    return {result, noOp};
  }

  __RPALETTE* palette_ = nullptr;
  const CLR_COLORSPEC colour_ = CLR_COLORSPEC::MakeRGB(10, 200, 30);
};

// Codes that fail or change nothing on every paintable type.
TEST_F(SetupPainterTest, CodesThatFailOrChangeNothing) {
  for (const TypeCase& c : kPaintableTypes) {
    ImagePtr image = Make(c);
    ASSERT_TRUE(image) << c.type;
    for (uint16_t code : {39, 40, 42, 0xFFFF}) {
      EXPECT_EQ(Setup(image.get(), code, &colour_).first, 0)
          << "type " << c.type << " code " << code;
    }
    // A code that changes nothing is a success, so noOp has to be looked at before the painter is
    // used.
    for (uint16_t code : {22, 23, 35}) {
      EXPECT_EQ(Setup(image.get(), code, &colour_), std::make_pair(1, 1))
          << "type " << c.type << " code " << code;
    }
    // Code 21 is kept out of the lists above because its outcome depends on the type: a no-op for
    // the whole table, CMYK 64 included, except CMYK 32.
    const auto channel4 = Setup(image.get(), 21, &colour_);
    if (c.type == R_IMG_CMYK32) {
      EXPECT_EQ(channel4.second, 0);  // the black channel is a real code on CMYK 32
    } else {
      EXPECT_EQ(channel4, std::make_pair(1, 1)) << "type " << c.type;
    }
    // With a colour, code 0 paints on every type of the table, so the failure of the next call can
    // only come from the null colour.
    EXPECT_EQ(Setup(image.get(), 0, &colour_), std::make_pair(1, 0)) << "type " << c.type;
    EXPECT_EQ(Setup(image.get(), 0, nullptr).first, 0);
  }
}

// Types without tables, paletted images of 1 and 4 bits and paletted images
// without palette are refused.
TEST_F(SetupPainterTest, TypesWithoutTables) {
  for (int bits : {1, 4}) {
    __RPALETTE* small = RIPCreatePalette(bits == 1 ? R_PAL_BW : R_PAL_16COLOR, 16);
    ImagePtr image = painter_test::MakePaletted(small, 16, 16, bits);
    ASSERT_TRUE(image);
    EXPECT_EQ(Setup(image.get(), 0, &colour_).first, 0) << bits;
    image.reset();
    RIPDestroyPalette(small);
  }
  ImagePtr floats = MakeImage(R_IMG_FLOAT32, 16, 16);
  ASSERT_TRUE(floats);
  EXPECT_EQ(Setup(floats.get(), 0, &colour_).first, 0);
  ImagePtr grayPal = ImagePtr(RIPCreateImageHeader(R_IMG_GRAY8, 16, 16, 0, 0, nullptr));
  grayPal->type = R_IMG_GRAYPAL8;
  EXPECT_EQ(Setup(grayPal.get(), 0, &colour_).first, 0);
  ImagePtr paletted = painter_test::MakePaletted(palette_, 16, 16, 8);
  paletted->palette = nullptr;
  EXPECT_EQ(Setup(paletted.get(), 0, &colour_).first, 0);
  // With its palette back the image is one that SetupPainter accepts, so each call below fails for
  // its single null argument.
  paletted->palette = palette_;
  RPAINTER painter{};
  int noOp = 0;
  EXPECT_EQ(SetupPainter(nullptr, paletted.get(), &colour_, 0, &noOp, Active()), 0);
  EXPECT_EQ(SetupPainter(&painter, nullptr, &colour_, 0, &noOp, Active()), 0);
  EXPECT_EQ(SetupPainter(&painter, paletted.get(), &colour_, 0, nullptr, Active()), 0);
}

// The colour is converted for the image, CMYK 64 included (16-bit CMYK).
TEST_F(SetupPainterTest, ColourIsConvertedForTheImage) {
  ImagePtr cmyk = MakeImage(R_IMG_CMYK64, 16, 16);
  RPAINTER painter{};
  int noOp = 0;
  const CLR_COLORSPEC ink = CLR_COLORSPEC::MakeCMYK255(10, 20, 30, 40);
  ASSERT_EQ(SetupPainter(&painter, cmyk.get(), &ink, 0, &noOp, Active()), 1);
  EXPECT_EQ(painter.span.color.GetType(), CLR_COLORSPEC::kTypeCMYK64);
  // 8-bit channels widen by 257, which takes 255 to 65535: cyan 10 becomes 2570 and black 40
  // becomes 10280.
  EXPECT_EQ(painter.span.color.GetCyan16(), 10 * 257);
  EXPECT_EQ(painter.span.color.GetBlack16(), 40 * 257);
  EXPECT_EQ(painter.working, 0u);
}

// The fixture's parameter selects untiled or tiled images, so the same expectations must hold when
// a span crosses tile borders.
class SpanFillerTest : public qmkrip_test::TiledTest {};
QMKRIP_INSTANTIATE_TILED(SpanFillerTest);

// Opaque COPY without masks paints in fast mode; at opacity 254 every span
// goes through PainterSpan with coverage 254.
TEST_P(SpanFillerTest, FastModeAndCoverage) {
  // Neighbouring pixels differ, by 3 along x and 1 along y, so a span shifted by one pixel shows
  // up in the comparison.
  auto base = [](int x, int y) { return (x * 3 + y) & 255; };
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(90);
  _RS* rs = RIPCreateRS();
  ASSERT_TRUE(rs);
  for (uint8_t opacity : {255, 254}) {
    RIPSetOpacity(rs, opacity);
    ImagePtr image = MakeGrayPattern(300, 200, base);
    RSPANFILLER* filler = CreateSpanFiller(rs, image.get(), 300, &gray, RIPROP_COPY);
    ASSERT_TRUE(filler);
    EXPECT_EQ(filler->painter->fast, opacity == 255 ? 1u : 0u);
    EXPECT_EQ(filler->callbacks.row, opacity == 255 ? &PainterFastRows : &PainterSpan);
    // The span slides across both edges: row 10 starts at x = -10 and loses 10 pixels on the left,
    // row 188 would run from 168 to 367 and stops at 299. Odd rows are skipped to show that
    // neighbouring rows stay untouched.
    for (int y = 10; y < 190; y += 2) ASSERT_EQ(FillSpan(filler, rs, -20 + y, y, 200), 1);
    DeleteSpanFiller(filler);
    EXPECT_TRUE(NoTileLocked(image.get()));

    const RSPANPROCS* copy = GetFillSpanProcs(R_IMG_GRAY8, 8, RIPROP_COPY);
    const RSPANCTX ctx{nullptr, 0, gray, 1};
    const std::vector<uint8_t> pixels = Pixels(image.get());
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 300; ++x) {
        uint8_t expected = static_cast<uint8_t>(base(x, y));
        if (y >= 10 && y < 190 && y % 2 == 0 && x >= y - 20 && x < y + 180) {
          // The coverage procedure serves both opacities, so the fast mode at 255 has to match
          // coverage 255 exactly.
          copy->coverage(&ctx, 1, &expected, &opacity);
        }
        ASSERT_EQ(*PixelAt(pixels, image.get(), x, y), expected) << x << "," << y;
      }
    }
  }
  RIPDestroyRS(rs);
}

// Spans outside the clip rectangle or of no pixels succeed and paint
// nothing; a no-op code gives a filler that paints nothing; refused codes
// give no filler.
TEST_P(SpanFillerTest, EmptySpansAndNoOpFillers) {
  ImagePtr image = MakeImage(R_IMG_GRAY8, 300, 200);
  // RECT holds left, top, right, bottom, edges included and y growing upwards, so x 10..250 and y
  // 20..150 can be painted. The first two spans miss it at y = 5 and at x = 251, the first column
  // outside.
  image->clipRect = RECT{10, 150, 250, 20};
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(90);
  RSPANFILLER* filler = CreateSpanFiller(nullptr, image.get(), 300, &gray, RIPROP_COPY);
  ASSERT_TRUE(filler);
  EXPECT_EQ(FillSpan(filler, nullptr, 0, 5, 300), 1);    // below the clip
  EXPECT_EQ(FillSpan(filler, nullptr, 251, 50, 40), 1);  // right of the clip
  EXPECT_EQ(FillSpan(filler, nullptr, 20, 50, 0), 1);
  EXPECT_EQ(FillSpan(filler, nullptr, 20, 50, -4), 1);
  DeleteSpanFiller(filler);
  RSPANFILLER* noOp = CreateSpanFiller(nullptr, image.get(), 300, &gray, RIPROP_NOOP);
  ASSERT_TRUE(noOp);
  EXPECT_EQ(FillSpan(noOp, nullptr, 20, 50, 100), 1);
  DeleteSpanFiller(noOp);
  const std::vector<uint8_t> pixels = Pixels(image.get());
  EXPECT_EQ(pixels, std::vector<uint8_t>(pixels.size(), 0));
  EXPECT_EQ(CreateSpanFiller(nullptr, image.get(), 300, &gray, RIPROP_NONE), nullptr);
  EXPECT_EQ(CreateSpanFiller(nullptr, image.get(), 300, &gray, 0x1002Au), nullptr);
  EXPECT_EQ(CreateSpanFiller(nullptr, image.get(), 300, nullptr, RIPROP_COPY), nullptr);
  EXPECT_EQ(CreateSpanFiller(nullptr, nullptr, 300, &gray, RIPROP_COPY), nullptr);
  EXPECT_TRUE(NoTileLocked(image.get()));
}

// On the working route spans longer than the filler's width are painted in
// pieces, with the same pixels as RIPScanlineROP.
TEST_P(SpanFillerTest, LongSpansOnTheWorkingRoute) {
  ImagePtr filled = MakeImage(R_IMG_BW1, 800, 700, CLR_COLORSPEC::MakeBW(1));
  ImagePtr reference = MakeImage(R_IMG_BW1, 800, 700, CLR_COLORSPEC::MakeBW(1));
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(90);
  // The width of 7 forces the splitting: at 7 pixels a piece, 790 pixels take 113 pieces with 6 in
  // the last, and pieces begin at changing bit positions within a byte.
  RSPANFILLER* filler = CreateSpanFiller(nullptr, filled.get(), 7, &gray, RIPROP_MULTIPLYLIGHTNESS);
  ASSERT_TRUE(filler);
  EXPECT_EQ(filler->painter->working, 1u);
  for (int y = 0; y < 700; y += 5) {
    ASSERT_EQ(FillSpan(filler, nullptr, 3, y, 790), 1);
    ASSERT_EQ(RIPScanlineROP(nullptr, reference.get(), 3, y, 790, 1, nullptr, nullptr, nullptr,
                             nullptr, &gray, RIPROP_MULTIPLYLIGHTNESS),
              1);
  }
  DeleteSpanFiller(filler);
  EXPECT_EQ(Pixels(filled.get()), Pixels(reference.get()));
  // Equality alone would also hold if neither call had painted, so the result must differ from the
  // starting image.
  EXPECT_NE(Pixels(filled.get()),
            Pixels(MakeImage(R_IMG_BW1, 800, 700, CLR_COLORSPEC::MakeBW(1)).get()));
  EXPECT_TRUE(NoTileLocked(filled.get()));
}

// The image's alpha image weights the spans unless the flag ignores it.
TEST_P(SpanFillerTest, AlphaImageWeightsSpans) {
  ImagePtr image = MakeImage(R_IMG_GRAY8, 300, 200);
  image->alpha = MakeImage(R_IMG_SOFTMASK, 300, 200, CLR_COLORSPEC::MakeGRAY(128)).release();
  image->alphaRect = RECT{0, 199, 299, 0};
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
  for (RIPROP rop : {RIPROP{RIPROP_COPY}, RIPROP_COPY | RIPROP_IGNOREDSTSOFTMASK}) {
    RSPANFILLER* filler = CreateSpanFiller(nullptr, image.get(), 300, &white, rop);
    ASSERT_TRUE(filler);
    // Row 10 is weighted and row 20 ignores the alpha image, so one image keeps both results for
    // comparison.
    ASSERT_EQ(FillSpan(filler, nullptr, 0, rop == RIPROP_COPY ? 10 : 20, 300), 1);
    DeleteSpanFiller(filler);
  }
  const RSPANCTX ctx{nullptr, 0, white, 1};
  // Starts at 0 like the cleared image, so coverage 128 over it gives the value expected in row
  // 10, while row 20 must reach the full 255.
  uint8_t half = 0;
  const uint8_t coverage = 128;
  GetFillSpanProcs(R_IMG_GRAY8, 8, RIPROP_COPY)->coverage(&ctx, 1, &half, &coverage);
  const std::vector<uint8_t> pixels = Pixels(image.get());
  EXPECT_EQ(*PixelAt(pixels, image.get(), 100, 10), half);
  EXPECT_EQ(*PixelAt(pixels, image.get(), 100, 20), 255);
  EXPECT_TRUE(NoTileLocked(image.get()) && NoTileLocked(image->alpha));
}

}  // namespace

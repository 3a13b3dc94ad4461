// The raster fountain through RIPDrawFill and RIPImageFill: the index each
// generator gives at hand-computed pixels (the ramp of a fill mode with one
// gray stop per step shows the index as the pixel's value), the driver's
// masks, coverage, working rows, solid tiles, cancellation and refusals.
// Every pixel test runs untiled and tiled, on images of several tiles each
// way, with the fountain's area crossing tile borders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "fills/fountain/fountain_generators.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/tiles.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;

// Releases a render state through the library's own destroy call, so an ASSERT that leaves a test
// early still frees it.
struct RSDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};
using RSPtr = std::unique_ptr<_RS, RSDeleter>;

// The level is narrowed to 8 bits, so callers must keep it at 255 or below; the largest ramp level
// used here is 127 * 2 = 254.
CLR_COLORSPEC Gray(int g) { return CLR_COLORSPEC::MakeRGB(uint8_t(g), uint8_t(g), uint8_t(g)); }

// A render state whose fill mode has `n` evenly spaced stops of gray 0, 1,
// ..., n - 1 (times `scale`) and n steps: ramp entry i is gray i * scale.
RSPtr IndexFill(uint32_t type, int n, int angle = 0, int cx = 0, int cy = 0, int scale = 1) {
  // One stop and one step per index, so no colour is interpolated between stops and a painted gray
  // divided by `scale` is the generator's index.
  std::vector<CLR_COLORSPEC> stops;
  for (int i = 0; i < n; ++i) stops.push_back(Gray(i * scale));
  RSPtr rs(RIPCreateRS());
  _RFILLMODE* fm = RIPCreateFillMode(type, uint32_t(n), uint32_t(n), stops.data(), nullptr, nullptr,
                                     nullptr, angle, cx, cy, 0, nullptr, nullptr, 0);
  // RIPSetFillMode hands back the fill mode it replaces, which the caller has to destroy; `fm`
  // itself stays installed in the render state.
  RIPDestroyFillMode(RIPSetFillMode(rs.get(), fm));
  return rs;
}

constexpr int kSize = 800;  // gray images of at least three tiles each way

// Fixture for the pixel tests. The base class's parameter decides whether NewImage gives a tiled
// image, and tests query it through tiled().
class RasterFountainTest : public qmkrip_test::TiledTest {
 protected:
  // Fills the image with a known background, 7 by default, so that a pixel the fountain must not
  // touch can be recognised. The tile counts are checked with EXPECT because a gtest ASSERT cannot
  // be used in a function that returns a value.
  TiledImagePtr GrayImage(int w = kSize, int h = kSize, int value = 7) {
    CLR_COLORSPEC c = Gray(value);
    TiledImagePtr image = NewImage(R_IMG_GRAY8, w, h, &c);
    if (tiled() && w == kSize) {
      EXPECT_GE(image->numXTiles, 3);
      EXPECT_GE(image->numYTiles, 3);
    }
    return image;
  }
  // Works for one byte per pixel and rows without padding. Row 0 is the bottom of the image,
  // matching the RECTs here, whose top is the larger number.
  static uint8_t At(_RIMAGE* image, const std::vector<uint8_t>& px, int x, int y) {
    return px[size_t(y) * size_t(image->width) + size_t(x)];
  }
};

TEST_P(RasterFountainTest, LinearIndicesByAngle) {
  // A 100 x 100 area straddling tile borders, 100 steps.
  const int L = 200, B = 230;
  // RECT edges are inclusive and given as left, top, right, bottom: L to L + 99 is 100 columns,
  // one for each of the 100 steps, so the index moves by exactly one per pixel.
  const RECT area{L, B + 99, L + 99, B};
  // The lambdas capture nothing, so they convert to plain function pointers and the table needs no
  // std::function.
  struct Case {
    int angle;
    int (*index)(int dx, int dy);  // dx, dy from the area's left and bottom
  };
  const Case cases[] = {
      {0, [](int dx, int) { return dx; }},
      {180, [](int dx, int) { return 99 - dx; }},
      {90, [](int, int dy) { return dy; }},
      {270, [](int, int dy) { return 99 - dy; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    TiledImagePtr image = GrayImage();
    RSPtr rs = IndexFill(R_FILL_LINEAR, 100, c.angle);
    ASSERT_EQ(RIPDrawFill(rs.get(), image.get(), &area, nullptr, nullptr, nullptr, nullptr,
                          nullptr),
              1);
    const std::vector<uint8_t> px = ReadImagePixels(image.get());
    for (int y = 0; y < kSize; ++y) {
      for (int x = 0; x < kSize; ++x) {
        const bool inside = x >= L && x < L + 100 && y >= B && y < B + 100;
        // Pixels outside the area must still hold the background, so this loop also catches a fill
        // that spills over the area's edge or into a neighbouring tile.
        const int want = inside ? c.index(x - L, y - B) : 7;
        ASSERT_EQ(At(image.get(), px, x, y), want) << x << "," << y;
      }
    }
  }
  // 200 degrees starts at the top-right corner and ends at the bottom-left.
  TiledImagePtr image = GrayImage();
  // An angle that is no multiple of 90 gives indices that are awkward to work out by hand, so the
  // two extreme corners and the direction of change are checked instead of every pixel.
  RSPtr rs = IndexFill(R_FILL_LINEAR, 100, 200);
  ASSERT_EQ(RIPDrawFill(rs.get(), image.get(), &area, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  EXPECT_EQ(At(image.get(), px, L + 99, B + 99), 0);
  EXPECT_EQ(At(image.get(), px, L, B), 99);
  // The axis points to the left and down, so along a row the index may stay equal or fall towards
  // the right, but never rise.
  for (int x = L; x < L + 99; ++x) EXPECT_GE(At(image.get(), px, x, B + 50), At(image.get(), px, x + 1, B + 50));
}

TEST_P(RasterFountainTest, RadialCentreReadsTheFirstTableEntry) {
  // Centred in a 3 x 3 area: R = 3, the table (2 - i) * 3 / 3 gives the
  // centre the last stop and its eight neighbours the middle one.
  TiledImagePtr image = GrayImage();
  // A scale of 100 turns the indices 0, 1 and 2 into grays 0, 100 and 200, well apart from each
  // other and from the background.
  RSPtr rs = IndexFill(R_FILL_RADIAL, 3, 0, 0, 0, 100);
  const RECT area{255, 257, 257, 255};
  ASSERT_EQ(RIPDrawFill(rs.get(), image.get(), &area, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  for (int y = 255; y <= 257; ++y) {
    for (int x = 255; x <= 257; ++x) {
      // The centre reads entry i = 0, (2 - 0) * 3 / 3 = 2, gray 200. The neighbours read i = 1,
      // which gives 1, gray 100; the diagonal ones do so too, although they lie about 1.41 pixels
      // away.
      EXPECT_EQ(At(image.get(), px, x, y), x == 256 && y == 256 ? 200 : 100) << x << "," << y;
    }
  }
  // The pixel just left of the area keeps the background, which pins the inclusive left edge at
  // 255.
  EXPECT_EQ(At(image.get(), px, 254, 256), 7);
}

TEST_P(RasterFountainTest, ConicalAnglesAroundTheCentre) {
  TiledImagePtr image = GrayImage();
  RSPtr rs = IndexFill(R_FILL_CONICAL, 100);
  const POINT centre{256, 300};
  ASSERT_EQ(RIPDrawFill(rs.get(), image.get(), nullptr, nullptr, &centre, nullptr, nullptr, nullptr),
            1);
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  // The distances run 1, 38, 75, 112, 149, 186. The expected index is the same for all of them
  // because a conical fountain depends on direction and not on distance.
  for (int d = 1; d < 200; d += 37) {
    EXPECT_EQ(At(image.get(), px, 256 + d, 300), 0);
    EXPECT_EQ(At(image.get(), px, 256 - d, 300), 99);
    // A half turn spans the whole ramp, so a quarter turn lands in its middle. Above the centre
    // that reads 50 and below it 49: the two halves mirror each other but come down on different
    // sides of the boundary between two steps.
    EXPECT_EQ(At(image.get(), px, 256, 300 + d), 50);  // angle 5760
    EXPECT_EQ(At(image.get(), px, 256, 300 - d), 49);  // angle 17280
  }
  // Counter-clockwise from the start angle, the same on both sides.
  EXPECT_LT(At(image.get(), px, 356, 330), At(image.get(), px, 330, 356));
  EXPECT_EQ(At(image.get(), px, 356, 330), At(image.get(), px, 356, 270));
}

// The table covers slopes from 0 to 1 in steps of 1/2048, the first 45 degrees. The factor is
// about 11520 / pi, so angles are counted in 64 units per degree and a full turn is 23040.
TEST(RasterConicalAtanTable, EveryEntry) {
  const uint16_t* table = fills::RasterConicalAtanTable();
  for (int i = 0; i <= 2048; ++i) {
    ASSERT_EQ(table[i], uint16_t(std::trunc(std::atan(i / 2048.0) * 3666.929888358467))) << i;
  }
  // At slope 1 the exact angle would be 2880 units, but the factor is a hair below 11520 / pi, so
  // the product stays just under 2880 and truncates to 2879.
  EXPECT_EQ(table[2048], 2879);
}

TEST_P(RasterFountainTest, SubpixelLinearAxisBelowOneIsOne) {
  // With an axis of 1 the band is a pixel wide: left of the centre the first
  // index, from the centre's right neighbour on the last.
  std::vector<std::vector<uint8_t>> results;
  const double shortAxis = 0.2, unitAxis = 1.0, angle = 0.0;
  const POINT centre{300, 300};
  // The cast gives the null pointer the same type as the other two elements; with a bare nullptr
  // the braced list would have no single element type to deduce.
  for (const double* first : {&shortAxis, &unitAxis, static_cast<const double*>(nullptr)}) {
    TiledImagePtr image = GrayImage();
    RSPtr rs = IndexFill(R_FILL_LINEAR, 50, 0, 0, 0, 5);
    ASSERT_EQ(RIPDrawFill(rs.get(), image.get(), nullptr, nullptr, &centre, first, nullptr, &angle),
              1);
    results.push_back(ReadImagePixels(image.get()));
  }
  // An axis of 0.2 and a missing axis must both act as an axis of 1, pixel for pixel over the
  // whole image.
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
  const std::vector<uint8_t>& px = results[0];
  EXPECT_EQ(px[300 * kSize + 299], 0);
  EXPECT_EQ(px[300 * kSize + 300], 0);
  // The last of 50 indices is 49, and 49 * 5 = 245.
  EXPECT_EQ(px[300 * kSize + 301], 245);
  // With an angle of 0 the row plays no part, so a pixel far below the centre row also has the
  // last index.
  EXPECT_EQ(px[10 * kSize + 700], 245);
}

TEST_P(RasterFountainTest, RotatedSquareTurnsByQuarterTurnsWithExchangedSizes) {
  const POINT centre{400, 380};
  const double a135 = 135.0, a45 = 45.0, d0 = 150.0, d1 = 60.0;
  TiledImagePtr first = GrayImage(), second = GrayImage();
  RSPtr rs = IndexFill(R_FILL_SQUARE, 200);
  // Sizes 150 and 60 at 135 degrees describe the same rectangle as 60 and 150 at 45 degrees:
  // turning by 90 degrees swaps the two sides. One render state serves both draws.
  ASSERT_EQ(RIPDrawFill(rs.get(), first.get(), nullptr, nullptr, &centre, &d0, &d1, &a135), 1);
  ASSERT_EQ(RIPDrawFill(rs.get(), second.get(), nullptr, nullptr, &centre, &d1, &d0, &a45), 1);
  const std::vector<uint8_t> px = ReadImagePixels(first.get());
  EXPECT_EQ(px, ReadImagePixels(second.get()));
  EXPECT_EQ(px[380 * kSize + 400], 199);  // the centre
  // Without an area the fill covers the whole image, so a pixel beyond the rectangle takes the
  // first ramp entry and not the background of 7.
  EXPECT_EQ(px[10 * kSize + 10], 0);      // outside
}

TEST_P(RasterFountainTest, PadBandsThroughTheImageFill) {
  CLR_COLORSPEC white = Gray(255);
  TiledImagePtr image = NewImage(R_IMG_RGB24, 186, 1, &white);
  const CLR_COLORSPEC stops[3] = {CLR_COLORSPEC::MakeRGB(255, 0, 0),
                                  CLR_COLORSPEC::MakeRGB(0, 255, 0),
                                  CLR_COLORSPEC::MakeRGB(0, 0, 255)};
  RSPtr rs(RIPCreateRS());
  _RFILLMODE* fm = RIPCreateFillMode(R_FILL_LINEAR, 3, 3, stops, nullptr, nullptr, nullptr, 0, 0, 0,
                                     10, nullptr, nullptr, 0);
  RIPDestroyFillMode(RIPSetFillMode(rs.get(), fm));
  ASSERT_EQ(RIPImageFill(rs.get(), image.get()), 1);
  // Padding works on a temporary fill mode, so afterwards the caller's own must be back in the
  // render state, the same pointer with its three stops.
  EXPECT_EQ(RIPGetFillMode(rs.get()), fm);
  EXPECT_EQ(fm->stopCount, 3u);
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  for (int x = 0; x < 186; ++x) {
    // The edges fit a margin of 18 columns on either side, 10 percent of 186 rounded down, with
    // 150 columns left for three bands of 50. The outer bands take in the margins: 18 + 50 = 68,
    // 68 + 50 = 118, and the last band runs on to 185.
    const int band = x < 68 ? 0 : x < 118 ? 1 : 2;
    const uint8_t want[3] = {uint8_t(band == 2 ? 255 : 0), uint8_t(band == 1 ? 255 : 0),
                             uint8_t(band == 0 ? 255 : 0)};  // blue, green, red
    ASSERT_EQ(std::memcmp(&px[size_t(x) * 3], want, 3), 0) << x;
  }
}

TEST_P(RasterFountainTest, MissedRectanglesPaintNothing) {
  TiledImagePtr image = GrayImage();
  const std::vector<uint8_t> before = ReadImagePixels(image.get());
  RSPtr rs = IndexFill(R_FILL_LINEAR, 100);
  // Starts at column 900, past the right edge of an image 800 pixels wide.
  const RECT outside{900, 950, 1000, 900};
  const RECT left{0, 100, 99, 0}, right{300, 100, 400, 0};
  EXPECT_EQ(RIPDrawFill(rs.get(), image.get(), &outside, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  // The second rectangle limits the first, and the two share no column. Having nothing to paint
  // counts as success, so this returns 1 like the other misses.
  EXPECT_EQ(RIPDrawFill(rs.get(), image.get(), &left, &right, nullptr, nullptr, nullptr, nullptr), 1);
  const RECT clip{500, 799, 799, 500};
  // This clip belongs to the image and stays in force for later draws, so the case that needs it
  // comes last.
  RIPSetClipRect(nullptr, image.get(), &clip);
  EXPECT_EQ(RIPDrawFill(rs.get(), image.get(), &left, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  // One comparison at the end covers all three calls, since none of them may change a pixel.
  EXPECT_EQ(ReadImagePixels(image.get()), before);
}

TEST_P(RasterFountainTest, RunMaskLimitsThePixels) {
  TiledImagePtr image = GrayImage();
  // A one-bit image with a set square, encoded into the image's mask.
  TiledImagePtr bits(RIPCreateImageEx2(R_IMG_BW1, kSize, kSize, 3780, 3780, 1, nullptr, nullptr));
  CLR_COLORSPEC black = CLR_COLORSPEC::MakeBW(0), whiteBit = CLR_COLORSPEC::MakeBW(1);
  RSPtr paint(RIPCreateRS());
  // The bit image is created without a colour, so it is first cleared to 0 as a whole; only then
  // is the block of 100 x 300 pixels at (240, 250) set to 1.
  ASSERT_EQ(RIPScanlineROP(paint.get(), bits.get(), 0, 0, kSize, kSize, nullptr, nullptr, nullptr,
                           nullptr, &black, RIPROP_COPY),
            1);
  ASSERT_EQ(RIPScanlineROP(paint.get(), bits.get(), 240, 250, 100, 300, nullptr, nullptr, nullptr,
                           nullptr, &whiteBit, RIPROP_COPY),
            1);
  _RMASK* mask = RIPCreateMaskFromBWImage(bits.get());
  ASSERT_NE(mask, nullptr);
  RIPSetMask(image.get(), mask);
  RSPtr rs = IndexFill(R_FILL_LINEAR, 200, 0, 0, 0, 1);
  const RECT area{100, 699, 299, 100};
  ASSERT_EQ(RIPDrawFill(rs.get(), image.get(), &area, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  for (int y = 0; y < kSize; y += 3) {
    for (int x = 0; x < kSize; x += 3) {
      // The mask allows columns 240 to 339 and the area ends at 299, so 240 to 299 remain. Rows
      // 250 to 549 lie wholly inside the area.
      const bool painted = x >= 240 && x < 300 && y >= 250 && y < 550;
      // The index counts from the area's left edge and not from the mask's, so the first painted
      // column, 240, holds 140. The step of 3 still samples columns 240 and 300, on either side of
      // the limits.
      ASSERT_EQ(At(image.get(), px, x, y), painted ? x - 100 : 7) << x << "," << y;
    }
  }
}

TEST_P(RasterFountainTest, AlphaImageBlendsPartialPixels) {
  TiledImagePtr image = GrayImage(kSize, kSize, 0);
  CLR_COLORSPEC half = Gray(128);
  TiledImagePtr alpha = NewImage(R_IMG_SOFTMASK, kSize, kSize, &half);
  // release() gives up the test's ownership, because the image takes over the alpha image; keeping
  // the pointer would destroy it twice.
  RIPSetAlpha(nullptr, nullptr, image.get(), alpha.release(), nullptr);
  // Two equal stops make the ramp flat, so the result depends on the alpha alone and not on the
  // position.
  std::vector<CLR_COLORSPEC> stops = {Gray(200), Gray(200)};
  RSPtr rs(RIPCreateRS());
  RIPDestroyFillMode(RIPSetFillMode(
      rs.get(), RIPCreateFillMode(R_FILL_RADIAL, 2, 2, stops.data(), nullptr, nullptr, nullptr, 0,
                                  0, 0, 0, nullptr, nullptr, 0)));
  ASSERT_EQ(RIPImageFill(rs.get(), image.get()), 1);
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  // 200 * 128 / 255 is about 100.4 over a background of 0; the tolerance of 1 leaves room for
  // rounding. The step of 997 is not a multiple of the row length, so the samples move across the
  // columns.
  for (size_t i = 0; i < px.size(); i += 997) ASSERT_NEAR(px[i], 100, 1) << i;
}

TEST_P(RasterFountainTest, RgbaCopyWritesTheRampAlpha) {
  TiledImagePtr image = NewImage(R_IMG_RGBA32, 300, 300);
  const CLR_COLORSPEC stops[2] = {CLR_COLORSPEC::MakeRGBA(10, 20, 30, 40),
                                  CLR_COLORSPEC::MakeRGBA(10, 20, 30, 40)};
  RSPtr rs(RIPCreateRS());
  RIPDestroyFillMode(RIPSetFillMode(
      rs.get(), RIPCreateFillMode(R_FILL_SQUARE, 2, 2, stops, nullptr, nullptr, nullptr, 0, 0, 0, 0,
                                  nullptr, nullptr, 0)));
  ASSERT_EQ(RIPImageFill(rs.get(), image.get()), 1);
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  for (size_t i = 0; i < px.size(); i += 4 * 211) {
    // Here the bytes are in the order red, green, blue, alpha, unlike the blue-first order of the
    // RGB24 image. The alpha of 40 is stored as it is and does not weaken the colour.
    const uint8_t want[4] = {10, 20, 30, 40};
    ASSERT_EQ(std::memcmp(&px[i], want, 4), 0) << i;
  }
}

TEST_P(RasterFountainTest, Rgb48WithoutItsOwnProcedurePaintsThroughRgbRows) {
  CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  TiledImagePtr image = NewImage(R_IMG_RGB48, 200, 50, &black);
  RSPtr rs = IndexFill(R_FILL_LINEAR, 200);
  // Adding to a black image leaves the ramp values unchanged, so the pixel still shows the index
  // although the operation is not a copy.
  RIPSetROP(rs.get(), RIPROP_ADD);
  ASSERT_EQ(RIPImageFill(rs.get(), image.get()), 1);
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  for (int x = 0; x < 200; ++x) {
    uint16_t blue;
    // A pixel is three 16-bit channels, 6 bytes, with blue first. memcpy reads the channel without
    // relying on the byte buffer's alignment.
    std::memcpy(&blue, &px[size_t(30 * 200 + x) * 6], 2);
    // Multiplying by 257 repeats the 8-bit value in both bytes, so 1 becomes 0x0101 and 199
    // becomes 51143.
    ASSERT_EQ(blue, x * 257) << x;
  }
}

TEST_P(RasterFountainTest, NoneTypeFillsAsLinearAndKeepsItsType) {
  TiledImagePtr a = GrayImage(), b = GrayImage();
  RSPtr none = IndexFill(R_FILL_NONE, 100, 30);
  RSPtr linear = IndexFill(R_FILL_LINEAR, 100, 30);
  // Written straight into the fill mode, so both fills are sure to use 30 degrees whatever
  // creation does with the angle for this type.
  none->fillMode->angle = 30;
  ASSERT_EQ(RIPImageFill(none.get(), a.get()), 1);
  ASSERT_EQ(RIPImageFill(linear.get(), b.get()), 1);
  EXPECT_EQ(ReadImagePixels(a.get()), ReadImagePixels(b.get()));
  // The fill may treat the type as linear while it runs, but must not leave that type behind in
  // the caller's fill mode.
  EXPECT_EQ(RIPGetFillMode(none.get())->fillType, uint32_t(R_FILL_NONE));
}

// Cancels at the first report past the share of one tile.
unsigned tileCount = 1;
// Returns 1 to go on and 0 to cancel. With 16 tiles and a total of 1600, position 99 goes on and
// position 100 cancels. The product is formed in 64 bits so that a large position cannot wrap
// around.
int CancelLater(unsigned position, unsigned total, unsigned long long) {
  return position == 0 || uint64_t{position} * tileCount < total ? 1 : 0;
}

TEST_P(RasterFountainTest, CancelAfterTheFirstTileKeepsIt) {
  TiledImagePtr image = GrayImage();
  const std::vector<uint8_t> before = ReadImagePixels(image.get());
  RSPtr rs = IndexFill(R_FILL_LINEAR, 200);
  _RFILLMODE* fm = RIPGetFillMode(rs.get());
  fm->pad = 10;  // a working fill mode is installed for the fill
  // An untiled image has no share of a tile to wait for; the huge count makes practically the
  // first report above 0 cancel. The pixels are then not checked, just the return value and the
  // restored state.
  tileCount = tiled() ? unsigned(image->numXTiles * image->numYTiles) : 1000000;
  rs->progressProc = CancelLater;
  EXPECT_EQ(RIPImageFill(rs.get(), image.get()), 0);
  // A cancelled fill has to undo its temporary state as well: the caller's fill mode and progress
  // callback must both be in place again.
  EXPECT_EQ(RIPGetFillMode(rs.get()), fm);
  EXPECT_EQ(rs->progressProc, &CancelLater);
  const std::vector<uint8_t> after = ReadImagePixels(image.get());
  if (tiled()) {
    const int tw = image->tileWidth, th = image->tileHeight;
    // The bottom-left tile is painted, the top-right one is not.
    EXPECT_NE(after[0], before[0]);
    // The opposite corner of the same tile, which shows that the tile was finished and not broken
    // off part way. Comparing with before[0] is enough because the whole background has one value.
    EXPECT_NE(after[size_t(th - 1) * kSize + size_t(tw - 1)], before[0]);
    EXPECT_EQ(after.back(), before.back());
  }
}

TEST_P(RasterFountainTest, TilesBeyondTheBandBecomeSolid) {
  TiledImagePtr image = GrayImage();
  RSPtr rs = IndexFill(R_FILL_LINEAR, 50, 0, 0, 0, 5);
  const POINT centre{400, 400};
  // The band runs from the centre column 400 to 420; to its left the index stays 0 and to its
  // right it stays 49.
  const double axis = 20.0, angle = 0.0;
  ASSERT_EQ(RIPDrawFill(rs.get(), image.get(), nullptr, nullptr, &centre, &axis, nullptr, &angle),
            1);
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  EXPECT_EQ(px[400 * kSize + 399], 0);
  EXPECT_EQ(px[400 * kSize + 410], 120);  // trunc(10 * 49 / 20) * 5
  EXPECT_EQ(px[400 * kSize + 421], 245);
  EXPECT_EQ(px[0], 0);
  EXPECT_EQ(px.back(), 245);
  if (!tiled()) return;
  // Left of the band the first entry, right of it the last: the corner
  // tiles are solid.
  WVMTileRef* first = &image->tiles[0][0];
  WVMTileRef* last = &image->tiles[image->numYTiles - 1][image->numXTiles - 1];
  for (auto [tile, gray] : {std::pair{first, 0}, std::pair{last, 245}}) {
    // The tile is locked for reading its colour, and the gray is checked before the unlock, while
    // the pointer is still in use.
    ASSERT_EQ(RIPLockTileForColorSpecRead(tile), 1);
    const CLR_COLORSPEC* colour = RIPGetTileColor(tile);
    // A non-null colour means that the tile is held as one colour; right pixel values alone would
    // not prove that.
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->GetGray(), gray);
    RIPUnlockTile(tile);
  }
}

TEST_P(RasterFountainTest, AntiAliasedFormsFollowThePlainOnes) {
  // The sub-sampled ramps and the conical fountain's angle averaging shift
  // no band: each anti-aliased fill stays within a few levels of the plain
  // one, and the conical pixel on the centre is the mean of the whole ramp.
  const POINT centre{380, 420};
  const double d0 = 300.0, d1 = 140.0, angle = 30.0;
  // `geometry` selects whether the two sizes and the angle are passed to the draw or left null, so
  // the fill mode's own settings apply.
  struct Case {
    uint32_t type;
    bool geometry;
  };
  const Case cases[] = {{R_FILL_LINEAR, false}, {R_FILL_LINEAR, true}, {R_FILL_RADIAL, false},
                        {R_FILL_RADIAL, true},  {R_FILL_SQUARE, true}, {R_FILL_CONICAL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type * 10 + c.geometry);
    std::vector<uint8_t> results[2];
    for (int aa = 0; aa < 2; ++aa) {
      TiledImagePtr image = GrayImage();
      // 128 stops at a scale of 2 reach gray 254, so one index step shows as two gray levels in
      // the differences below.
      RSPtr rs = IndexFill(c.type, 128, 30, 0, 0, 2);
      rs->aaMode = aa;
      ASSERT_EQ(RIPDrawFill(rs.get(), image.get(), nullptr, nullptr, &centre,
                            c.geometry ? &d0 : nullptr, c.geometry ? &d1 : nullptr,
                            c.geometry ? &angle : nullptr),
                1);
      results[aa] = ReadImagePixels(image.get());
    }
    double sum = 0;
    int worst = 0;
    for (size_t i = 0; i < results[0].size(); ++i) {
      const int d = std::abs(int(results[0][i]) - int(results[1][i]));
      sum += d;
      // Next to the centre a pixel covers a wide range of angles.
      const int x = int(i % kSize) - centre.x, y = int(i / kSize) - centre.y;
      // Pixels less than 8 away from the centre (8 * 8 = 64) are left out of the worst case, but
      // still count in the sum.
      if (x * x + y * y >= 64) worst = std::max(worst, d);
    }
    EXPECT_GT(sum, 0.0);  // anti-aliasing took part
    // On average the two fills differ by less than one index step; a single pixel may differ by 24
    // levels, or 12 steps.
    EXPECT_LT(sum / double(results[0].size()), 2.0);
    EXPECT_LE(worst, 24);
    if (c.type == R_FILL_CONICAL) {
      // The mean of 0, 2, ..., 254 is 127.
      EXPECT_NEAR(results[1][420 * kSize + 380], 127, 3);
    }
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(RasterFountainTest);

// ---------------------------------------------------------------------------
// Refusals and failures: nothing painted, the fill mode as it was.

class RasterFountainRefusals : public qmkrip_test::LibraryTest {};

TEST_F(RasterFountainRefusals, BadInput) {
  CLR_COLORSPEC g = Gray(7);
  TiledImagePtr image(RIPCreateImageEx2(R_IMG_GRAY8, 64, 64, 3780, 3780, 2, &g, nullptr));
  TiledImagePtr cmyk64(RIPCreateImageEx2(R_IMG_CMYK64, 64, 64, 3780, 3780, 2, nullptr, nullptr));
  const std::vector<uint8_t> before = ReadImagePixels(image.get());
  const RECT negative{10, 10, 5, 20};
  // With inclusive edges the width is 9 - 10 + 1 = 0, which is nothing to paint and returns 1. The
  // negative area's width is 5 - 10 + 1 = -4, which is refused with 0.
  const RECT empty{10, 10, 9, 0};
  struct Case {
    const char* name;
    uint32_t type;
    uint32_t steps;
    _RIMAGE* image;
    const RECT* area;
    bool nullRS;
    int want;
  };
  const Case cases[] = {
      {"null render state", R_FILL_LINEAR, 10, image.get(), nullptr, true, 0},
      {"null image", R_FILL_LINEAR, 10, nullptr, nullptr, false, 0},
      {"empty area", R_FILL_LINEAR, 10, image.get(), &empty, false, 1},
      {"negative area", R_FILL_LINEAR, 10, image.get(), &negative, false, 0},
      {"type 0", 0, 10, image.get(), nullptr, false, 0},
      {"type 10", 10, 10, image.get(), nullptr, false, 0},
      {"steps 0", R_FILL_RADIAL, 0, image.get(), nullptr, false, 0},
      {"no pixel kind", R_FILL_LINEAR, 10, cmyk64.get(), nullptr, false, 0},
      {"type 8 without pattern", R_FILL_TILED_IMAGE, 10, image.get(), nullptr, false, 0},
      {"type 9 without callback", R_FILL_IMAGE_PROC, 10, image.get(), nullptr, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RSPtr rs = IndexFill(R_FILL_LINEAR, 10);
    _RFILLMODE* fm = RIPGetFillMode(rs.get());
    // The fill mode is created valid and then altered directly, so it is the draw that meets the
    // bad type or step count and not RIPCreateFillMode.
    fm->fillType = c.type;
    fm->steps = c.steps;
    EXPECT_EQ(RIPDrawFill(c.nullRS ? nullptr : rs.get(), c.image, c.area, nullptr, nullptr, nullptr,
                          nullptr, nullptr),
              c.want);
    EXPECT_EQ(RIPGetFillMode(rs.get()), fm);
    EXPECT_EQ(fm->fillType, c.type);
    EXPECT_EQ(ReadImagePixels(image.get()), before);
  }
  RSPtr noFill(RIPCreateRS());
  // Installing null leaves the render state without a fill mode; the one it had comes back and is
  // destroyed.
  RIPDestroyFillMode(RIPSetFillMode(noFill.get(), nullptr));
  EXPECT_EQ(RIPDrawFill(noFill.get(), image.get(), nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr),
            0);
}

TEST_F(RasterFountainRefusals, EveryAllocationFailureFailsCleanly) {
  CLR_COLORSPEC g = Gray(7);
  TiledImagePtr image(RIPCreateImageEx2(R_IMG_GRAY8, 64, 64, 3780, 3780, 2, &g, nullptr));
  const std::vector<uint8_t> before = ReadImagePixels(image.get());
  const double d = 20.0, e = 10.0, a = 30.0;
  const POINT centre{30, 30};
  struct Case {
    uint32_t type;
    bool geometry;
    int aa;
  };
  const Case cases[] = {{R_FILL_LINEAR, false, 1}, {R_FILL_LINEAR, true, 1},
                        {R_FILL_RADIAL, false, 1}, {R_FILL_RADIAL, true, 0},
                        {R_FILL_SQUARE, false, 0}, {R_FILL_SQUARE, true, 1},
                        {R_FILL_RECTANGLE, false, 0}, {R_FILL_CONICAL, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type * 10 + c.geometry);
    RSPtr rs = IndexFill(c.type, 12);
    rs->aaMode = c.aa;
    _RFILLMODE* fm = RIPGetFillMode(rs.get());
    // The pad makes the fill build its working fill mode, which brings those allocations into the
    // test too.
    fm->pad = 10;
    int result = 0;
    // Each pass lets k allocations succeed and fails the next, so the failure moves one allocation
    // further until a pass meets none and the fill succeeds. If 64 passes were not enough, the
    // check after the loop would fail.
    for (int k = 0; k < 64 && result == 0; ++k) {
      FailAllocations(1, k);
      result = RIPDrawFill(rs.get(), image.get(), nullptr, nullptr, &centre, c.geometry ? &d : nullptr,
                           c.geometry ? &e : nullptr, c.geometry ? &a : nullptr);
      // Zero pending failures means the planned one was used up during the draw. This has to be
      // read before the next line resets the counter.
      const bool failed = PendingAllocationFailures() == 0;
      // Disarmed before anything else runs, so that a leftover failure cannot hit the pixel reads
      // below.
      FailAllocations(0);
      ASSERT_EQ(RIPGetFillMode(rs.get()), fm);
      ASSERT_EQ(fm->stopCount, 12u);
      if (failed) {
        ASSERT_EQ(result, 0) << "allocation " << k;
        // A failed fill must not leave a part of its pixels behind, which means that the
        // allocations have to come before the painting.
        ASSERT_EQ(ReadImagePixels(image.get()), before) << "allocation " << k;
      } else {
        ASSERT_EQ(result, 1);
      }
    }
    EXPECT_EQ(result, 1);
    // The last pass painted the image, so the background is put back for the next case's
    // comparison with `before`.
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), before));
  }
}

}  // namespace

// The bitmap pattern fill: tile blocks, the set-up's mode choice and stagger,
// the transform from three points, and drawing (identity fills against a
// plain repeat of the pattern, a rotated fill against an inverse-mapped
// reference, offsets, chunks, the band path, the alpha destination).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/mt/area_split.h"
#include "core/mt/cpu_count.h"
#include "fills/pattern/bitmap_fill.h"
#include "fills/pattern/fill_tile.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/palette.h"
#include "qmkrip/pattern_fill.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;

// Tests pattern filling from its helpers up to finished pixels. The FillTiles tests build blocks
// and work images directly, the set-up tests look at the state that RIPBitmapFillInit returns, and
// the BitmapFillDrawTest cases draw and read the destination back. Gray patterns come from a
// formula, so the expected value at a destination pixel can be computed instead of stored. One
// initialised state can serve several RIPDrawBitmapFillChunk calls and is released through
// StatePtr, while RIPDrawBitmapFill takes area, pattern and matrix in a single call.
const ColorSystem::ColorContext kContext;

// A gray pattern whose pixel (x, y) is (7 x + 13 y + 5) mod 251.
int PatternValue(int x, int y) { return (7 * x + 13 * y + 5) % 251; }

// The buffer holds h rows of w bytes without padding, the same layout the tests index when they
// read pixels back. The formula stays below 251, so the cast to a byte loses nothing: pixel (2, 1)
// is 14 + 13 + 5 = 32.
TiledImagePtr GrayPattern(int w, int h) {
  TiledImagePtr p(RIPCreateImageEx2(R_IMG_GRAY8, w, h, 3780, 3780, 2, nullptr, nullptr));
  std::vector<uint8_t> px(size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = uint8_t(PatternValue(x, y));
  }
  EXPECT_TRUE(qmkrip_test::WriteImagePixels(p.get(), px));
  return p;
}

// Ties a fill state to its cleanup call. unique_ptr skips the deleter for null, so a set-up that
// returned nullptr never reaches RIPBitmapFillCleanup.
struct StateDeleter {
  void operator()(_RBITMAPFILL* s) const { RIPBitmapFillCleanup(s); }
};
using StatePtr = std::unique_ptr<_RBITMAPFILL, StateDeleter>;

TEST(FillTiles, SplitCountsAndWorkImages) {
  qmkrip_test::LibrarySession session;
  uint32_t base, levels;
  // Both results satisfy base to the power of levels = count: 16 is one level of 16, and 100 is
  // two levels of 10.
  SplitCount(16, base, levels);
  EXPECT_EQ(base, 16u);
  EXPECT_EQ(levels, 1u);
  SplitCount(100, base, levels);
  EXPECT_EQ(base, 10u);
  EXPECT_EQ(levels, 2u);
  // Refused sizes and types give null: a zero width, a width of 30001, and a paletted image
  // without a palette to use.
  EXPECT_EQ(CreatePatternWorkImage(R_IMG_GRAY8, 0, 5, nullptr, 0, kContext), nullptr);
  EXPECT_EQ(CreatePatternWorkImage(R_IMG_GRAY8, 30001, 5, nullptr, 0, kContext), nullptr);
  EXPECT_EQ(CreatePatternWorkImage(R_IMG_PALETTED, 4, 4, nullptr, 1, kContext), nullptr);
  TiledImagePtr paletted(RIPCreateImageEx2(R_IMG_SYSPAL8, 4, 4, 3780, 3780, 2, nullptr, nullptr));
  // The fifth argument decides between borrowing the palette and copying it. A borrowed one must
  // outlive the work image; here it does, because locals are destroyed in reverse order and
  // `paletted` was declared first.
  TiledImagePtr shared(
      CreatePatternWorkImage(R_IMG_PALETTED, 4, 4, paletted->palette, 1, kContext));
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(shared->palette, paletted->palette);
  EXPECT_EQ(shared->flags & RIMAGE_FLAG_PALETTE_NOT_OWNED, RIMAGE_FLAG_PALETTE_NOT_OWNED);
  // With 0 the image gets a palette of its own at another address, and the not-owned flag stays
  // clear.
  TiledImagePtr own(CreatePatternWorkImage(R_IMG_PALETTED, 4, 4, paletted->palette, 0, kContext));
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own->palette, paletted->palette);
  EXPECT_EQ(own->flags & RIMAGE_FLAG_PALETTE_NOT_OWNED, 0u);
}

TEST(FillTiles, BlockWithMarginsFromTheNeighbours) {
  qmkrip_test::LibrarySession session;
  TiledImagePtr pattern = GrayPattern(10, 8);
  CTiledOrthogonalTile tile(kContext);
  // Two rows by three columns of the 10 x 8 pattern with a margin of 2 on each side: 3 * 10 + 2 *
  // 2 = 34 wide and 2 * 8 + 2 * 2 = 20 high.
  ASSERT_EQ(BuildTileBlock(&tile, 2, 3, 2, 2, pattern.get(), nullptr, 0, 0, 0, 0, 0), 1);
  ASSERT_NE(tile.tileImage, nullptr);
  EXPECT_EQ(tile.tileImage->width, 34);
  EXPECT_EQ(tile.tileImage->height, 20);
  EXPECT_EQ(tile.originX, 2);
  EXPECT_EQ(tile.originY, 2);
  // The steps leave the margins out: 3 * 10 = 30 and 2 * 8 = 16. Neighbouring blocks therefore
  // overlap by their margins.
  EXPECT_EQ(tile.xStep, 30);
  EXPECT_EQ(tile.yStep, 16);
  const std::vector<uint8_t> px = ReadImagePixels(tile.tileImage);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 34; ++x) {
      // The remainder of a negative number is negative in C++, so the period is added before a
      // second remainder. Margin column 0 gives -2, then 8: it shows column 8 of the neighbouring
      // cell.
      const int u = ((x - 2) % 10 + 10) % 10, v = ((y - 2) % 8 + 8) % 8;
      ASSERT_EQ(px[size_t(y) * 34 + x], PatternValue(u, v)) << x << "," << y;
    }
  }
}

TEST(FillTiles, MirroredColumnsAndFlippedRows) {
  qmkrip_test::LibrarySession session;
  TiledImagePtr pattern = GrayPattern(10, 8);
  // The last two fields turn on mirroring and flipping; both stagger switches are off, so the
  // fraction plays no part.
  const _RTILINGOPTS options{0, 0, 0.0, 1, 1};
  CTiledOrthogonalTile tile(kContext);
  ASSERT_EQ(BuildTileBlock(&tile, 2, 4, 0, 0, pattern.get(), &options, 0, 0, 0, 0, 0), 1);
  const std::vector<uint8_t> px = ReadImagePixels(tile.tileImage);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 40; ++x) {
      const bool mirrored = (x / 10) % 2 == 1, flipped = (y / 8) % 2 == 1;
      // Odd columns run backwards and odd rows upside down. Block pixel (12, 9) lies in column 1
      // and row 1, so u = 9 - 2 = 7 and v = 7 - 1 = 6.
      const int u = mirrored ? 9 - x % 10 : x % 10, v = flipped ? 7 - y % 8 : y % 8;
      ASSERT_EQ(px[size_t(y) * 40 + x], PatternValue(u, v)) << x << "," << y;
    }
  }
}

// Smooth resizes are the resampler's, bit for bit.
TEST(FillTiles, SmoothResizeIsTheResampler) {
  qmkrip_test::LibrarySession session;
  TiledImagePtr gray = GrayPattern(100, 90), small = GrayPattern(13, 11);
  TiledImagePtr rgb(RIPCreateImageEx2(R_IMG_RGB24, 13, 11, 3780, 3780, 2, nullptr, nullptr));
  std::vector<uint8_t> px(size_t(13) * 11 * 3);
  // The multiplier 29 gives the three channels of a pixel different values, so swapped or shared
  // channels would show in the comparison.
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 29 % 256);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(rgb.get(), px));
  struct Case {
    _RIMAGE* pattern;
    int w, h;
  };
  // The sizes cover an exact halving, an uneven reduction, an enlargement and a reduction to a
  // single pixel. The cases only borrow the images, which the smart pointers above keep alive.
  const Case cases[] = {{gray.get(), 50, 45}, {gray.get(), 37, 61}, {small.get(), 7, 5},
                        {small.get(), 30, 20}, {rgb.get(), 6, 9},   {rgb.get(), 1, 1}};
  for (const Case& c : cases) {
    // Packs the case into one number for failure messages: the 100-wide pattern at 50 x 45 traces
    // as 100545.
    SCOPED_TRACE(c.pattern->width * 1000 + c.w * 10 + c.h);
    TiledImagePtr resized(ResizePatternImage(c.pattern, c.w, c.h, 1, 0, kContext));
    TiledImagePtr want(RIPCreateResampledImage(c.pattern, c.w, c.h, R_STRETCH_LINEAR));
    ASSERT_NE(resized, nullptr);
    ASSERT_NE(want, nullptr);
    // The bytes alone do not tell the pixel format, so the type is compared first.
    EXPECT_EQ(resized->type, want->type);
    EXPECT_EQ(ReadImagePixels(resized.get()), ReadImagePixels(want.get()));
  }
}

// The one-colour fill paints the pattern resampled to one pixel.
TEST(BitmapFillSetup, OneColourPaintsTheResampledPixel) {
  qmkrip_test::LibrarySession session;
  TiledImagePtr odd = GrayPattern(13, 11), few = GrayPattern(8, 6);
  // At a scale of 0.05 the 13 x 11 pattern covers 0.65 x 0.55 pixels and the 8 x 6 one 0.4 x 0.3,
  // small enough for the one-colour mode.
  const MATRIX tiny{0.05, 0, 0, 0, 0.05, 0};
  struct Case {
    _RIMAGE* pattern;
    uint32_t flags;  // the reduction before the resampling only for large ratios
  };
  for (const Case& c : {Case{odd.get(), RBITMAPFILL_SMOOTH_PREPARATION}, Case{few.get(), 0u}}) {
    SCOPED_TRACE(c.pattern->width);
    TiledImagePtr one(RIPCreateResampledImage(c.pattern, 1, 1, R_STRETCH_LINEAR));
    ASSERT_NE(one, nullptr);
    const int want = ReadImagePixels(one.get())[0];
    CLR_COLORSPEC c3 = CLR_COLORSPEC::MakeRGB(3, 3, 3);
    TiledImagePtr image(RIPCreateImageEx2(R_IMG_GRAY8, 40, 30, 3780, 3780, 2, &c3, nullptr));
    _RS* rs = RIPCreateRS();
    // RECT lists left, top, right, bottom with inclusive edges and top as the larger y. This area
    // spans columns 5 to 39 and rows 0 to 29.
    RECT area{5, 29, 39, 0};
    StatePtr s(RIPBitmapFillInit(rs, c.pattern, &area, &tiny, nullptr, c.flags));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mode, kBitmapFillOneColour);
    EXPECT_EQ(RIPDrawBitmapFillChunk(rs, image.get(), nullptr, nullptr, nullptr, s.get()), 1);
    RIPDestroyRS(rs);
    const std::vector<uint8_t> got = ReadImagePixels(image.get());
    // Pixel (20, 10) is inside the area and takes the fill colour; pixel (2, 10) is left of column
    // 5 and keeps the background 3.
    EXPECT_EQ(got[size_t(10) * 40 + 20], want);
    EXPECT_EQ(got[size_t(10) * 40 + 2], 3);
  }
}

TEST(FillTiles, DestinationCopiesAndTransformedSteps) {
  qmkrip_test::LibrarySession session;
  // A one-bit destination thresholds a gray tile at 248.
  TiledImagePtr gray(RIPCreateImageEx2(R_IMG_GRAY8, 8, 1, 3780, 3780, 2, nullptr, nullptr));
  // The values sit closely around the threshold, so a comparison that is off by one would change
  // the packed byte.
  const std::vector<uint8_t> values{0, 100, 246, 247, 248, 249, 254, 255};
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(gray.get(), values));
  CLR_COLORSPEC half = CLR_COLORSPEC::MakeGRAY(50);
  // The soft mask is there so that the checks below can tell whether the one-bit copy shares the
  // tile's alpha.
  RIPSetAlpha(nullptr, nullptr, gray.get(),
              RIPCreateImageEx2(R_IMG_SOFTMASK, 8, 1, 3780, 3780, 2, &half, nullptr), nullptr);
  TiledImagePtr bits(RIPCreateImageEx2(R_IMG_BW1, 8, 8, 3780, 3780, 2, nullptr, nullptr));
  COrthogonalTile tile(kContext);
  tile.tileImage = gray.get();
  // The tile only borrows the image. ReleaseTileImages must therefore leave it to its smart
  // pointer, and the alpha check after the release reads from it.
  tile.ownsTileImage = 0;
  _RIMAGE* copy = TileImageForDestination(&tile, bits.get(), 248);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->type, uint32_t(R_IMG_BW1));
  // The first pixel is the highest bit. 0, 100, 246 and 247 fall below 248 and give 0 bits; the
  // last four values reach it and give 1 bits, together 00001111.
  EXPECT_EQ(ReadImagePixels(copy), std::vector<uint8_t>{0x0F});
  EXPECT_EQ(copy->alpha, gray->alpha);  // shared, not copied
  // The same destination type reuses the copy; the tile's own type needs none.
  EXPECT_EQ(TileImageForDestination(&tile, bits.get(), 248), copy);
  EXPECT_EQ(TileImageForDestination(&tile, gray.get(), 248), gray.get());
  ReleaseTileImages(&tile);
  EXPECT_NE(gray->alpha, nullptr);

  // A transformed tile under a 30-degree rotation: its steps are the block's
  // steps mapped, its margins at least 1, its cells covered by its mask.
  TiledImagePtr pattern = GrayPattern(10, 8);
  const double a = 30.0 * 3.14159265358979 / 180.0;
  const MATRIX m{std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0};
  // Passed by address, so the constructor is able to change them. The steps expected below hold
  // for an unchanged 2 x 3 block, 3 * 10 = 30 wide and 2 * 8 = 16 high.
  int rows = 2, columns = 3;
  CTransformedTile rotated(&rows, &columns, nullptr, pattern.get(), 16, 10, 8, m, 0, 0, 0,
                           kContext);
  ASSERT_NE(rotated.tileImage, nullptr);
  // The block edge (30, 0) maps to about (25.98, 15), and the edge (0, 16) to about (-8, 13.86).
  EXPECT_NEAR(rotated.xStep.x, 30 * std::cos(a), 1e-9);
  EXPECT_NEAR(rotated.xStep.y, 30 * std::sin(a), 1e-9);
  EXPECT_NEAR(rotated.yStep.x, -16 * std::sin(a), 1e-9);
  EXPECT_NEAR(rotated.yStep.y, 16 * std::cos(a), 1e-9);
  EXPECT_GE(rotated.origin.x, 1.0);
  EXPECT_GE(rotated.origin.y, 1.0);
  EXPECT_NE(rotated.tileImage->mask, nullptr);
  int sr, sc;
  // 3 x 4 = 12 cells stay a single block, reported by the result 0 with sr * sc equal to the whole
  // count.
  EXPECT_EQ(ChooseSubBlock(sr, sc, 3, 4, 16, 10, 8, 0, 0), 0);
  EXPECT_EQ(sr * sc, 12);
  EXPECT_EQ(ChooseSubBlock(sr, sc, 20, 20, 16, 10, 10, 0, 0), 1);
  // 20 x 20 = 400 cells are divided, and the sub-blocks, counted by whole division in each
  // direction, number at most 16.
  EXPECT_LE((20 / sr) * (20 / sc), 16);
  EXPECT_EQ(BitmapFillBandHeight(100, 2000, 24), 873);
  EXPECT_EQ(BitmapFillBandHeight(1000, 1000, 24), 1000);
}

TEST(BitmapFillSetup, ModesStaggerAndTransform) {
  qmkrip_test::LibrarySession session;
  TiledImagePtr small = GrayPattern(10, 10), large = GrayPattern(100, 100);
  RECT area{0, 99, 99, 0};
  const MATRIX identity;
  struct Case {
    _RIMAGE* pattern;
    uint32_t flags;
    uint32_t mode;
  };
  // Under an identity matrix the pattern size decides the mode here: 10 x 10 takes the transformed
  // path although nothing is rotated, 100 x 100 the orthogonal one. The smooth flag does not
  // change either choice.
  const Case cases[] = {{small.get(), 0, kBitmapFillTransformed},
                        {large.get(), 0, kBitmapFillOrthogonal},
                        {small.get(), RBITMAPFILL_SMOOTH, kBitmapFillTransformed},
                        {large.get(), RBITMAPFILL_SMOOTH, kBitmapFillOrthogonal}};
  for (const Case& c : cases) {
    StatePtr s(RIPBitmapFillInit(nullptr, c.pattern, &area, &identity, nullptr, c.flags));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mode, c.mode) << c.pattern->width << " " << c.flags;
  }
  // The stagger is given in percent of a cell, and the state keeps the part above the floor: 150
  // gives 1.5 - 1 = 0.5, -30 gives -0.3 + 1 = 0.7, and 100 is a whole cell and gives 0.
  const double staggers[][2] = {{150, 0.5}, {-30, 0.7}, {-150, 0.5}, {100, 0.0}};
  for (const auto& st : staggers) {
    double value = st[0];
    StatePtr s(RIPBitmapFillInit(nullptr, small.get(), &area, &identity, &value,
                                 RBITMAPFILL_STAGGER_ROWS));
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->staggerFraction, st[1], 1e-12) << st[0];
  }
  // A pattern shrunk below two pixels both ways fills with one colour.
  TiledImagePtr big = GrayPattern(64, 64);
  // Scales the 64-pixel side to exactly 1.5 pixels.
  const MATRIX tiny{1.5 / 64, 0, 0, 0, 1.5 / 64, 0};
  StatePtr one(RIPBitmapFillInit(nullptr, big.get(), &area, &tiny, nullptr, 0));
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->mode, kBitmapFillOneColour);
  // A one-bit flag on an RGB pattern is dropped.
  TiledImagePtr rgb(RIPCreateImageEx2(R_IMG_RGB24, 10, 10, 3780, 3780, 2, nullptr, nullptr));
  StatePtr s(RIPBitmapFillInit(nullptr, rgb.get(), &area, &identity, nullptr,
                               RBITMAPFILL_ONE_BIT_AS_GRAY));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->flags & RBITMAPFILL_ONE_BIT_AS_GRAY, 0u);
  // A singular matrix and missing arguments.
  const MATRIX singular{1, 2, 0, 2, 4, 0};
  // The determinant is 1 * 4 - 2 * 2 = 0, so the matrix has no inverse and set-up returns null
  // instead of a state. A null pattern or area ends the same way.
  EXPECT_EQ(RIPBitmapFillInit(nullptr, small.get(), &area, &singular, nullptr, 0), nullptr);
  EXPECT_EQ(RIPBitmapFillInit(nullptr, nullptr, &area, &identity, nullptr, 0), nullptr);
  EXPECT_EQ(RIPBitmapFillInit(nullptr, small.get(), nullptr, &identity, nullptr, 0), nullptr);

  MATRIX m;
  // The three points are the images of the pattern's origin, its far x corner and its far y
  // corner. A 100 x 50 pattern then needs scale (110 - 10) / 100 = 1 and (60 - 10) / 50 = 1 plus a
  // move by (10, 10).
  POINT o{10, 10}, x{110, 10}, y{10, 60};
  ASSERT_EQ(RIPCalculateTransform(&m, nullptr, &o, &x, &y, 100, 50, 0, 0), 1);
  const MATRIX::Point p0 = m(MATRIX::Point{0, 0}), p1 = m(MATRIX::Point{100, 0}),
                      p2 = m(MATRIX::Point{0, 50});
  EXPECT_NEAR(p0.x, 10, 1e-9);
  EXPECT_NEAR(p0.y, 10, 1e-9);
  EXPECT_NEAR(p1.x, 110, 1e-9);
  EXPECT_NEAR(p1.y, 10, 1e-9);
  EXPECT_NEAR(p2.x, 10, 1e-9);
  EXPECT_NEAR(p2.y, 60, 1e-9);
  // With the first of the two last arguments set, the origin lands one full pattern size earlier:
  // 10 - 100 = -90 and 10 - 50 = -40.
  ASSERT_EQ(RIPCalculateTransform(&m, nullptr, &o, &x, &y, 100, 50, 1, 0), 1);
  const MATRIX::Point c = m(MATRIX::Point{0, 0});
  EXPECT_NEAR(c.x, -90, 1e-9);
  EXPECT_NEAR(c.y, -40, 1e-9);
  // A pattern width of 0 allows no scale along x, and the call reports failure with 0.
  EXPECT_EQ(RIPCalculateTransform(&m, nullptr, &o, &x, &y, 0, 50, 0, 0), 0);
}

// Side of the square destinations and also their row stride when the tests index the bytes read
// back.
constexpr int kSize = 600;

// Each TEST_P below runs with the image layout the TiledTest parameter selects, so the same pixels
// are expected whatever the layout.
class BitmapFillDrawTest : public qmkrip_test::TiledTest {
 protected:
  // Equal channels make the gray pixels take `value` itself. The default 3 is the background that
  // the ExpectRepeat callers pass on.
  TiledImagePtr Destination(int value = 3) {
    CLR_COLORSPEC c = CLR_COLORSPEC::MakeRGB(uint8_t(value), uint8_t(value), uint8_t(value));
    return NewImage(R_IMG_GRAY8, kSize, kSize, &c);
  }
};

// Every pixel of `area` is the pattern repeated from area point (0, 0); the
// rest keeps `background`.
void ExpectRepeat(const std::vector<uint8_t>& px, const RECT& area, int pw, int ph, int background,
                  int dx = 0, int dy = 0) {
  // ASSERT_EQ returns from this helper only, at the first wrong pixel; the calling test carries on
  // after it.
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int ax = x + dx, ay = y + dy;  // area coordinates
      // All four edges are inclusive, and bottom is the smaller y.
      const bool in = ax >= area.left && ax <= area.right && ay >= area.bottom && ay <= area.top;
      const int want = in ? PatternValue(((ax % pw) + pw) % pw, ((ay % ph) + ph) % ph) : background;
      ASSERT_EQ(px[size_t(y) * kSize + x], want) << x << "," << y;
    }
  }
}

TEST_P(BitmapFillDrawTest, IdentityFillsRepeatThePattern) {
  struct Case {
    int pw, ph;
    RECT area;
    uint32_t mode;
  };
  // The second area starts away from (0, 0) to show that the repeat is anchored at the coordinate
  // origin and not at the area's corner: pixel (20, 30) must show pattern pixel (20 % 13, 30 % 11)
  // = (7, 8).
  const Case cases[] = {{100, 90, RECT{0, 119, 119, 0}, kBitmapFillOrthogonal},
                        {13, 11, RECT{20, 570, 580, 30}, kBitmapFillTransformed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pw);
    TiledImagePtr pattern = GrayPattern(c.pw, c.ph);
    TiledImagePtr image = Destination();
    // Set-up gets a writable copy, so the expectation below still uses the case's untouched
    // rectangle.
    RECT area = c.area;
    const MATRIX identity;
    StatePtr s(RIPBitmapFillInit(nullptr, pattern.get(), &area, &identity, nullptr, 0));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mode, c.mode);
    ASSERT_EQ(RIPDrawBitmapFillChunk(nullptr, image.get(), nullptr, nullptr, nullptr, s.get()), 1);
    ExpectRepeat(ReadImagePixels(image.get()), c.area, c.pw, c.ph, 3);
  }
}

TEST_P(BitmapFillDrawTest, OffsetsChunksAndMissedClips) {
  TiledImagePtr pattern = GrayPattern(13, 11);
  RECT area{0, 599, 599, 0};
  const MATRIX identity;
  StatePtr s(RIPBitmapFillInit(nullptr, pattern.get(), &area, &identity, nullptr, 0));
  ASSERT_NE(s, nullptr);
  // Offset (10, 20): area point (15, 25) lands on pixel (5, 5).
  TiledImagePtr shifted = Destination();
  POINT offset{10, 20};
  ASSERT_EQ(RIPDrawBitmapFillChunk(nullptr, shifted.get(), nullptr, nullptr, &offset, s.get()), 1);
  const std::vector<uint8_t> px = ReadImagePixels(shifted.get());
  // 15 % 13 = 2 and 25 % 11 = 3, so the pixel is 14 + 39 + 5 = 58.
  EXPECT_EQ(px[5 * kSize + 5], PatternValue(15 % 13, 25 % 11));
  // The rectangle is in area coordinates. Pixel x = 589 is area column 599, the last one, so
  // pixels from x = 590 or y = 580 on keep the background.
  ExpectRepeat(px, RECT{10, 599, 599, 20}, 13, 11, 3, 10, 20);
  // Four chunks give the pixels of one call.
  TiledImagePtr whole = Destination(), parts = Destination();
  ASSERT_EQ(RIPDrawBitmapFillChunk(nullptr, whole.get(), nullptr, nullptr, nullptr, s.get()), 1);
  // The inclusive quarters meet at 299 and 300 without overlap, and all are drawn from the same
  // state. A pattern phase that restarted per chunk would break the comparison.
  for (RECT quarter : {RECT{0, 299, 299, 0}, RECT{300, 299, 599, 0}, RECT{0, 599, 299, 300},
                       RECT{300, 599, 599, 300}}) {
    ASSERT_EQ(RIPDrawBitmapFillChunk(nullptr, parts.get(), nullptr, &quarter, nullptr, s.get()), 1);
  }
  EXPECT_EQ(ReadImagePixels(whole.get()), ReadImagePixels(parts.get()));
  // A chunk that misses the clip rectangle paints nothing.
  TiledImagePtr clipped = Destination();
  const RECT clip{0, 99, 99, 0};
  RECT away{300, 400, 400, 300};
  RIPSetClipRect(nullptr, clipped.get(), &clip);
  const std::vector<uint8_t> before = ReadImagePixels(clipped.get());
  // Painting nothing still counts as success, so the result is 1.
  EXPECT_EQ(RIPDrawBitmapFillChunk(nullptr, clipped.get(), nullptr, &away, nullptr, s.get()), 1);
  EXPECT_EQ(ReadImagePixels(clipped.get()), before);
  // A draw must leave the image's own clip rectangle as the caller set it, even though the chunk
  // was a different one.
  EXPECT_EQ(RectsEqual(clipped->clipRect, clip), true);
}

TEST_P(BitmapFillDrawTest, RotatedFillMatchesInverseMapping) {
  // Four flat quarters: the placements' whole-pixel rounding shows only
  // along the quarters' edges.
  TiledImagePtr pattern(RIPCreateImageEx2(R_IMG_GRAY8, 48, 40, 3780, 3780, 2, nullptr, nullptr));
  std::vector<uint8_t> values(48 * 40);
  for (int y = 0; y < 40; ++y) {
    // Each quarter is 24 x 20 pixels of one value: 5, 12, 18 or 25. Mixing up two quarters is
    // therefore always visible.
    for (int x = 0; x < 48; ++x) values[size_t(y) * 48 + x] = uint8_t(PatternValue(x / 24, y / 20));
  }
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(pattern.get(), values));
  TiledImagePtr image = Destination();
  RECT area{0, 599, 599, 0};
  const double a = 30.0 * 3.14159265358979 / 180.0, k = 1.0;
  const MATRIX m{k * std::cos(a), -k * std::sin(a), 50.0, k * std::sin(a), k * std::cos(a), 20.0};
  ASSERT_EQ(RIPDrawBitmapFill(nullptr, image.get(), nullptr, &area, pattern.get(), &m, nullptr, 0),
            1);
  // Invert works in place, hence the copy; it maps destination pixels back into the pattern.
  MATRIX inverse = m;
  ASSERT_TRUE(inverse.Invert());
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  // Counts mismatches instead of stopping at the first. The limit below is 600 * 600 / 20 = 18000
  // pixels, 5 % of the image.
  int differ = 0;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // Samples the pixel's centre, half a pixel in from its corner.
      const MATRIX::Point p = inverse(MATRIX::Point{x + 0.5, y + 0.5});
      // floor is needed before the cast, which truncates towards zero: -0.3 must become -1 and
      // then column 47, not column 0.
      const int u = ((int(std::floor(p.x)) % 48) + 48) % 48;
      const int v = ((int(std::floor(p.y)) % 40) + 40) % 40;
      if (px[size_t(y) * kSize + x] != PatternValue(u / 24, v / 20)) ++differ;
    }
  }
  // Only pixels along the cell seams may differ.
  EXPECT_LT(differ, kSize * kSize / 20);
}

TEST_P(BitmapFillDrawTest, CodesThroughTheFastAndTheBandPath) {
  // Add takes the band path, copy-inverted the blits; both paint the code.
  TiledImagePtr pattern = GrayPattern(13, 11);
  RECT area{0, 599, 599, 0};
  const MATRIX identity;
  struct Case {
    uint32_t rop;
    int (*value)(int p);
  };
  // Each lambda gives the expected byte for a pattern value p over the background 3. Add turns
  // 250, the largest p, into 253, so the cap at 255 is not reached; copy-inverted ignores the
  // background and turns 5 into 250.
  const Case cases[] = {{RIPROP_ADD, [](int p) { return std::min(255, 3 + p); }},
                        {RIPROP_COPYINVERTED, [](int p) { return 255 - p; }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rop);
    _RS* rs = RIPCreateRS();
    RIPSetROP(rs, c.rop);
    TiledImagePtr image = Destination(3);
    ASSERT_EQ(
        RIPDrawBitmapFill(rs, image.get(), nullptr, &area, pattern.get(), &identity, nullptr, 0), 1);
    RIPDestroyRS(rs);
    const std::vector<uint8_t> px = ReadImagePixels(image.get());
    // Sampling every 7th row and 5th column saves time but still meets each pattern pixel, since 7
    // shares no factor with 11 and 5 none with 13.
    for (int y = 0; y < kSize; y += 7) {
      for (int x = 0; x < kSize; x += 5) {
        ASSERT_EQ(px[size_t(y) * kSize + x], c.value(PatternValue(x % 13, y % 11))) << x << "," << y;
      }
    }
  }
}

TEST_P(BitmapFillDrawTest, AlphaDestinationReceivesThePatternAlpha) {
  for (int size : {13, 150}) {  // transformed and orthogonal
    SCOPED_TRACE(size);
    TiledImagePtr pattern = GrayPattern(size, size);
    CLR_COLORSPEC half = CLR_COLORSPEC::MakeGRAY(77);
    _RIMAGE* alpha = RIPCreateImageEx2(R_IMG_SOFTMASK, size, size, 3780, 3780, 2, &half, nullptr);
    RIPSetAlpha(nullptr, nullptr, pattern.get(), alpha, nullptr);
    TiledImagePtr image = Destination();
    // Starts the alpha destination at 0, so the 77 inside the area can only come from the
    // pattern's alpha.
    CLR_COLORSPEC zero = CLR_COLORSPEC::MakeGRAY(0);
    TiledImagePtr alphaDestination = NewImage(R_IMG_SOFTMASK, kSize, kSize, &zero);
    RECT area{0, 199, 199, 0};
    const MATRIX identity;
    ASSERT_EQ(RIPDrawBitmapFill(nullptr, image.get(), alphaDestination.get(), &area, pattern.get(),
                                &identity, nullptr, 0),
              1);
    const std::vector<uint8_t> a = ReadImagePixels(alphaDestination.get());
    // Pixel (100, 100) is inside the 200 x 200 area and receives 77; (300, 300) is outside and
    // keeps 0.
    EXPECT_EQ(a[size_t(100) * kSize + 100], 77);
    EXPECT_EQ(a[size_t(300) * kSize + 300], 0);
  }
}

// Every allocation of a draw made to fail in turn: the call fails and the
// destination and alpha destination keep every byte, also when the failure
// comes after cells or bands were drawn.
TEST_P(BitmapFillDrawTest, EveryAllocationFailureLeavesTheDestinationsAlone) {
  TiledImagePtr small = GrayPattern(13, 11), large = GrayPattern(100, 90);
  CLR_COLORSPEC half = CLR_COLORSPEC::MakeGRAY(90);
  RIPSetAlpha(nullptr, nullptr, small.get(),
              RIPCreateImageEx2(R_IMG_SOFTMASK, 13, 11, 3780, 3780, 2, &half, nullptr), nullptr);
  const double a = 0.5;
  const MATRIX rotated{std::cos(a), -std::sin(a), 3, std::sin(a), std::cos(a), 7};
  const MATRIX identity;
  // A row stagger of 30 percent. Its address goes to every draw, but only the first case sets the
  // flag that asks for staggered rows.
  double stagger = 30;
  struct Case {
    _RIMAGE* pattern;
    const MATRIX* matrix;
    uint32_t flags;
    uint32_t rop;
    int height;  // tall enough for several bands of the band path
  };
  const Case cases[] = {
      {small.get(), &rotated, RBITMAPFILL_STAGGER_ROWS | RBITMAPFILL_MIRROR, RIPROP_COPY, 100},
      {large.get(), &identity, RBITMAPFILL_FLIP, RIPROP_COPY, 100},
      {small.get(), &identity, 0, RIPROP_ADD, 100},
      {large.get(), &identity, 0, RIPROP_ADD, 2000},
  };
  std::vector<uint8_t> values;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags + 1000 * c.rop + c.height);
    const int w = 400, h = c.height;
    TiledImagePtr image = NewImage(R_IMG_GRAY8, w, h), alpha = NewImage(R_IMG_SOFTMASK, w, h);
    ASSERT_NE(image, nullptr);
    ASSERT_NE(alpha, nullptr);
    values.resize(size_t(w) * h);
    // A varied background makes a stray or wrongly restored byte visible, which a flat one could
    // hide.
    for (size_t i = 0; i < values.size(); ++i) values[i] = uint8_t(i * 37 % 253);
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), values));
    for (size_t i = 0; i < values.size(); ++i) values[i] = uint8_t(i * 11 % 241);
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(alpha.get(), values));
    const std::vector<uint8_t> pixelsBefore = ReadImagePixels(image.get());
    const std::vector<uint8_t> alphaBefore = ReadImagePixels(alpha.get());
    _RS* rs = RIPCreateRS();
    RIPSetROP(rs, c.rop);
    RECT area{0, h - 1, w - 1, 0};
    // The bytes of a draw without failures, into copies of the destinations.
    TiledImagePtr wantImage = NewImage(R_IMG_GRAY8, w, h), wantAlpha = NewImage(R_IMG_SOFTMASK, w, h);
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(wantImage.get(), pixelsBefore));
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(wantAlpha.get(), alphaBefore));
    ASSERT_EQ(RIPDrawBitmapFill(rs, wantImage.get(), wantAlpha.get(), &area, c.pattern, c.matrix,
                                &stagger, c.flags),
              1);
    const std::vector<uint8_t> pixelsAfter = ReadImagePixels(wantImage.get());
    const std::vector<uint8_t> alphaAfter = ReadImagePixels(wantAlpha.get());
    // If the draw changed nothing, a finished draw and an untouched destination would look the
    // same and the checks below would prove nothing.
    ASSERT_NE(pixelsAfter, pixelsBefore);
    int failures = 0;
    for (int k = 0; k < 5000; ++k) {
      // Arms a single failure further along on each pass, so k walks through the draw's
      // allocations in order.
      FailAllocations(1, k);
      const int result = RIPDrawBitmapFill(rs, image.get(), alpha.get(), &area, c.pattern,
                                           c.matrix, &stagger, c.flags);
      // Nothing pending means the armed failure was used up. This must be read before the next
      // call disarms it, and disarming comes before the checks so that they run without injected
      // failures.
      const bool failed = PendingAllocationFailures() == 0;
      FailAllocations(0);
      // Once k is past the last allocation, the failure stays pending. The draw then ran
      // undisturbed and must succeed, which ends the loop.
      if (!failed) {
        ASSERT_EQ(result, 1);
        break;
      }
      ++failures;
      // A failed allocation some step can do without may still end in a
      // complete draw; any other outcome leaves every byte as it was.
      if (result == 1) {
        ASSERT_EQ(ReadImagePixels(image.get()), pixelsAfter) << "allocation " << k;
        ASSERT_EQ(ReadImagePixels(alpha.get()), alphaAfter) << "allocation " << k;
        // A complete draw changed both destinations, so they go back to their starting bytes; the
        // next k compares against those.
        ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), pixelsBefore));
        ASSERT_TRUE(qmkrip_test::WriteImagePixels(alpha.get(), alphaBefore));
      } else {
        ASSERT_EQ(ReadImagePixels(image.get()), pixelsBefore) << "allocation " << k;
        ASSERT_EQ(ReadImagePixels(alpha.get()), alphaBefore) << "allocation " << k;
      }
    }
    // Guards against a loop that ended at k = 0 without a single injected failure.
    EXPECT_GT(failures, 0);
    RIPDestroyRS(rs);
  }
}

// A pattern shrunk below 95 % under smooth preparation is resampled once and
// then repeated 1:1.
TEST_P(BitmapFillDrawTest, SmoothPreparationRepeatsTheResampledPattern) {
  TiledImagePtr pattern = GrayPattern(100, 90);
  // The reference cell is made by the resampler itself: 100 x 90 at scale 0.5 gives 50 x 45.
  TiledImagePtr reduced(RIPCreateResampledImage(pattern.get(), 50, 45, R_STRETCH_LINEAR));
  ASSERT_NE(reduced, nullptr);
  const std::vector<uint8_t> cell = ReadImagePixels(reduced.get());
  const MATRIX half{0.5, 0, 0, 0, 0.5, 0};
  RECT area{0, kSize - 1, kSize - 1, 0};
  TiledImagePtr image = Destination();
  ASSERT_EQ(RIPDrawBitmapFill(nullptr, image.get(), nullptr, &area, pattern.get(), &half, nullptr,
                              RBITMAPFILL_SMOOTH_PREPARATION),
            1);
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      // The cell's row stride is 50. Pixel (63, 50) reads row 5 and column 13, index 5 * 50 + 13 =
      // 263.
      ASSERT_EQ(px[size_t(y) * kSize + x], cell[size_t(y % 45) * 50 + x % 50]) << x << "," << y;
    }
  }
}

// Blits large enough to be split over worker threads give the bytes of one
// processor.
TEST_P(BitmapFillDrawTest, SplitBlitsEqualOneProcessor) {
  TiledImagePtr small = GrayPattern(13, 11), large = GrayPattern(330, 310);
  const double a = 0.5;
  const MATRIX rotated{std::cos(a), -std::sin(a), 3, std::sin(a), std::cos(a), 7};
  const MATRIX identity, tiny{0.05, 0, 0, 0, 0.05, 0};
  struct Case {
    _RIMAGE* pattern;
    const MATRIX* matrix;
    uint32_t rop;
    int opacity;
  };
  const Case cases[] = {
      {small.get(), &identity, RIPROP_ADD, 255},   // band path
      {small.get(), &rotated, RIPROP_COPY, 128},   // band path, transformed
      {small.get(), &tiny, RIPROP_COPY, 255},      // one colour
      {large.get(), &identity, RIPROP_COPY, 255},  // cells
      {large.get(), &rotated, RIPROP_COPY, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rop * 1000 + c.opacity + (c.pattern == large.get() ? 100000 : 0));
    std::vector<uint8_t> bytes[2];
    // Records for each run whether work was split, because equal bytes mean little if the second
    // run never used several threads.
    bool split[2] = {false, false};
    for (int run = 0; run < 2; ++run) {
      // Run 0 is the single-processor reference, run 1 forces four processors whatever the machine
      // has.
      SetForcedCPUCount(run == 0 ? 1 : 4);
      TiledImagePtr image = Destination(40);
      _RS* rs = RIPCreateRS();
      RIPSetROP(rs, c.rop);
      RIPSetOpacity(rs, c.opacity);
      RECT area{0, kSize - 1, kSize - 1, 0};
      // The counter keeps growing across draws, so only its change during this one call is of
      // interest.
      const int64_t before = AreaSplitRunCount();
      // EXPECT lets the loop continue after a failure. An ASSERT would return here and leave the
      // forced processor count in place for later tests.
      EXPECT_EQ(RIPDrawBitmapFill(rs, image.get(), nullptr, &area, c.pattern, c.matrix, nullptr, 0),
                1);
      split[run] = AreaSplitRunCount() != before;
      RIPDestroyRS(rs);
      SetForcedCPUCount(0);
      bytes[run] = ReadImagePixels(image.get());
    }
    // One processor leaves nothing to share out, so the reference run must not have been split.
    EXPECT_FALSE(split[0]);
    // A tiled one-colour copy makes its tiles solid and is not split.
    if (c.matrix != &tiny || !tiled()) {
      EXPECT_TRUE(split[1]);
    }
    EXPECT_EQ(bytes[0], bytes[1]);
  }
}

// TEST_P bodies run only for parameters supplied by an instantiation; without this line the
// drawing tests would have none.
QMKRIP_INSTANTIATE_TILED_SHARED(BitmapFillDrawTest);

}  // namespace

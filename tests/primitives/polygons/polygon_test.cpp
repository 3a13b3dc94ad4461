// Polygon scan fills (aliased, anti-aliased and 1/256-pixel edges, even-odd
// and nonzero), polylines, polygon outlines, poly-polygons and rectangles.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/coord/rect.h"
#include "core/startup/tables.h"
#include "primitives/internal.h"
#include "primitives/prim_common.h"
#include "qmkrip/draw.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "tests/primitives/prim_test_util.h"

namespace {

using prim_test::At;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;

// Fills and outlines polygons, rectangles and rounded rectangles and checks the images by pixel
// counts, single pixels or equality with a second image that should come out the same. The
// fixture's render state carries the pen, fill mode, opacity, raster operation and anti-alias mode
// into the calls. Tests change these as they go, so within a test a setting holds until it is put
// back, and the order of the blocks matters. Pen gray 90 and fill gray 255 differ, so a pixel's
// value tells whether an outline or a fill painted it.
constexpr int kW = 600, kH = 560;

class PolygonTest : public qmkrip_test::TiledTest {
 protected:
  void SetUp() override {
    qmkrip_test::TiledTest::SetUp();
    rs_ = prim_test::NewRs(90);  // pen gray 90
    SetFill(R_FILL_UNIFORM, 0, 255);
  }
  // Rule 0 fills even-odd and rule 1 nonzero. The mode replaced by the new one is returned by the
  // setter and destroyed at once. A failed assertion here leaves this helper only, not the calling
  // test.
  void SetFill(uint32_t type, uint32_t rule, uint8_t gray) {
    const CLR_COLORSPEC stop = CLR_COLORSPEC::MakeGRAY(gray);
    _RFILLMODE* mode = RIPCreateFillMode(type, 1, 1, &stop, nullptr, nullptr, nullptr, 0, 0, 0, 0,
                                         nullptr, nullptr, rule);
    ASSERT_NE(mode, nullptr);
    RIPDestroyFillMode(RIPSetFillMode(rs_.get(), mode));
  }
  TiledImagePtr Black(int w = kW, int h = kH) {
    CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
    return NewImage(R_IMG_GRAY8, w, h, &black);
  }
  // Pixels of value v, and all painted pixels.
  static int Count(_RIMAGE* image, int v = -1) {
    // A negative v counts whatever is not 0, which works because the images start out black.
    const std::vector<uint8_t> px = ReadImagePixels(image);
    int n = 0;
    for (uint8_t b : px) n += v < 0 ? b != 0 : b == v;
    return n;
  }
  // Reads back the whole image for one pixel. Loops over many pixels should read it once and index
  // the copy instead.
  static int Px(_RIMAGE* image, int x, int y) {
    return At(ReadImagePixels(image), image->width, x, y);
  }
  prim_test::RsPtr rs_;
};

TEST_P(PolygonTest, SquareStarAndNestedSquares) {
  TiledImagePtr square = Black();
  // Both end rows and columns belong to the fill, so 250 to 259 gives 10 x 10 = 100 pixels.
  const POINT sq[4] = {{250, 250}, {259, 250}, {259, 259}, {250, 259}};
  ASSERT_EQ(RIPPolygon(rs_.get(), square.get(), sq, 4), 1);
  EXPECT_EQ(Count(square.get(), 255), 100);
  EXPECT_EQ(Count(square.get()), 100);
  // The first point repeated draws the same.
  TiledImagePtr repeated = Black();
  const POINT sq5[5] = {sq[0], sq[1], sq[2], sq[3], sq[0]};
  ASSERT_EQ(RIPPolygon(rs_.get(), repeated.get(), sq5, 5), 1);
  EXPECT_EQ(ReadImagePixels(repeated.get()), ReadImagePixels(square.get()));

  // The star's edges cross each other: its middle at (300, 270) is wound around twice, empty under
  // even-odd and filled under nonzero. The tip at (300, 450) is wound around once and filled under
  // both.
  const POINT star[5] = {{300, 500}, {420, 80}, {80, 340}, {520, 340}, {180, 80}};
  for (uint32_t rule : {0u, 1u}) {
    SetFill(R_FILL_UNIFORM, rule, 255);
    TiledImagePtr image = Black();
    ASSERT_EQ(RIPPolygon(rs_.get(), image.get(), star, 5), 1);
    EXPECT_EQ(Px(image.get(), 300, 270), rule == 1 ? 255 : 0) << rule;
    EXPECT_EQ(Px(image.get(), 300, 450), 255);
    // Nested squares, same and opposite orientation.
    for (bool opposite : {false, true}) {
      std::vector<POINT> pts = {{100, 100}, {500, 100}, {500, 500}, {100, 500}};
      std::vector<POINT> inner = {{200, 200}, {400, 200}, {400, 400}, {200, 400}};
      // Exchanging the second and fourth corners reverses the inner square. Inside it the windings
      // are then 1 - 1 = 0 instead of 1 + 1 = 2, so the hole stays open under the nonzero rule
      // too. Between the squares the winding is 1 either way.
      if (opposite) std::swap(inner[1], inner[3]);
      pts.insert(pts.end(), inner.begin(), inner.end());
      const int counts[2] = {4, 4};
      TiledImagePtr nested = Black();
      ASSERT_EQ(RIPPolyPolygon(rs_.get(), nested.get(), pts.data(), counts, 2), 1);
      EXPECT_EQ(Px(nested.get(), 300, 300), rule == 1 && !opposite ? 255 : 0)
          << rule << " " << opposite;
      EXPECT_EQ(Px(nested.get(), 150, 300), 255);
    }
  }
}

TEST_P(PolygonTest, DegenerateAndOutsidePolygons) {
  for (int mode : {0, 1, 2}) {
    rs_->aaMode = mode;
    TiledImagePtr image = Black();
    const POINT same[3] = {{300, 300}, {300, 300}, {300, 300}};
    ASSERT_EQ(RIPPolygon(rs_.get(), image.get(), same, 3), 1) << mode;
    // Three equal points still mark their pixel in modes 0 and 1, while the 1/256-pixel edges of
    // mode 2 leave nothing.
    EXPECT_EQ(Count(image.get()), mode == 2 ? 0 : 1) << mode;
    const POINT away[3] = {{-500, -500}, {-100, -400}, {-300, -100}};
    ASSERT_EQ(RIPPolygon(rs_.get(), image.get(), away, 3), 1);
    // Differences between these corners reach 4000000000, beyond 32 bits. The edges lie far from
    // the image, so its pixels must have the full value in the anti-aliased modes as well.
    const POINT far[4] = {{-2000000000, -2000000000}, {2000000000, -2000000000},
                          {2000000000, 2000000000}, {-2000000000, 2000000000}};
    TiledImagePtr whole = Black(300, 300);
    ASSERT_EQ(RIPPolygon(rs_.get(), whole.get(), far, 4), 1) << mode;
    EXPECT_EQ(Count(whole.get(), 255), 300 * 300) << mode;
  }
  rs_->aaMode = 0;
  TiledImagePtr image = Black();
  // No points is a valid empty polygon, even with a null pointer; a negative count is an error.
  EXPECT_EQ(RIPPolygon(rs_.get(), image.get(), nullptr, 0), 1);
  const POINT p[3] = {{1, 1}, {5, 1}, {3, 4}};
  EXPECT_EQ(RIPPolygon(rs_.get(), image.get(), p, -1), 0);
  // Takes the mode out of the render state to draw without one, which succeeds and paints nothing.
  // It is put back below, so the fixture's state keeps its fill.
  _RFILLMODE* mode = RIPSetFillMode(rs_.get(), nullptr);
  EXPECT_EQ(RIPPolygon(rs_.get(), image.get(), p, 3), 1);
  RIPSetFillMode(rs_.get(), mode);
  // A code that paints nothing.
  RIPSetROP(rs_.get(), 35);
  EXPECT_EQ(RIPPolygon(rs_.get(), image.get(), p, 3), 1);
  RIPSetROP(rs_.get(), 0);
  // One count at the end covers the calls since this image was made: none of them may have
  // painted.
  EXPECT_EQ(Count(image.get()), 0);
}

// Edges that start outside the image paint inside exactly what the whole
// polygon paints there.
TEST_P(PolygonTest, ClippedEqualsWindowOfWhole) {
  const POINT shape[6] = {{-300, -120}, {700, 40}, {420, 900}, {260, 300}, {-90, 610}, {40, 200}};
  for (int mode : {0, 1, 2}) {
    for (uint32_t rule : {0u, 1u}) {
      rs_->aaMode = mode;
      SetFill(R_FILL_UNIFORM, rule, 255);
      // The small image is the window at (400, 200) of the big one. The shift takes the smallest
      // coordinates, -300 and -120, to 100 and 80, so edges that are cut off in the small image
      // run in full through that part of the big one.
      TiledImagePtr small = Black(300, 280), big = Black(1100, 1100);
      ASSERT_EQ(RIPPolygon(rs_.get(), small.get(), shape, 6), 1);
      std::vector<POINT> moved(shape, shape + 6);
      for (POINT& p : moved) p = {p.x + 400, p.y + 200};
      ASSERT_EQ(RIPPolygon(rs_.get(), big.get(), moved.data(), 6), 1);
      const std::vector<uint8_t> a = ReadImagePixels(small.get()), b = ReadImagePixels(big.get());
      // Collects the differences of the 84000 pixels into one number, so a failure gives one
      // message with its extent.
      int diff = 0;
      for (int y = 0; y < 280; ++y)
        for (int x = 0; x < 300; ++x) diff += At(a, 300, x, y) != At(b, 1100, x + 400, y + 200);
      EXPECT_EQ(diff, 0) << mode << " " << rule;
    }
  }
}

// Edge pixels go straight into the tiles without masks and through the
// plotter with an all-set mask: the same bytes.
TEST_P(PolygonTest, DirectAndMaskedEdgesAgree) {
  const POINT star[5] = {{300, 500}, {420, 80}, {80, 340}, {520, 340}, {180, 80}};
  // The first corner at x = -40 makes two edges start outside the image. The triangle also covers
  // the star's middle, so the second polygon blends with pixels painted by the first.
  const POINT tri[3] = {{-40, 20}, {590, 200}, {100, 540}};
  RIPSetOpacity(rs_.get(), 180);
  for (uint32_t type : {R_IMG_GRAY8, R_IMG_RGB24, R_IMG_BGRA32, R_IMG_CMYK32}) {
    for (uint32_t rop : {0u, 3u, 7u}) {
      for (int mode : {0, 1}) {
        rs_->aaMode = mode;
        RIPSetROP(rs_.get(), rop);
        TiledImagePtr direct = NewImage(type, kW, kH), masked = NewImage(type, kW, kH);
        // With opacity 180 over a background of 30, a wrong blend or a pixel painted twice by one
        // route changes the bytes.
        RIPMemsetData(direct.get(), 30);
        RIPMemsetData(masked.get(), 30);
        RIPSetMask(masked.get(), RIPCreateMask(kW, kH));
        for (_RIMAGE* image : {direct.get(), masked.get()}) {
          ASSERT_EQ(RIPPolygon(rs_.get(), image, star, 5), 1);
          ASSERT_EQ(RIPPolygon(rs_.get(), image, tri, 3), 1);
        }
        EXPECT_EQ(ReadImagePixels(direct.get()), ReadImagePixels(masked.get()))
            << type << " " << rop << " " << mode;
      }
    }
  }
  RIPSetROP(rs_.get(), 0);
  RIPSetOpacity(rs_.get(), 255);
  rs_->aaMode = 0;
}

TEST_P(PolygonTest, RowCrossingLimit) {
  // Each tooth adds two points and so two edges, the closing edge included, and every edge runs
  // between y = 0 and y = 20. A row in between is crossed 2 * 2560 = 5120 times, which is still
  // accepted, and 5122 times with one tooth more, which is refused. Crossings right of the
  // 600-pixel image count as well, since the teeth reach past x = 5000.
  for (int teeth : {2560, 2561}) {
    std::vector<POINT> pts;
    for (int i = 0; i < teeth; ++i) {
      pts.push_back({2 * i, 0});
      pts.push_back({2 * i + 1, 20});
    }
    TiledImagePtr image = Black(600, 100);
    EXPECT_EQ(RIPPolygon(rs_.get(), image.get(), pts.data(), int(pts.size())),
              teeth == 2560 ? 1 : 0)
        << teeth;
  }
}

TEST_P(PolygonTest, AntialiasedEdges) {
  rs_->aaMode = 1;
  // A tall thin triangle: its vertical left edge at full coverage, not in
  // its top row.
  TiledImagePtr image = Black();
  const POINT tri[3] = {{100, 100}, {400, 100}, {100, 400}};
  ASSERT_EQ(RIPPolygon(rs_.get(), image.get(), tri, 3), 1);
  EXPECT_EQ(Px(image.get(), 100, 200), 255);
  // The upright edge gives full coverage to its own column and spills nothing into the column
  // outside.
  EXPECT_EQ(Px(image.get(), 99, 200), 0);
  // The 45-degree edge: entry 0 on it, entry 294 beside it (outside).
  EXPECT_EQ(Px(image.get(), 250, 250), AACoverageTable2[0]);
  EXPECT_EQ(Px(image.get(), 251, 250), AACoverageTable2[294]);
  // Sub-pixel edges never exceed the fill's gray.
  rs_->aaMode = 2;
  SetFill(R_FILL_UNIFORM, 0, 128);
  TiledImagePtr gray = Black();
  // The quadrilateral's area is about 165650 pixels, so the bound of 100000 leaves room for the
  // partly covered edge pixels while still proving that the inside is filled.
  const POINT quad[4] = {{50, 60}, {520, 90}, {480, 500}, {70, 400}};
  ASSERT_EQ(RIPPolygon(rs_.get(), gray.get(), quad, 4), 1);
  const std::vector<uint8_t> px = ReadImagePixels(gray.get());
  int inside = 0;
  for (uint8_t b : px) {
    ASSERT_LE(b, 128);
    inside += b == 128;
  }
  EXPECT_GT(inside, 100000);
  // A level edge at 1/256 pixel paints five rows per column and records no
  // crossing: the rectangle's rows between its edges are filled by spans.
  TiledImagePtr level = Black();
  SetFill(R_FILL_UNIFORM, 0, 255);
  const POINT rect[4] = {{100, 100}, {300, 100}, {300, 300}, {100, 300}};
  ASSERT_EQ(RIPPolygon(rs_.get(), level.get(), rect, 4), 1);
  EXPECT_EQ(Px(level.get(), 200, 200), 255);
  // Row 99 is one pixel, or 256 units, outside the edge at y = 100 and gets the table's entry for
  // that; row 98, two pixels away, stays black.
  EXPECT_EQ(Px(level.get(), 200, 99), AACoverageTable2[256]);
  EXPECT_EQ(Px(level.get(), 200, 98), 0);
}

TEST_P(PolygonTest, PolylinesAndOutlines) {
  TiledImagePtr image = Black();
  const POINT one[1] = {{5, 5}};
  // One point makes no segment and is refused, whereas two equal points are accepted and paint
  // nothing, because a segment leaves out its end pixel.
  EXPECT_EQ(RIPPolyLine(rs_.get(), image.get(), one, 1), 0);
  const POINT two[2] = {{5, 5}, {5, 5}};
  EXPECT_EQ(RIPPolyLine(rs_.get(), image.get(), two, 2), 1);
  EXPECT_EQ(Count(image.get()), 0);
  const POINT bend[3] = {{250, 250}, {255, 250}, {255, 255}};
  ASSERT_EQ(RIPPolyLine(rs_.get(), image.get(), bend, 3), 1);
  // Each segment leaves out its end: x = 250 to 254 gives 5 pixels, then y = 250 to 254 gives 5
  // more. The corner (255, 250) is thus painted once, by the second segment, and (255, 255) not at
  // all.
  EXPECT_EQ(Count(image.get(), 90), 10);
  for (int x = 250; x <= 255; ++x) EXPECT_EQ(Px(image.get(), x, 250), 90);
  for (int y = 251; y <= 254; ++y) EXPECT_EQ(Px(image.get(), 255, y), 90);
  EXPECT_EQ(Px(image.get(), 255, 255), 0);
  // Drawing leaves the position at the first point's x, not at the end at 255.
  EXPECT_EQ(rs_->curPos.x, 250);
  // Fill type 1: the closed outline in the pen colour.
  SetFill(R_FILL_NONE, 0, 255);
  TiledImagePtr outline = Black();
  const POINT sq[4] = {{250, 250}, {259, 250}, {259, 259}, {250, 259}};
  ASSERT_EQ(RIPPolygon(rs_.get(), outline.get(), sq, 4), 1);
  // Four sides of 9 pixels, each without its end, so every corner is painted exactly once: 4 * 9 =
  // 36.
  EXPECT_EQ(Count(outline.get(), 90), 36);
  EXPECT_EQ(Px(outline.get(), 250, 255), 90);  // the closing edge
  // Poly-polygons: refused under mode 1, a one-point polygon kept, negative
  // counts read nothing.
  SetFill(R_FILL_UNIFORM, 0, 255);
  const POINT pts[6] = {{10, 10}, {100, 10}, {50, 90}, {300, 300}, {1, 1}, {2, 2}};
  // The counts split the array in order: a triangle, the single point (300, 300) and an empty
  // polygon. The last two points are not used.
  const int counts[3] = {3, 1, 0};
  rs_->aaMode = 1;
  EXPECT_EQ(RIPPolyPolygon(rs_.get(), image.get(), pts, counts, 3), 0);
  rs_->aaMode = 0;
  TiledImagePtr poly = Black();
  ASSERT_EQ(RIPPolyPolygon(rs_.get(), poly.get(), pts, counts, 3), 1);
  EXPECT_EQ(Px(poly.get(), 300, 300), 255);
  EXPECT_EQ(Px(poly.get(), 50, 40), 255);
  // 5 + 1 uses up the six points. The -3 must neither be read nor move the reading position back.
  const int odd[3] = {5, -3, 1};
  EXPECT_EQ(RIPPolyPolygon(rs_.get(), poly.get(), pts, odd, 3), 1);
}

TEST_P(PolygonTest, Rectangles) {
  RECT r;
  // Device rectangles include both ends: 10 with size 5 gives 10 to 14. A negative size runs the
  // other way and still includes the start, so 10 with size -3 gives 8 to 10.
  LogPosSizeToDevRRect(&r, rs_.get(), 10, 20, 5, 3);
  EXPECT_TRUE(r.left == 10 && r.top == 22 && r.right == 14 && r.bottom == 20);
  LogPosSizeToDevRRect(&r, rs_.get(), 10, 20, -3, -2);
  EXPECT_TRUE(r.left == 8 && r.top == 20 && r.right == 10 && r.bottom == 19);
  LogPosSizeToDevRRect(&r, rs_.get(), 10, 20, 0, 3);
  EXPECT_TRUE(IsEmptyRect(r));
  // Negative scales mirror both axes, yet the result must come out ordered, left before right and
  // bottom before top.
  RIPSetMapMode(rs_.get(), 1, 1, -2, -1);
  LogPosSizeToDevRRect(&r, rs_.get(), 10, 20, 5, 3);
  EXPECT_TRUE(r.left <= r.right && r.bottom <= r.top);
  RIPSetMapMode(rs_.get(), 1, 1, 1, 1);
  LogPosSizeToDevRRect(&r, nullptr, 1, 1, 1, 1);
  EXPECT_TRUE(r.left == 0 && r.top == -1 && r.right == -1 && r.bottom == 0);

  // Fill type 2 paints stop 0, not the pen; the clip rectangle holds.
  TiledImagePtr image = Black();
  // The clip rectangle includes its edge at 400, so the 200 x 200 rectangle from 300 keeps 300 to
  // 400, which is 101 pixels each way. The next fill keeps 350 to 400, or 51.
  const RECT clip{0, 400, 400, 0};
  RIPSetClipRect(nullptr, image.get(), &clip);
  const POINT at{300, 300};
  ASSERT_EQ(RIPRectangle(rs_.get(), image.get(), &at, 200, 200), 1);
  EXPECT_EQ(Count(image.get(), 255), 101 * 101);
  const CLR_COLORSPEC mid = CLR_COLORSPEC::MakeGRAY(77);
  const RECT all{350, 450, 450, 350};
  ASSERT_EQ(SolidFillDevRRect(rs_.get(), image.get(), &all, &mid), 1);
  EXPECT_EQ(Count(image.get(), 77), 51 * 51);
  ASSERT_EQ(RIPFastSolidRect(rs_.get(), image.get(), &all, &mid), 1);
  // The fast fill covers the same area in the same gray; an unchanged count shows that it obeys
  // the clip rectangle too.
  EXPECT_EQ(Count(image.get(), 77), 51 * 51);
  const RECT outside{500, 550, 550, 500};
  EXPECT_EQ(SolidFillDevRRect(rs_.get(), image.get(), &outside, &mid), 1);
  // Outline: two rows and two sides.
  SetFill(R_FILL_NONE, 0, 255);
  TiledImagePtr box = Black();
  const POINT corner{250, 250};
  ASSERT_EQ(RIPRectangle(rs_.get(), box.get(), &corner, 10, 5), 1);
  // Two full rows of 10, and two sides of 5 - 2 = 3 because the rows already hold the corners.
  EXPECT_EQ(Count(box.get(), 90), 2 * 10 + 2 * 3);
  // A 4-bit paletted image: nothing painted, 1.
  __RPALETTE* pal = RIPCreatePalette(2, 16);
  ASSERT_NE(pal, nullptr);
  _RIMAGE* four = RIPCreatePalettedImageEx2(pal, 40, 40, 4, 1, 3780, 3780, 2, nullptr, nullptr,
                                            nullptr);
  ASSERT_NE(four, nullptr);
  const std::vector<uint8_t> before = ReadImagePixels(four);
  const CLR_COLORSPEC index = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  EXPECT_EQ(SolidFillDevRRect(rs_.get(), four, nullptr, &index), 1);
  EXPECT_EQ(ReadImagePixels(four), before);
  RIPDestroyImage(four);
  RIPDestroyPalette(pal);
}

TEST_P(PolygonTest, RoundRectangles) {
  const POINT at{200, 200};
  for (int mode : {0, 1}) {
    rs_->aaMode = mode;
    TiledImagePtr square = Black(), round = Black();
    ASSERT_EQ(RIPRectangle(rs_.get(), square.get(), &at, 120, 80), 1);
    // With a corner size of 0 the rounded rectangle must equal the plain one byte for byte, in
    // both modes.
    ASSERT_EQ(RIPRoundRectangle(rs_.get(), round.get(), &at, 120, 80, 0, R_ROUNDRECT_ROUND), 1);
    EXPECT_EQ(ReadImagePixels(round.get()), ReadImagePixels(square.get()));
    for (R_ROUNDRECTTYPE style : {R_ROUNDRECT_ROUND, R_ROUNDRECT_CHAMFER, R_ROUNDRECT_INVERTED}) {
      TiledImagePtr image = Black();
      const prim_test::RsSnapshot before = prim_test::Snapshot(rs_.get());
      ASSERT_EQ(RIPRoundRectangle(rs_.get(), image.get(), &at, 120, 80, 20, style), 1);
      EXPECT_TRUE(prim_test::SameSnapshot(before, prim_test::Snapshot(rs_.get())));
      // The shape spans x = 200 to 319 and y = 200 to 279. These points hold for all three corner
      // styles, because each of them removes the outermost corner pixel and leaves the middle of
      // the sides alone.
      EXPECT_EQ(Px(image.get(), 260, 240), 255);  // the middle
      EXPECT_EQ(Px(image.get(), 200, 200), 0);    // a corner cut away
      EXPECT_EQ(Px(image.get(), 260, 200), 255);  // the middle of the bottom side
      EXPECT_LT(Count(image.get()), 120 * 80);
    }
  }
  rs_->aaMode = 0;
  SetFill(R_FILL_NONE, 0, 255);
  TiledImagePtr outline = Black();
  ASSERT_EQ(RIPRoundRectangle(rs_.get(), outline.get(), &at, 120, 80, 20, R_ROUNDRECT_ROUND), 1);
  EXPECT_EQ(Px(outline.get(), 260, 240), 0);
  EXPECT_GT(Count(outline.get(), 90), 300);
  EXPECT_EQ(RIPRoundRectangle(rs_.get(), outline.get(), nullptr, 1, 1, 5, R_ROUNDRECT_ROUND), 0);
}

// Fill types laid out over the shape: a 1 x 1 pattern of gray 200 covers
// what the uniform fill in gray 200 covers.
TEST_P(PolygonTest, PatternFillsMatchUniformFills) {
  CLR_COLORSPEC g200 = CLR_COLORSPEC::MakeGRAY(200);
  // A single-pixel tile looks the same wherever the pattern is anchored, so any difference from
  // the uniform fill must be one of coverage, not of pattern placement.
  _RIMAGE* pattern = RIPCreateImageEx2(R_IMG_GRAY8, 1, 1, 3780, 3780, 2, &g200, nullptr);
  ASSERT_NE(pattern, nullptr);
  // Shared by both images so that they get the same shapes in the same order. The position is set
  // just before the ellipse, which takes its centre from there.
  const auto draw = [&](_RIMAGE* image) {
    const POINT star[5] = {{300, 500}, {420, 80}, {80, 340}, {520, 340}, {180, 80}};
    const int counts[1] = {5};
    RCPTYPE types[5] = {0, 1, 1, 1, 1 | 4};
    std::vector<POINT> moved(star, star + 5);
    for (POINT& p : moved) p.x += 40;
    RCURVE curve{5, moved.data(), types};
    const POINT corner{20, 20};
    const POINT centre{470, 470};
    EXPECT_EQ(RIPPolygon(rs_.get(), image, star, 5), 1);
    EXPECT_EQ(RIPPolyPolygon(rs_.get(), image, star, counts, 1), 1);
    EXPECT_EQ(RIPCurve(rs_.get(), image, &curve), 1);
    EXPECT_EQ(RIPRoundRectangle(rs_.get(), image, &corner, 90, 60, 15, R_ROUNDRECT_ROUND), 1);
    RIPSetCurrentPosition(rs_.get(), &centre);
    EXPECT_EQ(RIPEllipse(rs_.get(), image, 101, 61), 1);
    EXPECT_EQ(RIPArc(rs_.get(), image, 60, 40, 300, 2100), 1);
  };
  TiledImagePtr uniform = Black(), patterned = Black();
  SetFill(R_FILL_UNIFORM, 0, 200);
  draw(uniform.get());
  _RFILLMODE* mode = RIPCreateFillMode(R_FILL_TILED_IMAGE, 1, 0, nullptr, nullptr, nullptr, nullptr,
                                       0, 0, 0, 0, pattern, nullptr, 0);
  ASSERT_NE(mode, nullptr);
  RIPDestroyFillMode(RIPSetFillMode(rs_.get(), mode));
  draw(patterned.get());
  EXPECT_EQ(ReadImagePixels(patterned.get()), ReadImagePixels(uniform.get()));
  // Anti-aliased through coverage masks: the inside in the pattern's gray.
  rs_->aaMode = 1;
  TiledImagePtr smooth = Black();
  const POINT tri[3] = {{100, 100}, {500, 150}, {300, 450}};
  ASSERT_EQ(RIPPolygon(rs_.get(), smooth.get(), tri, 3), 1);
  const POINT centre{300, 300};
  RIPSetCurrentPosition(rs_.get(), &centre);
  CLR_COLORSPEC pen = CLR_COLORSPEC::MakeGRAY(255);
  // The ellipse is 301 high around y = 300, so its lower end is at y = 150 and the 9-pixel ring
  // reaches 4 pixels beyond it, to 146. The expected 200 there, not 255, shows that the pen does
  // not paint over the pattern.
  ASSERT_EQ(RIPEllipseThick(rs_.get(), smooth.get(), 401, 301, &pen, 9), 1);
  ASSERT_EQ(RIPEllipse(rs_.get(), smooth.get(), 41, 31), 1);
  EXPECT_EQ(Px(smooth.get(), 300, 250), 200);
  EXPECT_EQ(Px(smooth.get(), 300, 300), 200);
  EXPECT_EQ(Px(smooth.get(), 300, 146), 200);  // on the ring
  EXPECT_EQ(Px(smooth.get(), 20, 20), 0);
  rs_->aaMode = 0;
  // Replaces and destroys the mode built on the pattern before the pattern image itself is
  // destroyed below.
  SetFill(R_FILL_UNIFORM, 0, 255);
  RIPDestroyImage(pattern);
}

// Each acquisition made to fail in turn: 0, and the render state as before.
TEST_P(PolygonTest, InjectedFailuresKeepTheRenderState) {
  const POINT star[5] = {{300, 500}, {420, 80}, {80, 340}, {520, 340}, {180, 80}};
  for (int mode : {0, 1, 2}) {
    for (bool masked : {false, true}) {
      rs_->aaMode = mode;
      // Moves the failure one acquisition further each round. A failure still pending afterwards
      // means the polygon finished without reaching it, which ends the loop with a success; before
      // that, each round must return 0.
      for (int n = 1;; ++n) {
        TiledImagePtr image = Black();
        if (masked) RIPSetMask(image.get(), RIPCreateMask(kW, kH));
        const prim_test::RsSnapshot before = prim_test::Snapshot(rs_.get());
        FailPrimitiveAcquisition(n);
        const int a = RIPPolygon(rs_.get(), image.get(), star, 5);
        const bool pending = PrimitiveFailurePending();
        // Disarms the failure before the next round creates its image and mask, and the pending
        // flag has to be read before this.
        FailPrimitiveAcquisition(0);
        EXPECT_TRUE(prim_test::SameSnapshot(before, prim_test::Snapshot(rs_.get())));
        if (pending) {
          EXPECT_EQ(a, 1);
          break;
        }
        EXPECT_EQ(a, 0) << mode << " " << n;
        ASSERT_LT(n, 12);
      }
    }
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(PolygonTest);

}  // namespace

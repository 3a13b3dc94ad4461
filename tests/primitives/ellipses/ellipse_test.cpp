// Ellipses: the solid ellipse's rows and columns (also narrow and flat
// sizes), the anti-aliased edge values, outlines and the ellipse primitive.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/tiled_fixture.h"
#include "primitives/internal.h"
#include "qmkrip/draw.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/colormap.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "tests/primitives/prim_test_util.h"

namespace {

using prim_test::At;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;

// With the centre in the middle, shapes may reach 300 pixels sideways and 280 up or down. The
// widest ones drawn here, the 451 x 371 outline and the arc of radius 250, fit without clipping.
constexpr int kW = 600, kH = 560;
// The internal functions take this point as an argument, while the public primitives draw around
// the context's current position. Tests of the latter set that position to the same point, so V
// and Box serve both.
constexpr POINT kCentre{300, 280};

// Every test draws on one or more images around kCentre, reads the pixels back and checks them by
// offset from the centre through V, or by extent through Box. Internal span and outline functions
// are tested first and then serve as the reference for the public ellipse, ring and arc calls.
class EllipseTest : public qmkrip_test::TiledTest {
 protected:
  TiledImagePtr Black() {
    CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
    return NewImage(R_IMG_GRAY8, kW, kH, &black);
  }
  // Value at (dx, dy) from the centre.
  static int V(const std::vector<uint8_t>& px, int dx, int dy) {
    // There is no range check, so offsets have to stay within the image. V(px, 5, -5) reads column
    // 305, row 275.
    return At(px, kW, kCentre.x + dx, kCentre.y + dy);
  }
  // Box of the painted pixels relative to the centre.
  static RECT Box(const std::vector<uint8_t>& px) {
    // The start values are inside out so that the first painted pixel sets all four sides. A blank
    // image returns them unchanged, so callers need at least one painted pixel before they
    // subtract sides.
    RECT r{INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX};
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        if (At(px, kW, x, y)) {
          r.left = std::min(r.left, x - kCentre.x);
          r.right = std::max(r.right, x - kCentre.x);
          // Here bottom is the smallest y and top the largest. Both ends are inclusive, so a
          // height is top - bottom + 1.
          r.bottom = std::min(r.bottom, y - kCentre.y);
          r.top = std::max(r.top, y - kCentre.y);
        }
    return r;
  }
  const CLR_COLORSPEC white_ = CLR_COLORSPEC::MakeGRAY(255);
};

TEST_P(EllipseTest, SolidEllipsesCoverTheirBox) {
  auto rs = prim_test::NewRs();
  TiledImagePtr e11 = Black(), e10 = Black(), one = Black();
  // An odd size has a true middle pixel: 11 reaches from -5 to 5 on both axes.
  ASSERT_EQ(FillEllipseSpans(rs.get(), e11.get(), 11, 11, &white_, kCentre), 1);
  const std::vector<uint8_t> a = ReadImagePixels(e11.get());
  for (int x = -5; x <= 5; ++x) {
    // The outermost rows must hold exactly the five pixels -2 to 2; the comparison fails for a
    // missing pixel as well as for an extra one.
    EXPECT_EQ(V(a, x, 5) != 0, x >= -2 && x <= 2) << x;
    EXPECT_EQ(V(a, x, -5) != 0, x >= -2 && x <= 2) << x;
    for (int y = -2; y <= 2; ++y) EXPECT_EQ(V(a, x, y), 255);
  }
  ASSERT_EQ(FillEllipseSpans(rs.get(), e10.get(), 10, 10, &white_, kCentre), 1);
  const RECT b = Box(ReadImagePixels(e10.get()));
  // An even size has no middle pixel. The ten columns run from -5 to 4, with the extra one on the
  // negative side, and the rows do the same.
  EXPECT_TRUE(b.left == -5 && b.right == 4 && b.bottom == -5 && b.top == 4);
  ASSERT_EQ(FillEllipseSpans(rs.get(), one.get(), 1, 1, &white_, kCentre), 1);
  int n = 0;
  for (uint8_t v : ReadImagePixels(one.get())) n += v != 0;
  EXPECT_EQ(n, 1);
  // Narrow and flat sizes reach every row and, on the middle row, every column.
  const std::pair<int, int> sizes[] = {{3, 3}, {3, 7},  {5, 9},  {4, 4},  {13, 5}, {17, 3},
                                       {31, 7}, {57, 9}, {7, 31}, {6, 20}, {200, 9}, {9, 200}};
  for (auto [w, h] : sizes) {
    TiledImagePtr image = Black();
    ASSERT_EQ(FillEllipseSpans(rs.get(), image.get(), w, h, &white_, kCentre), 1);
    const RECT r = Box(ReadImagePixels(image.get()));
    EXPECT_EQ(r.right - r.left + 1, w) << w << "x" << h;
    EXPECT_EQ(r.top - r.bottom + 1, h) << w << "x" << h;
    const std::vector<uint8_t> px = ReadImagePixels(image.get());
    // The box only proves that both ends are reached. Counting the painted pixels of row 0 shows
    // that there is no gap between them: for 200 x 9 the columns -100 to 99 must give 200.
    int middle = 0;
    for (int x = r.left; x <= r.right; ++x) middle += V(px, x, 0) != 0;
    EXPECT_EQ(middle, w) << w << "x" << h;
  }
  // XOR: no pixel of a solid ellipse is painted twice.
  RIPSetROP(rs.get(), RIPROP_XOR);
  TiledImagePtr x = Black();
  ASSERT_EQ(FillEllipseSpans(rs.get(), x.get(), 301, 157, &white_, kCentre), 1);
  for (uint8_t v : ReadImagePixels(x.get())) ASSERT_TRUE(v == 0 || v == 255);
}

TEST_P(EllipseTest, AntialiasedEdgeValues) {
  auto rs = prim_test::NewRs();
  TiledImagePtr image = Black();
  ASSERT_EQ(FillAntialiasedEllipse(rs.get(), image.get(), 11, 11, &white_, kCentre), 1);
  const std::vector<uint8_t> px = ReadImagePixels(image.get());
  // The same values are asked for on both sides, which ties down the symmetry, and exact numbers
  // make any change in the coverage arithmetic or its rounding visible. Along the edge row they
  // fall from 223 on the axis to 209 and 148 as the curve turns away.
  for (int s : {-1, 1}) {
    EXPECT_EQ(V(px, 0, 5 * s), 223);
    EXPECT_EQ(V(px, 5 * s, 0), 223);
    EXPECT_EQ(V(px, 1, 5 * s), 209);
    EXPECT_EQ(V(px, -1, 5 * s), 209);
    EXPECT_EQ(V(px, 2, 5 * s), 148);
  }
  const RECT r = Box(px);
  // Smoothing must stay within the nominal 11 x 11 box; no faint pixel may appear at an offset of
  // 6.
  EXPECT_TRUE(r.left >= -5 && r.right <= 5 && r.bottom >= -5 && r.top <= 5);
  TiledImagePtr outline = Black();
  ASSERT_EQ(DrawAntialiasedEllipseOutline(rs.get(), outline.get(), 41, 31, &white_, kCentre), 1);
  // A height of 31 puts the edge (31 - 1) / 2 = 15 rows from the centre, and on the axis the
  // outline reaches full strength.
  EXPECT_EQ(V(ReadImagePixels(outline.get()), 0, 15), 255);
  EXPECT_EQ(V(ReadImagePixels(outline.get()), 0, 0), 0);
}

// Edge pixels straight into the tiles (no masks) and through the plotter
// (an all-set mask) give the same bytes.
TEST_P(EllipseTest, DirectAndMaskedAgree) {
  auto rs = prim_test::NewRs();
  // With partial opacity the result depends on what lies underneath, so blending differences
  // between the two paths reach the bytes.
  RIPSetOpacity(rs.get(), 170);
  const CLR_COLORSPEC pen = CLR_COLORSPEC::MakeRGB(250, 120, 10);
  for (uint32_t type : {R_IMG_GRAY8, R_IMG_RGB24, R_IMG_BGRA32, R_IMG_CMYK32}) {
    for (uint32_t rop : {0u, 3u}) {
      RIPSetROP(rs.get(), rop);
      TiledImagePtr direct = NewImage(type, kW, kH), masked = NewImage(type, kW, kH);
      // Both images start from the same nonzero bytes, which gives the blend and the raster
      // operation something to work on.
      RIPMemsetData(direct.get(), 20);
      RIPMemsetData(masked.get(), 20);
      RIPSetMask(masked.get(), RIPCreateMask(kW, kH));
      for (_RIMAGE* image : {direct.get(), masked.get()}) {
        CLR_COLORSPEC c;
        // The pen is RGB and has to be turned into the colour system of each image type before the
        // internal functions can use it.
        ASSERT_EQ(RIPConvertColorForImage(ColorSystem::ColorContext::GetActiveColorContext(), &c,
                                          image, &pen), 1);
        // The three shapes nest without touching, with half sizes of about 150 x 100, 200 x 175
        // and 225 x 185, so no shape covers up a difference in another.
        ASSERT_EQ(FillAntialiasedEllipse(rs.get(), image, 301, 201, &c, kCentre), 1);
        ASSERT_EQ(DrawAntialiasedEllipseOutline(rs.get(), image, 401, 351, &c, kCentre), 1);
        ASSERT_EQ(DrawEllipseOutline(rs.get(), image, 451, 371, &c, kCentre), 1);
      }
      EXPECT_EQ(ReadImagePixels(direct.get()), ReadImagePixels(masked.get())) << type << " " << rop;
    }
  }
}

TEST_P(EllipseTest, ThePrimitive) {
  // The pen gray 120 differs from the fill stop 255, so a pixel value tells which of the two was
  // used.
  auto rs = prim_test::NewRs(120);
  const CLR_COLORSPEC stop = CLR_COLORSPEC::MakeGRAY(255);
  RIPDestroyFillMode(RIPSetFillMode(rs.get(), RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &stop, nullptr,
                                                                nullptr, nullptr, 0, 0, 0, 0,
                                                                nullptr, nullptr, 0)));
  const POINT at{kCentre.x, kCentre.y};
  // RIPEllipse takes only a width and a height; the centre comes from the current position.
  RIPSetCurrentPosition(rs.get(), &at);
  for (int mode : {0, 1}) {
    rs->aaMode = mode;
    RIPSetOpacity(rs.get(), 128);
    TiledImagePtr image = Black();
    const prim_test::RsSnapshot before = prim_test::Snapshot(rs.get());
    // The negative width is accepted and gives an ellipse as wide as 301 would, as the box check
    // below confirms.
    ASSERT_EQ(RIPEllipse(rs.get(), image.get(), -301, 201), 1);
    EXPECT_TRUE(prim_test::SameSnapshot(before, prim_test::Snapshot(rs.get())));
    const std::vector<uint8_t> px = ReadImagePixels(image.get());
    EXPECT_EQ(V(px, 0, 0), 128) << mode;
    // 255 at opacity 128 over black gives 128. A pixel blended twice would rise to about 192, so
    // this limit also catches double painting.
    for (uint8_t v : px) ASSERT_LE(v, 128);
    const RECT r = Box(px);
    // Half of 301 is 150 and half of 201 is 100; one more pixel is allowed on each side for the
    // smoothed edge.
    EXPECT_TRUE(r.left >= -151 && r.right <= 151 && r.bottom >= -101 && r.top <= 101) << mode;
  }
  // Full opacity again, so that the pen's 120 arrives undiluted in the checks below.
  RIPSetOpacity(rs.get(), 255);
  // Fill type 1: the outline in the pen colour; small sizes draw the box.
  RIPDestroyFillMode(RIPSetFillMode(rs.get(), RIPCreateFillMode(R_FILL_NONE, 1, 1, &stop, nullptr,
                                                                nullptr, nullptr, 0, 0, 0, 0,
                                                                nullptr, nullptr, 0)));
  // The loop above ended with aaMode 1; the outline and box checks need the aliased path.
  rs->aaMode = 0;
  TiledImagePtr outline = Black();
  ASSERT_EQ(RIPEllipse(rs.get(), outline.get(), 41, 31), 1);
  EXPECT_EQ(V(ReadImagePixels(outline.get()), 0, 15), 120);
  EXPECT_EQ(V(ReadImagePixels(outline.get()), 0, 0), 0);
  TiledImagePtr small = Black();
  ASSERT_EQ(RIPEllipse(rs.get(), small.get(), 2, 5), 1);
  int n = 0;
  for (uint8_t v : ReadImagePixels(small.get())) n += v == 120;
  EXPECT_EQ(n, 10);  // the outline of the 2 x 5 box is all of it
  EXPECT_EQ(RIPEllipse(nullptr, small.get(), 5, 5), 0);
  // Sizes far beyond any image are refused, not walked.
  EXPECT_EQ(RIPEllipse(rs.get(), small.get(), 2000000000, 2000000000), 0);
  // One oversized radius is enough for a refusal, even with the other at 5.
  EXPECT_EQ(RIPArc(rs.get(), small.get(), 2000000000, 5, 0, 900), 0);
}

TEST_P(EllipseTest, Rings) {
  auto rs = prim_test::NewRs(255);
  const CLR_COLORSPEC stop = CLR_COLORSPEC::MakeGRAY(255);
  RIPDestroyFillMode(RIPSetFillMode(rs.get(), RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &stop, nullptr,
                                                                nullptr, nullptr, 0, 0, 0, 0,
                                                                nullptr, nullptr, 0)));
  RIPSetCurrentPosition(rs.get(), &kCentre);
  // Aliased: every pixel once, a hole in the middle; a closing ring is the
  // filled ellipse; thickness 1 the outline.
  RIPSetROP(rs.get(), RIPROP_XOR);
  TiledImagePtr ring = Black();
  // The band lies inside the 301 x 201 edge: about 80 to 100 from the centre on the vertical axis
  // and 130 to 150 on the horizontal one. The samples at 95 and 145 fall in it, the centre in the
  // hole.
  ASSERT_EQ(RIPEllipseThick(rs.get(), ring.get(), 301, 201, &white_, 20), 1);
  const std::vector<uint8_t> px = ReadImagePixels(ring.get());
  for (uint8_t v : px) ASSERT_TRUE(v == 0 || v == 255);
  EXPECT_EQ(V(px, 0, 0), 0);
  EXPECT_EQ(V(px, 0, 95), 255);
  EXPECT_EQ(V(px, 145, 0), 255);
  RIPSetROP(rs.get(), RIPROP_COPY);
  TiledImagePtr closed = Black(), filled = Black();
  // The half height is 15, less than the thickness of 20, so no hole is left.
  ASSERT_EQ(RIPEllipseThick(rs.get(), closed.get(), 41, 31, &white_, 20), 1);
  ASSERT_EQ(FillEllipseSpans(rs.get(), filled.get(), 41, 31, &white_, kCentre), 1);
  EXPECT_EQ(ReadImagePixels(closed.get()), ReadImagePixels(filled.get()));
  TiledImagePtr thin = Black(), outline = Black();
  ASSERT_EQ(RIPEllipseThick(rs.get(), thin.get(), 41, 31, &white_, 1), 1);
  ASSERT_EQ(DrawEllipseOutline(rs.get(), outline.get(), 41, 31, &white_, kCentre), 1);
  EXPECT_EQ(ReadImagePixels(thin.get()), ReadImagePixels(outline.get()));
  EXPECT_EQ(RIPEllipseThick(rs.get(), thin.get(), 0, 31, &white_, 3), 0);
  // A thickness of 0 is nothing to draw and succeeds, whereas a width of 0 on the line above is an
  // error.
  EXPECT_EQ(RIPEllipseThick(rs.get(), thin.get(), 41, 31, &white_, 0), 1);
  // Anti-aliased, at opacity 128: painted once through the mask.
  rs->aaMode = 1;
  RIPSetOpacity(rs.get(), 128);
  TiledImagePtr smooth = Black();
  ASSERT_EQ(RIPEllipseThick(rs.get(), smooth.get(), 301, 201, &white_, 20), 1);
  const std::vector<uint8_t> sp = ReadImagePixels(smooth.get());
  for (uint8_t v : sp) ASSERT_LE(v, 128);
  EXPECT_EQ(V(sp, 0, 0), 0);
  // In the middle of the band the coverage is full, so the pixel shows the opacity alone. Painting
  // the outer and inner parts separately onto the image could not give both this value and the
  // black centre.
  EXPECT_EQ(V(sp, 0, 95), 128);
}

// RIPArc takes radii, not full sizes, and angles in tenths of a degree, with 900 towards larger y.
// With R_FILL_NONE it draws the curve alone.
TEST_P(EllipseTest, Arcs) {
  auto rs = prim_test::NewRs(255);
  const CLR_COLORSPEC stop = CLR_COLORSPEC::MakeGRAY(255);
  RIPDestroyFillMode(RIPSetFillMode(rs.get(), RIPCreateFillMode(R_FILL_NONE, 1, 1, &stop, nullptr,
                                                                nullptr, nullptr, 0, 0, 0, 0,
                                                                nullptr, nullptr, 0)));
  RIPSetCurrentPosition(rs.get(), &kCentre);
  // A full turn, through XOR: every pixel once, through the four axis ends.
  RIPSetROP(rs.get(), RIPROP_XOR);
  // From 0 to 0 is a full turn just like 0 to 3600. Equal angles elsewhere are not: 450 to 450
  // below leaves at most two pixels.
  for (int a1 : {0, 3600}) {
    TiledImagePtr full = Black();
    ASSERT_EQ(RIPArc(rs.get(), full.get(), 150, 100, 0, a1), 1);
    const std::vector<uint8_t> px = ReadImagePixels(full.get());
    for (uint8_t v : px) ASSERT_TRUE(v == 0 || v == 255);
    // Two quadrants meet at each axis end. If both painted the shared pixel, XOR would turn it
    // back to 0.
    EXPECT_EQ(V(px, 150, 0), 255);
    EXPECT_EQ(V(px, -150, 0), 255);
    EXPECT_EQ(V(px, 0, 100), 255);
    EXPECT_EQ(V(px, 0, -100), 255);
  }
  RIPSetROP(rs.get(), RIPROP_COPY);
  TiledImagePtr point = Black();
  ASSERT_EQ(RIPArc(rs.get(), point.get(), 150, 100, 450, 450), 1);
  int n = 0;
  for (uint8_t v : ReadImagePixels(point.get())) n += v != 0;
  EXPECT_LE(n, 2);
  // 2700 to 900 runs through angle 0, not 1800.
  TiledImagePtr right = Black();
  ASSERT_EQ(RIPArc(rs.get(), right.get(), 150, 100, 2700, 900), 1);
  EXPECT_EQ(V(ReadImagePixels(right.get()), 150, 0), 255);
  EXPECT_EQ(V(ReadImagePixels(right.get()), -150, 0), 0);
  EXPECT_EQ(V(ReadImagePixels(right.get()), 0, 100), 255);
  // A circle of radius 250: the arc from 450 starts at (212, 212) * 250 / 300.
  TiledImagePtr eighth = Black();
  ASSERT_EQ(RIPArc(rs.get(), eighth.get(), 250, 250, 450, 900), 1);
  const std::vector<uint8_t> e = ReadImagePixels(eighth.get());
  EXPECT_EQ(V(e, 177, 177), 255);
  // This pixel is also about 250 from the centre, but at roughly 42 degrees, just before the start
  // at 45, so it must stay black.
  EXPECT_EQ(V(e, 185, 168), 0);
  EXPECT_EQ(RIPArc(rs.get(), eighth.get(), 0, 250, 0, 900), 0);
}

// With a uniform fill the same RIPArc call paints the sector between the two angles, including the
// area down to the centre.
TEST_P(EllipseTest, Pies) {
  auto rs = prim_test::NewRs(255);
  // The stop is 200 and the pen 255, so the inner samples show that the fill colour was used.
  const CLR_COLORSPEC stop = CLR_COLORSPEC::MakeGRAY(200);
  RIPDestroyFillMode(RIPSetFillMode(rs.get(), RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &stop, nullptr,
                                                                nullptr, nullptr, 0, 0, 0, 0,
                                                                nullptr, nullptr, 0)));
  RIPSetCurrentPosition(rs.get(), &kCentre);
  // Offsets from the centre: those in must carry the fill colour, those out must stay black,
  // either beyond the angles or beyond the ellipse.
  struct Case {
    int a0, a1;
    std::vector<std::pair<int, int>> in, out;
  };
  // The 450 to 3150 case sweeps 270 degrees and leaves a wedge around the positive x axis: (20,
  // 50), at about 68 degrees, is painted and (100, 0) is not. The last case runs through angle 0
  // because its start is larger than its end.
  const Case cases[] = {
      {0, 900, {{50, 50}, {140, 5}, {5, 95}}, {{-50, 50}, {50, -50}, {-50, -50}}},
      {0, 3600, {{50, 50}, {-50, 50}, {-50, -50}, {50, -50}, {0, 0}}, {{0, 110}, {160, 0}}},
      {900, 2700, {{-50, 50}, {-50, -50}, {-140, 0}}, {{50, 50}, {50, -50}}},
      {450, 3150, {{-50, 0}, {0, 80}, {0, -80}, {20, 50}}, {{100, 0}, {140, 10}}},
      {2700, 900, {{50, 50}, {50, -50}, {140, 0}}, {{-50, 50}, {-50, -50}}},
  };
  for (const Case& c : cases) {
    TiledImagePtr image = Black();
    // A new image for each case keeps an earlier sector from filling the samples of a later one.
    ASSERT_EQ(RIPArc(rs.get(), image.get(), 150, 100, c.a0, c.a1), 1) << c.a0 << "-" << c.a1;
    const std::vector<uint8_t> px = ReadImagePixels(image.get());
    for (auto [x, y] : c.in) EXPECT_EQ(V(px, x, y), 200) << c.a0 << "-" << c.a1 << " " << x << "," << y;
    for (auto [x, y] : c.out) EXPECT_EQ(V(px, x, y), 0) << c.a0 << "-" << c.a1 << " " << x << "," << y;
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(EllipseTest);

}  // namespace

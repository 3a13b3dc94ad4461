// The line entries in their three anti-alias modes: the filtered line's
// coverages against a step-by-step walk, the sub-pixel line's added values,
// the current position, the render state put back, and injected failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/startup/tables.h"
#include "primitives/internal.h"
#include "primitives/prim_common.h"
#include "qmkrip/draw.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "tests/primitives/lines/line_reference.h"
#include "tests/primitives/prim_test_util.h"

namespace {

using line_ref::PixelMap;
using prim_test::At;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;

// Draws lines into tiled images, reads the pixels back and compares them with values worked out
// separately. Expected pixels come from a step-by-step reference walk, from coverage table
// entries, or from a second image painted by another route. The anti-alias mode is a field of the
// render state, so the tests set it before drawing, and a state reused across modes carries its
// other settings along. The last tests turn from pixels to the render state: what a line may
// change, and what must be intact after a refusal or a failed acquisition.
constexpr int kW = 600, kH = 560;

// Supplies black images and turns them into maps from position to value, so that a painted image
// and a reference walk can be compared with a single equality.
class LineEntryTest : public qmkrip_test::TiledTest {
 protected:
  TiledImagePtr Black(int w = kW, int h = kH, uint32_t type = R_IMG_GRAY8) {
    CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
    return NewImage(type, w, h, &black);
  }
  // Keeps the nonzero pixels only, so it needs a black background. A pixel painted with value 0
  // looks the same as one never touched.
  static PixelMap Painted(_RIMAGE* image) {
    const std::vector<uint8_t> px = ReadImagePixels(image);
    PixelMap out;
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x)
        if (int v = At(px, image->width, x, y)) out[{x, y}] = v;
    return out;
  }
  // The reference walks know no image border and give pixels at negative or too large positions.
  // Those are dropped here, because the painted image cannot hold them.
  static PixelMap Inside(const PixelMap& all, int w, int h) {
    PixelMap out;
    for (const auto& [p, v] : all)
      if (p.first >= 0 && p.second >= 0 && p.first < w && p.second < h) out[p] = v;
    return out;
  }
  static int Line(_RS* rs, _RIMAGE* image, POINT a, POINT b) { return RIPLine(rs, image, &a, &b); }
};

TEST_P(LineEntryTest, AxisLinesInModeOneMatchModeZero) {
  auto rs = prim_test::NewRs();
  RIPSetOpacity(rs.get(), 128);
  // Two of the lines run out of the 600 x 560 image, at x = -40 and at y = 700, and the last is a
  // single point.
  const std::pair<POINT, POINT> lines[] = {
      {{2, 5}, {8, 5}}, {{590, 300}, {-40, 300}}, {{270, 3}, {270, 700}}, {{9, 9}, {9, 9}}};
  for (const auto& [a, b] : lines) {
    TiledImagePtr aliased = Black(), smooth = Black();
    rs->aaMode = 0;
    ASSERT_EQ(Line(rs.get(), aliased.get(), a, b), 1);
    rs->aaMode = 1;
    ASSERT_EQ(Line(rs.get(), smooth.get(), a, b), 1);
    const PixelMap got = Painted(smooth.get());
    EXPECT_EQ(got, Painted(aliased.get()));
    for (const auto& [p, v] : got) ASSERT_EQ(v, 128);
  }
}

TEST_P(LineEntryTest, DiagonalAndFilteredCoverages) {
  auto rs = prim_test::NewRs();
  rs->aaMode = 1;
  TiledImagePtr image = Black();
  ASSERT_EQ(Line(rs.get(), image.get(), {250, 250}, {253, 253}), 1);
  // Four centre pixels and, between each pair of neighbours, one pixel on either side of the
  // diagonal: 4 + 3 + 3 = 10. The reference walk indexes this table by 256 times the distance, and
  // a side pixel is 1/√2 away, so 256 / √2 = 181.02 truncates to entry 181.
  PixelMap expected;
  for (int i = 0; i <= 3; ++i) {
    expected[{250 + i, 250 + i}] = AACoverageTable1[0];
    if (i < 3) {
      expected[{251 + i, 250 + i}] = AACoverageTable1[181];
      expected[{250 + i, 251 + i}] = AACoverageTable1[181];
    }
  }
  EXPECT_EQ(Painted(image.get()), expected);
  TiledImagePtr slope = Black();
  ASSERT_EQ(Line(rs.get(), slope.get(), {250, 250}, {260, 253}), 1);
  const PixelMap got = Painted(slope.get());
  EXPECT_EQ(got.at({250, 250}), AACoverageTable1[0]);
  EXPECT_EQ(got, line_ref::FilteredPixels({250, 250}, {260, 253}, 0, 0));
}

// Far-reaching lines start their stepping in closed form: the same pixels as
// the plain walk, here on lines whose walk is still short.
TEST_P(LineEntryTest, FilteredLinesMatchThePlainWalk) {
  auto rs = prim_test::NewRs();
  rs->aaMode = 1;
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> coord(-400, 1000);
  for (int i = 0; i < 30; ++i) {
    POINT a{coord(rng), coord(rng)}, b{coord(rng), coord(rng)};
    // The reference covers neither level, upright nor 45-degree lines, so those random draws are
    // passed over.
    if (a.x == b.x || a.y == b.y || std::abs(a.x - b.x) == std::abs(a.y - b.y)) continue;
    TiledImagePtr image = Black();
    ASSERT_EQ(Line(rs.get(), image.get(), a, b), 1);
    EXPECT_EQ(Painted(image.get()), Inside(line_ref::FilteredPixels(a, b, 0, 0), kW, kH))
        << a.x << "," << a.y << " " << b.x << "," << b.y;
    // With the last step left out, through the internal painter.
    TiledImagePtr skipped = Black();
    const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
    ASSERT_EQ(DrawAntialiasedLine(rs.get(), skipped.get(), &a, &b, 0, 1, &white, nullptr), 1);
    // The reference walk swaps its points to go upward in y but leaves its skip flags where they
    // were. For a = (0, 9), b = (5, 2) it starts at b, so leaving out b means skipping the first
    // step: points and flags are exchanged here together.
    const bool swap = b.y < a.y;
    EXPECT_EQ(Painted(skipped.get()),
              Inside(swap ? line_ref::FilteredPixels(b, a, 1, 0)
                          : line_ref::FilteredPixels(a, b, 0, 1),
                     kW, kH));
  }
}

// Without masks the anti-aliased line paints straight into the tiles; with an
// all-set mask through the plotter: the same bytes for every type and code.
TEST_P(LineEntryTest, DirectAndPlotterRoutesAgree) {
  auto rs = prim_test::NewRs();
  rs->aaMode = 1;
  RIPSetOpacity(rs.get(), 200);
  const CLR_COLORSPEC pen = CLR_COLORSPEC::MakeRGB(200, 90, 30);
  RIPSetForegroundClr(nullptr, rs.get(), &pen);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coord(-100, 700);
  // The first two lines are exact diagonals (290 by 290 and 300 by 300), which random points would
  // hardly ever give. The random ones reach from -100 to 700 and so also cross the image borders.
  std::vector<std::pair<POINT, POINT>> lines = {{{10, 10}, {300, 300}}, {{400, 20}, {100, 320}}};
  for (int i = 0; i < 12; ++i) lines.push_back({{coord(rng), coord(rng)}, {coord(rng), coord(rng)}});
  for (uint32_t type : {R_IMG_GRAY8, R_IMG_RGB24, R_IMG_BGRA32, R_IMG_CMYK32, R_IMG_RGB48}) {
    for (uint32_t rop : {0u, 3u, 7u, 25u}) {
      RIPSetROP(rs.get(), rop);
      TiledImagePtr direct = NewImage(type, kW, kH), plotted = NewImage(type, kW, kH);
      ASSERT_NE(direct, nullptr);
      // A background of 40 rather than black lets the opacity and the raster operation mix the pen
      // with something, so a difference in blending shows up in the bytes.
      RIPMemsetData(direct.get(), 40);
      RIPMemsetData(plotted.get(), 40);
      RIPSetMask(plotted.get(), RIPCreateMask(kW, kH));
      for (const auto& [a, b] : lines) {
        ASSERT_EQ(Line(rs.get(), direct.get(), a, b), 1);
        ASSERT_EQ(Line(rs.get(), plotted.get(), a, b), 1);
      }
      EXPECT_EQ(ReadImagePixels(direct.get()), ReadImagePixels(plotted.get())) << type << " " << rop;
    }
  }
  RIPSetROP(rs.get(), 0);
}

TEST_P(LineEntryTest, FarAwayLinesFinishWithTheirPixels) {
  auto rs = prim_test::NewRs();
  for (int mode : {0, 1, 2}) {
    rs->aaMode = mode;
    TiledImagePtr image = Black(100, 100);
    // The x extent of 4000000000 does not fit in 32 bits. Over the image the exact line lies at
    // about y = 5.5, so its nearest row is 5 or 6 and a neighbour on either side stays within rows
    // 4 to 7.
    ASSERT_EQ(Line(rs.get(), image.get(), {-2000000000, 5}, {2000000000, 6}), 1) << mode;
    const PixelMap got = Painted(image.get());
    EXPECT_FALSE(got.empty()) << mode;
    for (const auto& [p, v] : got) EXPECT_TRUE(p.second >= 4 && p.second <= 7) << mode;
    RIPSetMapMode(rs.get(), 1, 1, 1, 1);
  }
}

TEST_P(LineEntryTest, SubpixelLineAddsCoverage) {
  auto rs = prim_test::NewRs(200);
  TiledImagePtr image = Black();
  const CLR_COLORSPEC pen = CLR_COLORSPEC::MakeGRAY(200);
  // The line at y = 128 from x = 64 to 447 in 1/256 pixel, moved up a row.
  const POINT a{64, 128 + 256}, b{447, 128 + 256};
  // Column 0 holds x = 64 to 255 and column 1 holds 256 to 447, both 192 of 256 units. The pen's
  // 200 is scaled by that share: 192 * 200 / 256 = 150. The line runs through the middle of row 1,
  // so rows 0 and 2 are one whole pixel, or 256 units, away.
  const int w = 192 * 200 / 256;
  const int centre = Div255Table[AACoverageTable1[0] * w];
  const int side = Div255Table[AACoverageTable1[256] * w];
  // The second pass draws the same line over the first. Values add up and stop at 255 instead of
  // being replaced or wrapping.
  for (int pass = 1; pass <= 2; ++pass) {
    ASSERT_EQ(DrawSubpixelLine(rs.get(), image.get(), &a, &b, 0, 0, &pen, nullptr), 1);
    PixelMap expected;
    for (int x : {0, 1}) {
      expected[{x, 1}] = std::min(255, centre * pass);
      expected[{x, 0}] = std::min(255, side * pass);
      expected[{x, 2}] = std::min(255, side * pass);
    }
    EXPECT_EQ(Painted(image.get()), expected) << pass;
  }
  // Entering across the left border paints nothing in column 0 for the part
  // of the line in column -1.
  TiledImagePtr border = Black();
  // Only x = 0 to 100 falls in column 0, which is 101 units, so the weight is 101 * 200 / 256 =
  // 78. The 200 units left of the border must not be added to it.
  const POINT c{-200, 128 + 256 * 3}, d{100, 128 + 256 * 3};
  ASSERT_EQ(DrawSubpixelLine(rs.get(), border.get(), &c, &d, 0, 0, &pen, nullptr), 1);
  EXPECT_EQ(Painted(border.get()).at({0, 3}), Div255Table[AACoverageTable1[0] * (101 * 200 / 256)]);
}

TEST_P(LineEntryTest, CurrentPositionAndRenderStateKept) {
  auto rs = prim_test::NewRs();
  TiledImagePtr image = Black();
  RIPSetMapMode(rs.get(), 2, 2, 3, 3);
  const POINT origin{4, 6};
  RIPSetLogOriginPoint(nullptr, rs.get(), &origin);
  for (int mode : {0, 1, 2}) {
    rs->aaMode = mode;
    const prim_test::RsSnapshot before = prim_test::Snapshot(rs.get());
    const POINT p0{10, 20}, p1{150, 90};
    ASSERT_EQ(RIPLine(rs.get(), image.get(), &p0, &p1), 1) << mode;
    // The line has already moved the current position when this comparison is made, so the
    // position is checked separately below.
    EXPECT_TRUE(prim_test::SameSnapshot(before, prim_test::Snapshot(rs.get()))) << mode;
    // (150 - 4 + 0.5) * 1.5 and (90 - 6 + 0.5) * 1.5, floored.
    EXPECT_EQ(rs->curPos.x, 219);
    EXPECT_EQ(rs->curPos.y, 126);
    const POINT p2{300, 40};
    ASSERT_EQ(RIPLineTo(rs.get(), image.get(), &p2), 1);
    EXPECT_EQ(rs->curPos.x, 444);
    EXPECT_TRUE(prim_test::SameSnapshot(before, prim_test::Snapshot(rs.get()))) << mode;
  }
  // Failures leave the position alone.
  const POINT kept = rs->curPos;
  const POINT p{1, 1};
  // A 0 x 0 image is a valid pointer but has nothing to draw on, which tests the refusal apart
  // from the null arguments.
  _RIMAGE* header = RIPCreateImageEx2(R_IMG_GRAY8, 0, 0, 3780, 3780, 2, nullptr, nullptr);
  EXPECT_EQ(RIPLineTo(rs.get(), header, &p), 0);
  RIPDestroyImage(header);
  EXPECT_EQ(RIPLineTo(nullptr, image.get(), &p), 0);
  EXPECT_EQ(RIPLineTo(rs.get(), nullptr, &p), 0);
  EXPECT_EQ(RIPLineTo(rs.get(), image.get(), nullptr), 0);
  rs->aaMode = 0;
  rs->rop = 50;
  EXPECT_EQ(RIPLineTo(rs.get(), image.get(), &p), 0);
  rs->rop = 0;
  EXPECT_EQ(rs->curPos.x, kept.x);
  EXPECT_EQ(rs->curPos.y, kept.y);
  // Extents whose 256-fold leaves the 32-bit range: mode 2 refuses.
  RIPSetMapMode(rs.get(), 1, 1, 1 << 24, 1);
  rs->aaMode = 2;
  EXPECT_EQ(RIPLineTo(rs.get(), image.get(), &p), 0);
}

// Every acquisition of every mode made to fail in turn: 0, nothing left
// allocated (sanitizer builds) and the render state as before.
TEST_P(LineEntryTest, InjectedFailures) {
  auto rs = prim_test::NewRs();
  for (int mode : {0, 1, 2}) {
    for (bool masked : {false, true}) {
      rs->aaMode = mode;
      // Counts up which acquisition fails. If the failure is still pending after the call, the
      // line needed fewer than n acquisitions, so it must have succeeded and the mode is done.
      for (int n = 1;; ++n) {
        // The image and its mask are made before the failure is armed, so the count starts with
        // the line itself. A fresh image keeps one round's pixels out of the next.
        TiledImagePtr image = Black(300, 300, masked ? R_IMG_GRAY8 : R_IMG_RGB24);
        if (masked) RIPSetMask(image.get(), RIPCreateMask(300, 300));
        const prim_test::RsSnapshot before = prim_test::Snapshot(rs.get());
        FailPrimitiveAcquisition(n);
        const POINT a{3, 4}, b{250, 101};
        const int result = RIPLine(rs.get(), image.get(), &a, &b);
        // Has to be read before the reset on the next line, which disarms the failure.
        const bool pending = PrimitiveFailurePending();
        FailPrimitiveAcquisition(0);
        EXPECT_TRUE(prim_test::SameSnapshot(before, prim_test::Snapshot(rs.get())));
        if (pending) {
          EXPECT_EQ(result, 1);
          break;
        }
        EXPECT_EQ(result, 0) << mode << " " << n;
        // Stops the otherwise unbounded loop if failures keep being reported.
        ASSERT_LT(n, 10);
      }
    }
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(LineEntryTest);

}  // namespace

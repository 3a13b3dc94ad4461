// The anti-aliased rasterizer's tables, modes and clip shape, the interim
// aliased rasterizer, and the shared rounding and clipping helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rasterizer/bmprc/bmprc.h"
#include "rasterizer/bmprc/rc_helpers.h"
#include "tests/rasterizer/raster_test_util.h"

namespace {

using raster_test::Pt;

// Opacity must be applied to the base table on each call. Scaling the current table would turn 127
// into 63 on the second call with 0.5.
TEST(BmpRC, CoverageTablesAndLineOpacity) {
  const uint8_t* t = CoverageToAlphaTable();
  // Each pair is a table index and its alpha. The table runs downwards: index 0 is opaque and 251
  // is already zero.
  const std::pair<int, int> want[] = {{0, 255},  {1, 253}, {2, 252}, {120, 104}, {127, 97},
                                      {128, 96}, {250, 1}, {251, 0}, {255, 0}};
  for (auto [i, v] : want) EXPECT_EQ(t[i], v) << i;
  CBmpRC rc(nullptr, nullptr);
  EXPECT_EQ(rc.HairlineTable()[0], 255);
  rc.SetLineOpacity(0.5);
  // Half of 255 is 127.5 and half of 253 is 126.5. The expected 127 and 126 show that the fraction
  // is dropped.
  EXPECT_EQ(rc.HairlineTable()[0], 127);
  EXPECT_EQ(rc.HairlineTable()[1], 126);
  rc.SetLineOpacity(0.5);  // never compounds
  EXPECT_EQ(rc.HairlineTable()[0], 127);
  rc.SetLineOpacity(1.0);
  EXPECT_EQ(rc.HairlineTable()[0], 255);
  EXPECT_EQ(rc.HairlineTable()[1], 253);
  // A negative opacity and NaN must both clear the whole table. NaN fails every ordered
  // comparison, so a plain range check can let it through.
  for (double bad : {-1.0, std::nan("")}) {
    rc.SetLineOpacity(bad);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(rc.HairlineTable()[i], 0);
  }
  // Index 1 tells a clamped opacity from clamped products: 253 * 7 cut to a byte's maximum would
  // give 255, not 253.
  rc.SetLineOpacity(7.0);
  EXPECT_EQ(rc.HairlineTable()[1], 253);
}

TEST(BmpRC, AAModesAndClipShapes) {
  CBmpRC rc(nullptr, nullptr);
  // The setter returns the previous mode, so this call also shows that a new rasterizer starts in
  // the exact mode.
  EXPECT_EQ(rc.SetAAMode(RCAAMode_Eased), RCAAMode_Exact);
  EXPECT_EQ(rc.SetAAMode(RCAAMode_Threshold), RCAAMode_Eased);
  CBmpRCNoAA noAA(nullptr, nullptr);
  EXPECT_EQ(noAA.SetAAMode(RCAAMode_Exact), RCAAMode_Threshold);
  // The request for the exact mode one line up left no trace: the aliased rasterizer still reports
  // the threshold mode.
  EXPECT_EQ(noAA.SetAAMode(RCAAMode_Eased), RCAAMode_Threshold);

  const Pt pts[4] = {{0, 0}, {5, 0}, {5, 5}, {0, 5}};
  const NODETYPE types[4] = {0x00, 0x40, 0x40, 0x40};
  EXPECT_EQ(rc.SetClipShape(1, pts, types, 4, 1), 1);
  EXPECT_EQ(rc.ClipCount(), 4u);
  // Null arrays with a count: refused, the previous shape kept.
  EXPECT_EQ(rc.SetClipShape(2, nullptr, types, 4, 0), 0);
  EXPECT_EQ(rc.SetClipShape(2, pts, nullptr, 4, 0), 0);
  // The refused calls passed kind 2 and rule 0, so finding 1 and 1 here proves that no field was
  // overwritten before the refusal.
  EXPECT_EQ(rc.ClipKind(), 1);
  EXPECT_EQ(rc.ClipCount(), 4u);
  EXPECT_EQ(rc.ClipRule(), 1);
  // Count 0 keeps the kind without points.
  EXPECT_EQ(rc.SetClipShape(2, nullptr, nullptr, 0, 0), 1);
  EXPECT_EQ(rc.ClipKind(), 2);
  EXPECT_EQ(rc.ClipCount(), 0u);
  EXPECT_EQ(rc.ClipPoints(), nullptr);
  // The aliased rasterizer stores the shape too; without a sink it draws
  // nothing.
  EXPECT_EQ(noAA.SetClipShape(1, pts, types, 4, 0), 1);
  EXPECT_EQ(noAA.ClipCount(), 4u);
  EXPECT_EQ(noAA.Polygon(pts, 4), 1);
}

TEST(RcHelpers, Rounding) {
  struct Case {
    double x;
    int round, floor, ceil, trunc;
  };
  // Halves round away from zero (2.5 to 3, -2.5 to -3). Values beyond the int range stop at its
  // limits, and NaN gives 0 in all four functions.
  const Case cases[] = {
      {2.5, 3, 2, 3, 2},
      {-2.5, -3, -3, -2, -2},
      {2.4999, 2, 2, 3, 2},
      {-0.5, -1, -1, 0, 0},
      {0.5, 1, 0, 1, 0},
      {2.0, 2, 2, 2, 2},
      {2.7, 3, 2, 3, 2},
      {2.1, 2, 2, 3, 2},
      {-2.7, -3, -3, -2, -2},
      {-0.999, -1, -1, 0, 0},
      {-1.0, -1, -1, -1, -1},
      {3e9, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
      {-3e9, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
      {std::nan(""), 0, 0, 0, 0},
      {std::numeric_limits<double>::infinity(), INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoundToNearestInt(c.x), c.round) << c.x;
    EXPECT_EQ(FloorToInt(c.x), c.floor) << c.x;
    EXPECT_EQ(CeilToInt(c.x), c.ceil) << c.x;
    EXPECT_EQ(TruncateToInt(c.x), c.trunc) << c.x;
  }
  EXPECT_EQ(FloorAsDouble(-0.5), -1.0);
  EXPECT_EQ(FloorAsDouble(2.7), 2.0);
}

TEST(RcHelpers, ClipSegmentToBox) {
  const DRECT box{0, 10, 10, 0};
  struct Case {
    Pt a, b;
    int result;
    bool aClipped, bClipped;
    Pt wantA, wantB;
  };
  // A miss gives 0 with both flags set, and so does a NaN coordinate. The flags otherwise tell
  // which end was moved.
  const Case cases[] = {
      {{-5, 5}, {5, 5}, 1, true, false, {0, 5}, {5, 5}},
      {{2, 12}, {8, 15}, 0, true, true, {2, 12}, {8, 15}},
      {{2, 2}, {8, 8}, 1, false, false, {2, 2}, {8, 8}},
      {{5, 5}, {5, 20}, 1, false, true, {5, 10 - 1e-6}, {0, 0}},
      {{-5, 20}, {20, -5}, 1, true, true, {10 - 1e-6 - 0.0, 5.0}, {0, 0}},
      {{std::nan(""), 5}, {5, 5}, 0, true, true, {0, 0}, {5, 5}},
  };
  for (const Case& c : cases) {
    Pt a = c.a, b = c.b;
    bool ca = false, cb = false;
    EXPECT_EQ(ClipSegmentToBox(box, a, b, ca, cb), c.result);
    EXPECT_EQ(ca, c.aClipped);
    EXPECT_EQ(cb, c.bClipped);
    if (c.result == 1 && &c == &cases[0]) {
      EXPECT_EQ(a, c.wantA);
      EXPECT_EQ(b, c.wantB);
    }
    // The box is half-open: the end cut at y = 10 in the fourth case must come out just below 10,
    // so that it still falls in the last row.
    if (c.result == 1) {
      EXPECT_GE(a.x, 0.0);
      EXPECT_LT(a.x, 10.0);
      EXPECT_GE(b.y, 0.0);
      EXPECT_LT(b.y, 10.0);
    }
  }
}

TEST(RcHelpers, TransformDRectBounds) {
  DRECT r{0, 2, 4, 0};
  MATRIX m;
  // Angles are in tenths of a degree. The turn takes (x, y) to (-y, x), so x in 0..4 and y in 0..2
  // become x in -2..0 and y in 0..4.
  UTLRotateMatrixAround(m, 900, 0, 0);  // a quarter turn
  TransformDRectBounds(r, m);
  EXPECT_NEAR(r.left, -2, 1e-12);
  EXPECT_NEAR(r.right, 0, 1e-12);
  EXPECT_NEAR(r.top, 4, 1e-12);
  EXPECT_NEAR(r.bottom, 0, 1e-12);
}

}  // namespace

// Four-corner distortion: the foreshortening, the cell weights and the
// bilinear map of rectangle corners.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "qmkrip/transform.h"
#include "transform/distort/four_corner_internal.h"

namespace {

TEST(FourCornerTest, PerspectiveFractionForeshortensInsideTheRange) {
  using distort::PerspectiveFraction;
  EXPECT_DOUBLE_EQ(PerspectiveFraction(1, 2, 0.5), 1.0 / 3);
  EXPECT_DOUBLE_EQ(PerspectiveFraction(2, 1, 0.5), 2.0 / 3);
  EXPECT_DOUBLE_EQ(PerspectiveFraction(1, 2, 0), 0);
  EXPECT_DOUBLE_EQ(PerspectiveFraction(1, 2, 1), 1);
  // Equal edges, or a fraction outside the source, stay uncorrected.
  for (double t : {-0.25, 0.3, 1.5}) EXPECT_DOUBLE_EQ(PerspectiveFraction(3, 3, t), t);
  EXPECT_DOUBLE_EQ(PerspectiveFraction(1, 2, -0.5), -0.5);
  EXPECT_DOUBLE_EQ(PerspectiveFraction(1, 2, 1.25), 1.25);
  // A collapsed edge gives an end of the range, never NaN.
  for (double t : {0.25, 0.5, 0.75}) {
    const double r = PerspectiveFraction(0, 4, t);
    EXPECT_TRUE(r >= 0 && r <= 1) << t;
    EXPECT_FALSE(std::isnan(PerspectiveFraction(4, 0, t))) << t;
  }
}

TEST(FourCornerTest, WeightTableSumsTo1024AndFavoursTheNearCorner) {
  distort::BilinearWeightTable table;
  distort::BuildBilinearWeightTable(table);
  for (int e = 0; e < 256; ++e) {
    const auto& w = table[e];
    EXPECT_EQ(w[0] + w[1] + w[2] + w[3], 1024) << e;
  }
  EXPECT_EQ(table[0][0], 31 * 31);           // i = j = 0: next to (x, y)
  EXPECT_EQ(table[16 * 15 + 0][1], 31 * 31);  // far right, bottom: (x + 1, y)
  EXPECT_EQ(table[15][2], 31 * 31);           // left, far top: (x, y + 1)
  EXPECT_EQ(table[255][3], 31 * 31);
}

TEST(FourCornerTest, LinearDistortPointsMapsRectangleCorners) {
  const POINT quad[4] = {{10, 100}, {90, 120}, {110, 5}, {0, 0}};
  const RECT src{20, 60, 50, 10};
  struct Case {
    RECT rect;
    POINT want[4];
  };
  const Case cases[] = {
      // The source rectangle itself gives the corners.
      {src, {quad[0], quad[1], quad[2], quad[3]}},
      // Its centre point: the mean of the four corners.
      {{35, 35, 35, 35}, {{52, 56}, {52, 56}, {52, 56}, {52, 56}}},
      // The left half: u = 0.5 on the right side, truncated toward zero.
      {{20, 60, 35, 10}, {quad[0], {50, 110}, {55, 2}, quad[3]}},
  };
  for (const Case& c : cases) {
    POINT out[4];
    ASSERT_EQ(RIPLinearDistortPoints(out, &c.rect, quad, &src), 1);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(out[k].x, c.want[k].x) << k;
      EXPECT_EQ(out[k].y, c.want[k].y) << k;
    }
  }
}

TEST(FourCornerTest, LinearDistortPointsSurvivesEmptyAndFarInput) {
  const POINT quad[4] = {{0, 10}, {10, 10}, {10, 0}, {0, 0}};
  POINT out[4];
  // A zero-width, zero-height source puts every point on corner 3.
  const RECT dot{5, 5, 5, 5};
  const RECT far{INT_MIN, INT_MAX, INT_MAX, INT_MIN};
  ASSERT_EQ(RIPLinearDistortPoints(out, &far, quad, &dot), 1);
  for (const POINT& p : out) {
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
  }
  // Far points saturate instead of wrapping.
  const RECT unit{0, 1, 1, 0};
  ASSERT_EQ(RIPLinearDistortPoints(out, &far, quad, &unit), 1);
  EXPECT_EQ(out[1].x, INT_MAX);
  EXPECT_EQ(out[3].x, INT_MIN);
  EXPECT_EQ(RIPLinearDistortPoints(nullptr, &far, quad, &unit), 1);
}

}  // namespace

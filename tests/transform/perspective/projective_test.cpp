// Projective maps: the solve, the closed-form maps both ways, corner
// ordering, the scaling map and the self-test.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "qmkrip/perspective.h"
#include "transform/perspective/perspective_internal.h"
#include "transform/perspective/perspective_rows.h"

namespace {

using perspective::DPoint;
// Checks projective maps held as eight coefficients, where x' = (m0 x + m1 y + m2) / (m6 x + m7 y
// + 1) and y' = (m3 x + m4 y + m5) over the same divisor. Solved maps must hit their target
// corners, and the forward and backward maps must undo each other. The integer forms are then
// tested for truncation, saturation and the order of rectangle edges. Corner sorting gets the same
// corners in different orders, and the selected row kernel must match the plain one. Random inputs
// use fixed seeds, so a failure repeats.
constexpr PerspectiveCoefficients kIdentity{1, 0, 0, 0, 1, 0, 0, 0};

TEST(ProjectiveMaps, SelfTestSolvesTheTrapezoid) {
  const PerspectiveCorrectionStatus status = RIPPerspectiveCorrectionDistortSelfTest();
  EXPECT_TRUE(static_cast<bool>(status));
  const double expected[8] = {9, 5, -4, 0, 11, -1.6, 0, 10};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(status.coefficients[i], expected[i], 1e-9) << i;
  for (double v : status.second) EXPECT_EQ(v, 0.0);
}

TEST(ProjectiveMaps, ScalingBetweenRectangles) {
  // The map runs from the first rectangle to the second: 20 / 10 = 2 along x and 40 / 10 = 4 along
  // y, with no shift because both start at the origin.
  const PerspectiveCorrectionStatus s =
      RIPFindScalingTransformation(RECT{0, 0, 10, 10}, RECT{0, 0, 20, 40});
  EXPECT_TRUE(s.ok);
  const double expected[8] = {2, 0, 0, 0, 4, 0, 0, 0};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(s.coefficients[i], expected[i], 1e-9) << i;
  // Four collinear points still give a verdict of ok.
  const std::array<DPoint, 4> line{DPoint{0, 0}, DPoint{1, 1}, DPoint{2, 2}, DPoint{3, 3}};
  EXPECT_TRUE(RIPFindScalingTransformation(line, line).ok);
}

TEST(ProjectiveMaps, ForwardThenBackwardReturnsThePoint) {
  const std::array<DPoint, 4> from{DPoint{0, 0}, DPoint{100, 0}, DPoint{100, 80}, DPoint{0, 80}};
  const std::array<DPoint, 4> to{DPoint{10, 5}, DPoint{95, 12}, DPoint{90, 70}, DPoint{3, 77}};
  // Four corner pairs give two equations each, enough to fix all eight coefficients, so every
  // target corner must be reached exactly and not just approximated.
  const PerspectiveCoefficients m = perspective::SolveProjectiveMap(from, to);
  for (int i = 0; i < 4; ++i) {
    const DPoint p = perspective::MapPoint(m, from[i]);
    EXPECT_NEAR(p.x, to[i].x, 1e-9);
    EXPECT_NEAR(p.y, to[i].y, 1e-9);
  }
  std::mt19937 random(5);
  std::uniform_real_distribution<double> coordinate(0, 100);
  for (int i = 0; i < 100; ++i) {
    const DPoint p{coordinate(random), coordinate(random)};
    const DPoint back = QmkRip::TransformBackwards(m, perspective::MapPoint(m, p));
    EXPECT_NEAR(back.x, p.x, 1e-9);
    EXPECT_NEAR(back.y, p.y, 1e-9);
  }
}

TEST(ProjectiveMaps, IntegerFormsTruncateTowardZeroAndSaturate) {
  // Forward, the origin goes to (-0.5, 2.9) and must become (0, 2); rounding down would give -1
  // for x.
  const PerspectiveCoefficients shift{1, 0, -0.5, 0, 1, 2.9, 0, 0};
  const POINT p = PerspectiveCorrectionStatus::Transform(shift, POINT{0, 0});
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 2);
  EXPECT_EQ(QmkRip::Transform(shift, POINT{0, 0}).y, 2);
  const POINT back = QmkRip::TransformBackwards(shift, POINT{0, 0});
  EXPECT_EQ(back.x, 0);   // 0.5
  EXPECT_EQ(back.y, -2);  // -2.9
  // A point on the vanishing line has no finite image.
  const PerspectiveCoefficients vanishing{1, 0, 0, 0, 1, 0, 1, 0};
  // The divisor is x + 1, which is 0 at x = -1, so x' is infinite. Either end of the 32-bit range
  // is accepted.
  const POINT far = QmkRip::Transform(vanishing, POINT{-1, 0});
  EXPECT_TRUE(far.x == INT32_MIN || far.x == INT32_MAX);
  EXPECT_EQ(perspective::TruncateToInt32(std::nan("")), INT32_MIN);
  EXPECT_EQ(perspective::TruncateToInt32(1e300), INT32_MAX);
  EXPECT_EQ(perspective::TruncateToInt32(-1e300), INT32_MIN);
}

TEST(ProjectiveMaps, RectangleFormsComeBackWithTopTheLargerY) {
  const PerspectiveCoefficients flip{1, 0, 0, 0, -1, 0, 0, 0};
  // The flip turns y 10 and 4 into -10 and -4. Top must hold the larger, -4, so the edges are put
  // in order again after mapping.
  const RECT r = QmkRip::Transform(flip, RECT{2, 10, 8, 4});
  EXPECT_EQ(r.left, 2);
  EXPECT_EQ(r.right, 8);
  EXPECT_EQ(r.top, -4);
  EXPECT_EQ(r.bottom, -10);
  const RECT same = QmkRip::TransformBackwards(kIdentity, RECT{2, 10, 8, 4});
  EXPECT_EQ(same.top, 10);
  EXPECT_EQ(same.bottom, 4);
}

TEST(ProjectiveMaps, SortRDPointsOrdersTheCornersOfARectangle) {
  const std::array<POINT, 4> expected{POINT{1, 2}, POINT{9, 2}, POINT{9, 7}, POINT{1, 7}};
  // next_permutation visits all 24 input orders only when it starts from the sorted one.
  std::array<int, 4> order{0, 1, 2, 3};
  do {
    std::array<POINT, 4> points;
    for (int i = 0; i < 4; ++i) points[i] = expected[order[i]];
    const CRect bounds = RIPSortRDPOINTS(4, points.data());
    EXPECT_EQ(bounds, (CRect{1, 2, 9, 7}));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(points[i].x, expected[i].x);
      EXPECT_EQ(points[i].y, expected[i].y);
    }
  } while (std::next_permutation(order.begin(), order.end()));
  // A null array or a count of zero gives an empty rectangle.
  EXPECT_EQ(RIPSortRDPOINTS(4, nullptr), CRect{});
  POINT one{3, 4};
  EXPECT_EQ(RIPSortRDPOINTS(0, &one), CRect{});
}

TEST(ProjectiveMaps, CornersOrderByAngleWhateverTheirInputOrder) {
  const std::array<DPoint, 4> quad{DPoint{3, 1}, DPoint{0, 9}, DPoint{10, 10}, DPoint{11, 0}};
  const perspective::OrderedCorners a = perspective::OrderCornersByAngle(quad);
  const perspective::OrderedCorners b =
      perspective::OrderCornersByAngle({quad[2], quad[0], quad[3], quad[1]});
  EXPECT_EQ(a.points, b.points);
  EXPECT_EQ(a.points[0], (DPoint{3, 1}));  // towards the lower left
  // The bounds are the corners of the enclosing box, not input points: (0, 0) takes its x from (0,
  // 9) and its y from (11, 0).
  EXPECT_EQ(a.bounds[0], (DPoint{0, 0}));
  EXPECT_EQ(a.bounds[2], (DPoint{11, 10}));
}

}  // namespace

namespace {

TEST(ProjectiveMaps, VectorRowKernelGivesThePlainPositions) {
  std::mt19937 random(23);
  std::uniform_real_distribution<double> coefficient(-2, 2);
  std::uniform_real_distribution<double> column(-50, 500);
  for (int trial = 0; trial < 200; ++trial) {
    perspective::InverseRow row{
        coefficient(random), coefficient(random) * 100, coefficient(random),
        coefficient(random), coefficient(random) * 100, coefficient(random) * 50,
        coefficient(random), coefficient(random) * 100, coefficient(random) * 50};
    if (trial % 10 == 0) row.wx = row.wyY = row.w0 = 0;  // no finite position
    // Lengths run from 1 to 37, so rows that do not fill a whole number of vectors are covered
    // too.
    const int n = 1 + trial % 37;
    std::vector<double> u(static_cast<size_t>(n));
    for (double& v : u) v = std::trunc(column(random));
    std::vector<int32_t> sxA(u.size()), syA(u.size()), sxB(u.size()), syB(u.size());
    perspective::MapRowPlain(row, u.data(), n, 300, 200, sxA.data(), syA.data());
    perspective::MapRowKernel()(row, u.data(), n, 300, 200, sxB.data(), syB.data());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(sxA[i], sxB[i]);
      // The kernels may leave different sy values where sx is negative, so sy is compared only for
      // the other columns.
      if (sxA[i] >= 0) { EXPECT_EQ(syA[i], syB[i]); }
    }
  }
}

}  // namespace

// Affine matrices: product order, inversion, the classifications and the
// step functions; node types of paths.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "platform/qmkcrv/qmkcrv.h"
#include "platform/zndmath/zndmath.h"

namespace {

using Point = ZndMath::vector2dT<double, 1>;
using Vector = ZndMath::vector2dT<double, 0>;
// The machine epsilon of double, 2^-52: the gap between 1 and the next larger double.
constexpr double kTolerance = 2.220446049250313e-16;

TEST(MatrixTest, ProductAppliesItsRightOperandFirst) {
  const MATRIX t{1, 0, 1, 0, 1, 2};  // translate (1, 2)
  const MATRIX s{2, 0, 0, 0, 2, 0};  // scale 2
  // The right operand meets the point first: (1, 1) is scaled to (2, 2), then moved to (3, 4). In
  // the other order it is moved to (2, 3), then scaled to (4, 6).
  EXPECT_EQ((t * s)(Point{1, 1}), (Point{3, 4}));
  EXPECT_EQ((s * t)(Point{1, 1}), (Point{4, 6}));
  const MATRIX r{0, -1, 5, 1, 0, -3};
  const Point p{0.5, -7};
  const Point viaProduct = (r * t)(p), stepwise = r(t(p));
  EXPECT_DOUBLE_EQ(viaProduct.x, stepwise.x);
  EXPECT_DOUBLE_EQ(viaProduct.y, stepwise.y);
}

TEST(MatrixTest, PointsMoveWithTheTranslationVectorsDoNot) {
  const MATRIX m{2, 1, 10, -1, 3, 20};
  // The six values form two rows: x = 2*1 + 1*2 + 10 = 14 and y = -1*1 + 3*2 + 20 = 25. A Vector
  // leaves out the last column and gives (4, 5).
  EXPECT_EQ(m(Point{1, 2}), (Point{14, 25}));
  EXPECT_EQ(m(Vector{1, 2}), (Vector{4, 5}));
  Point pts[2] = {{1, 2}, {0, 0}};
  Point out[2];
  // This call has to come before the in-place one, which overwrites pts with the transformed
  // points.
  m.TransformPoints(pts, out, 2);
  m.TransformPoints(pts, 2);
  EXPECT_EQ(out[0], pts[0]);
  EXPECT_EQ(pts[1], (Point{10, 20}));
}

TEST(MatrixTest, InvertUndoesAndRefusesSingularMatrices) {
  MATRIX m{2, 1, 10, -1, 3, 20};
  const MATRIX original = m;
  ASSERT_TRUE(m.Invert(kTolerance));
  const Point back = m(original(Point{3, -4}));
  EXPECT_NEAR(back.x, 3, 1e-12);
  EXPECT_NEAR(back.y, -4, 1e-12);

  // The determinant is 1*2 - 1*2 = 0.
  MATRIX singular{1, 1, 5, 2, 2, 7};
  const MATRIX kept = singular;
  EXPECT_FALSE(singular.Invert(kTolerance));
  EXPECT_EQ(singular, kept) << "a failed inversion leaves the matrix";
  // Ordered comparisons with NaN are false, so a plain test for a determinant below the tolerance
  // would not catch this matrix.
  MATRIX notFinite{NAN, 0, 0, 0, 1, 0};
  EXPECT_FALSE(notFinite.Invert(kTolerance));
}

TEST(MatrixTest, Classifications) {
  struct Case {
    MATRIX m;
    bool mirrored, skewedOrRotated;
  };
  // A mirror shows in a negative determinant: the mirror in y has -1*1 = -1, but the half turn has
  // -1*-1 = 1 and is just a rotation.
  const Case cases[] = {
      {{1, 0, 5, 0, 1, 6}, false, false},      // translation
      {{3, 0, 0, 0, 0.5, 0}, false, false},    // scaling
      {{-1, 0, 0, 0, 1, 0}, true, true},       // mirror in y
      {{-1, 0, 0, 0, -1, 0}, false, true},     // half turn
      {{0, -1, 0, 1, 0, 0}, false, true},      // quarter turn
      {{1, 0.5, 0, 0, 1, 0}, false, true},     // skew
      {{1, 1e-17, 0, 0, 1, 0}, false, false},  // within the tolerance
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.m.IsMirrored(), c.mirrored) << c.m.a << " " << c.m.b;
    EXPECT_EQ(c.m.IsSkewedOrRotatedOrMirrored(kTolerance * 2), c.skewedOrRotated)
        << c.m.a << " " << c.m.b;
  }
}

TEST(MatrixTest, UntransformedRadiansMapBackToTheImageAngle) {
  const MATRIX m{2, 0.5, 3, -0.25, 1, 4};
  for (double image : {0.0, 0.7, 2.0, 4.5}) {
    const double angle = m.GetUntransformedRadians(image);
    EXPECT_GE(angle, 0.0);
    EXPECT_LT(angle, 2 * std::numbers::pi);
    const Vector v = m(Vector{std::cos(angle), std::sin(angle)});
    double back = std::atan2(v.y, v.x);
    // atan2 answers between -pi and pi, so the image angle 4.5 comes back as about -1.78 and needs
    // a whole turn added before the comparison.
    if (back < 0) back += 2 * std::numbers::pi;
    EXPECT_NEAR(back, image, 1e-12);
  }
  const MATRIX rotate{0, -1, 0, 1, 0, 0};  // a quarter turn
  EXPECT_NEAR(rotate.GetUntransformedRadians(std::numbers::pi / 2), 0.0, 1e-12);
}

TEST(MatrixTest, StepFunctionsApplyAfterTheMatrix) {
  MATRIX m;
  UTLGetIdentityMatrix(m);
  EXPECT_EQ(m, ZndMath::IdentityMatrix());
  // Window origin 10, scale 2, viewport origin 100: d = (l - 10) * 2 + 100.
  UTLTranslateMatrix(m, -10, -10);
  UTLStretchMatrix(m, 2, 2, 0, 0);
  UTLTranslateMatrix(m, 100, 50);
  // Step by step, (15, 20) becomes (5, 10), then (10, 20), then (110, 70). Another order of the
  // three calls would give another matrix.
  EXPECT_EQ(m(Point{15, 20}), (Point{110, 70}));
  MATRIX about;
  // The matrix was not set beforehand, so the results also depend on a default-constructed MATRIX
  // being the identity. The last two arguments are the point that stays put: x = 2 goes to (2 -
  // 1)*3 + 1 = 4.
  UTLStretchMatrix(about, 3, 3, 1, 1);
  EXPECT_EQ(about(Point{1, 1}), (Point{1, 1}));
  EXPECT_EQ(about(Point{2, 1}), (Point{4, 1}));

  // The two vectors are the images of the unit axes and the point that of the origin: (1, 0) gives
  // (5 + 2, 6 + 1) = (7, 7).
  const MATRIX frame = ZndMath::ConstructMatrix(Vector{2, 1}, Vector{-1, 3}, Point{5, 6});
  EXPECT_EQ(frame(Point{1, 0}), (Point{7, 7}));
  EXPECT_EQ(frame(Point{0, 1}), (Point{4, 9}));
  EXPECT_EQ(frame(Point{0, 0}), (Point{5, 6}));
}

TEST(NodeTypeTest, KindInTheTopBitsClosedInBitThree) {
  EXPECT_EQ(QmkCrv::GetNodeKind(0x40), QmkCrv::kNodeLineTo);
  EXPECT_EQ(QmkCrv::GetNodeKind(0xC8), QmkCrv::kNodeCurveTo);
  EXPECT_EQ(QmkCrv::GetNodeKind(0x80), QmkCrv::kNodeNoDraw);
  // Bits 0 to 2 are set here and must not influence the kind.
  EXPECT_EQ(QmkCrv::GetNodeKind(0x07), QmkCrv::kNodeMoveTo);
  EXPECT_TRUE(QmkCrv::IsNodeClosed(0x48));
  // 0x47 has bit 3 clear and the three bits below it set, so a mask that is too wide would fail
  // here.
  EXPECT_FALSE(QmkCrv::IsNodeClosed(0x47));
  EXPECT_EQ(QmkCrv::MakeNodeType(QmkCrv::kNodeCurveTo, true), 0xC8);
}

}  // namespace

// Decomposition of affine matrices and its two identities.
#include <gtest/gtest.h>

#include <random>

#include "platform/zndmath/affine_params.h"

namespace {

using ZndMath::AffineTransformParams;

// Checks that an affine matrix can be split into parameters and rebuilt from them, and that
// editing those parameters equals multiplying the matrix. ExpectNear compares the six entries with
// an absolute tolerance, since the round trip goes through floating point. The last test covers
// the point, vector and bounds helpers with small values that compare exactly.
void ExpectNear(const MATRIX& a, const MATRIX& b, double tolerance) {
  EXPECT_NEAR(a.a, b.a, tolerance);
  EXPECT_NEAR(a.b, b.b, tolerance);
  EXPECT_NEAR(a.c, b.c, tolerance);
  EXPECT_NEAR(a.d, b.d, tolerance);
  EXPECT_NEAR(a.e, b.e, tolerance);
  EXPECT_NEAR(a.f, b.f, tolerance);
}

TEST(AffineParams, ComposeOfDecomposeGivesTheMatrixBack) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> value(-5.0, 5.0);
  int mirrored = 0;
  for (int i = 0; i < 2000; ++i) {
    const MATRIX m{value(random), value(random), value(random),
                   value(random), value(random), value(random)};
    // Nearly singular matrices are left out, as rounding there could exceed the 1e-12 tolerance.
    if (std::fabs(m.Determinant()) < 1e-3) continue;
    mirrored += m.IsMirrored() ? 1 : 0;
    AffineTransformParams p;
    ASSERT_TRUE(ZndMath::DecomposeAffineTransform(p, m));
    MATRIX back;
    ASSERT_TRUE(ZndMath::ComposeAffineTransform(back, p));
    ExpectNear(back, m, 1e-12);
  }
  // The entries are drawn symmetrically around zero, so about half the matrices mirror; the bound
  // makes sure that case was really exercised.
  EXPECT_GT(mirrored, 500);
}

TEST(AffineParams, SingularAndNonFiniteMatricesFail) {
  AffineTransformParams p;
  // A marker value, to show that a failed decomposition leaves its output alone.
  p.scaleX = 7.0;
  // The determinant is 1 * 4 - 2 * 2 = 0.
  EXPECT_FALSE(ZndMath::DecomposeAffineTransform(p, MATRIX{1, 2, 3, 2, 4, 5}));
  EXPECT_FALSE(ZndMath::DecomposeAffineTransform(p, MATRIX{0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(ZndMath::DecomposeAffineTransform(p, MATRIX{NAN, 0, 0, 0, 1, 0}));
  EXPECT_EQ(p.scaleX, 7.0);  // untouched
}

TEST(AffineParams, ScalingAndMirroringTheCellMap) {
  const MATRIX m{1.3, -0.7, 12.0, 0.4, 0.9, -3.0};
  AffineTransformParams p;
  ASSERT_TRUE(ZndMath::DecomposeAffineTransform(p, m));
  const double w = 40.0, nw = 25.0;
  // Multiplying the x scale by w / nw is M · diag(w / nw, 1).
  AffineTransformParams scaled = p;
  // The factor is 40 / 25 = 1.6. It scales the first column, 1.3 to 2.08 and 0.4 to 0.64, and
  // leaves the translation as it is.
  scaled.scaleX *= w / nw;
  MATRIX a;
  ASSERT_TRUE(ZndMath::ComposeAffineTransform(a, scaled));
  ExpectNear(a, m * MATRIX{w / nw, 0, 0, 0, 1, 0}, 1e-12);
  // Negating it with the translation M(w, 0) gives (u, v) -> M(w - u, v).
  AffineTransformParams mirrored = p;
  mirrored.scaleX = -mirrored.scaleX;
  // M(40, 0) = (1.3 * 40 + 12, 0.4 * 40 - 3) = (64, 13).
  const MATRIX::Point t = m(MATRIX::Point{w, 0});
  mirrored.translateX = t.x;
  mirrored.translateY = t.y;
  ASSERT_TRUE(ZndMath::ComposeAffineTransform(a, mirrored));
  ExpectNear(a, m * MATRIX{-1, 0, w, 0, 1, 0}, 1e-12);
}

TEST(AffineParams, BoxesAndVectors) {
  const ZndMath::vector2dT<double, 1> pts[] = {{3, -1}, {-2, 4}, {0.5, 0.5}};
  const ZndMath::BoundsT<double> b = ZndMath::GetPointsBBox(pts, 3);
  // The order is smallest x, largest y, largest x, smallest y.
  EXPECT_EQ(b, (ZndMath::BoundsT<double>{-2, 4, 3, -1}));
  ZndMath::vector2dT<double, 1> c[4];
  ZndMath::GetRectCorners(b, c);
  // Corner 0 has the smallest x and y, and corner 2 lies diagonally opposite.
  EXPECT_EQ(c[0], (ZndMath::vector2dT<double, 1>{-2, -1}));
  EXPECT_EQ(c[2], (ZndMath::vector2dT<double, 1>{3, 4}));
  const ZndMath::vector2dT<double, 0> v{3, 4};
  EXPECT_EQ(ZndMath::Length(v), 5.0);
  EXPECT_EQ(ZndMath::Dot(v, v), 25.0);
  EXPECT_EQ(c[0] + 2.0 * v, (ZndMath::vector2dT<double, 1>{4, 7}));
  // Subtracting two values with tag 1 gives one with tag 0, while adding a tag 0 value above keeps
  // tag 1.
  EXPECT_EQ(c[2] - c[0], (ZndMath::vector2dT<double, 0>{5, 5}));
}

}  // namespace

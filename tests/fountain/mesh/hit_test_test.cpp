// The patch and (u, v) under a point.
#include <gtest/gtest.h>

#include <vector>

#include "tests/fountain/mesh/mesh_test_util.h"

namespace {

using mesh_test::SquarePatch;
using UV = ZndMath::vector2dT<double, 1>;

PatchProperties Props(EdgeConnection c) {
  PatchProperties p;
  p = c;
  return p;
}

TEST(CoonsHitTest, FindsPatchAndParameters) {
  // An affine patch: x = 100 u, y = 200 (1 - v) on [0, 100] by [0, 200].
  const std::vector<POINT> pts = SquarePatch(0, 0, 100, 200);
  const PatchProperties props[] = {Props(kEdgeNone), Props(kEdgeEnd)};
  UV uv;
  int index = 7;
  const SIZE tol{1, 0};
  struct Case {
    int x, y;
  };
  for (const Case& k : {Case{30, 160}, Case{1, 1}, Case{99, 199}, Case{50, 100}, Case{73, 11}}) {
    ASSERT_TRUE(RIPCoonsPatchHitTest(uv, index, POINT{k.x, k.y}, tol, pts.data(), props));
    EXPECT_EQ(index, 0);
    EXPECT_NEAR(uv.x, k.x / 100.0, 1.0 / 100 + 1e-9) << k.x << "," << k.y;
    EXPECT_NEAR(uv.y, 1.0 - k.y / 200.0, 1.0 / 200 + 1e-9) << k.x << "," << k.y;
  }
  // Outside: false with (-1, -1) and -1.
  EXPECT_FALSE(RIPCoonsPatchHitTest(uv, index, POINT{150, 10}, tol, pts.data(), props));
  EXPECT_EQ(index, -1);
  EXPECT_EQ(uv.x, -1.0);
  EXPECT_EQ(uv.y, -1.0);
  // A patch smaller than the tolerance: (0.5, 0.5) at once.
  const std::vector<POINT> tiny = SquarePatch(10, 10, 13, 13);
  ASSERT_TRUE(RIPCoonsPatchHitTest(uv, index, POINT{11, 12}, SIZE{5, 0}, tiny.data(), props));
  EXPECT_EQ(uv.x, 0.5);
  EXPECT_EQ(uv.y, 0.5);
}

TEST(CoonsHitTest, LaterPatchWinsAndConnections) {
  // Two overlapping patches, and a third joined to the second by its side.
  std::vector<POINT> pts = SquarePatch(0, 0, 60, 60);
  const std::vector<POINT> b = SquarePatch(30, 0, 90, 60);
  pts.insert(pts.end(), b.begin(), b.end());
  const std::vector<POINT> c = SquarePatch(90, 0, 150, 60);
  for (int i = 4; i < 12; ++i) pts.push_back(c[size_t(i)]);
  const PatchProperties props[] = {Props(kEdgeNone), Props(kEdgeNone), Props(kEdgeLeft),
                                   Props(kEdgeEnd)};
  UV uv;
  int index = -1;
  const SIZE tol{1, 1};
  ASSERT_TRUE(RIPCoonsPatchHitTest(uv, index, POINT{45, 30}, tol, pts.data(), props));
  EXPECT_EQ(index, 1);
  EXPECT_NEAR(uv.x, 0.25, 0.02);
  ASSERT_TRUE(RIPCoonsPatchHitTest(uv, index, POINT{10, 30}, tol, pts.data(), props));
  EXPECT_EQ(index, 0);
  ASSERT_TRUE(RIPCoonsPatchHitTest(uv, index, POINT{120, 15}, tol, pts.data(), props));
  EXPECT_EQ(index, 2);
  EXPECT_NEAR(uv.x, 0.5, 0.02);
  EXPECT_NEAR(uv.y, 0.75, 0.02);
  // Refused: connections 1 and 3, a first patch with 2, an empty list, a
  // tolerance that is not positive, null arrays.
  for (EdgeConnection k : {kEdgeBottom, kEdgeTop}) {
    const PatchProperties bad[] = {Props(kEdgeNone), Props(k), Props(kEdgeEnd)};
    EXPECT_FALSE(RIPCoonsPatchHitTest(uv, index, POINT{10, 30}, tol, pts.data(), bad));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(uv.x, -1.0);
  }
  const PatchProperties firstLeft[] = {Props(kEdgeLeft), Props(kEdgeEnd)};
  EXPECT_FALSE(RIPCoonsPatchHitTest(uv, index, POINT{10, 30}, tol, pts.data(), firstLeft));
  const PatchProperties empty[] = {Props(kEdgeEnd)};
  EXPECT_FALSE(RIPCoonsPatchHitTest(uv, index, POINT{10, 30}, tol, pts.data(), empty));
  EXPECT_FALSE(RIPCoonsPatchHitTest(uv, index, POINT{10, 30}, SIZE{0, 5}, pts.data(), props));
  EXPECT_FALSE(RIPCoonsPatchHitTest(uv, index, POINT{10, 30}, tol, nullptr, props));
  EXPECT_FALSE(RIPCoonsPatchHitTest(uv, index, POINT{10, 30}, tol, pts.data(), nullptr));
  EXPECT_EQ(index, -1);
}

TEST(CoonsHitTest, DegeneratePatchEndsItsHalving) {
  // A patch flattened to a line: its box keeps its width in one direction
  // while the halving goes on, and the search still ends with a hit.
  std::vector<POINT> line;
  for (int i = 0; i < 12; ++i) line.push_back({i * 10, 5});
  const PatchProperties props[] = {Props(kEdgeNone), Props(kEdgeEnd)};
  UV uv;
  int index = -1;
  EXPECT_TRUE(RIPCoonsPatchHitTest(uv, index, POINT{40, 5}, SIZE{1, 1}, line.data(), props));
  EXPECT_EQ(index, 0);
}

}  // namespace

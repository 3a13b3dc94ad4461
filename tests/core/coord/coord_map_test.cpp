// Mapping between logical and device coordinates through a render state.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/coord/axis_map.h"
#include "qmkrip/coords.h"
#include "qmkrip/render_state.h"

namespace {

struct RsDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};
using RsPtr = std::unique_ptr<_RS, RsDeleter>;

// Takes the logical extents first, then the device extents. For each axis only the pair matters:
// 1000 and 100 mean ten logical units per device unit, and the signs set the direction. The
// origins are left as RIPCreateRS sets them.
RsPtr MakeRS(RIPLong logX, RIPLong logY, RIPLong devX, RIPLong devY) {
  RsPtr rs(RIPCreateRS());
  RIPSetMapMode(rs.get(), logX, logY, devX, devY);
  return rs;
}

// Maps a point with y = 0 and returns only its x, so the y extents of a test do not affect the
// result. The output starts at zero, so a call that wrote nothing would also return 0.
int32_t LogToDevX(const _RS* rs, int32_t x) {
  const POINT in{x, 0};
  POINT out{};
  RIPLogPtToDevPt(&out, rs, &in);
  return out.x;
}

// Kind 0 covers a zero extent on either side, 1 equal extents and 2 extents that differ only in
// sign. Kinds 3 to 6 are the scaled cases, told apart by the signs of the logical and device
// extent. The factors are magnitudes: 1000 and -100 give 10.0 and 0.1, and only the kind, here 4,
// records the flip.
TEST(MapKind, FromExtents) {
  struct Case {
    int32_t logical, device, kind;
    double logPerDev, devPerLog;
  } const cases[] = {
      {0, 5, 0, 1.0, 1.0},        {5, 0, 0, 1.0, 1.0},        {7, 7, 1, 1.0, 1.0},
      {-7, -7, 1, 1.0, 1.0},      {7, -7, 2, 1.0, 1.0},       {1000, 100, 3, 10.0, 0.1},
      {1000, -100, 4, 10.0, 0.1}, {-1000, 100, 5, 10.0, 0.1}, {-1000, -100, 6, 10.0, 0.1},
  };
  for (const Case& c : cases) {
    const AxisMapping m = MapKindForExtents(c.logical, c.device);
    EXPECT_EQ(m.kind, c.kind) << c.logical << " / " << c.device;
    EXPECT_DOUBLE_EQ(m.logPerDev, c.logPerDev);
    EXPECT_DOUBLE_EQ(m.devPerLog, c.devPerLog);
  }
}

// Half a unit is added before scaling and the result is rounded down: 15 gives (15 + 0.5) * 0.1 =
// 1.55, so 1, and -1 gives -0.05, so -1. Truncation towards zero would turn both negative cases
// into 0.
TEST(CoordMap, ScaledPointsMapPixelCentres) {
  const RsPtr down = MakeRS(1000, 1000, 100, 100);  // kind 3
  EXPECT_EQ(LogToDevX(down.get(), 0), 0);
  EXPECT_EQ(LogToDevX(down.get(), 15), 1);
  EXPECT_EQ(LogToDevX(down.get(), -1), -1);
  EXPECT_EQ(LogToDevX(down.get(), -6), -1);
  const RsPtr flipped = MakeRS(1000, 1000, -100, 100);  // kind 4 on x
  // The sign is applied after rounding: 1.55 goes down to 1 and is then negated. Negating first
  // and rounding down would give -2.
  EXPECT_EQ(LogToDevX(flipped.get(), 15), -1);
  // Kinds 5 and 6 mirror the half-pixel offset.
  const RsPtr k5 = MakeRS(-1000, 1, 100, 1);
  EXPECT_EQ(LogToDevX(k5.get(), 15), -2);  // floor((0.5 - 15) * 0.1)
  const RsPtr k6 = MakeRS(-1000, 1, -100, 1);
  // (0.5 - 15) * 0.1 = -1.45 is rounded down to -2 and then negated to 2, in the same order as for
  // kind 4.
  EXPECT_EQ(LogToDevX(k6.get(), 15), 2);
}

TEST(CoordMap, OriginsAndTheWayBack) {
  const RsPtr rs = MakeRS(1, -1, 1, 1);  // x equal, y negated
  const POINT logOrigin{10, 20};
  const POINT devOrigin{-3, 7};
  RIPSetLogOriginPoint(nullptr, rs.get(), &logOrigin);
  RIPSetDevOriginPoint(nullptr, rs.get(), &devOrigin);
  const POINT in{15, 26};
  POINT dev{}, back{};
  RIPLogPtToDevPt(&dev, rs.get(), &in);
  EXPECT_EQ(dev.x, 2);  // 15 - 10 - 3
  EXPECT_EQ(dev.y, 1);  // -(26 - 20) + 7
  // Undoes the steps in reverse: x is 2 + 3 + 10 = 15 and y is -(1 - 7) + 20 = 26. The round trip
  // is exact because neither axis is scaled.
  RIPDevPtToLogPt(&back, rs.get(), &dev);
  EXPECT_EQ(back.x, in.x);
  EXPECT_EQ(back.y, in.y);
}

// A zero extent disables its own axis only: x maps to 0 for any input while y still scales 500 to
// 50. The rational functions report failure instead, and the rectangle form does so even if just
// one axis is degenerate.
TEST(CoordMap, DegenerateAxisMapsToZero) {
  const RsPtr rs = MakeRS(0, 1000, 1, 100);
  EXPECT_EQ(rs->mapKindX, 0);
  EXPECT_EQ(LogToDevX(rs.get(), 12345), 0);
  EXPECT_EQ(RIPLogHIntToDevInt(rs.get(), 500), 0);
  EXPECT_EQ(RIPLogVIntToDevInt(rs.get(), 500), 50);
  const RECT in{0, 5, 9, 0};
  RECT out{};
  EXPECT_EQ(RIPLogRectToRationalDevRect(&out, nullptr, rs.get(), &in), 0);
  RIPLong dev = 99;
  // The last argument selects the axis, 0 for x and 1 for y. The marker 99 shows that a failed
  // call leaves the output alone.
  EXPECT_EQ(RIPLogCoordToRationalDevCoord(&dev, nullptr, nullptr, rs.get(), 4, 0), 0);
  EXPECT_EQ(dev, 99);
}

// Lengths ignore the direction of the axis but are still rounded down, so 15 becomes 1 and -15
// becomes -2. On the way back no half unit is added: 3 gives 30, where (3 + 0.5) * 10 would give
// 35.
TEST(CoordMap, Lengths) {
  const RsPtr rs = MakeRS(1000, -1000, 100, 100);  // kinds 3 and 5
  EXPECT_EQ(RIPLogHIntToDevInt(rs.get(), 15), 1);
  EXPECT_EQ(RIPLogVIntToDevInt(rs.get(), 15), 1);  // no sign change
  EXPECT_EQ(RIPLogHIntToDevInt(rs.get(), -15), -2);
  EXPECT_EQ(RIPDevHIntToLogInt(rs.get(), 3), 30);
  EXPECT_EQ(RIPDevVIntToLogInt(rs.get(), 3), 30);
  EXPECT_EQ(RIPLogHIntToDevInt(nullptr, 15), 0);
}

TEST(CoordMap, PointArraysInPlace) {
  const RsPtr rs = MakeRS(2, 2, 1, -1);  // x kind 3, y kind 4
  std::vector<POINT> pts = {{0, 0}, {1, 1}, {2, 3}, {-1, -1}};
  std::vector<POINT> expected(pts.size());
  // The expected values must be computed before the array call, because that call overwrites its
  // own input.
  for (size_t i = 0; i < pts.size(); ++i) RIPLogPtToDevPt(&expected[i], rs.get(), &pts[i]);
  EXPECT_EQ(RIPLogToDevPoints(pts.data(), rs.get(), pts.data(), static_cast<int>(pts.size())), 1);
  for (size_t i = 0; i < pts.size(); ++i) {
    EXPECT_EQ(pts[i].x, expected[i].x);
    EXPECT_EQ(pts[i].y, expected[i].y);
  }
  // An empty array counts as failure, as does a missing render state.
  EXPECT_EQ(RIPLogToDevPoints(pts.data(), rs.get(), pts.data(), 0), 0);
  EXPECT_EQ(RIPDevToLogPoints(pts.data(), nullptr, pts.data(), 1), 0);
}

// Rectangles include their edges, so a width of 10 from 0 ends at 9. Mapping corner by corner
// keeps each edge in its field, and on the negated axis this leaves top = -4 below bottom = 0. The
// position-and-size form swaps them so that top is the larger.
TEST(CoordMap, Rectangles) {
  const RsPtr rs = MakeRS(1, 1, 1, -1);  // y negated
  const RECT in{0, 4, 9, 0};
  RECT out{};
  RIPLogRectToDevRect(&out, rs.get(), &in);  // corner by corner
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.top, -4);
  EXPECT_EQ(out.right, 9);
  EXPECT_EQ(out.bottom, 0);
  RIPLogPosSizeToDevRect(&out, rs.get(), 0, 0, 10, 5);  // normalised
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.top, 0);
  EXPECT_EQ(out.right, 9);
  EXPECT_EQ(out.bottom, -4);

  RIPLong x = 0, y = 0, w = 0, h = 0;
  // Sizes count both edges: 9 - 0 + 1 = 10 and 0 - (-4) + 1 = 5.
  RIPDevRectToLogPosSize(rs.get(), &x, &y, &w, &h, &out);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  EXPECT_EQ(w, 10);
  EXPECT_EQ(h, 5);
}

// Three logical units make one device unit, so 4 maps to 4 / 3 = 1 with remainder 1. The remainder
// counts thirds of a device unit, and the numerator output is the undivided 4.
TEST(CoordMap, RationalRectangle) {
  const RsPtr rs = MakeRS(3, 3, 1, 1);
  const RECT in{0, 4, 4, 0};
  RECT out{}, rem{};
  ASSERT_EQ(RIPLogRectToRationalDevRect(&out, &rem, rs.get(), &in), 1);
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(rem.left, 0);
  EXPECT_EQ(out.right, 1);
  EXPECT_EQ(rem.right, 1);
  EXPECT_EQ(out.bottom, 0);
  EXPECT_EQ(out.top, 1);

  RIPLong dev = 0, r = 0;
  int64_t numerator = 0;
  ASSERT_EQ(RIPLogCoordToRationalDevCoord(&dev, &r, &numerator, rs.get(), 4, 0), 1);
  EXPECT_EQ(dev, 1);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(numerator, 4);

  // An interval running the wrong way for its kind does not map.
  const RECT reversed{4, 4, 0, 0};
  EXPECT_EQ(RIPLogRectToRationalDevRect(&out, &rem, rs.get(), &reversed), 0);
}

// The exact coordinate of every scaled kind is the low end of the exact
// interval [c, c], so its outputs are always defined.
TEST(CoordMap, RationalCoordMatchesIntervalLowEnd) {
  // Covers the four sign combinations, with both shrinking and enlarging scales. 7 and 3 share no
  // factor, so nonzero remainders occur.
  const int32_t extents[][2] = {{7, 3}, {7, -3}, {-7, 3}, {-7, -3}, {3, 7}, {-3, -7}};
  for (const auto& e : extents) {
    const RsPtr rs = MakeRS(e[0], e[0], e[1], e[1]);
    const POINT lo{2, 2};
    const POINT dorg{-5, -5};
    RIPSetLogOriginPoint(nullptr, rs.get(), &lo);
    RIPSetDevOriginPoint(nullptr, rs.get(), &dorg);
    for (int32_t c = -20; c <= 20; ++c) {
      // All four edges are the same coordinate, which makes the interval a single point; its low
      // end on y is in bottom, hence the comparison with axis 1 below.
      const RECT in{c, c, c, c};
      RECT out{}, rem{};
      ASSERT_EQ(RIPLogRectToRationalDevRect(&out, &rem, rs.get(), &in), 1);
      RIPLong dev = 0, r = 0;
      ASSERT_EQ(RIPLogCoordToRationalDevCoord(&dev, &r, nullptr, rs.get(), c, 1), 1);
      EXPECT_EQ(dev, out.bottom) << e[0] << "/" << e[1] << " at " << c;
      EXPECT_EQ(r, rem.bottom) << e[0] << "/" << e[1] << " at " << c;
      // The remainder belongs to a division by the logical extent, so it must stay smaller than
      // that in magnitude.
      EXPECT_LT(std::abs(r), std::abs(e[0]));
    }
  }
}

// With 0 as third argument the quotient is rounded down and the remainder is not negative: -7 = 3
// * -3 + 2. With 1 it is rounded up and the remainder is not positive: 7 = 3 * 3 - 2. An exact
// division leaves 0, and a zero divisor is refused.
TEST(CoordMap, RationalDivideKeepsRemainderRange) {
  int64_t q = 0, r = 0;
  ASSERT_TRUE(RationalDivide(-7, 3, 0, q, r));
  EXPECT_EQ(q, -3);
  EXPECT_EQ(r, 2);
  ASSERT_TRUE(RationalDivide(7, 3, 1, q, r));
  EXPECT_EQ(q, 3);
  EXPECT_EQ(r, -2);
  ASSERT_TRUE(RationalDivide(-6, 3, 1, q, r));
  EXPECT_EQ(q, -2);
  EXPECT_EQ(r, 0);
  EXPECT_FALSE(RationalDivide(5, 0, 0, q, r));
}

TEST(CoordMap, InnerLogicalRectangleDropsPartlyCoveredUnits) {
  // One logical unit is ten device pixels.
  const RsPtr rs = MakeRS(1, 1, 10, 10);
  RECT out{};
  // Logical unit n covers the device pixels 10n to 10n + 9, so pixels 0 to 19 hold units 0 and 1
  // completely.
  const RECT whole{0, 19, 19, 0};
  ASSERT_EQ(DevRectToInnerLogRect(&out, rs.get(), &whole), 1);
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.right, 1);
  EXPECT_EQ(out.bottom, 0);
  EXPECT_EQ(out.top, 1);
  const RECT partial{3, 14, 19, 0};
  ASSERT_EQ(DevRectToInnerLogRect(&out, rs.get(), &partial), 1);
  EXPECT_EQ(out.left, 1);  // unit 0 is only partly covered
  EXPECT_EQ(out.right, 1);
  EXPECT_EQ(out.top, 0);  // unit 1 is only partly covered
  EXPECT_EQ(out.bottom, 0);
  // The largest logical rectangle keeps the partly covered units.
  RIPDevRectToLargestLogRect(&out, rs.get(), &partial);
  EXPECT_EQ(out.left, 0);
  EXPECT_EQ(out.top, 1);
}

}  // namespace

namespace {

using PointD = ZndMath::vector2dT<double, 1>;
using PointF = ZndMath::vector2dT<float, 1>;
using VecD = ZndMath::vector2dT<double, 0>;
using VecF = ZndMath::vector2dT<float, 0>;

// The floating-point forms scale like the integer ones but do not round. Points use the origins;
// vectors, which have 0 instead of 1 as their last template argument, do not.
TEST(CoordMap, FractionalPointsAndVectors) {
  const RsPtr rs = MakeRS(1000, 1000, 100, -100);  // x kind 3, y kind 4
  const POINT lo{10, 0};
  const POINT dorg{5, 0};
  RIPSetLogOriginPoint(nullptr, rs.get(), &lo);
  RIPSetDevOriginPoint(nullptr, rs.get(), &dorg);

  const PointD in{25.0, 15.0};
  PointD dev{};
  RIPLogPtToDevPt(&dev, rs.get(), &in);
  EXPECT_DOUBLE_EQ(dev.x, (15.0 + 0.5) * 0.1 + 5);
  EXPECT_DOUBLE_EQ(dev.y, -((15.0 + 0.5) * 0.1));
  PointD back{};
  RIPDevPtToLogPt(&back, rs.get(), &dev);
  // The way back adds its own half unit, so it is no exact inverse: x = 25 goes to 6.55 and
  // returns as (1.55 + 0.5) * 10 + 10 = 30.5.
  EXPECT_DOUBLE_EQ(back.x, (dev.x - 5 + 0.5) * 10 + 10);
  EXPECT_DOUBLE_EQ(back.y, (0.5 - dev.y) * 10);

  const PointF inF{25.0f, 15.0f};
  PointF devF{};
  RIPLogPtToDevPt(&devF, rs.get(), &inF);
  EXPECT_FLOAT_EQ(devF.x, static_cast<float>(dev.x));
  EXPECT_FLOAT_EQ(devF.y, static_cast<float>(dev.y));

  const VecD zero{0.0, 0.0};
  VecD v{};
  RIPLogVecToDevVec(&v, rs.get(), &zero);  // no origins, but the half-pixel offset
  EXPECT_DOUBLE_EQ(v.x, 0.05);
  EXPECT_DOUBLE_EQ(v.y, -0.05);
  RIPDevVecToLogVec(&v, rs.get(), &zero);
  EXPECT_DOUBLE_EQ(v.x, 5.0);
  EXPECT_DOUBLE_EQ(v.y, 5.0);
  const VecF zeroF{0.0f, 0.0f};
  VecF vf{1.0f, 1.0f};
  RIPLogVecToDevVec(&vf, nullptr, &zeroF);  // writes nothing
  EXPECT_EQ(vf.x, 1.0f);

  std::vector<PointD> pts = {{25.0, 15.0}, {-3.25, 8.0}};
  // The int64_t count matches the parameter of the floating-point array overloads. Mapping in
  // place means that the next call starts from these device points.
  ASSERT_EQ(RIPLogToDevPoints(pts.data(), rs.get(), pts.data(), int64_t{2}), 1);
  EXPECT_DOUBLE_EQ(pts[0].x, dev.x);
  ASSERT_EQ(RIPDevToLogPoints(pts.data(), rs.get(), pts.data(), int64_t{2}), 1);
  EXPECT_DOUBLE_EQ(pts[0].x, back.x);
  EXPECT_EQ(RIPLogToDevPoints(pts.data(), rs.get(), pts.data(), int64_t{0}), 0);

  RECT box{};
  // Coordinates are cut towards zero: -2.7 becomes -2 and -0.5 becomes 0. Rounding down would give
  // -3 and -1.
  const PointD cloud[] = {{1.9, -0.5}, {-2.7, 3.2}};
  ASSERT_EQ(RIPGetBoundingRRect(&box, cloud, 2), 1);
  EXPECT_EQ(box.left, -2);
  EXPECT_EQ(box.right, 1);
  EXPECT_EQ(box.bottom, 0);
  EXPECT_EQ(box.top, 3);
}

}  // namespace

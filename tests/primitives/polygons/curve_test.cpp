// Device curves: growth of the point arrays, flattening, outlines and fills.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/draw.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "tests/primitives/prim_test_util.h"

namespace {

using prim_test::At;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;

// Builds curves from points and type codes, draws them with a given fill and checks the result by
// pixel counts and single pixels. With no fill the outline is painted in the pen colour; with a
// uniform fill a closed figure is filled. The growth of the point arrays is tested alone, without
// an image.
constexpr int kW = 600, kH = 560;

class DevCurveTest : public qmkrip_test::TiledTest {
 protected:
  void SetUp() override {
    qmkrip_test::TiledTest::SetUp();
    rs_ = prim_test::NewRs(255);
  }
  // Setting a fill mode hands back the previous one, which is destroyed here; the new one stays
  // with the render state.
  void SetFill(uint32_t type) {
    const CLR_COLORSPEC stop = CLR_COLORSPEC::MakeGRAY(200);
    RIPDestroyFillMode(RIPSetFillMode(rs_.get(), RIPCreateFillMode(type, 1, 1, &stop, nullptr, nullptr,
                                                                   nullptr, 0, 0, 0, 0, nullptr,
                                                                   nullptr, 0)));
  }
  TiledImagePtr Black() {
    CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
    return NewImage(R_IMG_GRAY8, kW, kH, &black);
  }
  static int Count(_RIMAGE* image) {
    int n = 0;
    for (uint8_t v : ReadImagePixels(image)) n += v != 0;
    return n;
  }
  // Takes the vectors by value because the curve needs writable pointers; they are valid for this
  // call only. Both vectors must have the same length, as the count comes from the points alone.
  int Draw(_RIMAGE* image, std::vector<POINT> pts, std::vector<RCPTYPE> types) {
    RCURVE c{int32_t(pts.size()), pts.data(), types.data()};
    return RIPCurve(rs_.get(), image, &c);
  }
  prim_test::RsPtr rs_;
};

TEST(DevCurve, GrowsByItsStep) {
  DEVRCURVE* c = RIPCreateDevRCurve(2);
  ASSERT_NE(c, nullptr);
  const POINT p{1, 2};
  // With a step of 2 the third point finds the arrays full and grows them from 2 to 4, leaving one
  // slot free.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(RIPAddDevRCurvePoint(c, &p, 1), 1);
  EXPECT_EQ(c->count, 3);
  EXPECT_EQ(c->count + c->freeSlots, 4);
  EXPECT_EQ(RIPDestroyDevRCurve(c), 1);
  EXPECT_EQ(RIPDestroyDevRCurve(nullptr), 0);
  EXPECT_EQ(RIPCreateDevRCurve(0), nullptr);
}

TEST_P(DevCurveTest, OutlinesFillsAndMalformedCurves) {
  SetFill(R_FILL_NONE);
  TiledImagePtr line = Black();
  ASSERT_EQ(Draw(line.get(), {{250, 250}, {260, 250}}, {0, 1}), 1);
  EXPECT_EQ(Count(line.get()), 10);  // without the end pixel
  // Two moves in a row: the first is dropped.
  TiledImagePtr moves = Black();
  ASSERT_EQ(Draw(moves.get(), {{10, 10}, {250, 250}, {260, 250}}, {0, 0, 1}), 1);
  EXPECT_EQ(ReadImagePixels(moves.get()), ReadImagePixels(line.get()));
  // A cubic outline: connected, from its start toward its end.
  TiledImagePtr cubic = Black();
  // The curve peaks at y = (50 + 3 * 500 + 3 * 500 + 50) / 8 = 387.5, so gaps in the outline would
  // pull the count down.
  ASSERT_EQ(Draw(cubic.get(), {{50, 50}, {50, 500}, {550, 500}, {550, 50}}, {0, 3, 3, 2}), 1);
  EXPECT_GT(Count(cubic.get()), 800);
  EXPECT_NE(At(ReadImagePixels(cubic.get()), kW, 50, 50), 0);
  // Malformed: an end point without controls, a triple cut short.
  TiledImagePtr none = Black();
  EXPECT_EQ(Draw(none.get(), {{1, 1}, {5, 5}}, {0, 2}), 0);
  EXPECT_EQ(Draw(none.get(), {{1, 1}, {5, 5}, {9, 9}}, {0, 3, 3}), 0);
  SetFill(R_FILL_UNIFORM);
  // Under a fill, an open figure is accepted but paints nothing. The closing flag 4 counts on the
  // last point (1 + 4 = 5 below), not on the opening move.
  EXPECT_EQ(Draw(none.get(), {{250, 250}, {260, 250}}, {0, 1}), 1);
  const std::vector<POINT> tri = {{100, 100}, {400, 120}, {250, 400}};
  EXPECT_EQ(Draw(none.get(), tri, {0, 1, 1}), 1);
  EXPECT_EQ(Draw(none.get(), tri, {4, 1, 1}), 1);
  EXPECT_EQ(Count(none.get()), 0);
  for (int mode : {0, 1, 2}) {
    rs_->aaMode = mode;
    TiledImagePtr filled = Black();
    const prim_test::RsSnapshot before = prim_test::Snapshot(rs_.get());
    ASSERT_EQ(Draw(filled.get(), tri, {0, 1, 5}), 1) << mode;
    EXPECT_TRUE(prim_test::SameSnapshot(before, prim_test::Snapshot(rs_.get())));
    EXPECT_EQ(At(ReadImagePixels(filled.get()), kW, 250, 200), 200) << mode;
  }
  // The negative count must be refused before the null arrays are read.
  RCURVE bad{-1, nullptr, nullptr};
  EXPECT_EQ(RIPCurve(rs_.get(), none.get(), &bad), 0);
  EXPECT_EQ(RIPCurve(nullptr, none.get(), &bad), 0);
}

QMKRIP_INSTANTIATE_TILED_SHARED(DevCurveTest);

}  // namespace

// Single pixels set and read at the current position or at logical points.
#include <gtest/gtest.h>

#include "common/tiled_fixture.h"
#include "qmkrip/draw.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "tests/primitives/prim_test_util.h"

namespace {

using qmkrip_test::TiledImagePtr;

class PixelTest : public qmkrip_test::TiledTest {
 protected:
  TiledImagePtr Image() {
    CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
    return NewImage(R_IMG_RGB24, 500, 480, &black);
  }
};

TEST_P(PixelTest, SetThenReadBack) {
  auto rs = prim_test::NewRs();
  TiledImagePtr image = Image();
  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(200, 10, 20);
  ASSERT_EQ(RIPSetPixelAt(rs.get(), image.get(), &red, 3, 4), 1);
  EXPECT_EQ(rs->curPos.x, 3);
  EXPECT_EQ(rs->curPos.y, 4);
  CLR_COLORSPEC got;
  ASSERT_EQ(RIPGetPixel(&got, rs.get(), image.get()), 1);
  EXPECT_EQ(got.GetType(), CLR_COLORSPEC::kTypeRGB);
  EXPECT_TRUE(prim_test::SameColour(got, red));
  // Without a render state the point is a device pixel.
  CLR_COLORSPEC direct;
  ASSERT_EQ(RIPGetPixelAt(&direct, nullptr, image.get(), 3, 4), 1);
  EXPECT_TRUE(prim_test::SameColour(direct, red));
  // A scaled map: (3, 4) lands on floor(3.5 * 2), floor(4.5 * 2) across a tile.
  RIPSetMapMode(rs.get(), 1, 1, 2, 2);
  ASSERT_EQ(RIPSetPixelAt(rs.get(), image.get(), &red, 80, 80), 1);
  EXPECT_EQ(rs->curPos.x, 161);
  ASSERT_EQ(RIPGetPixelAt(&got, nullptr, image.get(), 161, 161), 1);
  EXPECT_TRUE(prim_test::SameColour(got, red));
  // Through the opacity and raster operation.
  RIPSetMapMode(rs.get(), 1, 1, 1, 1);
  RIPSetOpacity(rs.get(), 128);
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  ASSERT_EQ(RIPSetPixelAt(rs.get(), image.get(), &white, 300, 300), 1);
  ASSERT_EQ(RIPGetPixelAt(&got, rs.get(), image.get(), 300, 300), 1);
  EXPECT_TRUE(prim_test::SameColour(got, CLR_COLORSPEC::MakeRGB(128, 128, 128)));
}

TEST_P(PixelTest, OutsideAndMissingArguments) {
  auto rs = prim_test::NewRs();
  TiledImagePtr image = Image();
  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(200, 10, 20);
  CLR_COLORSPEC out = red;
  EXPECT_EQ(RIPGetPixel(&out, nullptr, image.get()), 0);
  EXPECT_TRUE(prim_test::SameColour(out, CLR_COLORSPEC::MakeINVALID()));
  // Outside the image: RIPGetPixelAt leaves the output invalid, RIPGetPixel
  // leaves it as it was.
  out = red;
  EXPECT_EQ(RIPGetPixelAt(&out, rs.get(), image.get(), -1, 5), 0);
  EXPECT_TRUE(prim_test::SameColour(out, CLR_COLORSPEC::MakeINVALID()));
  out = red;
  EXPECT_EQ(RIPGetPixel(&out, rs.get(), image.get()), 0);
  EXPECT_TRUE(prim_test::SameColour(out, red));
  EXPECT_EQ(RIPGetPixelAt(nullptr, rs.get(), image.get(), 1, 1), 0);
  // Outside the clip rectangle: 0, nothing painted, the position moved.
  const RECT clip{0, 100, 100, 0};
  RIPSetClipRect(nullptr, image.get(), &clip);
  EXPECT_EQ(RIPSetPixelAt(rs.get(), image.get(), &red, 200, 150), 0);
  EXPECT_EQ(rs->curPos.x, 200);
  EXPECT_EQ(rs->curPos.y, 150);
  ASSERT_EQ(RIPGetPixelAt(&out, nullptr, image.get(), 200, 150), 1);
  EXPECT_TRUE(prim_test::SameColour(out, CLR_COLORSPEC::MakeRGB(0, 0, 0)));
  EXPECT_EQ(RIPSetPixel(nullptr, image.get(), &red), 0);
  EXPECT_EQ(RIPSetPixel(rs.get(), nullptr, &red), 0);
  EXPECT_EQ(RIPSetPixelAt(rs.get(), image.get(), nullptr, 1, 1), 0);
  // Coordinates at the ends of the range map without wrapping.
  RIPSetMapMode(rs.get(), 1, 1, -1, -1);
  const POINT far{INT32_MIN, INT32_MIN};
  RIPSetLogOriginPoint(nullptr, rs.get(), &far);
  EXPECT_EQ(RIPSetPixelAt(rs.get(), image.get(), &red, INT32_MAX, INT32_MAX), 0);
  EXPECT_EQ(rs->curPos.x, INT32_MIN);
}

QMKRIP_INSTANTIATE_TILED_SHARED(PixelTest);

}  // namespace

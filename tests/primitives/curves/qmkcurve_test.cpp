// Node-typed paths filled and stroked in the fill mode's first colour stop.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/tiled_fixture.h"
#include "primitives/prim_common.h"
#include "qmkrip/draw.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "tests/primitives/prim_test_util.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;

// The two kinds share the same second argument, so a path built from them differs only in where a
// new figure starts.
constexpr NODETYPE kMove = QmkCrv::MakeNodeType(QmkCrv::kNodeMoveTo, true);
constexpr NODETYPE kLine = QmkCrv::MakeNodeType(QmkCrv::kNodeLineTo, true);

// SetUp leaves each test a fresh context with a linear two-stop fill. The tests then change the
// context, draw into a black image from Image() and judge the result through Painted or the raw
// bytes.
class CurveTest : public qmkrip_test::TiledTest {
 protected:
  // The base fixture has to be ready before any image is made. A fatal failure here, or inside
  // SetFill, makes GoogleTest skip the test body, so the tests use rs_ without checking it again.
  void SetUp() override {
    qmkrip_test::TiledTest::SetUp();
    rs_ = prim_test::NewRs();
    ASSERT_NE(rs_, nullptr);
    SetFill(R_FILL_LINEAR, 0);
  }
  // A fill mode of the type whose stop 0 is RGB (200, 10, 10).
  void SetFill(uint32_t type, uint32_t rule) {
    // Green and blue are both 10, so red alone tells stop 0 apart in a single byte. Stop 1 is pure
    // blue and would show up as a red of 0.
    const CLR_COLORSPEC stops[2] = {CLR_COLORSPEC::MakeRGB(200, 10, 10),
                                    CLR_COLORSPEC::MakeRGB(0, 0, 255)};
    _RFILLMODE* mode = RIPCreateFillMode(type, 10, 2, stops, nullptr, nullptr, nullptr, 0, 0, 0,
                                         0, nullptr, nullptr, rule);
    ASSERT_NE(mode, nullptr);
    // RIPSetFillMode hands back the mode it replaces. That one is destroyed here while the new one
    // stays with the context, so SetFill can be called repeatedly, as the even-odd test does after
    // SetUp.
    RIPDestroyFillMode(RIPSetFillMode(rs_.get(), mode));
  }
  // The black start matters because Painted takes any nonzero byte as paint.
  TiledImagePtr Image(uint32_t type = R_IMG_RGB24) {
    CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
    return NewImage(type, 460, 460, &black);
  }
  // Pixels painted, as (x, y) -> first byte, of a 3-byte image.
  static std::vector<int> Painted(_RIMAGE* image) {
    const std::vector<uint8_t> px = ReadImagePixels(image);
    // An entry is the running pixel number, row by row: bytes 3 to 5 give entry 1. With a width of
    // 460, entry 461 is x = 1, y = 1.
    std::vector<int> out;
    for (size_t i = 0; i < px.size(); i += 3)
      if (px[i] || px[i + 1] || px[i + 2]) out.push_back(int(i / 3));
    return out;
  }
  prim_test::RsPtr rs_;
};

TEST_P(CurveTest, MappedSquareInStopZero) {
  // Logical extents 10, device extents 1: (0..1000) lands on device 0..100.
  RIPSetMapMode(rs_.get(), 10, 10, 1, 1);
  const POINT square[4] = {{1000, 1000}, {3500, 1000}, {3500, 3500}, {1000, 3500}};
  const NODETYPE types[4] = {kMove, kLine, kLine, kLine};
  // At opacity 100 of 255 a red of 200 over black would come out near 78. The full 200 expected
  // below shows that the curve fill does not apply it.
  RIPSetOpacity(rs_.get(), 100);
  RIPSetROP(rs_.get(), 3);
  for (int mode : {1, 2, 0}) {
    rs_->aaMode = mode;
    TiledImagePtr image = Image();
    // Taken after aaMode is set, so that only changes made by the drawing call itself can make the
    // snapshots differ.
    const prim_test::RsSnapshot before = prim_test::Snapshot(rs_.get());
    ASSERT_EQ(RIPQmkCurve(rs_.get(), image.get(), square, types, 4, false), 1);
    EXPECT_TRUE(prim_test::SameSnapshot(before, prim_test::Snapshot(rs_.get())));
    const std::vector<uint8_t> px = ReadImagePixels(image.get());
    const std::vector<int> painted = Painted(image.get());
    // Device square 100..350 on both axes, every pixel exactly stop 0; the
    // aliased rasterizer, half a pixel on, takes the pixels whose centres lie
    // on the square's closed area.
    const int last = mode == 0 ? 350 : 349;
    // With last = 349 this is 250 * 250 = 62500 pixels, with 350 it is 251 * 251 = 63001. Entries
    // are distinct, so the right count together with the bounds below means the square has no
    // holes.
    EXPECT_EQ(painted.size(), size_t(last - 99) * size_t(last - 99)) << mode;
    for (int i : painted) {
      const int x = i % 460, y = i / 460;
      ASSERT_TRUE(x >= 100 && x <= last && y >= 100 && y <= last) << mode << " " << x << "," << y;
      // Blue comes first in memory and red last, hence 10 at offset 0 and 200 at offset 2.
      ASSERT_EQ(px[size_t(i) * 3], 10);
      ASSERT_EQ(px[size_t(i) * 3 + 2], 200);
    }
  }
}

TEST_P(CurveTest, ModesOneAndTwoAgreeAndFillIsEvenOdd) {
  SetFill(R_FILL_UNIFORM, 1);  // asks for nonzero winding
  // Two overlapping squares of the same orientation as one path.
  const POINT pts[8] = {{50, 50},   {250, 50},  {250, 250}, {50, 250},
                        {150, 150}, {350, 150}, {350, 350}, {150, 350}};
  // The second kMove, at index 4, starts a new figure without ending the path, so both squares go
  // through one fill and their overlap is decided by the fill rule.
  const NODETYPE types[8] = {kMove, kLine, kLine, kLine, kMove, kLine, kLine, kLine};
  std::vector<uint8_t> results[2];
  for (int mode : {1, 2}) {
    rs_->aaMode = mode;
    TiledImagePtr image = Image();
    ASSERT_EQ(RIPQmkCurve(rs_.get(), image.get(), pts, types, 8, false), 1);
    results[mode - 1] = ReadImagePixels(image.get());
  }
  // The whole images are compared, so the three samples below, read from mode 1 only, hold for
  // mode 2 as well.
  EXPECT_EQ(results[0], results[1]);
  const auto at = [&](int x, int y) { return results[0][(size_t(y) * 460 + x) * 3 + 2]; };
  EXPECT_EQ(at(100, 100), 200);
  // (200, 200) lies in both squares. Nonzero winding would count 2 there and paint it; even-odd
  // leaves it black, although the fill mode was created with rule 1.
  EXPECT_EQ(at(200, 200), 0);  // covered twice
  EXPECT_EQ(at(300, 300), 200);
}

TEST_P(CurveTest, OutlineAndEdgeCases) {
  const POINT star[10] = {{230, 400}, {260, 290}, {380, 290}, {280, 220}, {320, 100},
                          {230, 170}, {140, 100}, {180, 220}, {80, 290},  {200, 290}};
  NODETYPE types[10];
  types[0] = kMove;
  for (int i = 1; i < 10; ++i) types[i] = kLine;
  TiledImagePtr image = Image();
  ASSERT_EQ(RIPQmkCurveOutline(rs_.get(), image.get(), star, types, 10), 1);
  EXPECT_FALSE(Painted(image.get()).empty());
  TiledImagePtr untouched = Image();
  EXPECT_EQ(RIPQmkCurveOutline(rs_.get(), untouched.get(), star, types, 0), 0);
  rs_->aaMode = 1;
  // Two nodes make one line without area: the call succeeds and paints nothing.
  EXPECT_EQ(RIPQmkCurve(rs_.get(), untouched.get(), star, types, 2, false), 1);
  // The count is 2147483648, one more than a signed 32-bit integer holds, while the array has ten
  // nodes. The call has to refuse it before reading any node.
  EXPECT_EQ(RIPQmkCurve(rs_.get(), untouched.get(), star, types, uint64_t{1} << 31, false), 0);
  EXPECT_EQ(RIPQmkCurve(nullptr, untouched.get(), star, types, 10, false), 0);
  EXPECT_TRUE(Painted(untouched.get()).empty());
  for (uint32_t type : {R_IMG_BW1, R_IMG_LAB24, R_IMG_RGB48}) {
    TiledImagePtr other = NewImage(type, 64, 64);
    ASSERT_NE(other, nullptr);
    // Painted relies on a black 3-byte image, and these are made without a start colour, so the
    // raw bytes before and after are compared instead.
    const std::vector<uint8_t> before = ReadImagePixels(other.get());
    EXPECT_EQ(RIPQmkCurve(rs_.get(), other.get(), star, types, 10, false), 0) << type;
    EXPECT_EQ(RIPQmkCurveOutline(rs_.get(), other.get(), star, types, 10), 0) << type;
    EXPECT_EQ(ReadImagePixels(other.get()), before);
  }
  // Without a fill mode nothing is drawn.
  _RFILLMODE* mode = RIPSetFillMode(rs_.get(), nullptr);
  // A missing fill mode counts as nothing to do and returns 1, unlike a null context, which
  // returns 0.
  EXPECT_EQ(RIPQmkCurve(rs_.get(), untouched.get(), star, types, 10, false), 1);
  // Until this line the mode belongs to no context. It must go back before the failure checks, or
  // the fill below would take the path without a fill mode and return 1.
  RIPSetFillMode(rs_.get(), mode);
  EXPECT_TRUE(Painted(untouched.get()).empty());
  // The context made to fail.
  FailPrimitiveAcquisition(1);
  EXPECT_EQ(RIPQmkCurve(rs_.get(), untouched.get(), star, types, 10, false), 0);
  FailPrimitiveAcquisition(1);
  EXPECT_EQ(RIPQmkCurveOutline(rs_.get(), untouched.get(), star, types, 10), 0);
  // Set back to 0 before the image is read and the fixture is torn down.
  FailPrimitiveAcquisition(0);
  EXPECT_TRUE(Painted(untouched.get()).empty());
}

// Value-parameterised tests run only through an instantiation; a new fixture needs its own line
// like this.
QMKRIP_INSTANTIATE_TILED_SHARED(CurveTest);

}  // namespace

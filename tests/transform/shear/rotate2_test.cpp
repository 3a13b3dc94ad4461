// The shear rotation: exact turns with their pivots, the three shears and the
// crop to coverage, refusals and the progress shares.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qmkrip/render_state.h"
#include "qmkrip/transform.h"
#include "platform/zndmath/zndmath.h"
#include "transform/affine/affine_test_util.h"
#include "transform/lock_check.h"

namespace {

using namespace affine_test;
using Pivot = ZndMath::vector2dT<double, 1>;

// Adds no render state: the first two tests pass null for it, and the last one creates its own to
// hook the progress callback.
class Rotate2Test : public Fixture {};

// RIPRotate2 takes degrees as a double. Multiples of 90 must come out as exact pixel moves with
// full coverage, and the pivot, given in source coordinates, must come back in those of the
// result.
TEST_P(Rotate2Test, ExactTurnsMovePixelsAndPivots) {
  _RIMAGE* src = Make(Kind{R_IMG_RGB24, 0, "rgb"}, 300, 170, 4);
  ASSERT_NE(src, nullptr);
  const Model s = Read(src);
  struct Case {
    double degrees;
    int kind;  // 0 ccw quarter, 1 cw quarter, 2 half, 3 none
  } cases[] = {{90, 0}, {450, 0}, {-270, 0}, {270, 1}, {-90, 1}, {180, 2}, {-180, 2}, {720, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.degrees);
    _RIMAGE* out = nullptr;
    Pivot pivot{10.5, 20.25};
    ASSERT_EQ(RIPRotate2(nullptr, src, c.degrees, &out, 2, &pivot), RIP_OK);
    // Takes ownership at once, so that a failed ASSERT in the loops below still frees the image.
    TiledImagePtr keep(out);
    const Model d = Read(out);
    const int32_t w = 300, h = 170;
    // Steps of 7 and 5 sample the image to keep the test quick.
    for (int32_t y = 0; y < d.height; y += 7) {
      for (int32_t x = 0; x < d.width; x += 5) {
        uint64_t e = 0;
        switch (c.kind) {
          case 0: e = s.Get(y, h - 1 - x); break;
          case 1: e = s.Get(w - 1 - y, x); break;
          case 2: e = s.Get(w - 1 - x, h - 1 - y); break;
          default: e = s.Get(x, y); break;
        }
        ASSERT_EQ(d.Get(x, y), e) << x << "," << y;
      }
    }
    // Pivots are positions, not pixel indices, so the mirrored side is h - y and not h - 1 - y:
    // pixel 0 has its centre at 0.5, which goes to h - 0.5, the centre of pixel h - 1. For the
    // counter-clockwise turn (10.5, 20.25) becomes (149.75, 10.5). The values are all multiples of
    // a quarter, which doubles hold exactly, so no tolerance is needed.
    const Pivot expect = c.kind == 0   ? Pivot{h - 20.25, 10.5}
                         : c.kind == 1 ? Pivot{20.25, w - 10.5}
                         : c.kind == 2 ? Pivot{w - 10.5, h - 20.25}
                                       : Pivot{10.5, 20.25};
    EXPECT_EQ(pivot, expect);
    ASSERT_NE(out->alpha, nullptr);
    // An exact turn covers each pixel wholly, so no value below 255 may appear even at the border.
    for (uint8_t v : Read(out->alpha).bytes) ASSERT_EQ(v, 255);
  }
}

TEST_P(Rotate2Test, GeneralAngleCropsToCoverageAndFollowsThePivot) {
  // A flat image with one marked pixel whose centre is the pivot.
  _RIMAGE* src = Make(Kind{R_IMG_GRAY8, 0, "gray"}, 120, 80, 1);
  ASSERT_NE(src, nullptr);
  Model m = Read(src);
  std::fill(m.bytes.begin(), m.bytes.end(), 50);
  // The marker is pixel (30, 20), whose centre is (30.5, 20.5), the pivot passed in below.
  // Wherever the pivot is reported to have gone, the bright spot must be there too.
  m.Set(30, 20, 250);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(src, m.bytes));
  for (double degrees : {30.0, -30.0, 200.0}) {
    SCOPED_TRACE(degrees);
    _RIMAGE* out = nullptr;
    Pivot pivot{30.5, 20.5};
    ASSERT_EQ(RIPRotate2(nullptr, src, degrees, &out, 2, &pivot), RIP_OK);
    TiledImagePtr keep(out);
    EXPECT_TRUE(transform_test::NoTileLocked(out));
    EXPECT_TRUE(transform_test::NoTileLocked(src));
    // The expected size is that of the rotated rectangle, give or take the
    // edge pixels the area mode covers partly.
    const double r = degrees * 3.14159265358979323846 / 180.0;
    // At 30 degrees this is 103.9 + 40 = 143.9 wide, and the next line gives 60 + 69.3 = 129.3
    // high. The absolute values are needed because -30 and 200 degrees make the sine, the cosine
    // or both negative.
    const double ew = std::fabs(120 * std::cos(r)) + std::fabs(80 * std::sin(r));
    const double eh = std::fabs(120 * std::sin(r)) + std::fabs(80 * std::cos(r));
    EXPECT_NEAR(out->width, ew, 3.0);
    EXPECT_NEAR(out->height, eh, 3.0);
    // Cropped: every border row and column holds some coverage.
    const Model a = Read(out->alpha);
    auto rowHas = [&](int32_t y) {
      for (int32_t x = 0; x < a.width; ++x)
        if (a.Get(x, y)) return true;
      return false;
    };
    auto colHas = [&](int32_t x) {
      for (int32_t y = 0; y < a.height; ++y)
        if (a.Get(x, y)) return true;
      return false;
    };
    // Checking the first and last row and column together shows that the crop is tight on all four
    // sides.
    EXPECT_TRUE(rowHas(0) && rowHas(a.height - 1) && colHas(0) && colHas(a.width - 1));
    // The marked pixel is the brightest, near the moved pivot.
    const Model d = Read(out);
    int32_t bx = 0, by = 0;
    uint64_t best = 0;
    for (int32_t y = 0; y < d.height; ++y) {
      for (int32_t x = 0; x < d.width; ++x) {
        // Only fully covered pixels compete, so a blended edge cannot win. The comma expression
        // updates the value and its position together, and the strict comparison keeps the first
        // of equal pixels.
        if (d.Get(x, y) > best && a.Get(x, y) == 255) best = d.Get(x, y), bx = x, by = y;
      }
    }
    // Adding 0.5 turns the index into the pixel's centre, the same kind of coordinate as the
    // pivot. The tolerance leaves room for the marker being spread over its neighbours by the
    // shears.
    EXPECT_NEAR(bx + 0.5, pivot.x, 1.5);
    EXPECT_NEAR(by + 0.5, pivot.y, 1.5);
  }
}

TEST_P(Rotate2Test, RefusalsAndProgressShares) {
  _RIMAGE* src = Make(Kind{R_IMG_GRAY8, 0, "gray"}, 64, 48, 2);
  ASSERT_NE(src, nullptr);
  _RIMAGE* out = nullptr;
  EXPECT_EQ(RIPRotate2(nullptr, nullptr, 30, &out, 0, nullptr), RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPRotate2(nullptr, src, 30, nullptr, 0, nullptr), RIP_ERR_INVALID_ARGUMENT);
  // NaN compares false with everything, so range checks alone would let it through; it has to be
  // refused explicitly.
  EXPECT_EQ(RIPRotate2(nullptr, src, std::nan(""), &out, 0, nullptr), RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  // Type 16 without its palette.
  _RIMAGE* labelled = Make(Kind{R_IMG_GRAY8, 0, "gray"}, 64, 48, 3);
  labelled->type = R_IMG_GRAYPAL8;
  labelled->palette = nullptr;
  // A missing palette is reported as an out-of-memory error and not as an invalid argument.
  EXPECT_EQ(RIPRotate2(nullptr, labelled, 30, &out, 0, nullptr), RIP_ERR_OUT_OF_MEMORY);
  // Puts the label back so that the header describes its pixels again.
  labelled->type = R_IMG_GRAY8;
  // Progress: reports rise through the three thirds; the callback comes back.
  _RS* rs = RIPCreateRS();
  // The callback is a plain function pointer, so its lambda cannot capture; a static vector is how
  // it reaches the reports. It outlives the test body, hence the clear for the next parameter.
  static std::vector<unsigned> reports;
  reports.clear();
  rs->progressProc = [](unsigned position, unsigned total, unsigned long long) {
    // Scales each report to 0..300, so that each third of the work spans 100: position 50 of 100
    // becomes 150, in the second third. The product is taken in 64 bits so that it cannot
    // overflow, and a total of 0 counts as 0.
    reports.push_back(total ? unsigned(uint64_t{position} * 300 / total) : 0);
    return 1;
  };
  rs->progressData = 42;
  // Kept so that the pointer can be compared after the call; the state must hold the caller's
  // callback and data again, not ones used for a single share of the progress.
  const RIPPROGRESSPROC proc = rs->progressProc;
  ASSERT_EQ(RIPRotate2(rs, src, 30, &out, 1, nullptr), RIP_OK);
  TiledImagePtr keep(out);
  EXPECT_EQ(rs->progressProc, proc);
  EXPECT_EQ(rs->progressData, 42u);
  ASSERT_FALSE(reports.empty());
  bool first = false, second = false, third = false;
  for (unsigned r : reports) {
    first |= r > 0 && r <= 100;
    second |= r > 100 && r <= 200;
    third |= r > 200 && r <= 300;
  }
  EXPECT_TRUE(first && second && third);
  // Equal neighbours are allowed, but a report may not fall back when one third ends and the next
  // begins.
  for (size_t i = 1; i < reports.size(); ++i) EXPECT_GE(reports[i], reports[i - 1]);
  // A cancel in the shears gives 1 and no image.
  rs->progressProc = [](unsigned, unsigned, unsigned long long) { return 0; };
  EXPECT_EQ(RIPRotate2(rs, src, 30, &out, 1, nullptr), RIP_ERR_CANCELLED);
  // Before the cancelled call this variable still pointed to the image that keep owns, so null
  // here shows that the call itself cleared it.
  EXPECT_EQ(out, nullptr);
  RIPDestroyRS(rs);
}

QMKRIP_INSTANTIATE_TILED(Rotate2Test);

}  // namespace

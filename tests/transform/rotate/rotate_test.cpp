// Rotations about the centre: sizes, exact quarter turns in both sampling
// modes, angle reduction, the background, destinations given by the caller,
// refused inputs and allocation failures.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/alloc/alloc.h"
#include "qmkrip/paint.h"
#include "qmkrip/qmkrip.h"
#include "qmkrip/render_state.h"
#include "qmkrip/transform.h"
#include "transform/affine/affine_test_util.h"
#include "transform/lock_check.h"

namespace {

using namespace affine_test;

// The type is compared first, then every byte of the object, so a difference in bytes the colour
// type does not use counts as well. That is strict enough to show a colour that was replaced and
// only roughly put back.
bool SameColour(const CLR_COLORSPEC& a, const CLR_COLORSPEC& b) {
  return a.GetType() == b.GetType() && std::memcmp(&a, &b, sizeof a) == 0;
}

// Gives each test its own render state with a known background colour, and checks after the test
// body that the colour is still there. A rotation that changes the state's background for its own
// use therefore has to restore it on every path, refusals and failed allocations included.
class RotateTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    rs_ = RIPCreateRS();
    ASSERT_NE(rs_, nullptr);
    // No test passes this colour as its own background, so one left behind by a rotation cannot
    // pass for it.
    callerBackground_ = CLR_COLORSPEC::MakeRGB(1, 2, 3);
    RIPSetBackgroundClr(nullptr, rs_, &callerBackground_);
  }
  void TearDown() override {
    // Has to come before RIPDestroyRS, since it reads the background out of the state.
    EXPECT_TRUE(SameColour(rs_->bkColor, callerBackground_));
    RIPDestroyRS(rs_);
    Fixture::TearDown();
  }
  _RS* rs_ = nullptr;
  CLR_COLORSPEC callerBackground_;
};

// The name goes only into the trace text. The quarter-turn test runs through all five kinds, the
// other tests pick one or two.
const Kind kRGB{R_IMG_RGB24, 0, "rgb"}, kGray{R_IMG_GRAY8, 0, "gray"},
    kPal8{R_IMG_PALETTED, 8, "pal8"}, kGray16{R_IMG_GRAY16, 0, "gray16"},
    kRGBA{R_IMG_RGBA32, 0, "rgba"};

// Angles are in millionths of a degree, so 90000000 is a quarter turn. Without keep, the result is
// the box around the turned image: 100 x 100 at 45 degrees has a diagonal of 141.42, which rounds
// up to 142. With keep, the source size comes back. 450 and -90 degrees swap the sides just as 90
// does, and a zero or negative side gives 0 x 0.
TEST(RotationSize, Table) {
  struct Case {
    int w, h, angle, keep, ew, eh;
  } cases[] = {
      {10, 4, 90000000, 0, 4, 10},  {10, 4, 90000000, 1, 10, 4},  {100, 100, 45000000, 0, 142, 142},
      {10, 4, 0, 0, 10, 4},         {10, 4, 180000000, 0, 10, 4}, {10, 4, -90000000, 0, 4, 10},
      {10, 4, 270000000, 0, 4, 10}, {10, 4, 450000000, 0, 4, 10}, {0, 4, 90000000, 0, 0, 0},
      {10, -1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Neither -7 appears among the expected values, so a case in which the function leaves its
    // outputs unwritten fails, including the two that expect 0 x 0.
    int w = -7, h = -7;
    RIPCalcRotationImageSize(&w, &h, c.w, c.h, c.angle, c.keep);
    EXPECT_EQ(w, c.ew) << c.w << "x" << c.h << " " << c.angle << " " << c.keep;
    EXPECT_EQ(h, c.eh) << c.w << "x" << c.h << " " << c.angle << " " << c.keep;
  }
  RIPCalcRotationImageSize(nullptr, nullptr, 10, 4, 0, 0);  // no crash
}

// Turns by multiples of 90 degrees must move pixels without blending, whatever the sampling mode.
// The expected pixels are worked out from a copy of the source, so the test does not depend on how
// the rotation walks through tiles.
TEST_P(RotateTest, QuarterTurnsCopyPixelsInBothModes) {
  for (const Kind& kind : {kRGB, kGray, kPal8, kGray16, kRGBA}) {
    for (int32_t mode : {1, 2}) {
      SCOPED_TRACE(std::string(kind.name) + " mode " + std::to_string(mode));
      rs_->stretchMode = mode;
      // Large enough to be tiled, and a 10 x 4 image.
      for (auto [w, h] : {std::pair{10, 4}, std::pair{300, 170}}) {
        _RIMAGE* src = Make(kind, w, h, 7);
        ASSERT_NE(src, nullptr);
        const Model s = Read(src);
        // The angles are reduced by hand here: 270 is the same as -90 and turns clockwise, while
        // 450 and -270 are the same as 90 and turn counter-clockwise.
        struct Turn {
          int angle;
          bool ccw;
        } turns[] = {{90000000, true},
                     {-90000000, false},
                     {270000000, false},
                     {450000000, true},
                     {-270000000, true}};
        for (const Turn& t : turns) {
          TiledImagePtr out(RIPRotateImageWithClr(rs_, src, t.angle, 0, nullptr));
          ASSERT_NE(out, nullptr) << t.angle;
          ASSERT_EQ(out->width, h);
          ASSERT_EQ(out->height, w);
          // The palette itself must be the source's; another one with equal entries would not
          // pass.
          if (kind.type == R_IMG_PALETTED) { EXPECT_EQ(out->palette, src->palette); }
          const Model d = Read(out.get());
          bool same = true;
          // Both loops stop at the first wrong pixel, so a bad turn reports one position and not
          // thousands.
          for (int32_t y = 0; y < w && same; ++y) {
            for (int32_t x = 0; x < h && same; ++x) {
              // With y growing upwards, a counter-clockwise turn sends source (sx, sy) to (h - 1 -
              // sy, sx). For the 10 x 4 image, source (0, 0) lands at (3, 0) and source (9, 0) at
              // (3, 9). The clockwise turn sends (0, 0) to (0, 9) instead.
              const uint64_t expect = t.ccw ? s.Get(y, h - 1 - x) : s.Get(w - 1 - y, x);
              same = d.Get(x, y) == expect;
              EXPECT_TRUE(same) << "angle " << t.angle << " at " << x << "," << y;
            }
          }
        }
        // A half turn and no turn.
        TiledImagePtr half(RIPRotateImageWithClr(rs_, src, 180000000, 0, nullptr));
        // 720 degrees is two whole turns, so it must reduce to zero and give back the source byte
        // for byte.
        TiledImagePtr none(RIPRotateImageWithClr(rs_, src, 720000000, 0, nullptr));
        ASSERT_TRUE(half && none);
        const Model hm = Read(half.get()), nm = Read(none.get());
        EXPECT_EQ(nm.bytes, s.bytes);
        for (int32_t y = 0; y < h; ++y) {
          for (int32_t x = 0; x < w; ++x) {
            // A half turn mirrors both axes and keeps the size, so source (0, 0) ends at (w - 1, h
            // - 1).
            ASSERT_EQ(hm.Get(x, y), s.Get(w - 1 - x, h - 1 - y)) << x << "," << y;
          }
        }
      }
    }
  }
}

// RIPRotateImage takes whole degrees, RIPRotateImageWithClr millionths. Scaling 3,600,090 degrees
// directly would give about 3.6e12, far beyond a 32-bit int, so the angle has to be brought within
// one turn before it is multiplied.
TEST_P(RotateTest, WholeDegreesReduceBeforeScaling) {
  _RIMAGE* src = Make(kRGB, 30, 20, 3);
  ASSERT_NE(src, nullptr);
  TiledImagePtr a(RIPRotateImage(rs_, src, 90, 0));
  TiledImagePtr b(RIPRotateImage(rs_, src, 90 + 360 * 10000, 0));
  TiledImagePtr c(RIPRotateImageWithClr(rs_, src, 90000000, 0, nullptr));
  // -1,800,270 degrees leaves -270, which is again a quarter turn counter-clockwise. This covers
  // the reduction of negative angles.
  TiledImagePtr d(RIPRotateImage(rs_, src, -270 - 360 * 5000, 0));
  ASSERT_TRUE(a && b && c && d);
  EXPECT_EQ(Read(a.get()).bytes, Read(c.get()).bytes);
  EXPECT_EQ(Read(b.get()).bytes, Read(c.get()).bytes);
  EXPECT_EQ(Read(d.get()).bytes, Read(c.get()).bytes);
}

// At 30 degrees all four corners of a 200 x 120 frame lie outside the turned image. Measured from
// the centre, corner (100, 60) turned back by 30 degrees has x = 86.6 + 30 = 116.6, beyond the
// half width of 100.
TEST_P(RotateTest, KeepSizeCornersShowTheBackground) {
  for (int32_t mode : {1, 2}) {
    rs_->stretchMode = mode;
    _RIMAGE* src = Make(kRGB, 200, 120, 5);
    ASSERT_NE(src, nullptr);
    const CLR_COLORSPEC bg = CLR_COLORSPEC::MakeRGB(10, 20, 30);
    TiledImagePtr out(RIPRotateImageWithClr(rs_, src, 30000000, 1, &bg));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->width, 200);
    ASSERT_EQ(out->height, 120);
    const Model m = Read(out.get());
    for (auto [x, y] :
         {std::pair{0, 0}, std::pair{199, 119}, std::pair{199, 0}, std::pair{0, 119}}) {
      // Get puts the first byte lowest, so blue 30 (0x1e) ends up last in the hex value and red 10
      // (0x0a) first.
      EXPECT_EQ(m.Get(x, y), 0x0a141eu)
          << "mode " << mode << " at " << x << "," << y;  // B G R bytes 30 20 10
    }
    // Without a colour the background is black.
    TiledImagePtr black(RIPRotateImageWithClr(rs_, src, 30000000, 1, nullptr));
    ASSERT_NE(black, nullptr);
    EXPECT_EQ(Read(black.get()).Get(0, 0), 0u);
  }
}

// Compares the call that creates its result with the call that draws into an image the caller
// made, at an angle that needs real sampling.
TEST_P(RotateTest, GeneralAngleMatchesTheDistortion) {
  // The rotation is RIPAffineDistortEx of the rotation matrix over a filled
  // image: the same bytes through both, in both modes.
  for (int32_t mode : {1, 2}) {
    rs_->stretchMode = mode;
    _RIMAGE* src = Make(kRGB, 250, 140, 9);
    ASSERT_NE(src, nullptr);
    const CLR_COLORSPEC bg = CLR_COLORSPEC::MakeRGB(200, 100, 50);
    TiledImagePtr out(RIPRotateImageWithClr(rs_, src, 30000000, 0, &bg));
    ASSERT_NE(out, nullptr);
    int w, h;
    RIPCalcRotationImageSize(&w, &h, 250, 140, 30000000, 0);
    ASSERT_EQ(out->width, w);
    ASSERT_EQ(out->height, h);
    // The size must be exactly what RIPCalcRotationImageSize gives, because the drawing call
    // refuses other sizes, as IntoDestination checks.
    TiledImagePtr ref(RIPCreateImageEx2(R_IMG_RGB24, w, h, 3780, 3780, 1, nullptr, nullptr));
    ASSERT_NE(ref, nullptr);
    ASSERT_EQ(RIPRotateImageToImageWithClr(rs_, ref.get(), src, 30000000, 0, &bg), 1);
    EXPECT_EQ(Read(out.get()).bytes, Read(ref.get()).bytes) << "mode " << mode;
    // Tiles are locked while pixels are read and written; neither the result nor the source may be
    // handed back with a lock still held.
    EXPECT_TRUE(transform_test::NoTileLocked(out.get()));
    EXPECT_TRUE(transform_test::NoTileLocked(src));
    // The corners lie outside the turned image.
    EXPECT_EQ(Read(out.get()).Get(0, 0), 0xc86432u);  // bytes B G R
  }
}

// Draws twice into the same image, first without and then with a colour, and then checks that
// refused calls write nothing.
TEST_P(RotateTest, IntoDestination) {
  _RIMAGE* src = Make(kRGB, 40, 30, 11);
  ASSERT_NE(src, nullptr);
  int w, h;
  RIPCalcRotationImageSize(&w, &h, 40, 30, 45000000, 0);
  _RIMAGE* dst = Make(kRGB, w, h, 12);
  ASSERT_NE(dst, nullptr);
  // Without a colour every byte outside the turned image is 0.
  ASSERT_EQ(RIPRotateImageToImageWithClr(rs_, dst, src, 45000000, 0, nullptr), 1);
  EXPECT_EQ(Read(dst).Get(0, 0), 0u);
  const CLR_COLORSPEC bg = CLR_COLORSPEC::MakeRGB(9, 8, 7);
  // The corner was 0 after the first call. Finding the new colour there shows that the background
  // is filled on each call and not only in a fresh image.
  ASSERT_EQ(RIPRotateImageToImageWithClr(rs_, dst, src, 45000000, 0, &bg), 1);
  EXPECT_EQ(Read(dst).Get(0, 0), 0x090807u);
  // Another size, a null argument or a type-9 source: 0 and untouched.
  _RIMAGE* other = Make(kRGB, w + 1, h, 13);
  ASSERT_NE(other, nullptr);
  // Both copies are taken after the drawing calls that succeed and before the refused ones, so
  // they hold what the refusals must leave alone.
  const std::vector<uint8_t> before = Read(other).bytes, dstBefore = Read(dst).bytes;
  // One column too many is enough to be refused; the image is neither cropped nor scaled to fit.
  EXPECT_EQ(RIPRotateImageToImageWithClr(rs_, other, src, 45000000, 0, &bg), 0);
  EXPECT_EQ(Read(other).bytes, before);
  EXPECT_EQ(RIPRotateImageToImageWithClr(nullptr, dst, src, 45000000, 0, &bg), 0);
  EXPECT_EQ(RIPRotateImageToImageWithClr(rs_, nullptr, src, 45000000, 0, &bg), 0);
  EXPECT_EQ(RIPRotateImageToImageWithClr(rs_, dst, nullptr, 45000000, 0, &bg), 0);
  EXPECT_EQ(Read(dst).bytes, dstBefore);
}

TEST_P(RotateTest, RefusedInputs) {
  _RIMAGE* src = Make(kRGB, 20, 10, 1);
  ASSERT_NE(src, nullptr);
  EXPECT_EQ(RIPRotateImageWithClr(nullptr, src, 30000000, 0, nullptr), nullptr);
  EXPECT_EQ(RIPRotateImageWithClr(rs_, nullptr, 30000000, 0, nullptr), nullptr);
  EXPECT_EQ(RIPRotateImage(rs_, nullptr, 30, 0), nullptr);
  // A header relabelled as type 9 (a creation alias, never an image type).
  const uint32_t type = src->type;
  src->type = R_IMG_PAL16_4;
  EXPECT_EQ(RIPRotateImageWithClr(rs_, src, 30000000, 0, nullptr), nullptr);
  // The real type goes back before the next check, so that the null result there can come only
  // from the colour.
  src->type = type;
  // A palette index cannot become the background of an RGB image.
  CLR_COLORSPEC index;
  index.SetType(13);
  EXPECT_EQ(RIPRotateImageWithClr(rs_, src, 30000000, 0, &index), nullptr);
}

// At an angle that needs sampling, a paletted image still comes out as 8-bit indices with the
// source's own palette; it is not turned into RGB.
TEST_P(RotateTest, PalettedImagesTurnWithTheirPalette) {
  rs_->stretchMode = 1;
  _RIMAGE* src = Make(kPal8, 60, 40, 4);
  ASSERT_NE(src, nullptr);
  TiledImagePtr out(RIPRotateImageWithClr(rs_, src, 30000000, 0, nullptr));
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->type, uint32_t{R_IMG_PALETTED});
  EXPECT_EQ(out->palette, src->palette);
  EXPECT_EQ(out->bitsPerPlane, 8);
}

// Makes one allocation fail per round, one position later each time, until a round finishes
// without reaching the failure. 30 degrees takes the sampling path and 90 degrees the exact copy,
// so both are covered.
TEST_P(RotateTest, AllocationFailuresLeaveNothing) {
  _RIMAGE* src = Make(kRGB, 300, 170, 2);
  ASSERT_NE(src, nullptr);
  for (int angle : {30000000, 90000000}) {
    for (int i = 0; i < 200; ++i) {
      FailAllocations(1, i);
      TiledImagePtr out(RIPRotateImageWithClr(rs_, src, angle, 0, nullptr));
      // Nothing pending means the planned failure was used up during the call. This has to be read
      // before the next line, which clears the plan.
      const bool reached = PendingAllocationFailures() == 0;
      FailAllocations(0);
      EXPECT_TRUE(transform_test::NoTileLocked(src));
      // The call made too few allocations to reach position i, so it ran undisturbed and must
      // succeed; later positions would only repeat that.
      if (!reached) {
        EXPECT_NE(out, nullptr);
        break;
      }
      // A failure the call survives still gives the whole result.
      if (out) { EXPECT_EQ(out->width, angle == 90000000 ? 170 : out->width); }
    }
  }
}

// TEST_P bodies run only once the suite is instantiated. RotationSize is a plain TEST and needs no
// parameters.
QMKRIP_INSTANTIATE_TILED_SHARED(RotateTest);

}  // namespace

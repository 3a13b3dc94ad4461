// The shear: its coverage table, row placement, growth limit, the two-pixel
// blend's exact arithmetic, the area mode, pivots, cancels and the run
// transfer it reads and writes with.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/alloc/alloc.h"
#include "core/format/exact_div.h"
#include "core/startup/tables.h"
#include "paint/spans/span_math.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"
#include "qmkrip/transform.h"
#include "transform/affine/affine_test_util.h"
#include "transform/shear/shear_internal.h"
#include "transform/lock_check.h"

namespace {

using namespace affine_test;
using Pivot = ZndMath::vector2dT<double, 1>;

// Entries lie 1/256 of a pixel apart. With s = 0 the table is a tent that rises from 0 to 1 at
// entry 256 and falls back to 0 at 512. Otherwise an entry is the mean of that tent over the |s|
// pixels before it. For s = 0.5, entry 256 averages the tent from 0.5 to 1, which gives 0.75; for
// s = 1 it averages 0 to 1, which gives 0.5. The sign of s makes no difference.
TEST(ShearCoverageTable, Entries) {
  struct Case {
    double s;
    double expect[5];
  } cases[] = {{0.0, {0, 0.5, 1, 0.5, 0}},
               {0.5, {0, 0.25, 0.75, 0.75, 0.25}},
               {-0.5, {0, 0.25, 0.75, 0.75, 0.25}},
               {1.0, {0, 0.125, 0.5, 0.75, 0.5}}};
  for (const Case& c : cases) {
    double t[shear::kCoverageEntries];
    shear::BuildShearCoverageTable(c.s, t);
    // Half-pixel steps, which catch the start, the peak and the slopes between them.
    const int at[5] = {0, 128, 256, 384, 512};
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(t[at[i]], c.expect[i], 1e-12) << c.s << " " << at[i];
  }
}

TEST(ExactDivision, WideDivisionRoundsLikeTheBlend) {
  // Weighted sums of the extremes come back exactly.
  for (uint32_t w = 0; w <= 255; ++w) {
    // The two weights add up to 255, so the sum is 65535 * 255 and must divide back to 65535 for
    // every split.
    EXPECT_EQ(Div255Word(65535u * w + 65535u * (255 - w)), 65535u);
    EXPECT_EQ(Div255Word(0), 0u);
  }
  // The shift form gives the formula's value for every sum.
  for (uint32_t x = 0; x <= 65535u * 255u; ++x) {
    // Above half the range the sum is lowered by one before the inner division. At the maximum
    // this gives 254 and (16,711,425 + 254) / 255 = 65535. Without it the inner quotient would be
    // 255 and the result 65536, which no longer fits in 16 bits.
    const uint32_t xp = x > 0x7f7f80u ? x - 1 : x;
    ASSERT_EQ(Div255Word(x), (x + xp / 65535u) / 255u) << x;
  }
}

// Adds a way to build images whose pixels are known from a formula, so that the tests can say
// where each source pixel has to land.
class ShearTest : public Fixture {
 protected:
  // An image of `type`, w x h, whose pixel (x, y) is `value(x, y)` in every
  // byte; made shared in that mode.
  _RIMAGE* Pattern(uint32_t type, int32_t w, int32_t h, uint8_t (*value)(int32_t, int32_t)) {
    // Make supplies the layout, and the pixels are then replaced through a Model. Only types with
    // whole bytes per pixel work, because the size of a pixel is taken as bits / 8. A null result
    // is passed on for the caller to assert.
    _RIMAGE* image = Make(Kind{type, 0, "p"}, w, h, 1);
    if (!image) return nullptr;
    Model m = Read(image);
    const int bytes = m.bits / 8;
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        for (int b = 0; b < bytes; ++b)
          m.bytes[m.RowBytes() * y + size_t(x) * bytes + b] = value(x, y);
      }
    }
    EXPECT_TRUE(qmkrip_test::WriteImagePixels(image, m.bytes));
    return image;
  }
};

// For the 10 x 10 image used below the values run from 1 to 154. Each is unique while x stays
// under 16, and none is 0, so a misplaced pixel cannot match by chance.
uint8_t Marker(int32_t x, int32_t y) { return uint8_t(1 + x + 16 * y); }
uint8_t Flat(int32_t, int32_t) { return 77; }

// A factor of 0 moves nothing on either axis, so the pixels must be an exact copy and the result
// must still carry a coverage mask, 255 throughout.
TEST_P(ShearTest, ZeroFactorCopiesWithFullCoverage) {
  for (int axis : {0, 1}) {
    _RIMAGE* src = Make(Kind{R_IMG_RGB24, 0, "rgb"}, 200, 150, 3);
    ASSERT_NE(src, nullptr);
    _RIMAGE* out = nullptr;
    ASSERT_EQ(RIPShear(nullptr, src, 0.0, axis, &out, 0, nullptr), RIP_OK);
    TiledImagePtr keep(out);
    ASSERT_EQ(out->width, 200);
    ASSERT_EQ(out->height, 150);
    EXPECT_EQ(Read(out).bytes, Read(src).bytes);
    EXPECT_TRUE(transform_test::NoTileLocked(out));
    EXPECT_TRUE(transform_test::NoTileLocked(src));
    ASSERT_NE(out->alpha, nullptr);
    for (uint8_t c : Read(out->alpha).bytes) ASSERT_EQ(c, 255);
  }
}

// In mode 0 rows move by whole pixels, so each output pixel is either one source pixel with
// coverage 255 or outside with coverage 0. Ten rows at a factor of 0.5 add 5 columns, hence the
// width of 15.
TEST_P(ShearTest, RowsStartWhereTheFactorPutsThem) {
  _RIMAGE* src = Pattern(R_IMG_GRAY8, 10, 10, Marker);
  ASSERT_NE(src, nullptr);
  for (double f : {0.5, -0.5}) {
    _RIMAGE* out = nullptr;
    Pivot pivot{2.0, 4.0};
    ASSERT_EQ(RIPShear(nullptr, src, f, 1, &out, 0, &pivot), RIP_OK);
    TiledImagePtr keep(out);
    ASSERT_EQ(out->width, 15);
    ASSERT_EQ(out->height, 10);
    const Model m = Read(out), a = Read(out->alpha);
    for (int32_t i = 0; i < 10; ++i) {
      // A negative factor is shifted right by 5 so that no row starts below 0: row 1 starts at 5 -
      // 1 = 4 and row 9 at 5 - 5 = 0. The floor must come before the cast, as a cast alone would
      // turn -0.5 into 0 and not -1.
      const int32_t start =
          f > 0 ? int32_t(std::floor(0.5 * i)) : 5 + int32_t(std::floor(-0.5 * i));
      for (int32_t x = 0; x < 15; ++x) {
        const bool inside = x >= start && x < start + 10;
        EXPECT_EQ(a.Get(x, i), inside ? 255u : 0u) << f << " " << x << "," << i;
        if (inside) {
          EXPECT_EQ(m.Get(x, i), Marker(x - start, i)) << f << " " << x << "," << i;
        } else {
          EXPECT_EQ(m.Get(x, i), 76u) << "red in gray";  // (299 * 255 + 500) / 1000
        }
      }
    }
    // The pivot moves by the exact factor, without the rounding the rows get: 2 + 4 * 0.5 = 4 for
    // the positive factor, and 2 - 2 + 5 = 5 for the negative one. Its y stays, as only x is
    // sheared.
    EXPECT_DOUBLE_EQ(pivot.x, f * 4.0 + (f < 0 ? 5.0 : 0.0) + 2.0);
    EXPECT_DOUBLE_EQ(pivot.y, 4.0);
  }
  // Axis 0 moves columns up and the pivot's y.
  _RIMAGE* out = nullptr;
  Pivot pivot{3.0, 1.0};
  ASSERT_EQ(RIPShear(nullptr, src, 1.0, 0, &out, 0, &pivot), RIP_OK);
  TiledImagePtr keep(out);
  ASSERT_EQ(out->width, 10);
  ASSERT_EQ(out->height, 20);
  const Model m = Read(out);
  for (int32_t x = 0; x < 10; ++x) {
    // Column x starts at row x, so with a factor of 1 the ten columns need 20 rows. The pivot at x
    // = 3 likewise rises from y = 1 to 4.
    for (int32_t y = 0; y < 10; ++y) EXPECT_EQ(m.Get(x, y + x), Marker(x, y));
  }
  EXPECT_DOUBLE_EQ(pivot.x, 3.0);
  EXPECT_DOUBLE_EQ(pivot.y, 4.0);
}

// Ten rows at a factor of 5000 would need more than 50,000 columns. The call still succeeds; the
// width stops at 30,000 and what lies beyond is lost.
TEST_P(ShearTest, GrowthIsCutAt30000) {
  _RIMAGE* src = Pattern(R_IMG_GRAY8, 20, 10, Flat);
  ASSERT_NE(src, nullptr);
  _RIMAGE* out = nullptr;
  ASSERT_EQ(RIPShear(nullptr, src, 5000.0, 1, &out, 0, nullptr), RIP_OK);
  TiledImagePtr keep(out);
  EXPECT_EQ(out->width, 30000);
  EXPECT_EQ(out->height, 10);
  // Row 6 starts at 30,000: dropped; row 5 at 25,000.
  EXPECT_EQ(Read(out->alpha).Get(25000, 5), 255u);
  EXPECT_EQ(Read(out->alpha).Get(29999, 6), 0u);
}

// The blend of two neighbours by its exact formulas, recomputed.
uint32_t Blend8(uint32_t cP, uint32_t cQ, uint32_t aP, uint32_t aQ, uint32_t w8) {
  const uint32_t A0 = aP * w8, A1 = aQ * (255 - w8);
  // With equal coverages the alpha cancels out and a plain weighted mean is left. Returning here
  // also keeps two zero coverages away from the division by S, which would then be 0.
  if (aP == aQ) return Div255Table[cP * w8 + cQ * (255 - w8)];
  // For colours 200 and 10 with coverages 100 and 255 and w8 = 76: A0 = 7600, A1 = 45645, S =
  // 53245 and x = 1,976,450. Adding x / 255 = 7750 and dividing by S gives 37, close to the second
  // colour because the first is both less covered and less weighted.
  const uint64_t x = uint64_t{cP} * A0 + uint64_t{cQ} * A1, S = A0 + A1;
  // Keeps the top value in range: for x = 255 * S the inner quotient becomes S - 1 and the result
  // 255, where it would otherwise be 256.
  const uint64_t xp = x > 255 * S / 2 ? x - 1 : x;
  return uint32_t((x + xp / 255) / S);
}

// Checks colour and coverage separately: the coverage is the weighted mean of the two masks, while
// the colour is also weighted by them, so a barely covered pixel adds little to it.
TEST_P(ShearTest, LinearBlendArithmetic) {
  // Two-row images sheared by 0.3 (axis 1): row 1 starts at 0.3, w8 = 76.
  // Each case: channel values and coverages of two neighbouring pixels.
  struct Case {
    uint8_t cP, cQ, aP, aQ;
  } cases[] = {{0, 255, 255, 255}, {200, 10, 255, 255}, {200, 10, 100, 255},
               {255, 255, 1, 254}, {17, 240, 255, 3},   {90, 91, 128, 129}};
  for (const Case& c : cases) {
    _RIMAGE* src = Make(Kind{R_IMG_GRAY8, 0, "g"}, 2, 2, 1);
    ASSERT_NE(src, nullptr);
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(src, {c.cP, c.cQ, c.cP, c.cQ}));
    TiledImagePtr mask(RIPCreateImageEx2(R_IMG_SOFTMASK, 2, 2, 3780, 3780, 1, nullptr, nullptr));
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(mask.get(), {c.aP, c.aQ, c.aP, c.aQ}));
    // release hands the mask over to the source image, which then carries it as its alpha.
    src->alpha = mask.release();
    // The rectangle's edges are inclusive and its top lies above its bottom, so 0..1 both ways
    // covers the 2 x 2 image.
    src->alphaRect = RECT{0, 1, 1, 0};
    _RIMAGE* out = nullptr;
    ASSERT_EQ(RIPShear(nullptr, src, 0.3, 1, &out, 1, nullptr), RIP_OK);
    TiledImagePtr keep(out);
    const Model m = Read(out), a = Read(out->alpha);
    const uint32_t w8 = 76;  // floor(255 * 0.3)
    const uint32_t cov = Div255Table[c.aP * w8 + c.aQ * (255 - w8)];
    // Output pixel (1, 1) lies over the seam between the two source pixels: 0.3 of it comes from
    // column 0, which is P with weight 76, and the rest from column 1, which is Q with weight 179.
    EXPECT_EQ(a.Get(1, 1), cov);
    // Where nothing is covered there is no blended colour to compare.
    if (cov) {
      EXPECT_EQ(m.Get(1, 1), Blend8(c.cP, c.cQ, c.aP, c.aQ, w8)) << int(c.cP) << " " << int(c.cQ);
    }
    // Against the guards: P is the guard (coverage 0) at column 0.
    EXPECT_EQ(a.Get(0, 1), Div255Table[c.aP * (255 - w8)]);
  }
  // 16 bits, equal and unequal coverages.
  struct Case16 {
    uint16_t cP, cQ;
    uint8_t aP, aQ;
  } wide[] = {
      {0, 65535, 255, 255}, {40000, 123, 255, 255}, {40000, 123, 30, 255}, {65535, 65535, 7, 200}};
  for (const Case16& c : wide) {
    _RIMAGE* src = Make(Kind{R_IMG_GRAY16, 0, "g16"}, 2, 2, 1);
    ASSERT_NE(src, nullptr);
    // The 16-bit samples are written with the low byte first.
    auto lo = [](uint16_t v) { return uint8_t(v); };
    auto hi = [](uint16_t v) { return uint8_t(v >> 8); };
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(
        src, {lo(c.cP), hi(c.cP), lo(c.cQ), hi(c.cQ), lo(c.cP), hi(c.cP), lo(c.cQ), hi(c.cQ)}));
    TiledImagePtr mask(RIPCreateImageEx2(R_IMG_SOFTMASK, 2, 2, 3780, 3780, 1, nullptr, nullptr));
    ASSERT_TRUE(qmkrip_test::WriteImagePixels(mask.get(), {c.aP, c.aQ, c.aP, c.aQ}));
    src->alpha = mask.release();
    src->alphaRect = RECT{0, 1, 1, 0};
    _RIMAGE* out = nullptr;
    ASSERT_EQ(RIPShear(nullptr, src, 0.3, 1, &out, 1, nullptr), RIP_OK);
    TiledImagePtr keep(out);
    const uint32_t w8 = 76, A0 = c.aP * w8, A1 = c.aQ * (255 - w8);
    uint32_t expect;
    if (c.aP == c.aQ) {
      expect = Div255Word(uint32_t(c.cP) * w8 + uint32_t(c.cQ) * (255 - w8));
    } else {
      const uint64_t x = uint64_t{c.cP} * A0 + uint64_t{c.cQ} * A1, S = A0 + A1;
      // The same guard as in Blend8, with 65535 in place of 255. For the case of two 65535 samples
      // with coverages 7 and 200, S is 36332 and the inner quotient 36331, so the result stays at
      // 65535.
      const uint64_t xp = x > 65535 * S / 2 ? x - 1 : x;
      expect = uint32_t((x + xp / 65535) / S);
    }
    EXPECT_EQ(Read(out).Get(1, 1), expect) << c.cP << " " << c.cQ;
  }
}

// Mode 2 weights pixels by area. Blending equal colours must give that colour back whatever the
// weights, and the total coverage of a line must still be its length.
TEST_P(ShearTest, AreaModeKeepsFlatLinesFlat) {
  for (double f : {0.3, -0.7, 2.5}) {
    for (int axis : {0, 1}) {
      _RIMAGE* src = Pattern(R_IMG_RGB24, 120, 90, Flat);
      ASSERT_NE(src, nullptr);
      _RIMAGE* out = nullptr;
      ASSERT_EQ(RIPShear(nullptr, src, f, axis, &out, 2, nullptr), RIP_OK);
      TiledImagePtr keep(out);
      const Model m = Read(out), a = Read(out->alpha);
      // A negative factor would put the last lines below 0, so all lines are moved by the
      // rounded-up growth: 0.7 * 90 = 63 for axis 1. Row 10 then starts at 56.
      const double shift = f < 0 ? std::ceil(-f * (axis ? 90 : 120)) : 0.0;
      const int32_t lines = axis ? 90 : 120, len = axis ? 120 : 90;
      for (int32_t i = 0; i < lines; ++i) {
        const double pos = i * f + shift;
        // Well inside the line: full coverage and the flat colour.
        for (int32_t p = int32_t(std::ceil(pos + std::fabs(f))) + 1; p < int32_t(pos) + len - 2;
             ++p) {
          const int32_t x = axis ? p : i, y = axis ? i : p;
          ASSERT_EQ(a.Get(x, y), 255u) << f << " " << axis << " " << x << "," << y;
          ASSERT_EQ(m.Get(x, y), 0x4d4d4du) << f << " " << axis << " " << x << "," << y;
        }
      }
      // Coverage is conserved along a line up to rounding.
      double total = 0;
      for (int32_t p = 0; p < (axis ? out->width : out->height); ++p) {
        total += double(a.Get(axis ? p : 5, axis ? 5 : p));
      }
      // What one end loses the other gains, so the sum stays near the source length. The allowance
      // grows with the factor, because a steeper shear has longer ends with more rounded values.
      EXPECT_NEAR(total / 255.0, len, 1.0 + std::fabs(f));
    }
  }
}

TEST_P(ShearTest, RefusalsAndCancel) {
  _RIMAGE* src = Pattern(R_IMG_GRAY8, 30, 20, Flat);
  ASSERT_NE(src, nullptr);
  // Starts as a pointer that is not null and not an image, and is never followed. The null found
  // after the first refusal therefore shows that the call clears its output even when it rejects
  // the source.
  _RIMAGE* out = reinterpret_cast<_RIMAGE*>(&src);
  EXPECT_EQ(RIPShear(nullptr, nullptr, 0.5, 1, &out, 0, nullptr), RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(RIPShear(nullptr, src, 0.5, 1, nullptr, 0, nullptr), RIP_ERR_INVALID_ARGUMENT);
  for (double f :
       {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(RIPShear(nullptr, src, f, 1, &out, 0, nullptr), RIP_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(out, nullptr);
  }
  _RIMAGE* bw = Make(Kind{R_IMG_BW1, 0, "bw"}, 30, 20, 1);
  EXPECT_EQ(RIPShear(nullptr, bw, 0.5, 1, &out, 0, nullptr), RIP_ERR_INVALID_ARGUMENT);
  _RS* rs = RIPCreateRS();
  // Returning 0 asks for a cancel, here at the first report.
  rs->progressProc = [](unsigned, unsigned, unsigned long long) { return 0; };
  EXPECT_EQ(RIPShear(rs, src, 0.5, 1, &out, 2, nullptr), RIP_ERR_CANCELLED);
  EXPECT_EQ(out, nullptr);
  // A cancel may stop the work between tiles, and the source must still come back fully unlocked.
  EXPECT_TRUE(transform_test::NoTileLocked(src));
  RIPDestroyRS(rs);
  // Every allocation failing in turn.
  for (int i = 0; i < 100; ++i) {
    FailAllocations(1, i);
    const RIPErrorCodeType r = RIPShear(nullptr, src, 0.5, 1, &out, 2, nullptr);
    const bool reached = PendingAllocationFailures() == 0;
    FailAllocations(0);
    // Frees the image of a round that survived its failure; after a failed round it holds null.
    TiledImagePtr keep(out);
    EXPECT_TRUE(transform_test::NoTileLocked(src));
    // The failure was never reached, so the call ran normally and must succeed; further rounds
    // would add nothing.
    if (!reached) {
      EXPECT_EQ(r, RIP_OK);
      break;
    }
    // Success is allowed too, since some failed allocations can be survived. An error must come
    // without an image.
    if (r != RIP_OK) { EXPECT_EQ(out, nullptr); }
  }
}

TEST_P(ShearTest, TransferRuns) {
  // Large enough for several tiles both ways.
  _RIMAGE* image = Make(Kind{R_IMG_RGB24, 0, "rgb"}, 700, 400, 5);
  ASSERT_NE(image, nullptr);
  const Model m = Read(image);
  // A row and a column that cross tiles, with parts outside the image.
  std::vector<uint8_t> buf(3 * 900, 0xEE);
  // The two flags choose a row and reading. The run spans x from -50 to 749 of a 700-wide image,
  // so its first 50 and last 50 pixels must be 0 and the 700 between them the image's row 123.
  ASSERT_EQ(shear::TransferImageRun(buf.data(), image, -50, 123, 800, true, true), RIP_OK);
  for (int i = 0; i < 800; ++i) {
    const int x = i - 50;
    const uint64_t got = buf[3 * i] | buf[3 * i + 1] << 8 | uint32_t(buf[3 * i + 2]) << 16;
    ASSERT_EQ(got, x < 0 || x >= 700 ? 0u : m.Get(x, 123)) << i;
  }
  std::fill(buf.begin(), buf.end(), 0xEE);
  // The same along a column, with y from -7 to 412: the first 7 pixels and the last 13 lie outside
  // the 400 rows.
  ASSERT_EQ(shear::TransferImageRun(buf.data(), image, 611, -7, 420, false, true), RIP_OK);
  for (int i = 0; i < 420; ++i) {
    const int y = i - 7;
    const uint64_t got = buf[3 * i] | buf[3 * i + 1] << 8 | uint32_t(buf[3 * i + 2]) << 16;
    ASSERT_EQ(got, y < 0 || y >= 400 ? 0u : m.Get(611, y)) << i;
  }
  // Written back one row down and one column left: the image takes them.
  std::vector<uint8_t> row(3 * 700);
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7);
  ASSERT_EQ(shear::TransferImageRun(row.data(), image, 0, 10, 700, true, false), RIP_OK);
  // Uses the first 400 pixels of the same buffer, one for each row. It runs after the row write,
  // so the pixel they share, (5, 10), ends with the column's value; the checks below use the far
  // end of each run.
  ASSERT_EQ(shear::TransferImageRun(row.data(), image, 5, 0, 400, false, false), RIP_OK);
  const Model after = Read(image);
  EXPECT_EQ(after.Get(699, 10),
            uint64_t(row[3 * 699] | row[3 * 699 + 1] << 8 | row[3 * 699 + 2] << 16));
  EXPECT_EQ(after.Get(5, 399),
            uint64_t(row[3 * 399] | row[3 * 399 + 1] << 8 | row[3 * 399 + 2] << 16));
  // Refusals: an empty run, a fixed coordinate outside, a one-bit image.
  EXPECT_EQ(shear::TransferImageRun(buf.data(), image, 0, 400, 10, true, true),
            RIP_ERR_INVALID_ARGUMENT);
  // The run starts one past the last column, so nothing of it is left inside the image. That is
  // refused, while the partly outside runs above succeed and are filled up with zeros.
  EXPECT_EQ(shear::TransferImageRun(buf.data(), image, 700, 0, 10, true, true),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(shear::TransferImageRun(buf.data(), image, 0, 0, 0, true, true),
            RIP_ERR_INVALID_ARGUMENT);
  _RIMAGE* bw = Make(Kind{R_IMG_BW1, 0, "bw"}, 64, 8, 1);
  EXPECT_EQ(shear::TransferImageRun(buf.data(), bw, 0, 0, 8, true, true), RIP_ERR_INVALID_ARGUMENT);
}

// An image created with a colour can keep a tile as that colour alone, without pixels. Reading a
// run must fill in the colour and leave the tile as it was.
TEST_P(ShearTest, SolidTilesAreReadAsTheirColour) {
  if (!tiled()) GTEST_SKIP() << "solid tiles need the tile manager";
  CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(9, 99, 199);
  TiledImagePtr image(RIPCreateImageEx2(R_IMG_RGB24, 800, 300, 3780, 3780, 1, &colour, nullptr));
  ASSERT_NE(image, nullptr);
  std::vector<uint8_t> buf(3 * 800);
  ASSERT_EQ(shear::TransferImageRun(buf.data(), image.get(), 0, 100, 800, true, true), RIP_OK);
  for (int i = 0; i < 800; ++i) {
    // Bytes are stored blue first, so 199 leads and red 9 comes last.
    ASSERT_EQ(buf[3 * i], 199);
    ASSERT_EQ(buf[3 * i + 1], 99);
    ASSERT_EQ(buf[3 * i + 2], 9);
  }
  // Still solid: the read did not expand it.
  WVMTileRef* tile = &image->tiles[0][0];
  ASSERT_TRUE(RIPLockTileForColorSpecRead(tile));
  // A colour is returned only while the tile is still held as one; null would mean it had been
  // given pixels. The lock is released before the image goes out of scope.
  EXPECT_NE(RIPGetTileColor(tile), nullptr);
  ASSERT_TRUE(RIPUnlockTile(tile));
}

QMKRIP_INSTANTIATE_TILED(ShearTest);

}  // namespace

// The affine distortion: path choice, exact turns, the axis-aligned path and
// the general path's nearest and bilinear sampling against references that
// recompute the driver's fixed-point positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "affine_test_util.h"
#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/mt/cpu_count.h"
#include "qmkrip/transform.h"
#include "qmkrip/blit.h"
#include "qmkrip/colormap.h"
#include "qmkrip/render_state.h"
#include "transform/affine/affine_internal.h"

namespace {

using namespace affine_test;

// Runs the affine distortion on random images and compares the pixels it writes with values worked
// out another way. Exact turns, translations and axis-aligned scales are checked against moved
// pixels, the stretch blit or the resampler. For other maps, Recompute rebuilds the fixed-point
// start and steps, Positions::At turns them into a source position for a destination pixel, and
// the test reads or blends the source model there. The tests share the render state rs_, made anew
// in SetUp with a known background colour, and set its stretch mode before the call when the
// sampling depends on it. Copies of the destination taken before a call show which pixels must
// stay untouched.
class AffineTest : public Fixture {
 protected:
  void SetUp() override {
    Fixture::SetUp();
    rs_ = RIPCreateRS();
    ASSERT_NE(rs_, nullptr);
    const CLR_COLORSPEC bg = CLR_COLORSPEC::MakeRGB(10, 20, 30);
    // The bilinear tests rely on this colour: neighbours outside the source count as RGB(10, 20,
    // 30) in their references.
    RIPSetBackgroundClr(nullptr, rs_, &bg);
  }
  void TearDown() override {
    RIPDestroyRS(rs_);
    Fixture::TearDown();
  }
  _RS* rs_ = nullptr;
};

const Kind kRGB{R_IMG_RGB24, 0, "rgb"}, kGray{R_IMG_GRAY8, 0, "gray"}, kBW{R_IMG_BW1, 0, "bw"},
    kPal8{R_IMG_PALETTED, 8, "pal8"}, kGray16{R_IMG_GRAY16, 0, "gray16"},
    kRGBA{R_IMG_RGBA32, 0, "rgba"}, kCMYK64{R_IMG_CMYK64, 0, "cmyk64"};

// The six values map x to a*x + b*y + c and y to d*x + e*y + f. The offsets are chosen so that
// (cx, cy) lands on (cx + tx, cy + ty) for every angle: Rotation(30, 165, 130, 130, 150) sends
// (165, 130) to (295, 280).
MATRIX Rotation(double degrees, double cx, double cy, double tx, double ty) {
  const double r = degrees * 3.14159265358979323846 / 180.0, c = std::cos(r), s = std::sin(r);
  // Turn about (cx, cy) of the source, then move by (tx, ty).
  return MATRIX{c, -s, cx - c * cx + s * cy + tx, s, c, cy - s * cx - c * cy + ty};
}

TEST_P(AffineTest, ExactTurnsCopyPixels) {
  for (const Kind& kind : {kRGB, kBW, kPal8, kGray16}) {
    SCOPED_TRACE(kind.name);
    // Neither side is a multiple of 8, so in the one-bit image a turned pixel can land on another
    // bit of its byte: the half turn sends column 0 to column 409, which is bit 1 of byte 51.
    const int32_t w = 410, h = 300;
    _RIMAGE* src = Make(kind, w, h, 1);
    _RIMAGE* same = Make(kind, w, h, 2);
    _RIMAGE* turned = Make(kind, h, w, 3);
    ASSERT_TRUE(src && same && turned);
    if (kind.type == R_IMG_PALETTED) {
      same->palette = turned->palette = src->palette;  // same palette, same indices
    }
    const Model s = Read(src);
    // Without rectangles an exact turn goes by pixel numbers, so the offset is W - 1 and not W:
    // source column 0 goes to 409 and column 409 to 0, and every destination pixel is written.
    ASSERT_EQ(RIPAffineDistortEx(nullptr, src, same, nullptr, nullptr,
                                 MATRIX{-1, 0, w - 1.0, 0, -1, h - 1.0}),
              1);
    Model d = Read(same);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) ASSERT_EQ(d.Get(x, y), s.Get(w - 1 - x, h - 1 - y));
    // (x, y) -> (y, W - 1 - x) and (x, y) -> (H - 1 - y, x).
    ASSERT_EQ(
        RIPAffineDistortEx(nullptr, src, turned, nullptr, nullptr, MATRIX{0, 1, 0, -1, 0, w - 1.0}),
        1);
    d = Read(turned);
    // The turned image is h wide and w high. Source pixel (0, 0) must be found at (0, 409), and
    // (409, 0) at (0, 0).
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) ASSERT_EQ(d.Get(y, w - 1 - x), s.Get(x, y));
    ASSERT_EQ(
        RIPAffineDistortEx(nullptr, src, turned, nullptr, nullptr, MATRIX{0, -1, h - 1.0, 1, 0, 0}),
        1);
    d = Read(turned);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) ASSERT_EQ(d.Get(h - 1 - y, x), s.Get(x, y));
    // A turn into a destination of another size fails and writes nothing.
    const Model before = Read(turned);
    EXPECT_EQ(RIPAffineDistortEx(nullptr, src, turned, nullptr, nullptr,
                                 MATRIX{-1, 0, w - 1.0, 0, -1, h - 1.0}),
              0);
    EXPECT_EQ(Read(turned).bytes, before.bytes);
  }
}

// Giving the destination rectangle, even the whole image, changes the meaning of the same matrix:
// it now maps pixel edges. Source column x covers x to x + 1, which goes to 298 - x up to 299 - x,
// so it lands on column 298 - x, one less than in the exact turn.
TEST_P(AffineTest, HalfTurnWithRectangleGoesByPixelEdges) {
  const int32_t w = 300, h = 200;
  _RIMAGE* src = Make(kRGB, w, h, 4);
  _RIMAGE* dst = Make(kRGB, w, h, 5);
  const Model s = Read(src), before = Read(dst);
  const RECT whole = ImageBounds(dst);
  // The axis-aligned path also works without a render state.
  ASSERT_EQ(RIPAffineDistortEx(nullptr, src, dst, &whole, nullptr,
                               MATRIX{-1, 0, w - 1.0, 0, -1, h - 1.0}),
            1);
  const Model d = Read(dst);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Source column 299 would land on -1 and is dropped, and no source column reaches
      // destination column 299. The last row is left out in the same way, so both keep their old
      // pixels.
      if (x == w - 1 || y == h - 1) {
        ASSERT_EQ(d.Get(x, y), before.Get(x, y)) << x << "," << y;
      } else {
        ASSERT_EQ(d.Get(x, y), s.Get(w - 2 - x, h - 2 - y)) << x << "," << y;
      }
    }
  }
}

TEST_P(AffineTest, ScalesAndTranslationsTakeTheAxisAlignedPath) {
  _RIMAGE* src = Make(kGray, 300, 200, 6);
  _RIMAGE* dst = Make(kGray, 700, 500, 7);
  _RIMAGE* expected = Make(kGray, 700, 500, 7);
  const Model s = Read(src);
  // A translation is a copy, also at a low opacity, also without render state.
  RIPSetOpacity(rs_, 10);
  // With rs_ this also shows that the opacity of 10 is not blended in, since the pixels must equal
  // the source exactly.
  for (_RS* rs : {rs_, static_cast<_RS*>(nullptr)}) {
    ASSERT_EQ(RIPAffineDistortEx(rs, src, dst, nullptr, nullptr, MATRIX{1, 0, 37, 0, 1, 11}), 1);
    const Model d = Read(dst);
    for (int32_t y = 0; y < 200; ++y)
      for (int32_t x = 0; x < 300; ++x) ASSERT_EQ(d.Get(x + 37, y + 11), s.Get(x, y));
  }
  EXPECT_EQ(RIPGetOpacity(rs_), 10);
  // A 2x scale is the stretch blit of the area.
  ASSERT_EQ(RIPAffineDistortEx(nullptr, src, dst, nullptr, nullptr, MATRIX{2, 0, 3, 0, 2, 5}), 1);
  // The area starts at the matrix offsets (3, 5) and is the source size doubled, 600 by 400.
  ASSERT_EQ(RIPStretchBlitInContext(nullptr, expected, 3, 5, 600, 400, nullptr, src, 0, 0, 300, 200,
                                    nullptr, 0),
            1);
  // Whole images can be compared because both began from seed 7 and the scaled area, columns 3 to
  // 602 and rows 5 to 404, covers all that the translation wrote before, columns 37 to 336 and
  // rows 11 to 210.
  EXPECT_EQ(Read(dst).bytes, Read(expected).bytes);
}

TEST_P(AffineTest, SplitScaleEqualsOneProcessor) {
  _RIMAGE* src = Make(kRGB, 400, 300, 8);
  _RIMAGE* a = Make(kRGB, 900, 700, 9);
  _RIMAGE* b = Make(kRGB, 900, 700, 9);
  // Mirrored in x: source edges 0 and 400 go to 850 and 50, and the rows fill 30 to 629, so the
  // whole result lies inside the 900 by 700 destination.
  const MATRIX m{-2, 0, 850, 0, 2, 30};
  ASSERT_EQ(RIPAffineDistortEx(rs_, src, a, nullptr, nullptr, m), 1);
  SetForcedCPUCount(1);
  // The result is kept and checked only after the forced count is set back. A failing ASSERT here
  // would leave the test at once and the count of 1 would stay for later tests.
  const int one = RIPAffineDistortEx(rs_, src, b, nullptr, nullptr, m);
  SetForcedCPUCount(0);
  ASSERT_EQ(one, 1);
  EXPECT_EQ(Read(a).bytes, Read(b).bytes);
}

// A valid map that has nothing to draw returns 1, while arguments that cannot be used return 0.
// None of the calls may write to dst, so a single comparison after them covers them all.
TEST_P(AffineTest, OutsideMapsAndBadArguments) {
  _RIMAGE* src = Make(kRGB, 200, 150, 10);
  _RIMAGE* dst = Make(kRGB, 300, 250, 11);
  _RIMAGE* gray = Make(kGray, 300, 250, 12);
  const Model before = Read(dst);
  const MATRIX rot = Rotation(30, 100, 75, 50, 50);
  EXPECT_EQ(RIPAffineDistortEx(rs_, src, dst, nullptr, nullptr, Rotation(30, 0, 0, 5000, 0)), 1);
  EXPECT_EQ(RIPAffineDistortEx(rs_, src, dst, nullptr, nullptr, MATRIX{1, 0, -900, 0, 1, 0}), 1);
  EXPECT_EQ(RIPAffineDistortEx(rs_, src, dst, nullptr, nullptr, MATRIX{1, 0, 40000, 0, 1, 0}), 1);
  // Left is greater than right, which counts as an empty area and succeeds.
  const RECT inverted{50, 10, 40, 20};
  EXPECT_EQ(RIPAffineDistortEx(rs_, src, dst, &inverted, nullptr, rot), 1);
  // Edges are inclusive, so the last column of the 300 wide image is 299 and a right edge of 300
  // is already outside. That is an error and is not clipped.
  const RECT outside{0, 249, 300, 0};
  EXPECT_EQ(RIPAffineDistortEx(rs_, src, dst, &outside, nullptr, rot), 0);
  EXPECT_EQ(RIPAffineDistortEx(rs_, src, gray, nullptr, nullptr, rot), 0);
  EXPECT_EQ(RIPAffineDistortEx(rs_, nullptr, dst, nullptr, nullptr, rot), 0);
  EXPECT_EQ(RIPAffineDistortEx(rs_, src, nullptr, nullptr, nullptr, rot), 0);
  // The general path needs a render state, unlike the axis-aligned one.
  EXPECT_EQ(RIPAffineDistortEx(nullptr, src, dst, nullptr, nullptr, rot), 0);
  // The determinant is 1 * 4 - 2 * 2 = 0, so there is no inverse to step through the source with.
  EXPECT_EQ(RIPAffineDistortEx(rs_, src, dst, nullptr, nullptr, MATRIX{1, 2, 0, 2, 4, 0}), 0);
  EXPECT_EQ(RIPAffineDistortEx(rs_, src, dst, nullptr, nullptr, MATRIX{1, NAN, 0, 0, 1, 0}), 0);
  // The determinant is 1e-300 and not zero, but the inverse would have a step of 1e300, far beyond
  // a 64-bit fixed-point value.
  EXPECT_EQ(RIPAffineDistortEx(rs_, src, dst, nullptr, nullptr, MATRIX{1, 1e-300, 0, 0, 1e-300, 0}),
            0);
  EXPECT_EQ(RIPAffineDistortEx(rs_, src, dst, nullptr, nullptr, MATRIX{0, 0, 0, 0, 1, 0}), 0);
  EXPECT_EQ(Read(dst).bytes, before.bytes);
  // Types without a mapper on the general path.
  _RIMAGE* f1 = Make({R_IMG_FLOAT32, 0, "float"}, 100, 100, 13);
  _RIMAGE* f2 = Make({R_IMG_FLOAT32, 0, "float"}, 100, 100, 14);
  EXPECT_EQ(RIPAffineDistortEx(rs_, f1, f2, nullptr, nullptr, Rotation(10, 50, 50, 0, 0)), 0);
}

// The driver's fixed-point positions, recomputed for a map whose outline
// lies inside the destination.
struct Positions {
  // ymin is a whole destination row. The others have 14 fraction bits, so 16384 is one source
  // pixel: x and y are the source position of destination pixel (0, ymin), followed by the steps
  // for one column and one row.
  int64_t ymin, x, y, colDx, colDy, rowDx, rowDy;
  // Multiplying the already rounded steps gives the same sum as adding them one at a time, so the
  // rounding error grows with the distance from (0, ymin) just as it does in a stepping loop.
  void At(int32_t px, int32_t py, int64_t* sx, int64_t* sy) const {
    *sx = x + (py - ymin) * rowDx + px * colDx;
    *sy = y + (py - ymin) * rowDy + px * colDy;
  }
};

// Finds the first row the mapped outline touches, maps the centre of that row's pixel 0 back
// through the inverse matrix and rounds the start and steps to fixed point. The order of rounding
// matters, as the tests compare exact pixels and one unit can select another neighbour.
Positions Recompute(const MATRIX& m, const RECT& sourceRect, bool bilinear) {
  MATRIX::Point c[4];
  // The matrix works on coordinates counted from the source rectangle's left and bottom edges, so
  // the rectangle is moved to zero here and its position is added back to x and y below.
  const RECT local{0, sourceRect.top - sourceRect.bottom, sourceRect.right - sourceRect.left, 0};
  affine::MapRectCorners(c, local, m, bilinear ? 0.5 : 0.0);
  double ylo = c[0].y;
  for (const auto& p : c) ylo = std::min(ylo, p.y);
  Positions p{};
  p.ymin = static_cast<int64_t>(std::floor(ylo));
  const double det = m.a * m.e - m.b * m.d, cy = p.ymin + 0.5;
  double xs = (m.e * (0.5 - m.c) - m.b * (cy - m.f)) / det;
  double ys = (m.a * (cy - m.f) - m.d * (0.5 - m.c)) / det;
  // Pixel centres lie at .5. Taking off half a pixel makes the whole part the first of the two
  // neighbours and the fraction the weight of the second: a position on the centre of pixel 7
  // becomes 7.0 and takes all of pixel 7.
  if (bilinear) xs -= 0.5, ys -= 0.5;
  // The cast cuts towards zero, so negative values are not rounded to the nearest: 0.5 gives 8192,
  // but -0.5 gives -8191.5 and then -8191. Using floor or a rounding function here would shift the
  // positions.
  auto fixed = [](double v) { return static_cast<int64_t>(v * 16384.0 + 0.5); };
  p.x = fixed(xs + sourceRect.left);
  p.y = fixed(ys + sourceRect.bottom);
  p.colDx = fixed(m.e / det);
  p.colDy = fixed(-m.d / det);
  p.rowDx = fixed(-m.b / det);
  p.rowDy = fixed(m.a / det);
  return p;
}

TEST_P(AffineTest, NearestSamplesTheSteppedPosition) {
  for (const Kind& kind : {kRGB, kRGBA, kBW, kGray16, kCMYK64}) {
    SCOPED_TRACE(kind.name);
    const int32_t w = 330, h = 260;
    _RIMAGE* src = Make(kind, w, h, 20);
    _RIMAGE* dst = Make(kind, 600, 560, 21);
    ASSERT_TRUE(src && dst);
    RIPSetStretchMode(rs_, kind.type == R_IMG_BW1 ? 2 : 1);  // one-bit images stay nearest
    const MATRIX m = Rotation(30, w / 2.0, h / 2.0, 130, 150);
    // Inclusive edges make this 291 by 241 pixels. The turned outline stays inside the 600 by 560
    // destination, which Recompute needs.
    const RECT sr{20, 250, 310, 10};
    const Model s = Read(src), before = Read(dst);
    ASSERT_EQ(RIPAffineDistortEx(rs_, src, dst, nullptr, &sr, m), 1);
    const Model d = Read(dst);
    const Positions p = Recompute(m, sr, false);
    MATRIX inverse = m;
    ASSERT_TRUE(inverse.Invert());
    int64_t written = 0;
    for (int32_t y = 0; y < dst->height; ++y) {
      for (int32_t x = 0; x < dst->width; ++x) {
        int64_t fx, fy;
        p.At(x, y, &fx, &fy);
        // The limits are those of the image and not of the source rectangle. The signs are tested
        // as well because only the upper limits are checked on the shifted values.
        const bool inside = fx >= 0 && fy >= 0 && (fx >> 14) < w && (fy >> 14) < h;
        if (!inside) {
          ASSERT_EQ(d.Get(x, y), before.Get(x, y)) << x << "," << y;
          continue;
        }
        uint64_t v = s.Get(int32_t(fx >> 14), int32_t(fy >> 14));
        // The fourth byte is written as 255 whatever the source pixel holds there.
        if (kind.type == R_IMG_RGBA32) v |= uint64_t{255} << 24;
        const MATRIX::Point c = inverse(MATRIX::Point{x + 0.5, y + 0.5});
        const double u = c.x + sr.left, t = c.y + sr.bottom;
        // Samples well inside the source rectangle's outline are always written.
        const bool deep = u > sr.left + 1 && u < sr.right && t > sr.bottom + 1 && t < sr.top;
        // Near the outline a pixel may be written or left alone, and both are accepted. Once it
        // has changed it must hold the expected sample, and a deep pixel that was left alone still
        // reaches the assertion.
        if (!deep && d.Get(x, y) == before.Get(x, y)) continue;
        ASSERT_EQ(d.Get(x, y), v) << x << "," << y;
        ++written;
        // Away from ties the sample is the pixel under the mapped centre.
        if (std::fabs(u - std::round(u)) > 0.05 && std::fabs(t - std::round(t)) > 0.05) {
          // This checks the map without fixed point. The step for -0.5 is off by one unit per
          // column, which over some 470 columns adds up to about 0.029 pixels, so beyond 0.05 from
          // a pixel edge both ways must choose the same pixel.
          uint64_t under = s.Get(int32_t(std::floor(u)), int32_t(std::floor(t)));
          if (kind.type == R_IMG_RGBA32) under |= uint64_t{255} << 24;
          ASSERT_EQ(d.Get(x, y), under) << x << "," << y;
        }
      }
    }
    // A turn keeps the area, so about 291 * 241 = 70131 pixels are expected. The limit keeps the
    // test from passing when the outline rule skipped nearly everything.
    EXPECT_GT(written, 280 * 230);
  }
}

// Bilinear reference without an alpha image.
template <int Channels, bool Wide>
uint64_t Bilinear(const Model& s, int64_t px, int64_t py, const uint8_t* background, int bytes) {
  // The shift rounds down and the mask gives the matching fraction, also below zero: -4096 becomes
  // pixel -1 with fraction 12288, that is -1 + 0.75 = -0.25.
  const int64_t x0 = px >> 14, y0 = py >> 14, fx = px & 16383, fy = py & 16383;
  auto channel = [&](int64_t x, int64_t y, int c) -> int64_t {
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) {
      // A neighbour outside the image takes the background, given in the image's own byte order.
      // Wide channels have their low byte first.
      return Wide ? background[2 * c] | (background[2 * c + 1] << 8) : background[c];
    }
    const uint64_t v = s.Get(int32_t(x), int32_t(y));
    return Wide ? (v >> (16 * c)) & 0xFFFF : (v >> (8 * c)) & 0xFF;
  };
  const bool interior = x0 >= 0 && y0 >= 0 && x0 + 1 < s.width && y0 + 1 < s.height;
  uint64_t out = 0;
  for (int c = 0; c < Channels; ++c) {
    int64_t v;
    const int64_t p00 = channel(x0, y0, c), p10 = channel(x0 + 1, y0, c),
                  p01 = channel(x0, y0 + 1, c), p11 = channel(x0 + 1, y0 + 1, c);
    // The two branches cut off fractions at different points and can differ by one. With both
    // fractions one half and p00 = 1, p10 = 2, p01 = 0, p11 = 1, the interior gives l = 0, r = 1
    // and v = 0, while the single division gives 4 / 4 = 1. Each must therefore be used for its
    // own pixels.
    if (interior) {
      const int64_t l = (p00 * (16384 - fy) + p01 * fy) >> 14;
      const int64_t r = (p10 * (16384 - fy) + p11 * fy) / 16384;
      v = (r * fx + l * (16384 - fx)) / 16384;
    } else {
      v = (p00 * (16384 - fx) * (16384 - fy) + p10 * fx * (16384 - fy) + p01 * (16384 - fx) * fy +
           p11 * fx * fy) /
          (int64_t{16384} * 16384);
    }
    out |= uint64_t(v) << ((Wide ? 16 : 8) * c);
  }
  (void)bytes;
  return out;
}

TEST_P(AffineTest, BilinearInteriorAndBackgroundEdges) {
  RIPSetStretchMode(rs_, 2);
  struct Case {
    Kind kind;
    uint64_t (*reference)(const Model&, int64_t, int64_t, const uint8_t*, int);
    uint8_t background[8];
  };
  // The backgrounds are in memory order: the RGB24 image holds RGB(10, 20, 30) as 30, 20, 10 and
  // the RGBA32 image as 10, 20, 30. The gray one is filled in below.
  const Case cases[] = {
      {kRGB, Bilinear<3, false>, {30, 20, 10}},
      {kRGBA, Bilinear<3, false>, {10, 20, 30, 0}},
      {kGray16, Bilinear<1, true>, {0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.kind.name);
    const int32_t w = 300, h = 240;
    _RIMAGE* src = Make(k.kind, w, h, 30);
    _RIMAGE* dst = Make(k.kind, 560, 520, 31);
    ASSERT_TRUE(src && dst);
    uint8_t background[8];
    std::memcpy(background, k.background, 8);
    if (k.kind.type == R_IMG_GRAY16) {
      // The background of a gray image is its gray level of RGB(10, 20, 30).
      CLR_COLORSPEC conv;
      // The level comes from the render state's own colour conversion, so the reference does not
      // depend on a particular gray formula.
      ASSERT_EQ(RIPConvertColorForImage(RIPGetColorContext(rs_), &conv, dst, &rs_->bkColor), 1);
      ASSERT_EQ(RIPGetPixelFromColorSpec(background, &conv), 1);
    }
    const MATRIX m = Rotation(-23, w / 2.0, h / 2.0, 120, 130);
    const RECT whole = ImageBounds(src);
    const Model s = Read(src), before = Read(dst);
    ASSERT_EQ(RIPAffineDistortEx(rs_, src, dst, nullptr, nullptr, m), 1);
    const Model d = Read(dst);
    const Positions p = Recompute(m, whole, true);
    int64_t edges = 0;
    for (int32_t y = 0; y < dst->height; ++y) {
      for (int32_t x = 0; x < dst->width; ++x) {
        int64_t fx, fy;
        p.At(x, y, &fx, &fy);
        const int64_t x0 = fx >> 14, y0 = fy >> 14;
        // One of the four neighbours inside the image is enough for a blend: x0 = -1 still has
        // column 0 as its right neighbour. With none inside, the pixel must stay as it was.
        const bool any = x0 + 1 >= 0 && x0 < w && y0 + 1 >= 0 && y0 < h;
        if (!any) {
          ASSERT_EQ(d.Get(x, y), before.Get(x, y)) << x << "," << y;
          continue;
        }
        uint64_t v = k.reference(s, fx, fy, background, 0);
        // The reference blends only three channels for this type, so the fourth byte is set here.
        if (k.kind.type == R_IMG_RGBA32) v |= uint64_t{255} << 24;
        // One pixel narrower on each side than the interior test in Bilinear. Between the two
        // limits, and outside them, a pixel may be left unwritten, but when written it must match
        // the blend.
        const bool interior = x0 >= 1 && y0 >= 1 && x0 + 2 < w && y0 + 2 < h;
        if (!interior && d.Get(x, y) == before.Get(x, y)) continue;
        ASSERT_EQ(d.Get(x, y), v) << x << "," << y;
        edges += interior ? 0 : 1;
      }
    }
    EXPECT_GT(edges, 500);  // the background blends in along the outline
  }
}

TEST_P(AffineTest, BilinearWithZeroAlphaCopiesTheFirstNeighbour) {
  RIPSetStretchMode(rs_, 2);
  const int32_t w = 200, h = 180;
  _RIMAGE* src = Make(kRGB, w, h, 40);
  _RIMAGE* dst = Make(kRGB, 420, 400, 41);
  CLR_COLORSPEC zero = CLR_COLORSPEC::MakeGRAY(0);
  // The mask has the size of the source and is 0 everywhere, so no neighbour brings any weight to
  // the blend.
  _RIMAGE* alpha = RIPCreateImageEx2(R_IMG_SOFTMASK, w, h, 3780, 3780, 1, &zero, nullptr);
  ASSERT_NE(alpha, nullptr);
  RIPSetAlpha(nullptr, nullptr, src, alpha, nullptr);
  const Model s = Read(src), before = Read(dst);
  const MATRIX m = Rotation(41, w / 2.0, h / 2.0, 100, 110);
  ASSERT_EQ(RIPAffineDistortEx(rs_, src, dst, nullptr, nullptr, m), 1);
  const Model d = Read(dst);
  const Positions p = Recompute(m, ImageBounds(src), true);
  int64_t checked = 0;
  for (int32_t y = 0; y < dst->height; ++y) {
    for (int32_t x = 0; x < dst->width; ++x) {
      int64_t fx, fy;
      p.At(x, y, &fx, &fy);
      const int64_t x0 = fx >> 14, y0 = fy >> 14;
      if (d.Get(x, y) == before.Get(x, y)) continue;
      int64_t nx = -1, ny = -1;
      // Neighbours are tried in the order (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1),
      // and the first one inside the image wins. At x0 = -1, y0 = 5 that is pixel (0, 5).
      for (int i = 0; i < 4 && nx < 0; ++i) {
        const int64_t cx = x0 + (i & 1), cy = y0 + (i >> 1);
        if (cx >= 0 && cy >= 0 && cx < w && cy < h) nx = cx, ny = cy;
      }
      // A changed pixel must have a neighbour in the image, as otherwise there was nothing to
      // copy.
      ASSERT_GE(nx, 0) << x << "," << y;
      ASSERT_EQ(d.Get(x, y), s.Get(int32_t(nx), int32_t(ny))) << x << "," << y;
      ++checked;
    }
  }
  // The turned source covers about 200 * 180 = 36000 pixels, so skipping unchanged ones cannot
  // hide a call that drew little.
  EXPECT_GT(checked, 150 * 150);
}

TEST_P(AffineTest, PalettedBilinearWritesPaletteIndices) {
  RIPSetStretchMode(rs_, 2);
  _RIMAGE* src = Make(kPal8, 220, 200, 50);
  _RIMAGE* dst = Make(kPal8, 400, 400, 51);
  ASSERT_TRUE(src && dst);
  dst->palette = src->palette;
  Model zero = Read(dst);
  // Pixels the turned image does not reach keep index 0. The random bytes from Make would leave
  // indices of 200 and above there and break the count below.
  std::fill(zero.bytes.begin(), zero.bytes.end(), 0);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(dst, zero.bytes));
  ASSERT_EQ(RIPAffineDistortEx(rs_, src, dst, nullptr, nullptr, Rotation(33, 110, 100, 90, 100)),
            1);
  const Model d = Read(dst);
  std::vector<int> seen(256);
  for (uint8_t index : d.bytes) ++seen[index];
  // The palette has 200 entries, so a result of 200 or more would name no colour.
  for (int i = 200; i < 256; ++i) ASSERT_EQ(seen[i], 0) << i;
  // Blends of random neighbours find many entries.
  EXPECT_GT(std::count_if(seen.begin(), seen.end(), [](int n) { return n > 0; }), 50);
}

TEST(AffineGeometry, MappedRectBoundsAndScaleIntervals) {
  RECT out;
  // A quarter turn about the centre of a 20 x 10 rectangle.
  const RECT r{0, 9, 19, 0};
  // This maps x to 5 - y and y to x - 10. The edges 0 and 10 in y become 5 and -5, which are
  // pixels -5 to 4, and the edges 0 and 20 in x become rows -10 to 9.
  const MATRIX turn{0, -1, 5, 1, 0, -10};
  ASSERT_EQ(affine::MappedRectBounds(&out, &r, &turn), 1);
  EXPECT_EQ(out.left, -5);
  EXPECT_EQ(out.right, 4);
  EXPECT_EQ(out.bottom, -10);
  EXPECT_EQ(out.top, 9);
  const MATRIX rot = MATRIX{0.8, -0.6, 3, 0.6, 0.8, -2};
  ASSERT_EQ(affine::MappedRectBounds(&out, &r, &rot), 1);
  EXPECT_EQ(out.left, int32_t(std::floor(3 - 0.6 * 10)));
  EXPECT_EQ(out.right, int32_t(std::ceil(3 + 0.8 * 20)) - 1);
  // The width of 20 becomes 2e13, which does not fit the 32-bit edges, so the call must fail and
  // not wrap.
  const MATRIX huge{1e12, 1, 0, 0, 1, 0};
  EXPECT_EQ(affine::MappedRectBounds(&out, &r, &huge), 0);
  const RECT empty{5, 0, 4, 0};
  EXPECT_EQ(affine::MappedRectBounds(&out, &empty, &turn), 0);
  int32_t first, last;
  bool none;
  // -1 with offset W - 1: pixel i covers (W - 2 - i, W - 1 - i].
  ASSERT_EQ(affine::ScaleInterval(&first, &last, 0, 99, 1.0, 99.0, true, true, &none), 1);
  EXPECT_FALSE(none);
  // The outer edges 0 and 100 go to 99 and -1, hence pixels -1 to 98. The interval is not cut at
  // zero.
  EXPECT_EQ(first, -1);
  EXPECT_EQ(last, 98);
  ASSERT_EQ(affine::ScaleInterval(&first, &last, 0, 99, 1.0, 30000.0, false, true, &none), 1);
  // Lying fully outside is reported through none while the call still succeeds.
  EXPECT_TRUE(none);
  EXPECT_EQ(affine::ScaleInterval(&first, &last, 0, 99, 1e9, 0.0, false, true, &none), 0);
  // The same scale that fails above is accepted with the last flag false, and the interval is then
  // the single pixel 0.
  ASSERT_EQ(affine::ScaleInterval(&first, &last, 0, 99, 1e9, 0.0, false, false, &none), 1);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 0);
}

}  // namespace

namespace {

// Every allocation of each call, made to fail in turn, gives the call's
// failure with the destination unchanged (and, under AddressSanitizer,
// nothing leaked).
TEST_P(AffineTest, FailedAllocationsChangeNothing) {
  _RIMAGE* src = Make(kRGB, 300, 200, 60);
  _RIMAGE* dst = Make(kRGB, 300, 200, 61);
  _RIMAGE* turned = Make(kRGB, 200, 300, 62);
  ASSERT_TRUE(src && dst && turned);
  const RECT part{10, 150, 250, 20};
  struct Call {
    const char* name;
    _RIMAGE* target;
    std::function<int()> run;
  };
  RIPSetStretchMode(rs_, 1);
  const Call calls[] = {
      {"general", dst,
       [&] {
         return RIPAffineDistortEx(rs_, src, dst, nullptr, nullptr, Rotation(30, 150, 100, 0, 0));
       }},
      {"half turn", dst,
       [&] {
         return RIPAffineDistortEx(rs_, src, dst, nullptr, nullptr, MATRIX{-1, 0, 299, 0, -1, 199});
       }},
      {"quarter turn", turned,
       [&] {
         return RIPAffineDistortEx(rs_, src, turned, nullptr, nullptr, MATRIX{0, 1, 0, -1, 0, 299});
       }},
      {"mirrored scale", dst,
       [&] {
         return RIPAffineDistortEx(rs_, src, dst, &part, nullptr, MATRIX{-1, 0, 290, 0, 1, 0});
       }},
      {"flip", dst, [&] { return RIPFlipImage(rs_, dst, &part); }},
      {"mirror", dst, [&] { return RIPMirrorImage(rs_, dst, &part); }},
  };
  for (const Call& call : calls) {
    SCOPED_TRACE(call.name);
    for (int i = 0; i < 200; ++i) {
      // Taken again for each round, since a failed call may have left finished rows and the
      // previous entry's successful call has changed the image. It is read before the failure is
      // armed, so that only the call under test can meet it.
      const Model before = Read(call.target);
      FailAllocations(1, i);
      const int result = call.run();
      // Must be read before the reset below. Zero means the failure was used up, so the call did
      // get as far as allocation i.
      const bool reached = PendingAllocationFailures() == 0;
      FailAllocations(0);
      // The call made no more than i allocations and ran to its end, so it must succeed and all
      // its allocations have been tried. The limit of 200 only ends a call that never gets there.
      if (!reached) {
        EXPECT_EQ(result, 1);
        break;
      }
      EXPECT_EQ(result, 0) << "allocation " << i;
      // A failure before any pixel moved changes nothing. Tile locks that
      // fail part-way (the block copies of shared blocks, the later steps of
      // the mirrored scale) leave the rows already done, as documented.
      if (!sharedBlocks() && std::string(call.name) != "mirrored scale") {
        EXPECT_EQ(Read(call.target).bytes, before.bytes) << "allocation " << i;
      }
    }
  }
}

}  // namespace

namespace {

// Stretch mode 2 resamples the area through the resampler, then mirrors or
// flips it for negative scales.
TEST_P(AffineTest, LinearScalesAreTheResampleOfTheArea) {
  // Mode 2 matters here: the earlier scale test expects the stretch blit, while this one expects
  // the resampler.
  RIPSetStretchMode(rs_, 2);
  _RIMAGE* src = Make(kRGB, 300, 200, 70);
  struct Case {
    MATRIX m;
    bool mirror, flip;
  } cases[] = {{MATRIX{2, 0, 10, 0, 2, 20}, false, false},
               {MATRIX{-2, 0, 610, 0, 2, 20}, true, false},
               {MATRIX{2, 0, 10, 0, -2, 420}, false, true}};
  for (const Case& c : cases) {
    _RIMAGE* dst = Make(kRGB, 700, 500, 71);
    _RIMAGE* expected = Make(kRGB, 700, 500, 71);
    ASSERT_EQ(RIPAffineDistortEx(rs_, src, dst, nullptr, nullptr, c.m), 1);
    // All three maps fill this same area: 10 + 2 * 300 and 610 - 0 both give the right edge 610,
    // so the columns are 10 to 609, and the rows are 20 to 419 likewise.
    const RECT area{10, 419, 609, 20}, whole = ImageBounds(src), clip = ImageBounds(expected);
    ASSERT_EQ(RIPResample(rs_, expected, &clip, &area, nullptr, nullptr, src, &whole, nullptr,
                          nullptr, 2, 0),
              RIP_OK);
    if (c.mirror) { ASSERT_EQ(RIPMirrorImage(nullptr, expected, &area), 1); }
    if (c.flip) { ASSERT_EQ(RIPFlipImage(nullptr, expected, &area), 1); }
    // Both images started from seed 71, so this also proves that nothing outside the area was
    // touched.
    EXPECT_EQ(Read(dst).bytes, Read(expected).bytes) << c.mirror << c.flip;
  }
}

}  // namespace

// This makes the TEST_P cases run, with shared blocks among the modes, which is why the allocation
// test asks sharedBlocks(). AffineGeometry is a plain TEST and runs once without it.
QMKRIP_INSTANTIATE_TILED_SHARED(AffineTest);

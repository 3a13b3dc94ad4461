// Aliased lines: the run-length slice pixel sets, skip flags, the direct and
// the masked path, clipping that keeps the unclipped stepping, opacity, run-
// length masks, alpha images, progress and bad input, on every memory set-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "primitives/internal.h"
#include "qmkrip/draw.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/render_state.h"
#include "tests/primitives/lines/line_reference.h"
#include "tests/primitives/prim_test_util.h"

namespace {

using line_ref::PixelMap;
using prim_test::At;
using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;

// Gray images of three by three tiles (256 x 256 pixels each).
constexpr int kW = 600, kH = 560;

// The tests draw through Draw, turn the image into a map of painted pixels and compare it with
// hand-written sets, with the reference in line_ref, or with another drawing of the same line.
// Maps compare position and value at once, so a missing, extra or wrongly blended pixel fails
// alike.
class AliasedLineTest : public qmkrip_test::TiledTest {
 protected:
  TiledImagePtr Black(int w = kW, int h = kH) {
    CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
    return NewImage(R_IMG_GRAY8, w, h, &black);
  }
  // Draws with the device-line driver in white.
  static int Draw(_RS* rs, _RIMAGE* image, POINT a, POINT b, int skipA = 0, int skipB = 0) {
    const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
    // The end points are taken by value so that tests can pass braced literals; the driver itself
    // wants their addresses.
    return DrawDeviceLine(rs, image, &a, &b, skipA, skipB, &white);
  }
  // The painted pixels (value above 0) of an image.
  static PixelMap Painted(_RIMAGE* image) {
    const std::vector<uint8_t> px = ReadImagePixels(image);
    PixelMap out;
    // The size comes from the image and not from kW and kH, since some tests use smaller or larger
    // images.
    for (int y = 0; y < image->height; ++y)
      for (int x = 0; x < image->width; ++x)
        if (int v = At(px, image->width, x, y)) out[{x, y}] = v;
    return out;
  }
  // Shifts the pixels by (-dx, -dy), keeps their values and drops what falls outside w x h. With
  // dx = 300 and dy = 200, pixel (300, 200) becomes (0, 0).
  static PixelMap Inside(const PixelMap& all, int w, int h, int dx = 0, int dy = 0) {
    PixelMap out;
    for (const auto& [p, v] : all) {
      const int64_t x = p.first - dx, y = p.second - dy;
      if (x >= 0 && y >= 0 && x < w && y < h) out[{x, y}] = v;
    }
    return out;
  }
};

TEST_P(AliasedLineTest, RunSlicePixelSetsInBothDirections) {
  struct Case {
    POINT a, b;
    std::vector<std::pair<int64_t, int64_t>> pixels;
  };
  // For (0, 0) to (4, 2) the runs are 1, 2 and 2 pixels long: one at y = 0, two at y = 1, two at y
  // = 2. The short first run shows how ties are settled, and the set must be the same when the
  // ends are swapped.
  const Case cases[] = {
      {{0, 0}, {4, 2}, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
      {{0, 0}, {5, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
      {{0, 0}, {2, 5}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}, {2, 5}}},
      {{0, 0}, {3, 1}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
  };
  auto rs = prim_test::NewRs();
  for (const Case& c : cases) {
    for (bool reverse : {false, true}) {
      TiledImagePtr image = Black(300, 280);
      // Moved into the middle of the image so that nothing is clipped.
      const POINT a{c.a.x + 250, c.a.y + 250}, b{c.b.x + 250, c.b.y + 250};
      ASSERT_EQ(reverse ? Draw(rs.get(), image.get(), b, a) : Draw(rs.get(), image.get(), a, b), 1);
      PixelMap expected;
      for (auto [x, y] : c.pixels) expected[{x + 250, y + 250}] = 255;
      EXPECT_EQ(Painted(image.get()), expected) << c.b.x << "," << c.b.y << " reverse " << reverse;
    }
  }
}

TEST_P(AliasedLineTest, SkipFlagsRemoveEndPixelsOnly) {
  auto rs = prim_test::NewRs();
  struct Case {
    POINT a, b;
    int skipA, skipB;
  };
  // Zero-length lines come first, where both ends are one pixel, then two-pixel lines that lose
  // both pixels to the flags. The line from (300, 3) to (250, 290) crosses a tile border at 256 in
  // both directions.
  const Case cases[] = {
      {{5, 5}, {5, 5}, 0, 0}, {{5, 5}, {5, 5}, 1, 0}, {{5, 5}, {5, 5}, 0, 1},
      {{5, 5}, {6, 5}, 1, 1}, {{5, 5}, {5, 6}, 1, 1}, {{5, 5}, {9, 7}, 1, 1},
      {{9, 7}, {5, 5}, 1, 0}, {{5, 9}, {7, 2}, 0, 1}, {{300, 3}, {250, 290}, 1, 1},
      {{2, 2}, {40, 40}, 1, 0},
  };
  for (const Case& c : cases) {
    TiledImagePtr image = Black();
    ASSERT_EQ(Draw(rs.get(), image.get(), c.a, c.b, c.skipA, c.skipB), 1);
    EXPECT_EQ(Painted(image.get()), line_ref::AliasedPixels(c.a, c.b, c.skipA, c.skipB))
        << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
  }
}

// Lines of every kind, some leaving the image; each drawn on the direct path,
// on the masked path (an all-set run-length mask) and, for comparison, moved
// into a larger image where nothing is clipped.
TEST_P(AliasedLineTest, DirectMaskedAndUnclippedAgree) {
  // Axis-parallel, diagonal, flat and steep lines in both directions, then lines that start or end
  // outside. The last two fixed ones step across column and row 256, where a tile ends.
  std::vector<std::pair<POINT, POINT>> lines = {
      {{10, 20}, {590, 20}},   {{590, 30}, {10, 30}},    {{40, 5}, {40, 550}},
      {{50, 550}, {50, 5}},    {{0, 0}, {559, 559}},     {{599, 0}, {40, 559}},
      {{3, 7}, {597, 300}},    {{597, 9}, {2, 290}},     {{7, 3}, {300, 557}},
      {{590, 4}, {280, 555}},  {{-300, -50}, {900, 700}}, {{-100, 400}, {700, 380}},
      {{900, -10}, {-200, 600}}, {{255, -40}, {260, 700}}, {{-5, 255}, {800, 256}},
  };
  // A fixed seed repeats the same lines on each run, so a failure can be reproduced. The range
  // -200 to 800 goes past the image on all four sides.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> coord(-200, 800);
  for (int i = 0; i < 20; ++i) lines.push_back({{coord(rng), coord(rng)}, {coord(rng), coord(rng)}});
  auto rs = prim_test::NewRs();
  for (const auto& [a, b] : lines) {
    TiledImagePtr direct = Black(), masked = Black();
    ASSERT_EQ(Draw(rs.get(), direct.get(), a, b), 1);
    RIPSetMask(masked.get(), RIPCreateMask(kW, kH));
    ASSERT_EQ(Draw(rs.get(), masked.get(), a, b), 1);
    const PixelMap got = Painted(direct.get());
    EXPECT_EQ(Painted(masked.get()), got) << a.x << "," << a.y << " " << b.x << "," << b.y;
    // The reference walks the whole line and is cut afterwards. A clipper that restarted the
    // stepping at the image edge would shift runs and fail here.
    EXPECT_EQ(got, Inside(line_ref::AliasedPixels(a, b, 0, 0), kW, kH))
        << a.x << "," << a.y << " " << b.x << "," << b.y;
  }
  // Unclipped in a larger image, then cut to the window.
  TiledImagePtr big = Black(1200, 1000), small = Black();
  ASSERT_EQ(Draw(rs.get(), big.get(), {0, 0}, {1100, 900}), 1);
  ASSERT_EQ(Draw(rs.get(), small.get(), {-300, -200}, {800, 700}), 1);
  // Adding (300, 200) to the small image's line gives exactly (0, 0) to (1100, 900), so that
  // window of the large image must hold the same pixels.
  EXPECT_EQ(Painted(small.get()), Inside(Painted(big.get()), kW, kH, 300, 200));
}

TEST_P(AliasedLineTest, OpacityMaskAndAlpha) {
  auto rs = prim_test::NewRs();
  RIPSetOpacity(rs.get(), 128);
  // Both ends lie outside the image, at x = -20 and x = 620, so clipping is at work in all the
  // checks below.
  const POINT a{-20, 10}, b{620, 500};
  for (bool masked : {false, true}) {
    TiledImagePtr image = Black();
    if (masked) RIPSetMask(image.get(), RIPCreateMask(kW, kH));
    ASSERT_EQ(Draw(rs.get(), image.get(), a, b), 1);
    const PixelMap got = Painted(image.get());
    ASSERT_FALSE(got.empty());
    for (const auto& [p, v] : got) ASSERT_EQ(v, 128) << masked;
  }
  RIPSetOpacity(rs.get(), 255);
  // A mask over the left half only.
  TiledImagePtr half = Black();
  // The mask is narrower than the image. Pixels from column 300 on have no mask and must stay
  // unpainted.
  RIPSetMask(half.get(), RIPCreateMask(kW / 2, kH));
  ASSERT_EQ(Draw(rs.get(), half.get(), a, b), 1);
  const PixelMap got = Painted(half.get());
  EXPECT_EQ(got, Inside(line_ref::AliasedPixels(a, b, 0, 0), kW / 2, kH));
  // An alpha image of 128 halves the coverage.
  TiledImagePtr alphaImage = Black();
  CLR_COLORSPEC mid = CLR_COLORSPEC::MakeGRAY(128);
  _RIMAGE* alpha = RIPCreateImageEx2(R_IMG_GRAY8, kW, kH, 3780, 3780, 1, &mid, nullptr);
  ASSERT_NE(alpha, nullptr);
  RIPSetAlpha(nullptr, nullptr, alphaImage.get(), alpha, nullptr);
  ASSERT_EQ(Draw(rs.get(), alphaImage.get(), a, b), 1);
  const PixelMap halfCoverage = Painted(alphaImage.get());
  // The reference holds other values than 128, so only the number of pixels is compared here; the
  // values follow in the loop.
  ASSERT_EQ(halfCoverage.size(), Inside(line_ref::AliasedPixels(a, b, 0, 0), kW, kH).size());
  for (const auto& [p, v] : halfCoverage) ASSERT_EQ(v, 128);
}

TEST_P(AliasedLineTest, FarAwayEndsPaintTheExactPixels) {
  auto rs = prim_test::NewRs();
  TiledImagePtr image = Black(100, 100);
  // The ends are 4000000000 apart, more than a signed 32-bit integer holds, so the differences
  // need wider arithmetic. The visible part has to be reached by calculation from a start two
  // thousand million pixels away.
  ASSERT_EQ(Draw(rs.get(), image.get(), {-2000000000, 5}, {2000000000, 6}), 1);
  PixelMap expected;
  for (int x = 0; x < 100; ++x) expected[{x, 6}] = 255;  // the first run ends at x = -1
  EXPECT_EQ(Painted(image.get()), expected);
  TiledImagePtr steep = Black(100, 100);
  // The same line with the axes swapped: x changes from 5 to 6 at y = 0, so the visible part lies
  // in column 6.
  ASSERT_EQ(Draw(rs.get(), steep.get(), {5, -2000000000}, {6, 2000000000}), 1);
  RIPSetMask(steep.get(), RIPCreateMask(100, 100));
  // The mask was set just before, so this widest possible diagonal, 4294967295 in each direction,
  // takes the masked path. It passes through (6, 6) and (50, 50); the pixel (6, 50) counted below
  // comes from the steep line.
  ASSERT_EQ(Draw(rs.get(), steep.get(), {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}), 1);
  EXPECT_EQ(Painted(steep.get()).count({6, 50}), 1u);
}

// The data value carries the address of the caller's int counter. The first call returns 1 and
// lets the drawing go on; from the second on it returns 0, which cancels it.
int CancelSecond(unsigned, unsigned, unsigned long long data) {
  return ++*reinterpret_cast<int*>(data) < 2;
}

TEST_P(AliasedLineTest, FailuresAndCancel) {
  auto rs = prim_test::NewRs();
  TiledImagePtr image = Black();
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
  const POINT a{0, 0}, b{300, 400};
  EXPECT_EQ(DrawDeviceLine(nullptr, image.get(), &a, &b, 0, 0, &white), 0);
  EXPECT_EQ(DrawDeviceLine(rs.get(), nullptr, &a, &b, 0, 0, &white), 0);
  EXPECT_EQ(DrawDeviceLine(rs.get(), image.get(), &a, &b, 0, 0, nullptr), 0);
  // An unknown raster operation must be refused before anything is painted, which the blank image
  // below confirms. It is then put back to 0 for the remaining calls.
  rs->rop = 42;
  EXPECT_EQ(Draw(rs.get(), image.get(), a, b), 0);
  rs->rop = 0;
  EXPECT_TRUE(Painted(image.get()).empty());
  // Outside the image: nothing to do.
  EXPECT_EQ(Draw(rs.get(), image.get(), {-10, -10}, {-2, -30}), 1);
  // From here on the line takes the masked path, and that is where cancelling is tried.
  RIPSetMask(image.get(), RIPCreateMask(kW, kH));
  int calls = 0;
  rs->progressProc = CancelSecond;
  rs->progressData = reinterpret_cast<unsigned long long>(&calls);
  EXPECT_EQ(Draw(rs.get(), image.get(), a, b), 0);
  // At least two calls show that the drawing went on after the first report and stopped because of
  // a later one.
  EXPECT_GE(calls, 2);
  // The context was declared before calls and outlives it, so the callback is removed before the
  // counter's address goes stale.
  rs->progressProc = nullptr;
}

QMKRIP_INSTANTIATE_TILED_SHARED(AliasedLineTest);

}  // namespace

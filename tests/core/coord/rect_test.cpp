// The internal rectangle helpers at the edges of the 32-bit range.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "core/coord/rect.h"
#include "qmkrip/coords.h"

namespace {

// The full range from kMin to kMax holds 2^32 coordinates, which is why sizes are 64-bit here.
constexpr int32_t kMin = INT32_MIN;
constexpr int32_t kMax = INT32_MAX;

::testing::AssertionResult Same(const RECT& expected, const RECT& actual) {
  if (RectsEqual(expected, actual)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got {" << actual.left << ", " << actual.top << ", "
                                       << actual.right << ", " << actual.bottom << "}";
}

// Usable in constant expressions.
static_assert(RectWidth(RECT{kMin, 0, kMax, 0}) == int64_t{1} << 32);
// Edges are inclusive, so 0 to 5 and 6 to 9 are neighbours with no coordinate in common.
static_assert(IsEmptyRect(IntersectRects(RECT{0, 5, 5, 0}, RECT{6, 5, 9, 0})));
static_assert(RectsEqual(OffsetRect(RECT{0, 0, 0, 0}, 1, 1), RECT{1, 1, 1, 1}));

// A width is right - left + 1, so equal edges give 1 and not 0. The reversed full range gives kMin
// - kMax + 1 = -2^32 + 2, a negative width, and its area counts as 0.
TEST(Rect, SizesNeverWrap) {
  const struct {
    RECT r;
    int64_t width, height, area;
  } cases[] = {
      {{0, 0, 0, 0}, 1, 1, 1},
      {{kMin, kMax, kMax, kMin}, int64_t{1} << 32, int64_t{1} << 32, INT64_MAX},  // saturates
      {{kMax, kMax, kMax, kMax}, 1, 1, 1},
      {{kMax, 0, kMin, 0}, -(int64_t{1} << 32) + 2, 1, 0},
      {{5, 3, 4, 4}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RectWidth(c.r), c.width);
    EXPECT_EQ(RectHeight(c.r), c.height);
    EXPECT_EQ(RectArea(c.r), c.area);
  }
  // 2^31 by 2^31 is 2^62, which still fits, so this area must be exact and not saturated.
  EXPECT_EQ(RectArea(RECT{0, kMax, kMax, 0}), (int64_t{1} << 31) * (int64_t{1} << 31));
}

TEST(Rect, IntersectionLeavesDisjointResultsInverted) {
  const RECT a{0, 10, 10, 0}, b{20, 30, 30, 20};
  const RECT r = IntersectRects(a, b);
  // Left is the larger of 0 and 20, right the smaller of 10 and 30. Left ending up beyond right is
  // what marks the result as empty.
  EXPECT_TRUE(Same(RECT{20, 10, 10, 20}, r));
  EXPECT_TRUE(IsEmptyRect(r));
  EXPECT_FALSE(RectsMeet(a, b));
  // The same answer as the exported form, which writes the inverted result too.
  RECT exported{};
  EXPECT_EQ(RIPIntersectRRect(&exported, &a, &b), 0);
  EXPECT_TRUE(Same(exported, r));
  const RECT whole{kMin, kMax, kMax, kMin};
  EXPECT_TRUE(Same(a, IntersectRects(a, whole)));
  EXPECT_TRUE(Same(a, ClampRect(whole, a)));
  // Sharing a single corner point is enough to meet.
  EXPECT_TRUE(RectsMeet(whole, RECT{kMax, kMax, kMax, kMax}));
}

// Each edge is pushed out of range in turn. The form with an output pointer returns false and
// leaves the output alone, while the form returning a rectangle can only report failure through
// kEmptyRect.
TEST(Rect, OffsetsAreRefusedOutsideThe32BitRange) {
  const struct {
    RECT r;
    int64_t dx, dy;
    bool ok;
    RECT expected;
  } cases[] = {
      {{0, 0, 0, 0}, kMax, kMin, true, {kMax, kMin, kMax, kMin}},
      {{0, 0, 0, 0}, int64_t{kMax} + 1, 0, false, {}},
      {{kMin, 0, 0, 0}, -1, 0, false, {}},
      {{0, kMax, 0, 0}, 0, 1, false, {}},
      {{0, 0, 0, kMin}, 0, -1, false, {}},
      {{kMin, kMax, kMax, kMin}, 0, 0, true, {kMin, kMax, kMax, kMin}},
      {{-10, 5, -1, -5}, 10, -5, true, {0, 0, 9, -10}},
      {{0, 0, 0, 0}, INT64_MAX / 2, 0, false, {}},
  };
  for (const auto& c : cases) {
    const RECT sentinel{7, 7, 7, 7};
    RECT out = sentinel;
    EXPECT_EQ(OffsetRect(c.r, c.dx, c.dy, &out), c.ok);
    EXPECT_TRUE(Same(c.ok ? c.expected : sentinel, out));
    const RECT moved = OffsetRect(c.r, c.dx, c.dy);
    EXPECT_TRUE(Same(c.ok ? c.expected : kEmptyRect, moved));
    // Confirms that kEmptyRect itself counts as empty, since callers of the returning form depend
    // on that.
    if (!c.ok) { EXPECT_TRUE(IsEmptyRect(moved)); }
  }
}

TEST(Rect, RectanglesFromSizes) {
  RECT r{};
  // The last coordinate is x + width - 1, so a width of 2^32 from kMin ends exactly at kMax.
  EXPECT_TRUE(RectFromSize(kMin, kMin, int64_t{1} << 32, int64_t{1} << 32, &r));
  EXPECT_TRUE(Same(RECT{kMin, kMax, kMax, kMin}, r));
  EXPECT_TRUE(RectFromSize(3, 4, 2, 1, &r));
  EXPECT_TRUE(Same(RECT{3, 4, 4, 4}, r));
  const RECT sentinel{1, 2, 3, 4};
  // Refused are zero and negative sizes, ends past kMax and origins outside the range. kMax with
  // width 2 would end at kMax + 1.
  for (const auto& [x, y, w, h] : {std::array<int64_t, 4>{0, 0, 0, 1},
                                   {0, 0, 1, -1},
                                   {kMax, 0, 2, 1},
                                   {0, kMax, 1, 2},
                                   {int64_t{kMin} - 1, 0, 1, 1},
                                   {0, int64_t{kMax} + 1, 1, 1}}) {
    r = sentinel;
    EXPECT_FALSE(RectFromSize(x, y, w, h, &r)) << x << " " << y << " " << w << " " << h;
    EXPECT_TRUE(Same(sentinel, r));
  }
}

TEST(Rect, ContainmentAndClamping) {
  const RECT r{kMin, kMax, kMax, kMin};
  EXPECT_TRUE(RectContains(r, kMin, kMax));
  // The point is passed as 64-bit. Narrowed to 32 bits, kMax + 1 would typically wrap to kMin and
  // appear to be inside.
  EXPECT_FALSE(RectContains(r, int64_t{kMax} + 1, 0));
  EXPECT_FALSE(RectContains(r, 0, int64_t{kMin} - 1));
  const RECT small{-2, 3, 2, -3};
  EXPECT_TRUE(RectContains(small, -2, -3));
  EXPECT_FALSE(RectContains(small, -3, 0));
  EXPECT_TRUE(RectContains(r, small));
  EXPECT_FALSE(RectContains(small, r));
  EXPECT_TRUE(RectContains(small, small));
  EXPECT_FALSE(RectContains(r, RECT{1, 0, 0, 0}));  // empty inner, as RIPRRectContainsRRect
  // An empty rectangle does not even contain itself, unlike the non-empty one above.
  EXPECT_FALSE(RectContains(RECT{1, 0, 0, 0}, RECT{1, 0, 0, 0}));
  int32_t x = 0, y = 0;
  // Each coordinate is clamped on its own, x up to left = -2 and y down to top = 3.
  ClampToRect(small, INT64_MIN / 2, INT64_MAX / 2, &x, &y);
  EXPECT_EQ(x, -2);
  EXPECT_EQ(y, 3);
  ClampToRect(small, 1, -1, &x, &y);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, -1);
  EXPECT_EQ(SaturateInt32(int64_t{kMax} + 5), kMax);
  EXPECT_EQ(SaturateInt32(int64_t{kMin} - 5), kMin);
  EXPECT_EQ(SaturateInt32(-5), -5);
}

TEST(Rect, ImageBounds) {
  _RIMAGE image{};
  image.width = 7;
  image.height = 3;
  // Bounds start at 0 and include the last pixel, so 7 by 3 gives right = 6 and top = 2, with
  // bottom at 0.
  EXPECT_TRUE(Same(RECT{0, 2, 6, 0}, ImageBounds(&image)));
  EXPECT_TRUE(Same(RECT{0, kMax - 1, kMax - 1, 0}, ImageBounds(kMax, kMax)));
  // A missing image yields an empty rectangle, so it covers no pixel.
  EXPECT_TRUE(IsEmptyRect(ImageBounds(nullptr)));
}

}  // namespace

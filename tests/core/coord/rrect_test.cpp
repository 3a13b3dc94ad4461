// Rectangle algebra of inclusive rectangles (top the larger y).
#include <gtest/gtest.h>

#include <cstdint>

#include "qmkrip/coords.h"

namespace {

// Compares the stored edges as they are, without normalising them, so tests can check the exact
// edges of an empty or inverted result such as {20, 10, 10, 20}.
bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A braced RECT passed to this macro needs its own parentheses, because the preprocessor splits
// arguments at commas that only braces surround. On failure the actual argument is evaluated again
// for the message, so pass a plain variable and not a call with side effects.
#define EXPECT_RECT(expected, actual)                                                             \
  EXPECT_TRUE(Same(expected, actual)) << "got {" << (actual).left << ", " << (actual).top << ", " \
                                      << (actual).right << ", " << (actual).bottom << "}"

TEST(RRect, EmptinessAndEquality) {
  const RECT r{0, 10, 10, 0};
  EXPECT_EQ(RIPIsRRectEmpty(&r), 0);
  EXPECT_EQ(RIPIsRRectEmpty(nullptr), 1);
  // Edges are inclusive, so the width is right - left + 1: 4 - 5 + 1 = 0 columns here. The next
  // rectangle has no rows in the same way, 0 - 1 + 1 = 0.
  const RECT narrow{5, 10, 4, 0};
  const RECT flat{0, 0, 10, 1};
  EXPECT_EQ(RIPIsRRectEmpty(&narrow), 1);
  EXPECT_EQ(RIPIsRRectEmpty(&flat), 1);
  // Equal edges still hold one pixel, 3 - 3 + 1 = 1 in both directions, so this is not empty.
  const RECT onePixel{3, 3, 3, 3};
  EXPECT_EQ(RIPIsRRectEmpty(&onePixel), 0);

  RECT copy = r;
  EXPECT_EQ(RIPIsRRectEqual(&r, &copy), 1);
  copy.bottom = 1;
  EXPECT_EQ(RIPIsRRectEqual(&r, &copy), 0);
  EXPECT_EQ(RIPIsRRectEqual(&r, nullptr), 0);
}

TEST(RRect, OffsetInflateSetAndNormalise) {
  RECT r{0, 10, 10, 0};
  EXPECT_EQ(RIPOffsetRRect(&r, 3, -2), 1);
  // Both x edges move by 3 and both y edges by -2: 0 and 10 become 3 and 13, 10 and 0 become 8 and
  // -2.
  EXPECT_RECT((RECT{3, 8, 13, -2}), r);
  EXPECT_EQ(RIPInflateRRect(&r, 1, 2), 1);
  // Inflating moves each edge outward: left 3 - 1 = 2, top 8 + 2 = 10, right 13 + 1 = 14, bottom
  // -2 - 2 = -4. The top grows upward because it is the larger y.
  EXPECT_RECT((RECT{2, 10, 14, -4}), r);
  EXPECT_EQ(RIPOffsetRRect(nullptr, 1, 1), 0);
  EXPECT_EQ(RIPInflateRRect(nullptr, 1, 1), 0);

  // The setters store left, top, right, bottom in argument order and do not sort them: here the
  // top, 2, stays below the bottom, 4.
  RIPSetDevRect(&r, 1, 2, 3, 4);
  EXPECT_RECT((RECT{1, 2, 3, 4}), r);
  RIPSetLogRect(&r, 5, 6, 7, 8);
  EXPECT_RECT((RECT{5, 6, 7, 8}), r);

  // Source and destination are the same object, so both edges of a pair have to be read before
  // either is written. The pair 9, 2 becomes 2, 9 and the pair -3, 7 becomes top 7, bottom -3.
  RECT bad{9, -3, 2, 7};
  RIPMakeGoodRRect(&bad, &bad);
  EXPECT_RECT((RECT{2, 7, 9, -3}), bad);
}

// Offsets and inflations at the ends of the 32-bit range stop there: no edge
// wraps to the other side.
TEST(RRect, OffsetAndInflateSaturate) {
  constexpr int32_t kMin = INT32_MIN, kMax = INT32_MAX;
  // The expected edges follow from exact sums clamped to the range. Offsetting right = kMax by
  // kMin gives -1, which fits, while left = kMin by kMin stops at kMin. Inflating left = -5 by
  // kMin gives -5 - kMin, which is kMax - 4 and needs no clamping.
  const struct {
    bool inflate;
    RECT r;
    int32_t dx, dy;
    RECT expected;
  } cases[] = {
      {false, {0, 0, 0, 0}, kMax, kMax, {kMax, kMax, kMax, kMax}},
      {false, {1, 1, 1, 1}, kMax, kMax, {kMax, kMax, kMax, kMax}},
      {false, {-1, -1, -1, -1}, kMin, kMin, {kMin, kMin, kMin, kMin}},
      {false, {kMin, kMax, kMax, kMin}, 5, -5, {kMin + 5, kMax - 5, kMax, kMin}},
      {false, {kMin, kMax, kMax, kMin}, kMin, kMax, {kMin, kMax, -1, -1}},
      {false, {10, 20, 30, 5}, -10, 3, {0, 23, 20, 8}},
      {true, {0, 0, 0, 0}, kMax, kMax, {-kMax, kMax, kMax, -kMax}},
      {true, {-5, 5, 5, -5}, kMax, kMax, {kMin, kMax, kMax, kMin}},
      {true, {-5, 5, 5, -5}, kMin, kMin, {kMax - 4, kMin + 5, kMin + 5, kMax - 4}},
      {true, {-5, 5, 5, -5}, kMax, kMin, {kMin, kMin + 5, kMax, kMax - 4}},
      {true, {kMin, kMax, kMax, kMin}, 1, 1, {kMin, kMax, kMax, kMin}},
      {true, {0, 10, 10, 0}, -2, -3, {2, 7, 8, 3}},
  };
  for (const auto& c : cases) {
    RECT r = c.r;
    // A clamped edge is not a failure: the result is 1 for the saturating rows too.
    EXPECT_EQ(c.inflate ? RIPInflateRRect(&r, c.dx, c.dy) : RIPOffsetRRect(&r, c.dx, c.dy), 1);
    EXPECT_RECT(c.expected, r);
  }
  EXPECT_EQ(RIPOffsetRRect(nullptr, 1, 1), 0);
  EXPECT_EQ(RIPInflateRRect(nullptr, 1, 1), 0);
}

TEST(RRect, IntersectWritesEvenWhenEmpty) {
  const RECT a{0, 10, 10, 0};
  const RECT b{20, 30, 30, 20};
  RECT out{};
  EXPECT_EQ(RIPIntersectRRect(&out, &a, &b), 0);
  // The result takes the larger left and bottom and the smaller top and right: max(0, 20) = 20,
  // min(10, 30) = 10. Left ends up beyond right, which is how callers can recognise the empty
  // result.
  EXPECT_RECT((RECT{20, 10, 10, 20}), out);

  const RECT c{5, 20, 15, 5};
  EXPECT_EQ(RIPIntersectRRect(&out, &a, &c), 1);
  EXPECT_RECT((RECT{5, 10, 10, 5}), out);
  EXPECT_EQ(RIPIntersectRRect(nullptr, &a, &c), 1);  // test only
  EXPECT_EQ(RIPIntersectRRect(&out, &a, nullptr), 0);

  // Rectangles that touch in one row or column intersect there.
  const RECT edge{10, 10, 20, 0};
  EXPECT_EQ(RIPIntersectRRect(&out, &a, &edge), 1);
  EXPECT_RECT((RECT{10, 10, 10, 0}), out);
}

TEST(RRect, Union) {
  const RECT empty{0, -1, -1, 0};
  const RECT r{1, 2, 3, 0};
  // Filled with sevens so that the union of two empty rectangles can be seen to leave the output
  // untouched.
  RECT out{7, 7, 7, 7};
  EXPECT_EQ(RIPUnionRRect(&out, &empty, &empty), 0);
  EXPECT_RECT((RECT{7, 7, 7, 7}), out);
  // An empty operand is skipped, not merged: taking the outer edges of {0, -1, -1, 0} and r would
  // give left 0 instead of 1.
  EXPECT_EQ(RIPUnionRRect(&out, &empty, &r), 1);
  EXPECT_RECT(r, out);
  EXPECT_EQ(RIPUnionRRect(&out, &r, nullptr), 1);
  EXPECT_RECT(r, out);
  // Apart from r, yet the union is still one rectangle, so it also covers the gap between them.
  const RECT s{-4, 9, 0, 5};
  EXPECT_EQ(RIPUnionRRect(&out, &r, &s), 1);
  EXPECT_RECT((RECT{-4, 9, 3, 0}), out);
}

// a = {0, 10, 10, 0} minus b.
TEST(RRect, SubtractGivesTheTrueDifference) {
  // A difference is cut only where b spans a in one direction and covers one of its ends in the
  // other. If b reaches down to 5, the rows left end at 5 - 1 = 4. Where the remainder would not
  // be a rectangle, a comes back whole with result 1; result 0 goes with the empty {0, 0, -1, 0}.
  const RECT a{0, 10, 10, 0};
  struct Case {
    RECT b;
    RECT expected;
    int result;
  } const cases[] = {
      {{-5, 20, 15, 5}, {0, 4, 10, 0}, 1},    // covers the top
      {{-5, 5, 15, -5}, {0, 10, 10, 6}, 1},   // covers the bottom
      {{-5, 20, 4, -5}, {5, 10, 10, 0}, 1},   // covers the left
      {{7, 20, 15, -5}, {0, 10, 6, 0}, 1},    // covers the right
      {{0, 10, 10, 3}, {0, 2, 10, 0}, 1},     // same left and right edges count as spanning
      {{20, 30, 30, 20}, {0, 10, 10, 0}, 1},  // disjoint
      {{0, 20, 10, 11}, {0, 10, 10, 0}, 1},   // just above: disjoint
      {{-5, 20, 15, -5}, {0, 0, -1, 0}, 0},   // covers a
      {{0, 10, 10, 0}, {0, 0, -1, 0}, 0},     // equal to a
      {{3, 7, 6, 3}, {0, 10, 10, 0}, 1},      // a hole: not a rectangle
      {{5, 20, 15, 5}, {0, 10, 10, 0}, 1},    // a corner
      {{-5, 7, 15, 3}, {0, 10, 10, 0}, 1},    // a band through the middle
      {{3, 20, 6, 5}, {0, 10, 10, 0}, 1},     // a notch
  };
  for (const Case& c : cases) {
    RECT out{};
    EXPECT_EQ(RIPSubtractRRect(&out, &a, &c.b), c.result)
        << "b = {" << c.b.left << ", " << c.b.top << ", " << c.b.right << ", " << c.b.bottom << "}";
    EXPECT_RECT(c.expected, out);
  }
  RECT out{};
  EXPECT_EQ(RIPSubtractRRect(&out, &a, nullptr), 0);
  EXPECT_EQ(RIPSubtractRRect(nullptr, &a, &a), 0);
}

TEST(RRect, PointAndContainment) {
  const RECT r{0, 10, 10, 0};
  // Lies on the right and bottom edges, both of which belong to the rectangle; x = 11 in the next
  // point is one past.
  const POINT inside{10, 0};
  const POINT outside{11, 5};
  EXPECT_EQ(RIPRPtInRRect(&r, &inside), 1);
  EXPECT_EQ(RIPRPtInRRect(&r, &outside), 0);
  EXPECT_EQ(RIPRPtInRRect(nullptr, &inside), 0);

  const RECT inner{2, 10, 10, 3};
  const RECT over{2, 11, 10, 3};
  // An empty rectangle neither contains another nor counts as contained in one.
  const RECT empty{0, -1, -1, 0};
  EXPECT_EQ(RIPRRectContainsRRect(&r, &inner), 1);
  EXPECT_EQ(RIPRRectContainsRRect(&r, &r), 1);
  EXPECT_EQ(RIPRRectContainsRRect(&r, &over), 0);
  EXPECT_EQ(RIPRRectContainsRRect(&r, &empty), 0);
  EXPECT_EQ(RIPRRectContainsRRect(&empty, &r), 0);
}

TEST(RRect, BoundingRectangles) {
  RECT out{};
  const POINT one{4, -7};
  EXPECT_EQ(RIPGetBoundingRRect(&out, &one, 1), 1);
  EXPECT_RECT((RECT{4, -7, 4, -7}), out);

  const POINT pts[] = {{1, 1}, {-3, 5}, {8, -2}};
  EXPECT_EQ(RIPGetBoundingRRect(&out, pts, 3), 1);
  EXPECT_RECT((RECT{-3, 5, 8, -2}), out);

  // Truncation gives x values 1, -2, 0 and y values 0, 3, 2. Rounding down would give -3 and -1
  // for the negative ones and so a different left and bottom.
  const double xs[] = {1.9, -2.9, 0.5};
  const double ys[] = {-0.7, 3.99, 2.0};
  EXPECT_EQ(RIPGetBoundingRRect(&out, xs, ys, 3), 1);
  EXPECT_RECT((RECT{-2, 3, 1, 0}), out);  // truncated toward zero

  const int32_t ixs[] = {5, 6};
  const int32_t iys[] = {9, -9};
  EXPECT_EQ(RIPGetBoundingRRect(&out, ixs, iys, 2), 1);
  EXPECT_RECT((RECT{5, 9, 6, -9}), out);

  EXPECT_EQ(RIPGetBoundingRRect(&out, pts, 0), 0);
  EXPECT_EQ(RIPGetBoundingRRect(nullptr, pts, 3), 0);
  EXPECT_EQ(RIPGetBoundingRRect(&out, static_cast<const POINT*>(nullptr), 3), 0);
  EXPECT_EQ(RIPGetBoundingRRect(&out, xs, nullptr, 3), 0);
}

}  // namespace

#include "qmkrip/image.h"

namespace {

TEST(RRect, WholeImage) {
  _RIMAGE image{};
  image.width = 5;
  image.height = 3;
  RECT out{};
  RIPSetDevRectFromImage(&out, &image);
  // The last column is 5 - 1 = 4 and the top row 3 - 1 = 2, with row 0 at the bottom.
  EXPECT_RECT((RECT{0, 2, 4, 0}), out);
  RIPSetDevRectFromImage(&out, nullptr);  // writes nothing
  EXPECT_RECT((RECT{0, 2, 4, 0}), out);
}

}  // namespace

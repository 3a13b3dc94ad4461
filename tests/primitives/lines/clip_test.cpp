// The segment clipper: hand-picked segments and a randomised comparison with
// an exact test over the whole 32-bit range.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>

#include "primitives/internal.h"
#include "qmkrip/draw.h"

namespace {

using i128 = __int128;

struct ClipCase {
  POINT p0, p1;
  RECT rect;
  int result;
  POINT q0, q1;
};

TEST(ClipLine, KnownSegments) {
  const RECT r10{0, 10, 10, 0};
  const RECT tall{0, 100, 100, -100};
  const ClipCase cases[] = {
      {{-2, 5}, {2, 1}, {0, 3, 10, 0}, 1, {0, 3}, {2, 1}},  // enters at a corner
      {{-10, 0}, {10, 7}, tall, 1, {0, 3}, {10, 7}},        // 3.5 truncated toward p0
      {{10, 7}, {-10, 0}, tall, 1, {10, 7}, {0, 4}},        // the same the other way
      {{15, 5}, {-5, 5}, r10, 1, {10, 5}, {0, 5}},          // right to left keeps the order
      {{3, 3}, {3, 3}, r10, 1, {3, 3}, {3, 3}},
      {{20, 20}, {20, 20}, r10, 0, {}, {}},
      {{0, 10}, {10, 10}, r10, 1, {0, 10}, {10, 10}},  // along the top edge
      {{11, 9}, {9, 12}, r10, 0, {}, {}},              // passes the corner outside
      {{-2000000000, 0}, {2000000000, 1}, r10, 1, {0, 0}, {10, 0}},
      {{INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, r10, 1, {0, 0}, {10, 10}},
  };
  for (const ClipCase& c : cases) {
    POINT q0{-77, -77}, q1{-77, -77};
    ASSERT_EQ(RIPClipLineToRRect(&q0, &q1, &c.p0, &c.p1, &c.rect), c.result)
        << c.p0.x << "," << c.p0.y << " -> " << c.p1.x << "," << c.p1.y;
    if (c.result) {
      EXPECT_EQ(q0.x, c.q0.x);
      EXPECT_EQ(q0.y, c.q0.y);
      EXPECT_EQ(q1.x, c.q1.x);
      EXPECT_EQ(q1.y, c.q1.y);
    }
  }
  POINT q0, q1;
  const POINT a{0, 0}, b{5, 5};
  const RECT empty{5, 0, 0, 5};
  EXPECT_EQ(RIPClipLineToRRect(&q0, &q1, &a, &b, &empty), 0);
  EXPECT_EQ(RIPClipLineToRRect(nullptr, &q1, &a, &b, &r10), 0);
  EXPECT_EQ(RIPClipLineToRRect(&q0, &q1, nullptr, &b, &r10), 0);
  EXPECT_EQ(RIPClipLineToRRect(&q0, &q1, &a, &b, nullptr), 0);
}

i128 Cross(i128 ax, i128 ay, i128 bx, i128 by) { return ax * by - ay * bx; }

// Whether the closed segment meets the closed rectangle: the bounding boxes
// overlap and the rectangle's corners are not all strictly on one side.
bool Meets(POINT p0, POINT p1, const RECT& r) {
  if (std::max(p0.x, p1.x) < r.left || std::min(p0.x, p1.x) > r.right ||
      std::max(p0.y, p1.y) < r.bottom || std::min(p0.y, p1.y) > r.top) {
    return false;
  }
  const i128 dx = i128{p1.x} - p0.x, dy = i128{p1.y} - p0.y;
  int pos = 0, neg = 0;
  const int64_t xs[2] = {r.left, r.right}, ys[2] = {r.bottom, r.top};
  for (int64_t x : xs) {
    for (int64_t y : ys) {
      const i128 c = Cross(dx, dy, i128{x} - p0.x, i128{y} - p0.y);
      pos += c > 0;
      neg += c < 0;
    }
  }
  return pos < 4 && neg < 4;
}

int32_t RandomCoord(std::mt19937& rng, int kind) {
  switch (kind) {
    case 0: return std::uniform_int_distribution<int32_t>(-40, 60)(rng);
    case 1: return std::uniform_int_distribution<int32_t>(-1 << 20, 1 << 20)(rng);
    default: return std::uniform_int_distribution<int32_t>(INT32_MIN, INT32_MAX)(rng);
  }
}

TEST(ClipLine, MatchesExactTestAnywhere) {
  std::mt19937 rng(7);
  for (int n = 0; n < 200000; ++n) {
    const int kind = n % 3;
    const POINT p0{RandomCoord(rng, kind), RandomCoord(rng, kind)};
    const POINT p1{RandomCoord(rng, kind), RandomCoord(rng, kind)};
    int32_t a = RandomCoord(rng, kind % 2), b = RandomCoord(rng, kind % 2);
    int32_t c = RandomCoord(rng, kind % 2), d = RandomCoord(rng, kind % 2);
    const RECT r{std::min(a, b), std::max(c, d), std::max(a, b), std::min(c, d)};
    POINT q0, q1;
    const int result = RIPClipLineToRRect(&q0, &q1, &p0, &p1, &r);
    ASSERT_EQ(result != 0, Meets(p0, p1, r)) << n;
    if (!result) continue;
    const i128 dx = i128{p1.x} - p0.x, dy = i128{p1.y} - p0.y;
    const i128 major = std::max(dx < 0 ? -dx : dx, dy < 0 ? -dy : dy);
    for (POINT q : {q0, q1}) {
      ASSERT_TRUE(q.x >= r.left && q.x <= r.right && q.y >= r.bottom && q.y <= r.top) << n;
      // Within one pixel of the exact segment, across its major axis.
      const i128 off = Cross(dx, dy, i128{q.x} - p0.x, i128{q.y} - p0.y);
      ASSERT_TRUE((off < 0 ? -off : off) < (major == 0 ? 1 : major)) << n;
    }
    // q0 is the end nearer to p0 along the segment.
    const i128 t0 = (i128{q0.x} - p0.x) * dx + (i128{q0.y} - p0.y) * dy;
    const i128 t1 = (i128{q1.x} - p0.x) * dx + (i128{q1.y} - p0.y) * dy;
    ASSERT_LE(t0, t1) << n;
  }
}

TEST(ClipLine, ColumnCasesAgreeWithTheEntry) {
  const RECT r{0, 10, 10, 0};
  const POINT left{-5, 2}, mid{5, 5}, right{15, 8}, far{20, -3};
  POINT a0, a1, b0, b1;
  EXPECT_EQ(ClipLineFromLeft(&a0, &a1, &left, &far, &r), RIPClipLineToRRect(&b0, &b1, &left, &far, &r));
  EXPECT_EQ(ClipLineFromColumn(&a0, &a1, &mid, &left, &r), 1);
  EXPECT_EQ(ClipLineFromRight(&a0, &a1, &right, &left, &r), 1);
  RIPClipLineToRRect(&b0, &b1, &right, &left, &r);
  EXPECT_EQ(a0.x, b0.x);
  EXPECT_EQ(a1.y, b1.y);
}

}  // namespace

// The rectangle pair's source-side cut and its failures beyond the cases the
// conversions' tests pin.
#include <gtest/gtest.h>

#include "masks/clip_rect_pair.h"

namespace {

bool Same(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(ClipBlitRectPair, SourceCutMovesTheDestinationAndFailuresKeepWhatWasWritten) {
  const RECT bounds{0, 99, 99, 0};
  RECT src, dst;
  // The source bounds cut 5 columns at the left and 3 rows at the bottom.
  const RECT srcBounds{5, 99, 99, 3};
  ASSERT_EQ(ClipBlitRectPair(&bounds, 10, 10, 20, 5, &srcBounds, 0, 0, &src, &dst), 1);
  EXPECT_TRUE(Same(dst, RECT{15, 14, 29, 13}));
  EXPECT_TRUE(Same(src, RECT{5, 4, 19, 3}));
  // Without source bounds: 0, the destination block clipped all the same.
  EXPECT_EQ(ClipBlitRectPair(&bounds, -3, 10, 20, 5, nullptr, 0, 0, &src, &dst), 0);
  EXPECT_TRUE(Same(dst, RECT{0, 14, 16, 10}));
  // Empty blocks and blocks in opposite corners.
  EXPECT_EQ(ClipBlitRectPair(&bounds, 0, 0, 5, 0, &bounds, 0, 0, &src, &dst), 0);
  EXPECT_EQ(ClipBlitRectPair(&bounds, 0, 0, -4, 5, &bounds, 0, 0, &src, &dst), 0);
  EXPECT_EQ(ClipBlitRectPair(&bounds, 0, 0, 5, 5, &bounds, 200, 200, &src, &dst), 0);
  EXPECT_EQ(ClipBlitRectPair(&bounds, 0, 0, 5, 5, &bounds, 0, 0, &src, nullptr), 0);
}

}  // namespace

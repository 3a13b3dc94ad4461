// Blits within one image read only what the image's clip rectangle lets
// through, whether or not the source and destination areas overlap (an
// overlapping blit reads from a copy of the image).
#include "blit_test_util.h"

namespace {

using namespace blit_test;

class SameImageClipTest : public qmkrip_test::TiledTest {};

// The pixels of `image` after copying (sx, sy) onto (x, y) pixel for pixel
// through a separate snapshot holding the same clip rectangle.
std::vector<uint8_t> ThroughSnapshot(_RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                                     RIPLong sx, RIPLong sy) {
  ImagePtr snapshot = MakeImage(image->type, image->width, image->height);
  ImagePtr result = MakeImage(image->type, image->width, image->height);
  EXPECT_TRUE(snapshot && result);
  const std::vector<uint8_t> before = ReadPixels(image);
  WritePixels(snapshot.get(), before);
  WritePixels(result.get(), before);
  const RECT clip = RIPGetClipRect(image);
  EXPECT_EQ(RIPSetClipRect(nullptr, snapshot.get(), &clip), 1);
  EXPECT_EQ(RIPSetClipRect(nullptr, result.get(), &clip), 1);
  EXPECT_EQ(RIPStretchBlitInContext(nullptr, result.get(), x, y, w, h, nullptr, snapshot.get(), sx,
                                    sy, w, h, nullptr, RIPROP_XOR),
            1);
  return ReadPixels(result.get());
}

TEST_P(SameImageClipTest, OverlappingAreasKeepTheClipRectangleOnTheSource) {
  struct Case {
    int32_t width, height;
    RECT clip;
    RIPLong x, y, w, h, sx, sy;
  };
  const Case cases[] = {
      {40, 30, {0, 19, 24, 0}, 0, 0, 30, 20, 5, 0},    // overlapping, source reaches past the clip
      {40, 30, {3, 25, 35, 4}, 2, 1, 36, 28, -2, -3},  // overlapping the other way
      {40, 30, {0, 19, 24, 0}, 0, 0, 4, 20, 30, 0},    // apart: the reference behaviour
      {330, 330, {0, 300, 250, 0}, 0, 0, 330, 330, 7, 3},  // large enough to split over two threads
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
    ImagePtr image = MakeImage(R_IMG_GRAY8, c.width, c.height);
    ASSERT_TRUE(image);
    FillPattern(image.get(), 5);
    ASSERT_EQ(RIPSetClipRect(nullptr, image.get(), &c.clip), 1);
    const std::vector<uint8_t> expected =
        ThroughSnapshot(image.get(), c.x, c.y, c.w, c.h, c.sx, c.sy);
    ASSERT_EQ(RIPStretchBlitInContext(nullptr, image.get(), c.x, c.y, c.w, c.h, nullptr,
                                      image.get(), c.sx, c.sy, c.w, c.h, nullptr, RIPROP_XOR),
              1);
    EXPECT_EQ(ReadPixels(image.get()), expected);
  }
}

QMKRIP_INSTANTIATE_TILED(SameImageClipTest);

}  // namespace

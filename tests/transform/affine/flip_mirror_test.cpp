// Flip and mirror in place against a plain model of the area.
#include <gtest/gtest.h>

#include <algorithm>

#include "affine_test_util.h"
#include "core/coord/rect.h"
#include "qmkrip/transform.h"
#include "qmkrip/render_state.h"

namespace {

using namespace affine_test;

class FlipMirrorTest : public Fixture {};

const Kind kMovable[] = {
    {R_IMG_RGB24, 0, "rgb"},     {R_IMG_CMYK32, 0, "cmyk"},   {R_IMG_GRAY8, 0, "gray"},
    {R_IMG_BW1, 0, "bw"},        {R_IMG_LAB24, 0, "lab"},     {R_IMG_RGB48, 0, "rgb48"},
    {R_IMG_GRAY16, 0, "gray16"}, {R_IMG_RGBA32, 0, "rgba"},   {R_IMG_SPOT8, 0, "spot"},
    {R_IMG_BGRA32, 0, "bgra"},   {R_IMG_SOFTMASK, 0, "mask"}, {R_IMG_PALETTED, 8, "pal8"},
    {R_IMG_PALETTED, 1, "pal1"},
};

// The model of a flip or mirror of `area` (already cut to the image).
Model Expected(Model m, const RECT& area, bool flip) {
  if (IsEmptyRect(area)) return m;
  const Model before = m;
  for (int32_t y = area.bottom; y <= area.top; ++y) {
    for (int32_t x = area.left; x <= area.right; ++x) {
      const int32_t sx = flip ? x : area.left + area.right - x;
      const int32_t sy = flip ? area.bottom + area.top - y : y;
      m.Set(x, y, before.Get(sx, sy));
    }
  }
  return m;
}

TEST_P(FlipMirrorTest, AreasGiveTheModelOnEveryType) {
  for (const Kind& kind : kMovable) {
    SCOPED_TRACE(kind.name);
    // Larger than a tile of every type in both directions.
    _RIMAGE* image = Make(kind, 900, 700, 7);
    ASSERT_NE(image, nullptr);
    const RECT rects[] = {
        {13, 650, 881, 3},      // crosses tile columns and rows; odd sizes
        {5, 40, 37, 9},         // inside one tile: both rows and both ends share it
        {-20, 2000, 3000, -5},  // reaches outside: cut to the image
        {3, 100, 3, 2},         // one column
        {2, 77, 850, 77},       // one row
        {901, 5, 950, 0},       // wholly outside
        {9, 22, 17, 14},        // one-bit runs starting and ending inside a byte
    };
    for (const RECT& r : rects) {
      for (bool flip : {true, false}) {
        SCOPED_TRACE(testing::Message() << (flip ? "flip " : "mirror ") << r.left << "," << r.top
                                        << "," << r.right << "," << r.bottom);
        const Model before = Read(image);
        const RECT area = IntersectRects(r, ImageBounds(image));
        ASSERT_EQ(flip ? RIPFlipImage(nullptr, image, &r) : RIPMirrorImage(nullptr, image, &r), 1);
        const Model after = Read(image);
        ASSERT_EQ(after.bytes, Expected(before, area, flip).bytes);
      }
    }
  }
}

TEST_P(FlipMirrorTest, NullRectangleUsesTheClipRectangle) {
  for (const Kind& kind : {kMovable[0], kMovable[3]}) {
    _RIMAGE* image = Make(kind, 500, 400, 11);
    ASSERT_NE(image, nullptr);
    image->clipRect = RECT{30, 390, 477, 8};
    for (bool flip : {true, false}) {
      const Model before = Read(image);
      ASSERT_EQ(
          flip ? RIPFlipImage(nullptr, image, nullptr) : RIPMirrorImage(nullptr, image, nullptr),
          1);
      EXPECT_EQ(Read(image).bytes, Expected(before, image->clipRect, flip).bytes);
    }
    // A rectangle outside the clip rectangle changes nothing.
    const RECT outside{0, 399, 20, 0};
    const Model before = Read(image);
    EXPECT_EQ(RIPFlipImage(nullptr, image, &outside), 1);
    EXPECT_EQ(RIPMirrorImage(nullptr, image, &outside), 1);
    EXPECT_EQ(Read(image).bytes, before.bytes);
  }
}

TEST_P(FlipMirrorTest, RefusedTypesAndNullImages) {
  const Kind refused[] = {
      {R_IMG_CMYK64, 0, "cmyk64"}, {R_IMG_FLOAT32, 0, "float"}, {R_IMG_PALETTED, 4, "pal4"}};
  for (const Kind& kind : refused) {
    SCOPED_TRACE(kind.name);
    _RIMAGE* image = Make(kind, 300, 200, 3);
    ASSERT_NE(image, nullptr);
    const Model before = Read(image);
    EXPECT_EQ(RIPFlipImage(nullptr, image, nullptr), 0);
    EXPECT_EQ(RIPMirrorImage(nullptr, image, nullptr), 0);
    EXPECT_EQ(Read(image).bytes, before.bytes);
  }
  EXPECT_EQ(RIPFlipImage(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(RIPMirrorImage(nullptr, nullptr, nullptr), 0);
}

int Cancel(unsigned, unsigned, unsigned long long) { return 0; }

TEST_P(FlipMirrorTest, CancelledProgressFails) {
  _RIMAGE* image = Make(kMovable[2], 600, 600, 5);
  ASSERT_NE(image, nullptr);
  _RS* rs = RIPCreateRS();
  ASSERT_NE(rs, nullptr);
  rs->progressProc = &Cancel;
  EXPECT_EQ(RIPFlipImage(rs, image, nullptr), 0);
  EXPECT_EQ(RIPMirrorImage(rs, image, nullptr), 0);
  RIPDestroyRS(rs);
}

QMKRIP_INSTANTIATE_TILED_SHARED(FlipMirrorTest);

}  // namespace

// Region walks, copies across tiles and the visitors on real images cut into
// many tiles: the same pixels untiled, tiled, and tiled with blocks shared with
// kept originals.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/image.h"
#include "qmkrip/regions.h"
#include "qmkrip/tiles.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// PatternImage() expects more than four tiles in the tiled modes, so shrinking these sizes can
// fail it; the rectangles, rows and columns in the tests are also chosen to fit inside 600 x 400.
constexpr int kWidth = 600, kHeight = 400;  // 8-bit gray: several tiles each way

// The sum wraps to a byte: Value(100, 50) is 700 + 650 + 3 = 1353, stored as 73. The x >> 5 term
// keeps columns 256 apart from matching, since 7 * 256 is a multiple of 256 and would vanish.
uint8_t Value(int x, int y) { return static_cast<uint8_t>(x * 7 + y * 13 + (x >> 5)); }

class TileRegionMemoryTest : public qmkrip_test::TiledTest {
 protected:
  // A gray image of Value(x, y), shared in the shared mode.
  TiledImagePtr PatternImage() {
    TiledImagePtr image = NewImage(R_IMG_GRAY8, kWidth, kHeight);
    // ASSERT_ macros need a function returning void, so a failed creation is passed on as null and
    // the calling test asserts on it.
    if (image == nullptr) return nullptr;
    std::vector<uint8_t> pixels(size_t{kWidth} * kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) pixels[size_t(y) * kWidth + x] = Value(x, y);
    EXPECT_TRUE(WriteImagePixels(image.get(), pixels));
    if (tiled()) { EXPECT_GT(image->numXTiles * image->numYTiles, 4); }
    return image;
  }
};

TEST_P(TileRegionMemoryTest, SingleTileWalkCoversTheRectangleOnce) {
  TiledImagePtr image = PatternImage();
  ASSERT_NE(image, nullptr);
  // RECT lists left, top, right, bottom, with both ends included and y growing upwards: columns 37
  // to 555 and rows 12 to 351, or 519 x 340 pixels.
  const RECT rect{37, 351, 555, 12};
  std::vector<int> seen(size_t{kWidth} * kHeight, 0);
  RTILEREGION region{};
  for (WVMTileRef* t = RIPInitTileRegion(&region, image.get(), &rect, R_TILELOCK_READ, 0);
       t != nullptr; t = RIPGetNextTileGroup(&region)) {
    ASSERT_EQ(RIPIsTileLocked(t), 1);
    RECT box;
    // The box is the part of the tile inside the rectangle, in image coordinates; the data pointer
    // below wants positions relative to the tile, hence the subtraction of its left and bottom.
    RIPGetTileGroupBBox(&region, &box);
    for (int y = box.bottom; y <= box.top; ++y) {
      for (int x = box.left; x <= box.right; ++x) {
        ASSERT_EQ(*RIPGetTileDataPtr(image.get(), t, x - t->rect.left, y - t->rect.bottom),
                  Value(x, y));
        ++seen[size_t(y) * kWidth + x];
      }
    }
  }
  // The loop also ends at once when set-up returns null, so the status and the visit counts below
  // tell a finished walk from one that never began.
  EXPECT_EQ(region.status, uint32_t{RTILEREGION_OK});
  EXPECT_EQ(RIPUninitTileRegion(&region), 1);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool inside = x >= rect.left && x <= rect.right && y >= rect.bottom && y <= rect.top;
      ASSERT_EQ(seen[size_t(y) * kWidth + x], inside ? 1 : 0) << x << "," << y;
    }
  }
}

TEST_P(TileRegionMemoryTest, WritesThroughAWalkLandInTheRectangleOnly) {
  TiledImagePtr image = PatternImage();
  ASSERT_NE(image, nullptr);
  const RECT rect{100, 300, 450, 70};
  RTILEREGION region{};
  for (WVMTileRef* t = RIPInitTileRegion(&region, image.get(), &rect, R_TILELOCK_READWRITE, 0);
       t != nullptr; t = RIPGetNextTileGroup(&region)) {
    RECT box;
    RIPGetTileGroupBBox(&region, &box);
    // Flipping with XOR exposes double visits: a pixel reached twice gets its old value back and
    // fails the comparison below.
    for (int y = box.bottom; y <= box.top; ++y)
      for (int x = box.left; x <= box.right; ++x)
        *RIPGetTileDataPtr(image.get(), t, x - t->rect.left, y - t->rect.bottom) ^= 0xFF;
  }
  EXPECT_EQ(RIPUninitTileRegion(&region), 1);
  const std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  ASSERT_EQ(pixels.size(), size_t{kWidth} * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool inside = x >= rect.left && x <= rect.right && y >= rect.bottom && y <= rect.top;
      // The ~ works on a promoted int, so the cast back is needed: for 73 it gives -74, and as a
      // byte 182.
      ASSERT_EQ(pixels[size_t(y) * kWidth + x], inside ? uint8_t(~Value(x, y)) : Value(x, y))
          << x << "," << y;
    }
  }
}

TEST_P(TileRegionMemoryTest, CopyFromTilesAcrossBoundaries) {
  TiledImagePtr image = PatternImage();
  ASSERT_NE(image, nullptr);
  for (int y : {0, 127, 128, 255, 399}) {
    std::vector<uint8_t> row(kWidth + 1, 0xEE);
    ASSERT_EQ(RIPTILECopyFromTiles(row.data(), 0, y, kWidth, image.get()), 1) << y;
    for (int x = 0; x < kWidth; ++x) ASSERT_EQ(row[x], Value(x, y)) << x << "," << y;
    EXPECT_EQ(row[kWidth], 0xEE);
    ASSERT_EQ(RIPTILECopyFromTiles(row.data(), 250, y, 300, image.get()), 1);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(row[i], Value(250 + i, y));
  }
  uint8_t buffer[8];
  // Five pixels from column 596 would end at 600, one past the last column, so the request is
  // refused although the buffer has room.
  EXPECT_EQ(RIPTILECopyFromTiles(buffer, kWidth - 4, 0, 5, image.get()), 0);
}

TEST_P(TileRegionMemoryTest, Visitors) {
  TiledImagePtr image = PatternImage();
  ASSERT_NE(image, nullptr);
  const RECT rect{200, 390, 520, 3};
  long long sum = 0, want = 0;
  int count = 0;
  auto statistics = [&](const uint8_t* p) {
    ++count;
    sum += *p;
  };
  RIPGetPixelStatistics(image.get(), rect, statistics);
  for (int y = rect.bottom; y <= rect.top; ++y)
    for (int x = rect.left; x <= rect.right; ++x) want += Value(x, y);
  EXPECT_EQ(count, (rect.right - rect.left + 1) * (rect.top - rect.bottom + 1));
  EXPECT_EQ(sum, want);

  // Whole tiles cover the image once.
  long long tilePixels = 0;
  auto eachTile = [&](const RECT& r, uint8_t* data, size_t bytesPerLine) {
    EXPECT_NE(data, nullptr);
    EXPECT_GE(bytesPerLine, size_t(r.right - r.left + 1));
    EXPECT_EQ(data[0], Value(r.left, r.bottom));
    tilePixels += (long long)(r.right - r.left + 1) * (r.top - r.bottom + 1);
  };
  RIPForEachTile(image.get(), eachTile);
  EXPECT_EQ(tilePixels, (long long)kWidth * kHeight);

  // Row runs see the pattern and their writes land in the pixels.
  auto runs = [&](const POINT& at, uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      // The check comes before the write, so a run handed out twice fails here on pixels already
      // raised by one. A value of 255 wraps to 0, as in the comparison after the walk.
      EXPECT_EQ(p[i], Value(at.x + int(i), at.y));
      p[i] = static_cast<uint8_t>(p[i] + 1);
    }
  };
  RIPForEachPixelRun(image.get(), runs);
  const std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  ASSERT_EQ(pixels.size(), size_t{kWidth} * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      ASSERT_EQ(pixels[size_t(y) * kWidth + x], uint8_t(Value(x, y) + 1)) << x << "," << y;
}

QMKRIP_INSTANTIATE_TILED_SHARED(TileRegionMemoryTest);

}  // namespace

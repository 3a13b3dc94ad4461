// Tile regions: walk orders, group rectangles, access modes, release results,
// copies across tiles and the visitors, on untiled images and on a tile grid.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "common/grid_image.h"
#include "common/library_session.h"
#include "core/region/tile_region.h"
#include "qmkrip/coords.h"
#include "qmkrip/image.h"

namespace {

// An 8-bit image cut into a grid of tiles without blocks (their locks succeed
// at once), so walks over several tiles can be checked before the tile
// manager runs. Pixel (x, y) holds (x + 3 y) & 255.
class GridImage : public qmkrip_test::GridImage {
 public:
  // Tile rows are tileWidth bytes long, one byte per pixel, and edge tiles keep that length: in
  // Visitors the right column is 6 pixels wide but still reports 32 bytes per line.
  GridImage(int width, int height, int tileWidth, int tileHeight)
      : qmkrip_test::GridImage(R_IMG_GRAY8, 8, width, height, tileWidth, tileHeight,
                               static_cast<uint32_t>(tileWidth)) {
    Fill([](int x, int y, int) { return uint8_t(x + 3 * y); });
  }
};

bool Equal(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

MATCHER_P4(IsRect, l, t, r, b, "") { return Equal(arg, RECT{l, t, r, b}); }

TEST(TileRegion, SingleTilesLeftToRightAndUp) {
  GridImage grid(600, 300, 256, 128);  // 3 x 3 tiles
  RTILEREGION region;
  // The rectangle spans columns 100 to 520 and rows 50 to 200, which touches tile columns 0 to 2
  // and tile rows 0 and 1: six tiles.
  const RECT rect{100, 200, 520, 50};
  std::vector<std::pair<WVMTileRef*, RECT>> seen;
  for (WVMTileRef* t = InitTileRegionWithMode(&region, grid.get(), &rect, R_TILELOCK_READ); t;
       t = GetNextTileInRegion(&region)) {
    RECT group;
    RIPGetTileGroupBBox(&region, &group);
    seen.emplace_back(t, group);
  }
  EXPECT_EQ(UninitTileRegionSingle(&region), 1);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].first, grid.tile(0, 0));
  EXPECT_THAT(seen[0].second, IsRect(100, 127, 255, 50));
  EXPECT_EQ(seen[2].first, grid.tile(2, 0));
  EXPECT_THAT(seen[2].second, IsRect(512, 127, 520, 50));
  EXPECT_EQ(seen[3].first, grid.tile(0, 1));
  EXPECT_THAT(seen[4].second, IsRect(256, 200, 511, 128));
  EXPECT_EQ(RIPGetNumTilesInRegion(&region), 6);

  // Top to bottom: the top row first.
  InitTileRegionWithMode(&region, grid.get(), &rect, R_TILELOCK_READ);
  // Set-up starts at the bottom row, as above; this call moves the region to the top row and
  // returns that row's first tile, so the list begins with it.
  std::vector<WVMTileRef*> down = {RIPInitTopToBottomTraversal(&region)};
  while (WVMTileRef* t = RIPGetNextTileGroupTopToBottom(&region)) down.push_back(t);
  EXPECT_EQ(down, (std::vector<WVMTileRef*>{grid.tile(0, 1), grid.tile(1, 1), grid.tile(2, 1),
                                            grid.tile(0, 0), grid.tile(1, 0), grid.tile(2, 0)}));
  EXPECT_EQ(RIPUninitTileRegion(&region), 1);
}

TEST(TileRegion, RectangleOutsideTheClip) {
  GridImage grid(100, 100, 64, 64);
  // The rectangle below lies inside the 100 x 100 image but beyond this 50 x 50 clip, so it is the
  // clip that empties the region.
  grid.get()->clipRect = RECT{0, 49, 49, 0};
  RTILEREGION region;
  const RECT rect{60, 90, 90, 60};
  EXPECT_EQ(InitTileRegionWithMode(&region, grid.get(), &rect, R_TILELOCK_READWRITE), nullptr);
  // An empty region is no error: the null tile comes with status OK, unlike the missing grid in
  // the next test, and release still gives 1.
  EXPECT_EQ(region.status, RTILEREGION_OK);
  EXPECT_EQ(RIPUninitTileRegion(&region), 1);
  EXPECT_EQ(InitTileRowRegion(&region, grid.get(), &rect, 1, R_TILELOCK_READ), nullptr);
  EXPECT_EQ(RIPUninitTileRegion(&region), 1);
}

TEST(TileRegion, NoGrid) {
  _RIMAGE header{};
  header.width = header.height = 10;
  header.clipRect = RECT{0, 9, 9, 0};
  RTILEREGION region;
  EXPECT_EQ(InitTileRegionWithMode(&region, &header, nullptr, R_TILELOCK_READ), nullptr);
  EXPECT_EQ(region.status, RTILEREGION_NO_GRID);
  EXPECT_EQ(InitTileRegionWithMode(&region, nullptr, nullptr, R_TILELOCK_READ), nullptr);
  EXPECT_EQ(region.status, RTILEREGION_NO_GRID);
}

TEST(TileRegion, AccessAndPartialTileModes) {
  GridImage grid(64, 64, 32, 32);
  // The low three bits of the flags count: 0xF9 ends in 001 and becomes mode 1. Flag 4 alone
  // becomes 0, while 5, 6 and 7 keep it. The partial mode is 3 for 2, 6 and 7 and 0 for the
  // others.
  const struct {
    unsigned flags;
    uint32_t mode, partial;
  } cases[] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 3}, {3, 3, 0},   {4, 0, 0},
               {5, 5, 0}, {6, 6, 3}, {7, 7, 3}, {0xF9, 1, 0}};
  RTILEREGION region;
  for (const auto& c : cases) {
    InitTileRegionWithMode(&region, grid.get(), nullptr, static_cast<int>(c.flags));
    EXPECT_EQ(region.mode, c.mode) << c.flags;
    EXPECT_EQ(region.partialMode, c.partial) << c.flags;
    EXPECT_EQ(UninitTileRegionSingle(&region), 1) << c.flags;
  }
  // The lock functions name their modes.
  InitTileRegionByLockFunction(&region, grid.get(), nullptr, RIPLockTileForColorSpecWriteOnly);
  EXPECT_EQ(region.mode, 6u);
  InitTileRegionByLockFunction(&region, grid.get(), nullptr, nullptr);
  EXPECT_EQ(region.mode, 0u);
}

TEST(TileRegion, VariantsOfTheExportedSetUp) {
  GridImage grid(64, 64, 32, 32);
  RTILEREGION region;
  EXPECT_EQ(RIPInitTileRegion(&region, grid.get(), nullptr, 2, 2), grid.tile(0, 0));
  EXPECT_EQ(region.variant, RTILEREGION_SINGLE);
  EXPECT_EQ(region.mode, 1u);  // any other variant reads single tiles
  // Picking a group by its row needs a row region, so a single-tile region gives null even for y
  // 40, which lies inside the image.
  EXPECT_EQ(RIPGetSpecificTileGroup(&region, 0, 40), nullptr);
  EXPECT_EQ(RIPUninitTileRegion(&region), 1);

  EXPECT_EQ(RIPInitTileRegion(&region, grid.get(), nullptr, 2, 1), grid.tile(0, 0));
  EXPECT_EQ(region.variant, RTILEREGION_ROWS);
  // Flags 2 end up as mode 3 for row groups, where the single-tile set-up in the table above keeps
  // mode 2.
  EXPECT_EQ(region.mode, 3u);
  EXPECT_EQ(RIPGetNextTileGroup(&region), grid.tile(0, 1));
  EXPECT_EQ(RIPGetNextTileGroup(&region), nullptr);
  EXPECT_EQ(region.rowGroup, nullptr);  // nothing held past the top row
  EXPECT_EQ(RIPUninitTileRegion(&region), 1);
  EXPECT_EQ(RIPUninitTileRegion(nullptr), 0);
}

TEST(TileRegion, RowGroups) {
  GridImage grid(600, 300, 256, 128);
  RTILEREGION region;
  const RECT rect{300, 299, 599, 10};
  // Columns 300 to 599 fall into tile columns 1 and 2, so a group has two tiles and the returned
  // pointer is the leftmost, in column 1.
  ASSERT_EQ(InitTileRowRegion(&region, grid.get(), &rect, 1, R_TILELOCK_READ), grid.tile(1, 0));
  EXPECT_EQ(region.tilesPerGroup, 2);
  EXPECT_THAT(region.group, IsRect(300, 127, 599, 0));  // whole tiles up and down
  EXPECT_EQ(GetNextTileRowGroup(&region), grid.tile(1, 1));
  EXPECT_THAT(region.group, IsRect(300, 255, 599, 128));
  // The argument is an image row and the tile row holding it is picked: 260 / 128 and 270 / 128
  // are both 2. Row 5 is below the rectangle's bottom of 10, yet shares tile row 0 with it and is
  // accepted.
  EXPECT_EQ(GetSpecificTileRowGroup(&region, 260), grid.tile(1, 2));
  EXPECT_EQ(GetSpecificTileRowGroup(&region, 270), grid.tile(1, 2));
  EXPECT_EQ(GetSpecificTileRowGroup(&region, 5), grid.tile(1, 0));
  EXPECT_EQ(UninitTileRowRegion(&region), 1);

  // Without lockFirst the first advance takes the region's bottom row.
  const RECT upper{0, 299, 10, 200};
  EXPECT_EQ(InitTileRowRegion(&region, grid.get(), &upper, 0, R_TILELOCK_READ), nullptr);
  // The region's lowest tile row is 200 / 128 = 1, and 299 / 128 = 2 is its last, so the third
  // advance finds nothing.
  EXPECT_EQ(GetNextTileRowGroup(&region), grid.tile(0, 1));
  EXPECT_EQ(GetNextTileRowGroup(&region), grid.tile(0, 2));
  EXPECT_EQ(GetNextTileRowGroup(&region), nullptr);
  EXPECT_EQ(GetSpecificTileRowGroup(&region, 10), nullptr);  // below the region
  EXPECT_EQ(UninitTileRowRegion(&region), 1);
}

TEST(TileRegion, ColumnGroups) {
  GridImage grid(600, 300, 256, 128);
  RTILEREGION region;
  const RECT rect{300, 200, 599, 10};
  ASSERT_EQ(InitTileColumnRegion(&region, grid.get(), &rect, R_TILELOCK_READ), 1);
  EXPECT_EQ(region.tilesPerGroup, 2);
  EXPECT_EQ(GetSpecificTileColumnGroup(&region, 100), 0);  // left of the region
  EXPECT_EQ(GetSpecificTileColumnGroup(&region, 520), 1);
  // Column groups mirror row groups: the box keeps the whole tile from left to right and is cut to
  // the rectangle in height. Column 300 below therefore gives a box starting at 256.
  EXPECT_THAT(region.group, IsRect(512, 200, 599, 10));
  // Counted from the image's left edge, not the region's: 520 / 256 = 2, although it is the
  // region's second column.
  EXPECT_EQ(region.columnGroup, 2);
  EXPECT_EQ(GetSpecificTileColumnGroup(&region, 300), 1);
  EXPECT_THAT(region.group, IsRect(256, 200, 511, 10));
  EXPECT_EQ(UninitTileColumnRegion(&region), 1);
  EXPECT_EQ(region.columnRows, nullptr);
}

TEST(TileRegion, ParallelForms) {
  GridImage grid(600, 300, 256, 128);
  RTILEREGION region;
  const RECT rect{10, 140, 300, 20};
  RIPInitTileRegionOmp(&region, grid.get(), &rect, R_TILELOCK_READWRITE);
  ASSERT_EQ(RIPGetNumTilesInRegion(&region), 4);
  EXPECT_EQ(region.tile, nullptr);
  EXPECT_EQ(RIPGetTileGroupOmp(&region, 0), grid.tile(0, 0));
  EXPECT_EQ(RIPGetTileGroupOmp(&region, 3), grid.tile(1, 1));
  EXPECT_EQ(RIPGetTileGroupOmp(&region, 4), nullptr);  // beyond the region
  EXPECT_EQ(RIPGetTileGroupOmp(&region, -1), nullptr);
  RECT out;
  EXPECT_EQ(RIPGetTileGroupBBoxOmp(&region, grid.tile(1, 1), &out), 1);
  EXPECT_THAT(out, IsRect(256, 140, 300, 128));
  EXPECT_EQ(RIPGetTileGroupBBoxOmp(&region, grid.tile(2, 2), &out), 0);
}

TEST(TileRegion, ExpandRectToTileBoundaries) {
  GridImage grid(1024, 1024, 256, 256);
  const RECT in{10, 300, 600, 20};
  RECT out{};
  RIPExpandRectToTileBoundaries(&out, &in, grid.get());
  // Edges grow outwards to tile limits: 600 / 256 = 2, so the right edge is 3 * 256 - 1 = 767, and
  // 300 moves up to 2 * 256 - 1 = 511.
  EXPECT_THAT(out, IsRect(0, 511, 767, 0));
  // With this memory type the rectangle is returned unchanged even though the tile sizes are still
  // set; a null image does the same.
  grid.get()->memType = R_MEM_OWNED_BUFFER;
  RIPExpandRectToTileBoundaries(&out, &in, grid.get());
  EXPECT_THAT(out, IsRect(10, 300, 600, 20));
  RIPExpandRectToTileBoundaries(&out, &in, nullptr);
  EXPECT_THAT(out, IsRect(10, 300, 600, 20));
  RIPExpandRectToTileBoundaries(nullptr, &in, grid.get());
}

TEST(TileRegion, CopyFromTilesAcrossBoundaries) {
  GridImage grid(1000, 4, 256, 4);
  const int y = 2;
  // From column 246, 200 pixels cross the boundary at 256 and 300 pixels cross 512 as well; a
  // count of 0 succeeds and leaves the buffer alone.
  for (unsigned count : {200u, 300u, 1u, 0u}) {
    std::vector<uint8_t> out(count + 1, 0xEE);
    ASSERT_EQ(RIPTILECopyFromTiles(out.data(), 246, y, count, grid.get()), 1) << count;
    for (unsigned i = 0; i < count; ++i) ASSERT_EQ(out[i], uint8_t(246 + i + 3 * y)) << i;
    EXPECT_EQ(out[count], 0xEE);
  }
  uint8_t buffer[16];
  EXPECT_EQ(RIPTILECopyFromTiles(buffer, 990, y, 11, grid.get()), 0);  // past the right edge
  EXPECT_EQ(RIPTILECopyFromTiles(buffer, 0, 4, 1, grid.get()), 0);
  EXPECT_EQ(RIPTILECopyFromTiles(buffer, -1, 0, 1, grid.get()), 0);
  EXPECT_EQ(RIPTILECopyFromTiles(buffer, 0, 0, 1, nullptr), 0);
  // Kept last, since the changed depth makes the image refuse copies that worked before.
  grid.get()->bitsPerPlane = 1;  // sub-byte pixels cannot be copied by pixel
  EXPECT_EQ(RIPTILECopyFromTiles(buffer, 0, 0, 1, grid.get()), 0);
}

TEST(TileRegion, Visitors) {
  GridImage grid(70, 40, 32, 16);
  int pixels = 0, sum = 0;
  auto statistics = [&](const uint8_t* p) {
    ++pixels;
    sum += *p;
  };
  // Crosses the boundaries at column 32 and row 16, so the 11 x 11 pixels come from four tiles.
  RIPGetPixelStatistics(grid.get(), RECT{30, 20, 40, 10}, statistics);
  int want = 0;
  for (int y = 10; y <= 20; ++y)
    for (int x = 30; x <= 40; ++x) want += uint8_t(x + 3 * y);
  EXPECT_EQ(pixels, 11 * 11);
  EXPECT_EQ(sum, want);

  std::vector<RECT> tiles;
  auto eachTile = [&](const RECT& r, uint8_t* data, size_t bytesPerLine) {
    tiles.push_back(r);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(bytesPerLine, 32u);
  };
  RIPForEachTile(grid.get(), eachTile);
  EXPECT_EQ(tiles.size(), 9u);
  tiles.clear();
  // The rectangle selects tiles but does not cut them: four pixels inside one tile give that
  // tile's full box.
  RIPForEachTile(grid.get(), eachTile, RECT{33, 17, 34, 16});
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_THAT(tiles[0], IsRect(32, 31, 63, 16));

  // Row runs cover the rectangle exactly once, and writes land in the pixels.
  std::vector<int> covered(70 * 40, 0);
  auto runs = [&](const POINT& at, uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(p[i], uint8_t(at.x + int(i) + 3 * at.y));
      ++covered[at.y * 70 + at.x + int(i)];
    }
  };
  RIPForEachPixelRun(grid.get(), runs);
  for (int c : covered) ASSERT_EQ(c, 1);
}

TEST(TileRegion, UntiledImageIsOneTile) {
  qmkrip_test::LibrarySession session;
  ASSERT_TRUE(session.ok());
  // Declared after the session, so the image is destroyed before the session ends.
  std::unique_ptr<_RIMAGE, CleanupRImage> image(
      RIPCreateImageEx2(R_IMG_GRAY8, 100, 50, 0, 0, 1, nullptr, nullptr));
  ASSERT_NE(image, nullptr);
  RTILEREGION region;
  const RECT rect{10, 40, 90, 5};
  WVMTileRef* t = InitTileRegionWithMode(&region, image.get(), &rect, R_TILELOCK_WRITEONLY);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(region.partialMode, 3u);
  EXPECT_EQ(GetNextTileInRegion(&region), nullptr);
  EXPECT_EQ(UninitTileRegionSingle(&region), 1);
  EXPECT_EQ(RIPGetNumTilesInRegion(&region), 1);
  RECT out;
  RIPExpandRectToTileBoundaries(&out, &rect, image.get());
  EXPECT_THAT(out, IsRect(10, 40, 90, 5));
}

}  // namespace

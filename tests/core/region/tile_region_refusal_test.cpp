// A region whose set-up failed (no tile grid, or a rectangle that misses the
// clip rectangle) holds no tiles: advancing it, picking a group in it or
// asking the parallel forms for a tile gives nothing and never touches the
// image's (possibly missing) tile array.
#include <gtest/gtest.h>

#include <memory>

#include "common/library_session.h"
#include "core/region/tile_region.h"
#include "qmkrip/image.h"
#include "qmkrip/regions.h"

namespace {

using qmkrip_test::LibraryTest;

class FailedRegionSetUp : public LibraryTest {};

TEST_F(FailedRegionSetUp, HeaderWithoutPixelsYieldsNoTiles) {
  // A header without buffer has no tile array and tile sizes 0.
  std::unique_ptr<_RIMAGE, CleanupRImage> header(
      RIPCreateImageHeader(R_IMG_GRAY8, 40, 30, 0, 0, nullptr));
  ASSERT_NE(header, nullptr);
  ASSERT_EQ(header->tiles, nullptr);
  const RECT rect{0, 29, 39, 0};

  RTILEREGION region;
  EXPECT_EQ(RIPInitTileRegion(&region, header.get(), &rect, R_TILELOCK_READ, RTILEREGION_ROWS),
            nullptr);
  EXPECT_EQ(region.status, static_cast<uint32_t>(RTILEREGION_NO_GRID));
  EXPECT_EQ(RIPGetSpecificTileGroup(&region, 0, 5), nullptr);
  EXPECT_EQ(RIPGetNextTileGroup(&region), nullptr);
  EXPECT_EQ(RIPUninitTileRegion(&region), 1);

  EXPECT_EQ(InitTileRowRegion(&region, header.get(), &rect, 0, R_TILELOCK_READ), nullptr);
  EXPECT_EQ(GetNextTileRowGroup(&region), nullptr);
  EXPECT_EQ(InitTileColumnRegion(&region, header.get(), &rect, R_TILELOCK_READ), 0);
  EXPECT_EQ(GetSpecificTileColumnGroup(&region, 3), 0);

  RIPInitTileRegionOmp(&region, header.get(), &rect, R_TILELOCK_READ);
  EXPECT_EQ(RIPGetNumTilesInRegion(&region), 0);
  EXPECT_EQ(RIPGetTileGroupOmp(&region, 0), nullptr);
}

TEST_F(FailedRegionSetUp, RectangleMissingTheClipYieldsNoTiles) {
  std::unique_ptr<_RIMAGE, CleanupRImage> image(
      RIPCreateImageEx2(R_IMG_GRAY8, 40, 30, 0, 0, 1, nullptr, nullptr));
  ASSERT_NE(image, nullptr);
  const RECT outside{100, 200, 150, 120};

  RTILEREGION region;
  RIPInitTileRegionOmp(&region, image.get(), &outside, R_TILELOCK_READ);
  EXPECT_EQ(region.status, 0u);
  // A parallel loop over an empty region runs no iteration.
  EXPECT_EQ(RIPGetNumTilesInRegion(&region), 0);
  EXPECT_EQ(RIPGetTileGroupOmp(&region, 0), nullptr);

  EXPECT_EQ(InitTileRowRegion(&region, image.get(), &outside, 0, R_TILELOCK_READ), nullptr);
  EXPECT_EQ(GetNextTileRowGroup(&region), nullptr);
  EXPECT_EQ(UninitTileRowRegion(&region), 1);
}

}  // namespace

// A write-only lock on a host-held tile that cannot get memory.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/library_session.h"
#include "core/tiles/tile_manager.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

int g_releases = 0;

int PatternSupply(unsigned char* block, int, int, int*, int release, void*) {
  if (release != 0) {
    ++g_releases;
    return 1;
  }
  std::memset(block, 0x5A, 65536);
  return 1;
}

int g_context = 0;

TEST(HostTilesReview, FailedWriteOnlyLockKeepsTheTileWithTheHost) {
  qmkrip_test::LibrarySession session;
  ASSERT_TRUE(session.ok());
  ASSERT_EQ(RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, PatternSupply), 1);
  SetTileManagerChunkBudget(1);  // one chunk: two slots beside the shared solid slots
  {
    ImagePtr other(RIPCreateImageEx2(R_IMG_RGB24, 288, 151, 3780, 3780, 1, nullptr, nullptr));
    ImagePtr hosted(RIPCreateImageEx2(R_IMG_RGB24, 144, 302, 3780, 3780, 1, nullptr, &g_context));
    ASSERT_NE(other, nullptr);
    ASSERT_NE(hosted, nullptr);
    // Every slot is locked: no memory is to be had.
    ASSERT_EQ(RIPLockTileForWriteOnly(&other->tiles[0][0]), 1);
    ASSERT_EQ(RIPLockTileForWriteOnly(&other->tiles[0][1]), 1);
    WVMTileRef* tile = &hosted->tiles[0][0];
    EXPECT_EQ(RIPLockTileForWriteOnly(tile), 0);
    EXPECT_EQ(g_releases, 0) << "the host's copy was given up by a lock that failed";
    EXPECT_NE(tile->block->flags & WVMBLOCK_HOSTHELD, 0u);
    ASSERT_EQ(RIPUnlockTile(&other->tiles[0][0]), 1);
    ASSERT_EQ(RIPUnlockTile(&other->tiles[0][1]), 1);
    other.reset();
    // The tile still reads as the host's pixels.
    ASSERT_EQ(RIPLockTileForRead(tile), 1);
    EXPECT_EQ(tile->data[100], 0x5A);
    ASSERT_EQ(RIPUnlockTile(tile), 1);
    std::string why;
    EXPECT_TRUE(CheckTileManagerInvariants(&why)) << why;
  }
  RIPShutdownTileManager();
}

}  // namespace

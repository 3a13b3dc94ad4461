// The examination of idle blocks: written blocks of one colour give their
// memory up when memory is short (compress on), others keep their pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/library_session.h"
#include "core/tiles/tile_manager.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

constexpr size_t kTileBytes = 65536;  // a gray tile of 256 x 256

class IdleExaminationTest : public ::testing::TestWithParam<int> {
 protected:
  // Two blocks per chunk: the first chunk holds the manager's two shared
  // slots, so with two chunks allowed exactly two tiles have memory.
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    ASSERT_EQ(RIPInitializeTileManager(0, 0, 65536, 2, GetParam(), nullptr, nullptr, nullptr), 1);
    SetTileManagerChunkBudget(2);
    image_.reset(RIPCreateImageEx2(R_IMG_GRAY8, 768, 256, 3780, 3780, 1, nullptr, nullptr));
    ASSERT_NE(image_, nullptr);
    ASSERT_EQ(image_->numXTiles, 3);
  }
  void TearDown() override {
    image_.reset();
    std::string why;
    EXPECT_TRUE(CheckTileManagerInvariants(&why)) << why;
    RIPShutdownTileManager();
  }

  WVMTileRef* Tile(int column) { return &image_->tiles[0][column]; }

  // Writes the tile whole and leaves it idle and dirty.
  std::vector<uint8_t> Write(int column, bool oneColour) {
    std::vector<uint8_t> pixels(kTileBytes, 0x42);
    if (!oneColour) {
      std::mt19937 random(column);
      for (uint8_t& p : pixels) p = static_cast<uint8_t>(random() % 7);
    }
    EXPECT_EQ(RIPLockTileForWriteOnly(Tile(column)), 1);
    std::memcpy(Tile(column)->data, pixels.data(), kTileBytes);
    EXPECT_EQ(RIPUnlockTile(Tile(column)), 1);
    return pixels;
  }

  bool examining() const { return GetParam() != 0; }
  ImagePtr image_;

 private:
  qmkrip_test::LibrarySession session_;
};

TEST_P(IdleExaminationTest, OneColourVictimBecomesSolidWhenMemoryIsShort) {
  Write(0, true);
  Write(1, false);
  EXPECT_EQ(RIPGetTileColor(Tile(0)), nullptr);
  // No free slot, no chunk: the oldest idle block is the victim.
  const int locked = RIPLockTileForWriteOnly(Tile(2));
  const CLR_COLORSPEC* colour = RIPGetTileColor(Tile(0));
  if (examining()) {
    ASSERT_EQ(locked, 1);
    ASSERT_NE(colour, nullptr);
    EXPECT_EQ(colour->GetType(), CLR_COLORSPEC::kTypeGray);
    EXPECT_EQ(colour->GetGray(), 0x42);
    EXPECT_EQ(Tile(0)->block->slot, nullptr);
    ASSERT_EQ(RIPUnlockTile(Tile(2)), 1);
  } else {
    EXPECT_EQ(locked, 0);
    EXPECT_EQ(colour, nullptr);
  }
}

TEST_P(IdleExaminationTest, VictimOfManyColoursKeepsItsPixels) {
  const std::vector<uint8_t> pixels = Write(0, false);
  Write(1, true);
  EXPECT_EQ(RIPLockTileForWriteOnly(Tile(2)), 0) << "a dirty block of many colours keeps memory";
  EXPECT_EQ(RIPGetTileColor(Tile(0)), nullptr);
  EXPECT_EQ((Tile(0)->block->flags & WVMBLOCK_EXAMINED) != 0, examining());
  // The analysis ran on the pixels in place: they are back as written.
  ASSERT_EQ(RIPLockTileForRead(Tile(0)), 1);
  EXPECT_EQ(std::memcmp(Tile(0)->data, pixels.data(), kTileBytes), 0);
  ASSERT_EQ(RIPUnlockTile(Tile(0)), 1);
}

TEST_P(IdleExaminationTest, PurgeFreesChunksOfOneColourBlocks) {
  Write(0, true);
  Write(1, true);
  const TileManagerChunkInfo chunks = GetTileManagerChunkInfo();
  ASSERT_EQ(chunks.count, 2u);
  EXPECT_EQ(RIPPurgeMemory(1, 1), examining() ? chunks.chunkBytes : 0u);
  if (!examining()) return;
  EXPECT_EQ(GetTileManagerChunkInfo().count, 1u);
  for (int column : {0, 1}) {
    ASSERT_EQ(RIPLockTileForRead(Tile(column)), 1);
    EXPECT_EQ(Tile(column)->data[0], 0x42);
    EXPECT_EQ(Tile(column)->data[kTileBytes - 1], 0x42);
    ASSERT_EQ(RIPUnlockTile(Tile(column)), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Compress, IdleExaminationTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param != 0 ? std::string("On") : std::string("Off");
                         });

}  // namespace

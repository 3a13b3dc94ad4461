// Randomised multi-thread run over shared blocks: threads lock, unlock,
// duplicate, destroy and set tile colours on images whose blocks they share,
// with so few blocks that idle blocks are taken as victims. Pixels must stay
// right and the manager's invariants must hold at the end.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/tiles/image_memory.h"
#include "bare_header.h"
#include "core/tiles/tile_manager.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/tiles.h"

namespace {

constexpr int kSide = 512;  // 2 x 2 tiles of 256 x 256 gray pixels
constexpr int kTiles = 4;
constexpr int kBaseImages = 3;
constexpr int kThreads = 8;
constexpr int kSteps = 4000;

using Image = tiles_test::Header;

Image MakeGrayHeader() { return tiles_test::MakeHeader(R_IMG_GRAY8, kSide, kSide, 8); }

WVMTileRef* TileOf(const Image& image, int index) { return &image->tiles[index / 2][index % 2]; }

uint8_t BaseValue(int image, int tile) { return static_cast<uint8_t>(16 + 4 * image + tile); }

// A thread's own duplicate and the value every pixel of each tile holds.
struct Duplicate {
  Image image;
  uint8_t value[kTiles];
};

bool TileHolds(WVMTileRef* tile, uint8_t value) {
  return tile->data[0] == value && tile->data[65535] == value && tile->data[32768] == value;
}

void Worker(const std::vector<Image>& bases, unsigned seed, std::atomic<int>* errors) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<Duplicate> own;
  for (int step = 0; step < kSteps; ++step) {
    // Few writes and many solid tiles read back: expanded solid blocks and
    // never-written blocks are the idle victims that give their memory.
    switch (pick(9)) {
      case 0: {  // read a shared base tile
        const int b = pick(kBaseImages), t = pick(kTiles);
        WVMTileRef* tile = TileOf(bases[b], t);
        const bool solidOk = pick(2) == 0;
        if ((solidOk ? RIPLockTileForColorSpecRead(tile) : RIPLockTileForRead(tile)) == 0) break;
        // A solid tile locked accepting solid tiles is read as its colour:
        // its data pointer is not the holder's (a pixel lock may expand it).
        const CLR_COLORSPEC* colour = solidOk ? RIPGetTileColor(tile) : nullptr;
        if (colour != nullptr ? colour->GetGray() != BaseValue(b, t)
                              : !TileHolds(tile, BaseValue(b, t))) {
          ++*errors;
        }
        if (RIPUnlockTile(tile) == 0) ++*errors;
        break;
      }
      case 1: {  // duplicate a base image, sharing or copying its blocks
        if (own.size() >= 3) break;
        const int b = pick(kBaseImages);
        Duplicate d{MakeGrayHeader(), {}};
        if (DuplicateImageData(d.image.get(), bases[b].get(), pick(4) == 0) == 0) break;
        for (int t = 0; t < kTiles; ++t) d.value[t] = BaseValue(b, t);
        own.push_back(std::move(d));
        break;
      }
      case 2: {  // destroy an own duplicate
        if (!own.empty()) own.erase(own.begin() + pick(static_cast<int>(own.size())));
        break;
      }
      case 3: {  // write a tile of an own duplicate
        if (own.empty() || pick(3) != 0) break;
        Duplicate& d = own[pick(static_cast<int>(own.size()))];
        const int t = pick(kTiles);
        WVMTileRef* tile = TileOf(d.image, t);
        const bool whole = pick(2) == 0;
        if ((whole ? RIPLockTileForWriteOnly(tile) : RIPLockTile(tile)) == 0) break;
        if (!whole && !TileHolds(tile, d.value[t])) ++*errors;
        d.value[t] = static_cast<uint8_t>(100 + pick(100));
        std::memset(tile->data, d.value[t], 65536);
        if (RIPUnlockTile(tile) == 0) ++*errors;
        break;
      }
      case 4:
      case 5: {  // make a tile of an own duplicate one colour
        if (own.empty()) break;
        Duplicate& d = own[pick(static_cast<int>(own.size()))];
        const int t = pick(kTiles);
        const uint8_t value = static_cast<uint8_t>(pick(3) == 0 ? 255 : 200 + pick(4));
        const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(value);
        if (RIPSetTileColor(TileOf(d.image, t), &gray) == 1) d.value[t] = value;
        break;
      }
      default: {  // read back an own duplicate's tile
        if (own.empty()) break;
        Duplicate& d = own[pick(static_cast<int>(own.size()))];
        const int t = pick(kTiles);
        WVMTileRef* tile = TileOf(d.image, t);
        if (RIPLockTileForRead(tile) == 0) break;
        if (!TileHolds(tile, d.value[t])) ++*errors;
        if (RIPUnlockTile(tile) == 0) ++*errors;
        break;
      }
    }
  }
}

// Runs kThreads workers over the bases (seeds from `firstSeed` on), then
// checks that none saw a wrong pixel and that the manager is consistent.
void RunWorkers(const std::vector<Image>& bases, unsigned firstSeed) {
  std::atomic<int> errors{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back(Worker, std::cref(bases), firstSeed + i, &errors);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(errors.load(), 0);
  std::string why;
  EXPECT_TRUE(CheckTileManagerInvariants(&why)) << why;
}

TEST(TileManagerStress, SharedBlocksUnderFewChunks) {
  ASSERT_EQ(RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr), 1);
  {
    std::vector<Image> bases;
    for (int b = 0; b < kBaseImages; ++b) {
      bases.push_back(MakeGrayHeader());
      ASSERT_EQ(AllocateImageData(bases.back().get(), 1, nullptr, nullptr, nullptr), 1);
      ASSERT_EQ(bases.back()->memType, R_MEM_TILED);
      for (int t = 0; t < kTiles; ++t) {
        WVMTileRef* tile = TileOf(bases[b], t);
        ASSERT_EQ(RIPLockTileForWriteOnly(tile), 1);
        std::memset(tile->data, BaseValue(b, t), 65536);
        ASSERT_EQ(RIPUnlockTile(tile), 1);
      }
    }
    // 6 chunks of 4: the shared slots, the 12 base blocks and 10 more.
    SetTileManagerChunkBudget(6);
    RunWorkers(bases, 1234u);
  }
  std::string why;
  EXPECT_TRUE(CheckTileManagerInvariants(&why)) << why;
  RIPShutdownTileManager();
}

// The host supplies the base images: tile 3 as a colour, the others as
// pixels. The context is the base image's index.
int SupplyBase(unsigned char* block, int left, int bottom, int* isColour, int release,
               void* context) {
  if (release != 0) return 1;
  const int b = *static_cast<const int*>(context);
  const int t = bottom / 256 * 2 + left / 256;
  if (t == 3) {
    *isColour = 1;
    const CLR_COLORSPEC_125X record =
        CLR_COLORSPEC::MakeGRAY(BaseValue(b, t)).SaveIn12(ColorSystem::ColorContext(), false);
    std::memcpy(block, record.bytes, sizeof record.bytes);
  } else {
    std::memset(block, BaseValue(b, t), 65536);
  }
  return 1;
}

// The same run over host-supplied bases (fetched, shared and copied while
// threads race for them) with idle blocks examined for one colour.
TEST(TileManagerStress, HostSuppliedBasesWithExamination) {
  ASSERT_EQ(RIPInitializeTileManager(0, 0, 65536, 4, 1, nullptr, nullptr, SupplyBase), 1);
  static const int kIndex[kBaseImages] = {0, 1, 2};
  {
    std::vector<Image> bases;
    for (int b = 0; b < kBaseImages; ++b) {
      bases.push_back(MakeGrayHeader());
      ASSERT_EQ(
          AllocateImageData(bases.back().get(), 1, nullptr, const_cast<int*>(&kIndex[b]), nullptr),
          1);
    }
    SetTileManagerChunkBudget(4);
    RunWorkers(bases, 99u);
  }
  std::string why;
  EXPECT_TRUE(CheckTileManagerInvariants(&why)) << why;
  RIPShutdownTileManager();
}

}  // namespace

// Tiles supplied by the host: fill and release calls, colours from the host,
// failed fills, the compact form handed back and loading every tile.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/library_session.h"
#include "core/codec/tile_codec.h"
#include "core/tiles/tile_manager.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// The arguments of one callback, kept so that tests can check them later. For the block and
// isColour pointers it records just whether they were given, since a test has no use for the
// addresses after the call.
struct HostCall {
  bool hasBlock;
  int left;
  int bottom;
  bool hasIsColour;
  // The value found at entry, before the fill can change it, or -1 when no pointer was given.
  int presetIsColour;
  int release;
  void* context;
};

// What the fake host does for a fill: writes `block`, may set *isColour,
// returns the callback's result.
using FillProc = std::function<int(unsigned char* block, int left, int bottom, int* isColour)>;

// The mutex guards calls and nothing else. Tests set fill and releaseResult while no other thread
// is calling the host, so those two are read without it.
struct FakeHost {
  std::mutex mutex;
  std::vector<HostCall> calls;
  FillProc fill;
  // Returned for release calls; setting it to 0 makes the host refuse them.
  int releaseResult = 1;
  // Counts the threads currently in Supply, so that overlapped can record a second one arriving.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};

  // Returns a copy in call order, which stays unchanged when later calls arrive. Pass 0 for fills
  // and 1 for releases.
  std::vector<HostCall> Calls(int release) {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<HostCall> out;
    for (const HostCall& call : calls) {
      if (call.release == release) out.push_back(call);
    }
    return out;
  }
};

// The manager takes a plain function pointer, so Supply finds the fake host through this global.
// The context argument cannot serve for that: it carries the address of g_context, whose identity
// the tests check.
FakeHost* g_host = nullptr;

int Supply(unsigned char* block, int left, int bottom, int* isColour, int release, void* context) {
  FakeHost& host = *g_host;
  // fetch_add returns the count before this call, so anything but 0 means that another call has
  // not yet returned.
  if (host.inside.fetch_add(1) != 0) host.overlapped = true;
  {
    // The lock covers the recording alone. The fill runs after it is released, so a slow fill does
    // not block a test that reads the list.
    std::lock_guard<std::mutex> lock(host.mutex);
    host.calls.push_back({block != nullptr, left, bottom, isColour != nullptr,
                          isColour != nullptr ? *isColour : -1, release, context});
  }
  // Fill results and release results come from different members, so a test can make one fail
  // without the other.
  const int result = release != 0 ? host.releaseResult : host.fill(block, left, bottom, isColour);
  host.inside.fetch_sub(1);
  return result;
}

// Puts a colour at the start of the block in its compact record form. A fill that uses it must
// also set *isColour to 1, or the bytes are taken as pixels.
void WriteRecord(unsigned char* block, const CLR_COLORSPEC& colour) {
  const CLR_COLORSPEC_125X record = colour.SaveIn12(ColorSystem::ColorContext(), false);
  std::memcpy(block, record.bytes, sizeof record.bytes);
}

// A byte pattern that tells tiles and positions apart.
uint8_t PatternByte(int left, int bottom, size_t offset) {
  // offset * 13 alone repeats after 256 bytes; adding offset / 251 breaks that. In tile (0, 0),
  // offset 0 gives 0 but offset 256 gives 1. At offset 0 the four tiles of the usual image start
  // with 0, 240, 197 and 181, so swapped tiles show.
  return static_cast<uint8_t>(left * 7 + bottom * 3 + offset * 13 + offset / 251);
}

// Writes the whole 65536-byte block, the size given to the manager, and leaves *isColour at its
// preset 0, which marks the block as pixels.
int FillPattern(unsigned char* block, int left, int bottom, int*) {
  for (size_t i = 0; i < 65536; ++i) block[i] = PatternByte(left, bottom, i);
  return 1;
}

int g_context = 0;  // its address is the host context of test images

class HostTilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    host_.fill = FillPattern;
    // Set before the manager gets Supply, which dereferences this pointer without a check.
    g_host = &host_;
    ASSERT_EQ(RIPInitializeTileManager(0, 0, 65536, 4, Compress(), nullptr, nullptr, Supply), 1);
  }
  void TearDown() override {
    // Images local to a test body are already destroyed here. The invariants need a live manager,
    // so they are checked before shutdown, and g_host is cleared last so that a call made during
    // shutdown would still find the host.
    std::string why;
    EXPECT_TRUE(CheckTileManagerInvariants(&why)) << why;
    RIPShutdownTileManager();
    EXPECT_FALSE(host_.overlapped.load()) << "host calls overlapped";
    g_host = nullptr;
  }
  virtual int Compress() const { return 0; }

  // A 2 x 2 tile RGB image (tiles of 144 x 151) held by the host.
  static ImagePtr HostImage(uint32_t type = R_IMG_RGB24, int32_t width = 288,
                            int32_t height = 302) {
    // The context in the last argument is what leaves the tiles with the host; ordinary images in
    // these tests pass nullptr there.
    return ImagePtr(RIPCreateImageEx2(type, width, height, 3780, 3780, 1, nullptr, &g_context));
  }

  // Reads the flag from the block, so it needs no lock and causes no fetch.
  static bool HostHeld(const WVMTileRef& tile) {
    return (tile.block->flags & WVMBLOCK_HOSTHELD) != 0;
  }

  // Declared before session_, so it is destroyed after it.
  FakeHost host_;

 private:
  qmkrip_test::LibrarySession session_;
};

TEST_F(HostTilesTest, PixelsAreFetchedOnceAtTheFirstRead) {
  ImagePtr image = HostImage();
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->memType, R_MEM_TILED);
  EXPECT_TRUE(host_.calls.empty()) << "creation asks the host for nothing";
  // Indexed by row, then column, with rows counted upward from the bottom: this is the tile at
  // left 144, bottom 151.
  WVMTileRef* tile = &image->tiles[1][1];
  ASSERT_TRUE(HostHeld(*tile));
  ASSERT_EQ(RIPLockTileForRead(tile), 1);
  // A tile has 151 rows of 144 * 3 = 432 bytes. The step of 97 samples places throughout them
  // without checking each byte.
  for (size_t i = 0; i < 151u * 432u; i += 97) {
    ASSERT_EQ(tile->data[i], PatternByte(144, 151, i)) << i;
  }
  ASSERT_EQ(RIPUnlockTile(tile), 1);
  // A lock for writing after the read uses the pixels already fetched, so the count below stays at
  // one.
  ASSERT_EQ(RIPLockTile(tile), 1);
  ASSERT_EQ(RIPUnlockTile(tile), 1);

  const std::vector<HostCall> fills = host_.Calls(0);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_TRUE(fills[0].hasBlock);
  EXPECT_TRUE(fills[0].hasIsColour);
  EXPECT_EQ(fills[0].presetIsColour, 0) << "isColour is preset to 0";
  EXPECT_EQ(fills[0].left, 144);
  EXPECT_EQ(fills[0].bottom, 151);
  EXPECT_EQ(fills[0].context, &g_context);
  EXPECT_FALSE(HostHeld(*tile));
  // Fetching ends the host's part: no release call follows for a tile that was filled.
  EXPECT_TRUE(host_.Calls(1).empty());
}

TEST_F(HostTilesTest, ColoursBecomeSolidTiles) {
  // With *isColour set, the block holds a colour record instead of pixels. Tile (0, 0) gets its
  // own colour and the rest get white.
  host_.fill = [](unsigned char* block, int left, int bottom, int* isColour) {
    *isColour = 1;
    WriteRecord(block, left == 0 && bottom == 0 ? CLR_COLORSPEC::MakeRGB(10, 20, 30)
                                                : CLR_COLORSPEC::MakeRGB(255, 255, 255));
    return 1;
  };
  ImagePtr image = HostImage();
  ASSERT_NE(image, nullptr);
  WVMTileRef* own = &image->tiles[0][0];
  WVMTileRef* white = &image->tiles[0][1];
  for (WVMTileRef* tile : {own, white}) {
    // This lock accepts a tile that is just a colour, so the tile is fetched but not expanded to
    // pixels.
    ASSERT_EQ(RIPLockTileForColorSpecRead(tile), 1);
    ASSERT_EQ(RIPUnlockTile(tile), 1);
  }
  const CLR_COLORSPEC* colour = RIPGetTileColor(own);
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->GetType(), CLR_COLORSPEC::kTypeRGB);
  EXPECT_EQ(colour->GetRed(), 10);
  EXPECT_EQ(colour->GetBlue(), 30);
  // The light colour of the type: the pre-made block, no memory.
  EXPECT_NE(white->block->flags & WVMBLOCK_PERMANENT, 0u);
  EXPECT_EQ(RIPGetMemUsed(image.get(), 0), 0);
  // A lock that needs pixels expands the colour (bytes blue, green, red).
  ASSERT_EQ(RIPLockTileForRead(own), 1);
  EXPECT_EQ(own->data[0], 30);
  EXPECT_EQ(own->data[1], 20);
  EXPECT_EQ(own->data[2], 10);
  // The last pixel of the tile, row 150 and column 143 at byte 65229, shows that the colour was
  // expanded over the whole tile.
  EXPECT_EQ(own->data[150 * 432 + 143 * 3], 30);
  ASSERT_EQ(RIPUnlockTile(own), 1);
  // One fill per tile read: the expansion worked from the kept colour and did not ask the host
  // again.
  EXPECT_EQ(host_.Calls(0).size(), 2u);
}

TEST_F(HostTilesTest, WriteOnlyLocksReleaseInsteadOfFetching) {
  ImagePtr image = HostImage();
  ASSERT_NE(image, nullptr);
  // Each mode gets its own tile, because a tile is released once and then no longer belongs to the
  // host.
  for (int mode : {R_TILELOCK_WRITEONLY, R_TILELOCK_WRITEONLY_SOLID}) {
    SCOPED_TRACE(mode);
    WVMTileRef* tile = &image->tiles[mode == R_TILELOCK_WRITEONLY ? 0 : 1][0];
    const size_t before = host_.Calls(1).size();
    ASSERT_EQ(LockTileInMode(tile, mode), 1);
    ASSERT_EQ(RIPUnlockTile(tile), 1);
    const std::vector<HostCall> releases = host_.Calls(1);
    ASSERT_EQ(releases.size(), before + 1);
    // A release carries no block and no isColour pointer, so a host callback must test release
    // before it touches either.
    EXPECT_FALSE(releases.back().hasBlock);
    EXPECT_FALSE(releases.back().hasIsColour);
    EXPECT_EQ(releases.back().bottom, tile->rect.bottom);
    EXPECT_EQ(releases.back().context, &g_context);
    EXPECT_FALSE(HostHeld(*tile));
    // Not the host's any more: a read asks for nothing.
    ASSERT_EQ(RIPLockTileForRead(tile), 1);
    ASSERT_EQ(RIPUnlockTile(tile), 1);
  }
  EXPECT_TRUE(host_.Calls(0).empty());

  // A refused release fails the lock and leaves the tile with the host.
  host_.releaseResult = 0;
  // The host still holds this tile, as neither pass of the loop above used it.
  WVMTileRef* tile = &image->tiles[1][1];
  EXPECT_EQ(RIPLockTileForWriteOnly(tile), 0);
  EXPECT_TRUE(HostHeld(*tile));
  EXPECT_EQ(tile->lockCount, 0);
}

TEST_F(HostTilesTest, DestroyingReleasesTilesNeverRead) {
  ImagePtr image = HostImage();
  ASSERT_NE(image, nullptr);
  // This tile is fetched and so owes no release; the other three do.
  ASSERT_EQ(RIPLockTileForRead(&image->tiles[0][0]), 1);
  ASSERT_EQ(RIPUnlockTile(&image->tiles[0][0]), 1);
  image.reset();
  std::vector<HostCall> releases = host_.Calls(1);
  ASSERT_EQ(releases.size(), 3u);
  std::vector<std::pair<int, int>> corners;
  for (const HostCall& call : releases) {
    EXPECT_FALSE(call.hasBlock);
    EXPECT_EQ(call.context, &g_context);
    corners.emplace_back(call.left, call.bottom);
  }
  // Releases arrive row by row from the bottom, left to right, as (left, bottom) pairs.
  EXPECT_EQ(corners, (std::vector<std::pair<int, int>>{{144, 0}, {0, 151}, {144, 151}}));
}

TEST_F(HostTilesTest, FailedFillsAreAskedAgain) {
  // Each case fails the first fill, then supplies pixels.
  const std::vector<std::pair<const char*, FillProc>> failures = {
      {"result 0", [](unsigned char*, int, int, int*) { return 0; }},
      {"gray record for RGB",
       [](unsigned char* block, int, int, int* isColour) {
         *isColour = 1;
         // A well-formed record, but its colour type does not suit an RGB image, so the fill
         // counts as failed although the callback returned 1.
         WriteRecord(block, CLR_COLORSPEC::MakeGRAY(7));
         return 1;
       }},
      {"damaged record",
       [](unsigned char* block, int, int, int* isColour) {
         *isColour = 1;
         // Bytes that do not decode as a colour record; again the callback's 1 is not enough.
         std::memset(block, 0xEE, 12);
         return 1;
       }},
  };
  for (const auto& [name, fail] : failures) {
    SCOPED_TRACE(name);
    ImagePtr image = HostImage();
    ASSERT_NE(image, nullptr);
    WVMTileRef* tile = &image->tiles[0][1];
    host_.fill = fail;
    EXPECT_EQ(RIPLockTileForRead(tile), 0);
    EXPECT_EQ(tile->lockCount, 0);
    // Staying with the host is what allows a later lock to ask again.
    EXPECT_TRUE(HostHeld(*tile));
    EXPECT_EQ(RIPGetMemUsed(image.get(), 1), 0) << "a failed fill keeps no memory";
    host_.fill = FillPattern;
    // Taken just before the second try, because the list keeps growing over the cases and the
    // failed fill is in it too.
    const size_t fills = host_.Calls(0).size();
    ASSERT_EQ(RIPLockTileForRead(tile), 1);
    EXPECT_EQ(host_.Calls(0).size(), fills + 1);
    EXPECT_EQ(tile->data[1000], PatternByte(144, 0, 1000));
    ASSERT_EQ(RIPUnlockTile(tile), 1);
  }
}

TEST_F(HostTilesTest, DuplicatesShareTheFetchedTile) {
  ImagePtr image = HostImage();
  ASSERT_NE(image, nullptr);
  ImagePtr copy(RIPDuplicateImage(image.get(), false));
  ASSERT_NE(copy, nullptr);
  // Fetched through the copy; the original then reads the same pixels without a second fill.
  ASSERT_EQ(RIPLockTileForRead(&copy->tiles[1][0]), 1);
  ASSERT_EQ(RIPUnlockTile(&copy->tiles[1][0]), 1);
  ASSERT_EQ(RIPLockTileForRead(&image->tiles[1][0]), 1);
  EXPECT_EQ(image->tiles[1][0].data[5], PatternByte(0, 151, 5));
  ASSERT_EQ(RIPUnlockTile(&image->tiles[1][0]), 1);
  EXPECT_EQ(host_.Calls(0).size(), 1u);
  // Writing the copy leaves the original's pixels.
  ASSERT_EQ(RIPLockTile(&copy->tiles[1][0]), 1);
  copy->tiles[1][0].data[5] ^= 0xFF;
  ASSERT_EQ(RIPUnlockTile(&copy->tiles[1][0]), 1);
  ASSERT_EQ(RIPLockTileForRead(&image->tiles[1][0]), 1);
  EXPECT_EQ(image->tiles[1][0].data[5], PatternByte(0, 151, 5));
  ASSERT_EQ(RIPUnlockTile(&image->tiles[1][0]), 1);
  // The shared tiles never read are released once, with the last holder.
  copy.reset();
  EXPECT_TRUE(host_.Calls(1).empty());
  image.reset();
  // Three and not four, because tile [1][0] was fetched.
  EXPECT_EQ(host_.Calls(1).size(), 3u);
}

TEST_F(HostTilesTest, SettingAColourReleasesTheHostsCopy) {
  ImagePtr image = HostImage();
  ASSERT_NE(image, nullptr);
  WVMTileRef* tile = &image->tiles[0][0];
  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
  // A new colour replaces the whole tile, so the host's pixels are given up without being read.
  ASSERT_EQ(RIPSetTileColor(tile, &red), 1);
  EXPECT_EQ(host_.Calls(1).size(), 1u);
  ASSERT_EQ(RIPLockTileForRead(tile), 1);
  // Pixel bytes run blue, green, red, so index 2 is the red component.
  EXPECT_EQ(tile->data[2], 255) << "the colour set, not the host's pixels";
  ASSERT_EQ(RIPUnlockTile(tile), 1);
  EXPECT_TRUE(host_.Calls(0).empty());
}

TEST_F(HostTilesTest, TouchAllFetchesOnlyHostHeldTiles) {
  host_.fill = [](unsigned char* block, int left, int bottom, int* isColour) {
    if (left == 0 && bottom == 0) {
      *isColour = 1;
      WriteRecord(block, CLR_COLORSPEC::MakeRGB(1, 2, 3));
      return 1;
    }
    return FillPattern(block, left, bottom, isColour);
  };
  ImagePtr image = HostImage();
  ASSERT_NE(image, nullptr);
  // Fetches one tile in advance, to show that the call below skips it.
  ASSERT_EQ(RIPLockTileForRead(&image->tiles[1][1]), 1);
  ASSERT_EQ(RIPUnlockTile(&image->tiles[1][1]), 1);
  EXPECT_EQ(RIPTouchAllNotLoadedTiles(image.get()), 1);
  // One fill from the lock above and three from the call.
  EXPECT_EQ(host_.Calls(0).size(), 4u);
  EXPECT_NE(RIPGetTileColor(&image->tiles[0][0]), nullptr) << "a colour stays solid";
  EXPECT_EQ(RIPGetTileColor(&image->tiles[0][1]), nullptr);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) EXPECT_FALSE(HostHeld(image->tiles[r][c]));
  }
  // With nothing left to fetch, the call still succeeds and makes no host call.
  EXPECT_EQ(RIPTouchAllNotLoadedTiles(image.get()), 1);
  EXPECT_EQ(host_.Calls(0).size(), 4u);

  EXPECT_EQ(RIPTouchAllNotLoadedTiles(nullptr), 0);
  ImagePtr untiled(RIPCreateImageEx2(R_IMG_RGB24, 16, 16, 3780, 3780, 2, nullptr, nullptr));
  ASSERT_NE(untiled, nullptr);
  // An untiled image has nothing to load, which counts as success, whereas a null image gives 0.
  EXPECT_EQ(RIPTouchAllNotLoadedTiles(untiled.get()), 1);
  // A host image whose fill fails: TouchAll reports it.
  host_.fill = [](unsigned char*, int, int, int*) { return 0; };
  ImagePtr failing = HostImage();
  EXPECT_EQ(RIPTouchAllNotLoadedTiles(failing.get()), 0);
}

TEST_F(HostTilesTest, HostContextsNeedATiledImageUnderAManager) {
  // Too small to be tiled: the context is ignored.
  ImagePtr small(RIPCreateImageEx2(R_IMG_RGB24, 20, 20, 3780, 3780, 1, nullptr, &g_context));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->memType, R_MEM_OWNED_BUFFER);
  small.reset();
  EXPECT_TRUE(host_.calls.empty());
  // Ends the fixture's manager early: without one, creating a host image fails instead of falling
  // back to an ordinary image.
  RIPShutdownTileManager();
  EXPECT_EQ(RIPCreateImageEx2(R_IMG_RGB24, 288, 302, 3780, 3780, 1, nullptr, &g_context), nullptr);
  // A manager without a supply callback cannot serve host tiles.
  ASSERT_EQ(RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(RIPCreateImageEx2(R_IMG_RGB24, 288, 302, 3780, 3780, 1, nullptr, &g_context), nullptr);
}

TEST_F(HostTilesTest, ThreadsFetchEachTileOnceAndCallTheHostOneAtATime) {
  // Gray tiles are 256 x 256, one 65536-byte block each, so the image has 6 columns and 4 rows.
  ImagePtr image = HostImage(R_IMG_GRAY8, 256 * 6, 256 * 4);
  ASSERT_NE(image, nullptr);
  host_.fill = [](unsigned char* block, int left, int bottom, int* isColour) {
    // Gives other threads a chance to run in the middle of a fill, so that overlapping calls would
    // be noticed.
    std::this_thread::yield();
    return FillPattern(block, left, bottom, isColour);
  };
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 48; ++i) {
        // Four successive values of i visit the four rows of one column, and 48 values pass over
        // the six columns twice. Each thread therefore locks each tile twice, and t shifts the
        // starting tile so that threads meet on different ones.
        WVMTileRef* tile = &image->tiles[(i + t) % 4][(i / 4 + t) % 6];
        if (RIPLockTileForRead(tile) != 1) {
          wrong = true;
          // A failed lock holds nothing, so the tile must be neither read nor unlocked. The flag
          // is checked after the threads have joined.
          continue;
        }
        if (tile->data[77] != PatternByte(tile->rect.left, tile->rect.bottom, 77)) wrong = true;
        RIPUnlockTile(tile);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(wrong.load());
  // 8 * 48 = 384 locks lead to one fill for each of the 24 tiles. TearDown checks that none of
  // those calls overlapped.
  EXPECT_EQ(host_.Calls(0).size(), 24u);
}

// ---------------------------------------------------------------------------
// The compact form handed to the host.

TEST_F(HostTilesTest, CompressedTileDataPerTile) {
  // Three kinds of tile side by side: uniform pixels at left 0, a colour record at 256 and random
  // bytes at 512.
  host_.fill = [](unsigned char* block, int left, int, int* isColour) {
    if (left == 0) {
      std::memset(block, 0x42, 65536);  // one colour, as pixels
    } else if (left == 256) {
      *isColour = 1;
      WriteRecord(block, CLR_COLORSPEC::MakeGRAY(9));
    } else {
      std::mt19937 random(5);
      for (size_t i = 0; i < 65536; ++i) block[i] = static_cast<uint8_t>(random());
    }
    return 1;
  };
  ImagePtr image = HostImage(R_IMG_GRAY8, 768, 256);
  ASSERT_NE(image, nullptr);
  // Has to hold a full block, because a tile that does not compress is returned at its whole size.
  std::vector<unsigned char> buffer(65536);
  unsigned int size = 0;

  // A one-colour 64 KB tile: method 4 in 16 bytes, fetched on the way.
  WVMTileRef* flat = &image->tiles[0][0];
  ASSERT_EQ(RIPGetCompressedTileData(flat, buffer.data(), &size, nullptr), 1);
  EXPECT_EQ(host_.Calls(0).size(), 1u);
  ASSERT_EQ(size, kSolidTileBytes);
  EXPECT_EQ(std::vector<unsigned char>(buffer.begin(), buffer.begin() + 4),
            (std::vector<unsigned char>{4, 0, 0, 0}));
  CLR_COLORSPEC colour;
  // The first four bytes give the method; the colour record follows at offset 4.
  ASSERT_TRUE(ReadTileColourRecord(buffer.data() + 4, R_IMG_GRAY8, &colour));
  EXPECT_EQ(colour.GetGray(), 0x42);
  EXPECT_EQ(GetTileManagerIdleCounts().idle, 1) << "a tile fetched for the call stays idle";

  // A tile the host gave as a colour.
  ASSERT_EQ(RIPGetCompressedTileData(&image->tiles[0][1], buffer.data(), &size, nullptr), 1);
  ASSERT_EQ(size, kSolidTileBytes);
  ASSERT_TRUE(ReadTileColourRecord(buffer.data() + 4, R_IMG_GRAY8, &colour));
  EXPECT_EQ(colour.GetGray(), 9);

  // An incompressible tile: the stored form, twice; the second without a try.
  WVMTileRef* noisy = &image->tiles[0][2];
  ASSERT_EQ(RIPGetCompressedTileData(noisy, buffer.data(), &size, nullptr), 1);
  ASSERT_EQ(size, 65536u);
  // The first call marks the block as examined, which lets the second go straight to the stored
  // form.
  EXPECT_NE(noisy->block->flags & WVMBLOCK_EXAMINED, 0u);
  std::vector<unsigned char> again(65536);
  ASSERT_EQ(RIPGetCompressedTileData(noisy, again.data(), &size, nullptr), 1);
  ASSERT_EQ(size, 65536u);
  EXPECT_EQ(again, buffer);
  ASSERT_EQ(RIPLockTileForRead(noisy), 1);
  // The stored form is the tile's pixels byte for byte, without a header.
  EXPECT_EQ(std::memcmp(noisy->data, buffer.data(), 65536), 0);
  ASSERT_EQ(RIPUnlockTile(noisy), 1);
  // Three tiles and three fills: repeated requests and the lock reuse what was fetched.
  EXPECT_EQ(host_.Calls(0).size(), 3u);

  EXPECT_EQ(RIPGetCompressedTileData(nullptr, buffer.data(), &size, nullptr), 0);
  EXPECT_EQ(RIPGetCompressedTileData(noisy, nullptr, &size, nullptr), 0);
  EXPECT_EQ(RIPGetCompressedTileData(noisy, buffer.data(), nullptr, nullptr), 0);
  // A failing fill: no data.
  host_.fill = [](unsigned char*, int, int, int*) { return 0; };
  ImagePtr failing = HostImage(R_IMG_GRAY8, 768, 256);
  EXPECT_EQ(RIPGetCompressedTileData(&failing->tiles[0][0], buffer.data(), &size, nullptr), 0);
  // The failed request leaves the tile with the host, as a failed lock does.
  EXPECT_TRUE(HostHeld(failing->tiles[0][0]));
}

TEST_F(HostTilesTest, CompressedDataOfOrdinaryTiles) {
  // A written tile round-trips through the compact form.
  ImagePtr image(RIPCreateImageEx2(R_IMG_RGB24, 288, 151, 3780, 3780, 1, nullptr, nullptr));
  ASSERT_NE(image, nullptr);
  WVMTileRef* tile = &image->tiles[0][0];
  ASSERT_EQ(RIPLockTileForWriteOnly(tile), 1);
  // The value is the column number, 0 to 143, in all three bytes of a pixel: i = 435 gives 3 / 3 =
  // 1. All rows are alike, so the tile compresses well below the quarter block checked further
  // down.
  for (size_t i = 0; i < 151u * 432u; ++i) tile->data[i] = static_cast<uint8_t>(i % 432 / 3);
  ASSERT_EQ(RIPUnlockTile(tile), 1);
  std::vector<unsigned char> buffer(65536), back(65536);
  unsigned int size = 0;
  ASSERT_EQ(RIPGetCompressedTileData(tile, buffer.data(), &size, nullptr), 1);
  EXPECT_LT(size, 65536u / 4);
  // Row length, type and bits per pixel are passed in, so the caller has to know them along with
  // the data.
  ASSERT_EQ(
      DecompressTileData(nullptr, buffer.data(), size, back.data(), 432, R_IMG_RGB24, 24, 65536),
      1);
  ASSERT_EQ(RIPLockTileForRead(tile), 1);
  // Compares the 151 * 432 = 65232 bytes that hold pixels; the rest of the block was never written
  // by this test.
  EXPECT_EQ(std::memcmp(back.data(), tile->data, 151u * 432u), 0);
  ASSERT_EQ(RIPUnlockTile(tile), 1);
  // A tile never written has no contents to hand out.
  EXPECT_EQ(RIPGetCompressedTileData(&image->tiles[0][1], buffer.data(), &size, nullptr), 0);

  // The single tile of an untiled image: its whole buffer.
  ImagePtr untiled(RIPCreateImageEx2(R_IMG_GRAY8, 64, 32, 3780, 3780, 2, nullptr, nullptr));
  ASSERT_NE(untiled, nullptr);
  // An untiled image is written straight through its single tile's data pointer, without a lock.
  std::memset(untiled->tiles[0]->data, 200, untiled->dataSize);
  ASSERT_EQ(RIPGetCompressedTileData(untiled->tiles[0], buffer.data(), &size, nullptr), 1);
  // One value throughout gives the short solid form here too, although the buffer is much smaller
  // than a tile block.
  ASSERT_EQ(size, kSolidTileBytes);
  EXPECT_EQ(buffer[0], 4);
}

}  // namespace

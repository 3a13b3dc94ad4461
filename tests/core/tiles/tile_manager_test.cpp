// The tile manager: start and stop, the tile grid, lock modes, solid tiles,
// copy-on-write, memory statistics, purging and waits between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/tiles/image_memory.h"
#include "bare_header.h"
#include "core/tiles/tile_manager.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/palette.h"
#include "qmkrip/tiles.h"

namespace {

// The block size given to the manager at each successful start. A 256 by 256 tile of 8-bit gray
// fills one block exactly, which lets tests set a whole tile with one memset.
constexpr unsigned kBlock = 65536;

using Image = tiles_test::Header;
using tiles_test::MakeHeader;

// A tiled image (tiling mode 1), optionally with an initial colour.
Image MakeImage(uint32_t type, int32_t width, int32_t height, int32_t bits,
                const CLR_COLORSPEC* colour = nullptr) {
  Image image = MakeHeader(type, width, height, bits);
  // A failure is reported but the image is still returned. Asking for tiling does not guarantee it
  // either: small images get one buffer, so tests choose sizes above the quarter-block limit or
  // check memType.
  EXPECT_EQ(AllocateImageData(image.get(), 1, colour, nullptr, nullptr), 1);
  return image;
}

// Tiles are indexed by row and then column, with row 0 at the bottom of the image.
WVMTileRef* Tile(const Image& image, int r, int c) { return &image->tiles[r][c]; }

// The bytes of a tile's rows inside the image, read through a read lock.
std::vector<uint8_t> ReadTile(WVMTileRef* tile, int32_t pixelBytesPerRow, int32_t rows) {
  std::vector<uint8_t> bytes;
  // Rows are bytesPerLine apart and may be longer than the pixels asked for, so they are gathered
  // one by one. The read lock also gives memory to a tile that had none, which matters to tests
  // that count blocks.
  EXPECT_EQ(RIPLockTileForRead(tile), 1);
  for (int32_t y = 0; y < rows; ++y) {
    const uint8_t* row = tile->data + static_cast<size_t>(y) * tile->bytesPerLine;
    bytes.insert(bytes.end(), row, row + pixelBytesPerRow);
  }
  EXPECT_EQ(RIPUnlockTile(tile), 1);
  return bytes;
}

// Checks the manager's own bookkeeping and prints its explanation on failure. It is called after
// sharing, purging and similar changes, while the manager is still running.
void ExpectInvariants() {
  std::string why;
  EXPECT_TRUE(CheckTileManagerInvariants(&why)) << why;
}

// Gives each test a running manager with one reference. Images are locals of the test body and are
// gone before TearDown, so the stop there can finish. A test that starts or stops the manager
// itself must leave exactly one reference behind.
class TileManager : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // manager.
    ASSERT_EQ(RIPInitializeTileManager(0, 0, kBlock, 4, 0, nullptr, nullptr, nullptr), 1);
  }
  void TearDown() override {
    ExpectInvariants();
    RIPShutdownTileManager();
    EXPECT_EQ(RIPIsTileManagerActive(), 0);
  }
};

TEST(TileManagerStart, ValidatesArgumentsAndCountsReferences) {
  // The third argument is the block size and the fourth the number of blocks in a chunk. A block
  // of 32768 bytes and chunks of 0 or 20000 blocks are refused, and a refused start leaves nothing
  // active.
  EXPECT_EQ(RIPInitializeTileManager(0, 0, 32768, 4, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(RIPInitializeTileManager(0, 0, kBlock, 0, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(RIPInitializeTileManager(0, 0, kBlock, 20000, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(RIPIsTileManagerActive(), 0);
  EXPECT_EQ(RIPGetTempVM(), nullptr);

  ASSERT_EQ(RIPInitializeTileManager(0, 0, kBlock, 4, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_NE(RIPIsTileManagerActive(), 0);
  // A second start adds a reference, so the first stop leaves the manager running and the second
  // one ends it.
  ASSERT_EQ(RIPInitializeTileManager(0, 0, kBlock, 4, 0, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(RIPShutdownTileManager(), 1);
  EXPECT_NE(RIPIsTileManagerActive(), 0);

  // A snapshot of our own manager; adopting it while we run changes nothing.
  void* snapshot = RIPGetTempVM();
  ASSERT_NE(snapshot, nullptr);
  RIPSetVM(snapshot);
  EXPECT_NE(RIPIsTileManagerActive(), 0);
  RIPDestroyTempVM(snapshot);
  RIPDestroyTempVM(nullptr);

  EXPECT_EQ(RIPShutdownTileManager(), 1);
  EXPECT_EQ(RIPIsTileManagerActive(), 0);
  EXPECT_EQ(RIPShutdownTileManager(), 1);  // unbalanced stop does nothing
  int bogus[8] = {};
  RIPSetVM(bogus);  // not a snapshot
  EXPECT_EQ(RIPIsTileManagerActive(), 0);
}

TEST_F(TileManager, QuarterBlockRuleAndGrid) {
  // One byte per pixel: 128 * 128 is exactly a quarter block and stays one buffer, while 128 * 129
  // = 16512 is over the limit and is tiled, even though a single tile holds it.
  Image quarter = MakeImage(R_IMG_GRAY8, 128, 128, 8);  // 16384 = 65536 / 4
  EXPECT_EQ(quarter->memType, R_MEM_OWNED_BUFFER);
  Image above = MakeImage(R_IMG_GRAY8, 128, 129, 8);
  EXPECT_EQ(above->memType, R_MEM_TILED);
  EXPECT_EQ(above->numXTiles * above->numYTiles, 1);
  // Tiling mode 2 asks for one buffer.
  Image buffer = MakeHeader(R_IMG_GRAY8, 1000, 1000, 8);
  ASSERT_EQ(AllocateImageData(buffer.get(), 2, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(buffer->memType, R_MEM_OWNED_BUFFER);

  // RGB24 tiles are 144 by 151 pixels: 432 bytes times 151 rows is 65232 and fits the block, while
  // 152 rows would need 65664. This image is one pixel larger each way and so needs two tiles in
  // both directions.
  Image rgb = MakeImage(R_IMG_RGB24, 145, 152, 24);
  ASSERT_EQ(rgb->numXTiles, 2);
  ASSERT_EQ(rgb->numYTiles, 2);
  // Tile rectangles have inclusive edges and are clipped to the image, so the upper right tile is
  // the single pixel at 144, 151.
  const RECT r = Tile(rgb, 1, 1)->rect;
  EXPECT_EQ(r.left, 144);
  EXPECT_EQ(r.top, 151);
  EXPECT_EQ(r.right, 144);
  EXPECT_EQ(r.bottom, 151);
  const RECT first = Tile(rgb, 0, 0)->rect;
  EXPECT_EQ(first.left, 0);
  EXPECT_EQ(first.top, 150);
  EXPECT_EQ(first.right, 143);
  EXPECT_EQ(first.bottom, 0);

  struct Case {
    uint32_t type;
    int32_t bits;
  };
  for (const Case& c : {Case{1, 24}, Case{3, 32}, Case{5, 8}, Case{6, 1}, Case{10, 4}, Case{11, 24},
                        Case{12, 48}, Case{13, 64}, Case{14, 16}, Case{15, 32}, Case{17, 32},
                        Case{19, 8}, Case{20, 32}, Case{99, 8}}) {
    SCOPED_TRACE(c.type);
    const TileLayout layout = GetTileLayout(c.type);
    // One pixel more than two tiles across and one tile up must give a grid of 3 by 2, whatever
    // the layout of the type.
    Image image = MakeImage(c.type, 2 * layout.width + 1, layout.height + 1, c.bits);
    ASSERT_EQ(image->memType, R_MEM_TILED);
    EXPECT_EQ(image->numXTiles, 3);
    EXPECT_EQ(image->numYTiles, 2);
    EXPECT_EQ(image->tileWidth, layout.width);
    EXPECT_EQ(image->tileHeight, layout.height);
    EXPECT_EQ(Tile(image, 1, 2)->bytesPerLine, layout.bytesPerLine);
    EXPECT_EQ(RIPGetMemUsed(image.get(), 1), 0);  // no tile was locked yet
  }
}

TEST_F(TileManager, LockModesOnEmptyTiles) {
  // With 256-pixel tiles this makes a grid of 2 by 2, of which only the first tile is touched.
  Image image = MakeImage(R_IMG_GRAY8, 300, 300, 8);
  WVMTileRef* tile = Tile(image, 0, 0);
  EXPECT_EQ(RIPIsTileLocked(tile), 0);
  // Mode 4 is not a lock mode that is accepted; the call fails and the tile stays unlocked.
  EXPECT_EQ(RIPTileLock(tile, 4), 0);
  // A never-written tile read for the first time is zeroed memory.
  ASSERT_EQ(RIPLockTile(tile), 1);
  EXPECT_EQ(RIPIsTileLocked(tile), 1);
  for (int i = 0; i < 65536; ++i) ASSERT_EQ(tile->data[i], 0);
  std::memset(tile->data, 0x5A, 256 * 256);
  ASSERT_EQ(RIPLockTileForRead(tile), 1);  // nested
  // Locks are counted, so a nested lock needs its own unlock and the tile stays locked until the
  // count is back to 0.
  EXPECT_EQ(tile->lockCount, 2);
  EXPECT_EQ(RIPUnlockTile(tile), 1);
  EXPECT_EQ(RIPUnlockTile(tile), 1);
  EXPECT_EQ(RIPIsTileLocked(tile), 0);
  EXPECT_EQ(RIPUnlockTile(tile), 0);  // nothing left to unlock
  EXPECT_EQ(ReadTile(tile, 256, 256), std::vector<uint8_t>(256 * 256, 0x5A));
  // Memory is given out per tile on first use: one touched tile costs one block, and the other
  // three cost nothing.
  EXPECT_EQ(RIPGetMemUsed(image.get(), 0), static_cast<int>(kBlock));

  // Write-only accepting a solid tile makes a never-written tile solid in its
  // type's default colour, without memory.
  Image rgb = MakeImage(R_IMG_RGB24, 145, 152, 24);
  WVMTileRef* t = Tile(rgb, 0, 0);
  ASSERT_EQ(RIPLockTileForColorSpecWriteOnly(t), 1);
  const CLR_COLORSPEC* colour = RIPGetTileColor(t);
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour->GetType(), CLR_COLORSPEC::kTypeRGB);
  EXPECT_EQ(colour->GetRed(), 255);
  EXPECT_EQ(RIPUnlockTile(t), 1);
  EXPECT_EQ(RIPGetMemUsed(rgb.get(), 1), 0);
  // The neighbour was not locked, so it is still an empty tile and has no colour. Being empty and
  // being solid are different states.
  EXPECT_EQ(RIPGetTileColor(Tile(rgb, 0, 1)), nullptr);
  EXPECT_EQ(RIPGetTileColor(nullptr), nullptr);
}

TEST_F(TileManager, InitialColourUsesPremadeBlockAndExpandsOnDemand) {
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  Image image = MakeImage(R_IMG_RGB24, 300, 300, 24, &white);
  // All tiles start on the same solid block. It is marked permanent and charged to no image, so
  // the image uses no memory of its own.
  const WVMBlock* shared = Tile(image, 0, 0)->block;
  for (int r = 0; r < image->numYTiles; ++r) {
    for (int c = 0; c < image->numXTiles; ++c) EXPECT_EQ(Tile(image, r, c)->block, shared);
  }
  EXPECT_NE(shared->flags & WVMBLOCK_PERMANENT, 0u);
  EXPECT_EQ(RIPGetMemUsed(image.get(), 0), 0);

  WVMTileRef* tile = Tile(image, 0, 0);
  // Mode 5 keeps it solid; mode 1 reads the 0xFF slot and keeps the colour.
  ASSERT_EQ(RIPLockTileForColorSpecRead(tile), 1);
  EXPECT_NE(RIPGetTileColor(tile), nullptr);
  EXPECT_EQ(RIPUnlockTile(tile), 1);
  // 432 bytes are the 144 pixels of a full tile row at 3 bytes each. Reading expands the colour to
  // bytes without making the tile private.
  EXPECT_EQ(ReadTile(tile, 432, 151), std::vector<uint8_t>(432 * 151, 0xFF));
  EXPECT_NE(RIPGetTileColor(tile), nullptr);
  // Mode 3 gives the tile a private copy, no longer solid.
  ASSERT_EQ(RIPLockTile(tile), 1);
  EXPECT_NE(tile->block, shared);
  EXPECT_EQ(RIPGetTileColor(tile), nullptr);
  tile->data[0] = 1;
  EXPECT_EQ(RIPUnlockTile(tile), 1);
  EXPECT_EQ(RIPGetMemUsed(image.get(), 0), static_cast<int>(kBlock));
  // The neighbour still reads white, so the write went to the private copy and not to the shared
  // block.
  EXPECT_EQ(ReadTile(Tile(image, 0, 1), 3, 1), std::vector<uint8_t>(3, 0xFF));
}

TEST_F(TileManager, InitialColoursKeepTheirPixelFormat) {
  // Tiled images read the same bytes as untiled ones would hold.
  {
    const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(64);  // on CMYK: 191 each
    // The colour is converted to the image's format before the fill: gray 64 becomes 255 - 64 =
    // 191 in each of the four channels. Two rows of 8 bytes make the 16 bytes compared.
    Image image = MakeImage(R_IMG_CMYK32, 200, 200, 32, &gray);
    EXPECT_EQ(ReadTile(Tile(image, 1, 1), 8, 2), std::vector<uint8_t>(16, 191));
  }
  {
    const CLR_COLORSPEC cmyk = CLR_COLORSPEC::MakeCMYK64(0x0102, 0x0304, 0x0506, 0x0708);
    Image image = MakeImage(R_IMG_CMYK64, 100, 100, 64, &cmyk);
    // Channels are 16 bits wide and stored low byte first, so 0x0102 appears as 2, 1.
    const std::vector<uint8_t> pixel = {2, 1, 4, 3, 6, 5, 8, 7};
    std::vector<uint8_t> row;
    // Ninety pixels of 8 bytes make the 720 bytes read below.
    for (int i = 0; i < 90; ++i) row.insert(row.end(), pixel.begin(), pixel.end());
    EXPECT_EQ(ReadTile(Tile(image, 0, 0), 720, 1), row);
  }
  {
    __RPALETTE* palette = RIPCreatePalette(R_PAL_COLOR, 16);
    Image image = MakeHeader(R_IMG_PALETTED, 600, 600, 4);
    image->palette = palette;
    // Two 4-bit pixels share a byte, so index 5 fills the tile with 0x55.
    const CLR_COLORSPEC index = CLR_COLORSPEC::MakeINDEX(5);
    ASSERT_EQ(AllocateImageData(image.get(), 1, &index, nullptr, nullptr), 1);
    ASSERT_EQ(image->memType, R_MEM_TILED);
    EXPECT_EQ(ReadTile(Tile(image, 0, 0), 256, 2), std::vector<uint8_t>(512, 0x55));
    // The image goes before the palette, so no live header is left pointing at a destroyed
    // palette.
    image.reset();
    RIPDestroyPalette(palette);
  }
  {
    Image image = MakeHeader(R_IMG_FLOAT32, 200, 200, 32);
    // Set before the allocation, because the initial fill scales by it: gray 255 becomes the
    // maximum, 2.0.
    image->maxFloat = 2.0f;
    const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(255);
    ASSERT_EQ(AllocateImageData(image.get(), 1, &gray, nullptr, nullptr), 1);
    ASSERT_EQ(image->memType, R_MEM_TILED);
    WVMTileRef* tile = Tile(image, 1, 1);
    EXPECT_EQ(RIPGetTileColor(tile), nullptr);  // floats are written, not shared
    ASSERT_EQ(RIPLockTileForRead(tile), 1);
    float v;
    // Column 71, row 71 of the upper right tile, at 4 bytes per pixel. With 128-pixel tiles that
    // is the last pixel of the image, 199, 199. The memcpy reads the float without a pointer cast.
    std::memcpy(&v, tile->data + 4 * 71 + 71 * tile->bytesPerLine, 4);
    EXPECT_EQ(v, 2.0f);
    EXPECT_EQ(RIPUnlockTile(tile), 1);
  }
}

// Recently used solid colours are kept in a small ring, so images that start with the same colour
// point at the same block. Two newer colours are enough to push gray 100 out, and the next request
// for it makes a new block.
TEST_F(TileManager, SolidRingSharesRecentColours) {
  const CLR_COLORSPEC g100 = CLR_COLORSPEC::MakeGRAY(100);
  Image a = MakeImage(R_IMG_GRAY8, 300, 300, 8, &g100);
  Image b = MakeImage(R_IMG_GRAY8, 300, 300, 8, &g100);
  EXPECT_EQ(Tile(a, 0, 0)->block, Tile(b, 0, 0)->block);
  const CLR_COLORSPEC g101 = CLR_COLORSPEC::MakeGRAY(101);
  const CLR_COLORSPEC g102 = CLR_COLORSPEC::MakeGRAY(102);
  Image c = MakeImage(R_IMG_GRAY8, 300, 300, 8, &g101);
  Image d = MakeImage(R_IMG_GRAY8, 300, 300, 8, &g102);  // pushes gray 100 out of the ring
  Image e = MakeImage(R_IMG_GRAY8, 300, 300, 8, &g100);
  EXPECT_NE(Tile(e, 0, 0)->block, Tile(a, 0, 0)->block);
  // The pushed-out block lives on for the images that use it.
  EXPECT_EQ(ReadTile(Tile(a, 1, 1), 4, 1), std::vector<uint8_t>(4, 100));
  ExpectInvariants();

  // CMYK64 has no pre-made blocks but shares through its ring; float,
  // paletted and gray-palette images never share.
  const CLR_COLORSPEC cmyk = CLR_COLORSPEC::MakeCMYK64(1, 2, 3, 4);
  Image f = MakeImage(R_IMG_CMYK64, 100, 100, 64, &cmyk);
  Image g = MakeImage(R_IMG_CMYK64, 100, 100, 64, &cmyk);
  EXPECT_EQ(Tile(f, 0, 0)->block, Tile(g, 0, 0)->block);
  // Both images ask for the same gray right after one another, yet each gets blocks of its own.
  Image h = MakeImage(R_IMG_GRAYPAL8, 300, 300, 8, &g100);
  Image i = MakeImage(R_IMG_GRAYPAL8, 300, 300, 8, &g100);
  EXPECT_NE(Tile(h, 0, 0)->block, Tile(i, 0, 0)->block);
}

TEST_F(TileManager, DuplicatesShareBlocksUntilWritten) {
  // Exactly two tiles side by side, filled with 10 and 11 so that a mix-up between them would
  // show.
  Image source = MakeImage(R_IMG_GRAY8, 512, 256, 8);
  for (int c = 0; c < 2; ++c) {
    WVMTileRef* tile = Tile(source, 0, c);
    ASSERT_EQ(RIPLockTileForWriteOnly(tile), 1);
    std::memset(tile->data, 10 + c, kBlock);
    ASSERT_EQ(RIPUnlockTile(tile), 1);
  }
  Image copy = MakeHeader(R_IMG_GRAY8, 512, 256, 8);
  // With false as the last argument the copy takes over the source's block pointers and no pixels
  // move.
  ASSERT_EQ(DuplicateImageData(copy.get(), source.get(), false), 1);
  EXPECT_EQ(Tile(copy, 0, 0)->block, Tile(source, 0, 0)->block);
  // With 0 the query leaves out blocks shared with another image; with 1 it counts them, here 2 *
  // 65536 bytes.
  EXPECT_EQ(RIPGetMemUsed(copy.get(), 0), 0);
  EXPECT_EQ(RIPGetMemUsed(copy.get(), 1), static_cast<int>(2 * kBlock));
  ExpectInvariants();

  WVMTileRef* written = Tile(copy, 0, 0);
  // A read and write lock on a shared block first moves the tile to a private copy of the pixels.
  // The source keeps its 10 while the copy goes on to 99.
  ASSERT_EQ(RIPLockTile(written), 1);
  EXPECT_EQ(written->data[5], 10);  // the copy of the shared pixels
  std::memset(written->data, 99, 256 * 256);
  ASSERT_EQ(RIPUnlockTile(written), 1);
  EXPECT_EQ(ReadTile(Tile(source, 0, 0), 256, 256), std::vector<uint8_t>(65536, 10));
  EXPECT_EQ(ReadTile(Tile(copy, 0, 0), 256, 256), std::vector<uint8_t>(65536, 99));
  EXPECT_EQ(ReadTile(Tile(copy, 0, 1), 256, 256), std::vector<uint8_t>(65536, 11));
  EXPECT_EQ(Tile(copy, 0, 1)->block, Tile(source, 0, 1)->block);  // read locks share

  // copyNow gives private blocks with the same pixels.
  Image now = MakeHeader(R_IMG_GRAY8, 512, 256, 8);
  ASSERT_EQ(DuplicateImageData(now.get(), source.get(), true), 1);
  EXPECT_NE(Tile(now, 0, 1)->block, Tile(source, 0, 1)->block);
  EXPECT_EQ(ReadTile(Tile(now, 0, 1), 256, 256), std::vector<uint8_t>(65536, 11));
  EXPECT_EQ(RIPGetMemUsed(now.get(), 0), static_cast<int>(2 * kBlock));
  ExpectInvariants();

  // Destroying the source leaves the copy's shared blocks alive.
  source.reset();
  EXPECT_EQ(ReadTile(Tile(copy, 0, 1), 256, 256), std::vector<uint8_t>(65536, 11));
}

TEST_F(TileManager, SetTileColorCases) {
  Image image = MakeImage(R_IMG_GRAY8, 512, 256, 8);
  WVMTileRef* tile = Tile(image, 0, 0);
  ASSERT_EQ(RIPLockTileForWriteOnly(tile), 1);
  std::memset(tile->data, 7, kBlock);
  ASSERT_EQ(RIPUnlockTile(tile), 1);
  ASSERT_EQ(RIPGetMemUsed(image.get(), 0), static_cast<int>(kBlock));

  // Unlocked and unshared: the memory goes, the tile is solid.
  const CLR_COLORSPEC g33 = CLR_COLORSPEC::MakeGRAY(33);
  // No lock means nobody holds a pointer into the pixels, so the block can be dropped for a solid
  // colour and the memory count falls to 0.
  ASSERT_EQ(RIPSetTileColor(tile, &g33), 1);
  ASSERT_NE(RIPGetTileColor(tile), nullptr);
  EXPECT_EQ(RIPGetTileColor(tile)->GetGray(), 33);
  EXPECT_EQ(RIPGetMemUsed(image.get(), 0), 0);
  EXPECT_EQ(ReadTile(tile, 256, 256), std::vector<uint8_t>(65536, 33));

  // Locked: the pixels are filled and the tile is not solid.
  WVMTileRef* other = Tile(image, 0, 1);
  // While the tile is locked its data pointer is in use, so the block has to stay and the colour
  // is written into the pixels instead.
  ASSERT_EQ(RIPLockTile(other), 1);
  const CLR_COLORSPEC g44 = CLR_COLORSPEC::MakeGRAY(44);
  ASSERT_EQ(RIPSetTileColor(other, &g44), 1);
  EXPECT_EQ(RIPGetTileColor(other), nullptr);
  EXPECT_EQ(other->data[1000], 44);
  ASSERT_EQ(RIPUnlockTile(other), 1);

  // Shared with another image: the tile gets a solid block of its own.
  Image copy = MakeHeader(R_IMG_GRAY8, 512, 256, 8);
  ASSERT_EQ(DuplicateImageData(copy.get(), image.get(), false), 1);
  const CLR_COLORSPEC g55 = CLR_COLORSPEC::MakeGRAY(55);
  // The shared pixels must not be overwritten: the copy turns 55 and the original tile still reads
  // 44.
  ASSERT_EQ(RIPSetTileColor(Tile(copy, 0, 1), &g55), 1);
  EXPECT_EQ(ReadTile(Tile(copy, 0, 1), 256, 1), std::vector<uint8_t>(256, 55));
  EXPECT_EQ(ReadTile(Tile(image, 0, 1), 256, 1), std::vector<uint8_t>(256, 44));
  ExpectInvariants();

  // A colour of another type is converted; float tiles refuse.
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  ASSERT_EQ(RIPSetTileColor(tile, &white), 1);
  // The RGB white is stored as a gray colour, since the colour of a solid tile is kept in the type
  // of its image.
  EXPECT_EQ(RIPGetTileColor(tile)->GetType(), CLR_COLORSPEC::kTypeGray);
  Image floats = MakeImage(R_IMG_FLOAT32, 200, 200, 32);
  EXPECT_EQ(RIPSetTileColor(Tile(floats, 0, 0), &g33), 0);
  EXPECT_EQ(RIPSetTileColor(nullptr, &g33), 0);
  EXPECT_EQ(RIPSetTileColor(tile, nullptr), 0);

  // The tile of an untiled image: the whole buffer, 4-bit indices replicated.
  Image small = MakeHeader(R_IMG_PALETTED, 10, 3, 4);
  ASSERT_EQ(AllocateImageData(small.get(), 2, nullptr, nullptr, nullptr), 1);
  const CLR_COLORSPEC index = CLR_COLORSPEC::MakeINDEX(0xC);
  ASSERT_EQ(RIPSetTileColor(small->tiles[0], &index), 1);
  for (uint32_t i = 0; i < small->dataSize; ++i) EXPECT_EQ(small->tiles[0]->data[i], 0xCC);
}

TEST_F(TileManager, MemoryStatisticsAndPurge) {
  const TileManagerChunkInfo info = GetTileManagerChunkInfo();
  // Four slots of 65536 bytes, 72 bytes for each of them and 40 for the chunk: 262472 in all.
  // RIPGetMemAllocated counts just the slots, 262144.
  EXPECT_EQ(info.chunkBytes, 4u * 65536 + 4 * 72 + 40);
  EXPECT_EQ(info.count, 1u);  // the manager's two shared solid slots
  EXPECT_EQ(RIPGetMemAllocated(), static_cast<int>(4 * kBlock));

  // 10000 bytes are below the quarter-block limit, so this image is one buffer. It still adds to
  // the manager's total until it is destroyed.
  Image untiled = MakeImage(R_IMG_GRAY8, 100, 100, 8);
  EXPECT_EQ(RIPGetMemUsed(untiled.get(), 0), 10000);
  EXPECT_EQ(RIPGetMemAllocated(), static_cast<int>(4 * kBlock + 10000));
  untiled.reset();

  // Two blocks fill the first chunk, four more a second one.
  Image image = MakeImage(R_IMG_GRAY8, 256 * 6, 256, 8);
  for (int c = 0; c < 6; ++c) {
    // Reading an empty tile gives it a zeroed block that is idle and clean after the unlock, which
    // is what the purge below can take back.
    ASSERT_EQ(RIPLockTileForRead(Tile(image, 0, c)), 1);
    ASSERT_EQ(RIPUnlockTile(Tile(image, 0, c)), 1);
  }
  EXPECT_EQ(GetTileManagerChunkInfo().count, 2u);
  // With 0 as the second argument this call releases nothing; with 1 it frees a whole chunk and
  // returns its full size, overhead included.
  EXPECT_EQ(RIPPurgeMemory(1, 0), 0u);
  EXPECT_EQ(RIPPurgeMemory(1, 1), info.chunkBytes);  // the idle clean blocks of the newest chunk
  EXPECT_EQ(GetTileManagerChunkInfo().count, 1u);
  // This tile lost its memory in the purge. A new read lock finds it a block again, filled with
  // zeros as before.
  EXPECT_EQ(ReadTile(Tile(image, 0, 5), 4, 1), std::vector<uint8_t>(4, 0));  // memory again
  ExpectInvariants();

  // Destroying the image frees the chunks its blocks emptied.
  image.reset();
  EXPECT_EQ(GetTileManagerChunkInfo().count, 1u);
  EXPECT_EQ(RIPGetFreeVMBytes() + RIPGetApproxFreeVMBytes() + RIPGetFreeVMDiskBytes() +
                RIPGetFreeVMPhysBytes(),
            0u);
}

// The recent queue holds up to 10 unlocked blocks, which are also counted as idle. The eleventh
// unlock pushes one block out of the queue, but that block stays idle, so the counts become 10 and
// 11.
TEST_F(TileManager, RecentQueueSpillsAtItsThreshold) {
  Image image = MakeImage(R_IMG_GRAY8, 256 * 11, 256, 8);
  for (int c = 0; c < 10; ++c) {
    ASSERT_EQ(RIPLockTileForRead(Tile(image, 0, c)), 1);
    ASSERT_EQ(RIPUnlockTile(Tile(image, 0, c)), 1);
  }
  TileManagerIdleCounts counts = GetTileManagerIdleCounts();
  EXPECT_EQ(counts.recent, 10);
  EXPECT_EQ(counts.idle, 10);
  ASSERT_EQ(RIPLockTileForRead(Tile(image, 0, 10)), 1);
  ASSERT_EQ(RIPUnlockTile(Tile(image, 0, 10)), 1);
  counts = GetTileManagerIdleCounts();
  EXPECT_EQ(counts.recent, 10);
  EXPECT_EQ(counts.idle, 11);
}

TEST_F(TileManager, IdleBlocksGiveUpMemoryWhenChunksRunOut) {
  SetTileManagerChunkBudget(1);  // the chunk of the shared slots and two blocks
  Image image = MakeImage(R_IMG_GRAY8, 256 * 3, 256, 8);
  // The chunk has four slots, two of which belong to the shared solid colours. Tiles 0 and 1 take
  // the other two. Tile 0 stays locked until the end, so its memory cannot be taken.
  ASSERT_EQ(RIPLockTileForRead(Tile(image, 0, 0)), 1);
  ASSERT_EQ(RIPLockTileForRead(Tile(image, 0, 1)), 1);
  EXPECT_EQ(RIPLockTileForRead(Tile(image, 0, 2)), 0);  // nothing idle to take
  ASSERT_EQ(RIPUnlockTile(Tile(image, 0, 1)), 1);
  // The clean idle block gives its memory; its contents go (it never held any).
  ASSERT_EQ(RIPLockTileForRead(Tile(image, 0, 2)), 1);
  // The block of tile 1 remains but has no slot: its memory went to tile 2.
  EXPECT_EQ(Tile(image, 0, 1)->block->slot, nullptr);
  // A dirty idle block keeps its pixels (no examination).
  std::memset(Tile(image, 0, 2)->data, 3, kBlock);
  ASSERT_EQ(RIPUnlockTile(Tile(image, 0, 2)), 1);
  ASSERT_EQ(RIPLockTile(Tile(image, 0, 2)), 1);
  ASSERT_EQ(RIPUnlockTile(Tile(image, 0, 2)), 1);
  ASSERT_EQ(RIPUnlockTile(Tile(image, 0, 0)), 1);
  ExpectInvariants();
}

// Writing to a shared block means moving the tile to a new one, which would pull the pixels away
// from anyone reading them. The lock therefore has to wait until the other thread's lock on this
// tile is gone.
TEST_F(TileManager, WriteLockOnSharedTileWaitsForOtherThreadsLocks) {
  Image source = MakeImage(R_IMG_GRAY8, 256, 256, 8);
  WVMTileRef* t = Tile(source, 0, 0);
  ASSERT_EQ(RIPLockTileForWriteOnly(t), 1);
  std::memset(t->data, 1, kBlock);
  ASSERT_EQ(RIPUnlockTile(t), 1);
  Image copy = MakeHeader(R_IMG_GRAY8, 256, 256, 8);
  ASSERT_EQ(DuplicateImageData(copy.get(), source.get(), false), 1);
  WVMTileRef* tile = Tile(copy, 0, 0);

  // The holder itself cannot wait for its own lock: the write lock fails.
  ASSERT_EQ(RIPLockTileForRead(tile), 1);
#ifdef NDEBUG
  // This call is compiled only when NDEBUG is defined, so builds with asserts enabled go straight
  // to the thread.
  EXPECT_EQ(RIPLockTile(tile), 0);
#endif
  std::atomic<bool> locked{false};
  // The lambda captures locals by reference, so the thread has to be joined before the test
  // returns.
  std::thread writer([&] {
    EXPECT_EQ(RIPLockTile(tile), 1);
    locked = true;
    tile->data[0] = 9;
    EXPECT_EQ(RIPUnlockTile(tile), 1);
  });
  // Gives the writer time to reach the lock. If it starts late the flag is still false, so a slow
  // machine cannot fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(locked.load());  // still waiting for our read lock
  // Must come before the join: the writer waits for this unlock, and joining first would block
  // both threads.
  ASSERT_EQ(RIPUnlockTile(tile), 1);
  writer.join();
  EXPECT_TRUE(locked.load());
  // The written byte is in the copy's private block, and the source still holds its 1.
  EXPECT_EQ(ReadTile(tile, 1, 1), std::vector<uint8_t>(1, 9));
  EXPECT_EQ(ReadTile(Tile(source, 0, 0), 1, 1), std::vector<uint8_t>(1, 1));
}

TEST_F(TileManager, ShareTileBlockCopiesOnWrite) {
  Image a = MakeImage(R_IMG_GRAY8, 256, 256, 8);
  Image b = MakeImage(R_IMG_GRAY8, 256, 256, 8);
  ASSERT_EQ(RIPLockTileForWriteOnly(Tile(a, 0, 0)), 1);
  std::memset(Tile(a, 0, 0)->data, 4, kBlock);
  ASSERT_EQ(RIPUnlockTile(Tile(a, 0, 0)), 1);
  // The first argument is the tile that receives the block, the second the one that provides it.
  // Repeating the call on tiles that already share succeeds and changes nothing.
  ASSERT_EQ(ShareTileBlock(Tile(b, 0, 0), Tile(a, 0, 0)), 1);
  EXPECT_EQ(Tile(b, 0, 0)->block, Tile(a, 0, 0)->block);
  EXPECT_EQ(ShareTileBlock(Tile(b, 0, 0), Tile(a, 0, 0)), 1);  // already shared
  ExpectInvariants();
  ASSERT_EQ(RIPLockTile(Tile(b, 0, 0)), 1);
  Tile(b, 0, 0)->data[0] = 5;
  ASSERT_EQ(RIPUnlockTile(Tile(b, 0, 0)), 1);
  EXPECT_EQ(ReadTile(Tile(a, 0, 0), 1, 1), std::vector<uint8_t>(1, 4));
  EXPECT_EQ(ShareTileBlock(nullptr, Tile(a, 0, 0)), 0);
}

TEST_F(TileManager, StopWithLiveImagesWaitsForTheLast) {
  // A second reference on top of the one from SetUp, so it takes two stops to end the manager. The
  // live image then keeps its internals in place until it is destroyed.
  ASSERT_EQ(RIPInitializeTileManager(0, 0, kBlock, 4, 0, nullptr, nullptr, nullptr), 1);
  const CLR_COLORSPEC g = CLR_COLORSPEC::MakeGRAY(12);
  Image image = MakeImage(R_IMG_GRAY8, 300, 300, 8, &g);
  RIPShutdownTileManager();
  RIPShutdownTileManager();  // the last stop, with the image alive
  EXPECT_EQ(RIPIsTileManagerActive(), 0);
  // New images are untiled; the live one still works.
  Image later = MakeImage(R_IMG_GRAY8, 300, 300, 8);
  // At 90000 bytes this image would normally be tiled; with the manager stopped it gets one buffer
  // and does not hold up the end of the stop.
  EXPECT_EQ(later->memType, R_MEM_OWNED_BUFFER);
  EXPECT_EQ(ReadTile(Tile(image, 1, 1), 2, 1), std::vector<uint8_t>(2, 12));
  image.reset();  // finishes the stop
  // The leading colons are needed because the fixture class has the same name and hides the
  // function.
  EXPECT_EQ(::TileManager(), nullptr);
  // Starts the manager again so that the checks and the stop in TearDown have something to act on.
  ASSERT_EQ(RIPInitializeTileManager(0, 0, kBlock, 4, 0, nullptr, nullptr, nullptr), 1);
}

// Band arithmetic needs just the tile size from the image header, so there is no pixel data and no
// running manager here.
TEST(TileBands, AxisAndBandRectangles) {
  Image image = MakeHeader(R_IMG_GRAY8, 1000, 1000, 8);
  image->tileWidth = 10;
  image->tileHeight = 10;
  struct Case {
    int columns, rows, axis;
  };
  // With four bands the expected axis is the one whose largest band covers fewer tiles. For 6 by
  // 4, cutting columns gives up to 2 * 4 = 8 tiles and cutting rows 1 * 6 = 6, so rows win; for 8
  // by 3 it is 6 against 8 and columns win.
  for (const Case& c : {Case{8, 3, 1}, Case{6, 4, 2}, Case{6, 7, 2}, Case{7, 6, 1}}) {
    const RECT area{0, c.rows * 10 - 1, c.columns * 10 - 1, 0};
    int axis = 0;
    const int tiles = RIPGetMaxBands(&axis, 4, &area, image.get());
    EXPECT_EQ(axis, c.axis) << c.columns << "x" << c.rows;
    EXPECT_EQ(tiles, c.axis == 1 ? c.columns : c.rows);
  }
  // An area not on tile boundaries: 5..74 spans tiles 0..7.
  const RECT area{5, 20, 74, 3};
  int axis = 0;
  ASSERT_EQ(RIPGetMaxBands(&axis, 4, &area, image.get()), 8);
  ASSERT_EQ(axis, 1);
  RECT band;
  // Eight tile columns in four bands give two each. Band 0 covers columns 0 to 19, clipped to the
  // area's left edge at 5; band 3 covers 60 to 79, clipped to 74.
  RIPGetBand(0, 4, 8, 1, &band, &area, image.get());
  EXPECT_EQ(band.left, 5);
  EXPECT_EQ(band.right, 19);
  EXPECT_EQ(band.top, 20);
  EXPECT_EQ(band.bottom, 3);
  RIPGetBand(1, 4, 8, 1, &band, &area, image.get());
  EXPECT_EQ(band.left, 20);
  EXPECT_EQ(band.right, 39);
  RIPGetBand(3, 4, 8, 1, &band, &area, image.get());
  EXPECT_EQ(band.left, 60);
  EXPECT_EQ(band.right, 74);
  // Axis 2 cuts rows and leaves the columns alone. Band 1 starts at tile row 1, y = 10, and as the
  // last band runs to the area's top at 20, although that tile row ends at 19.
  RIPGetBand(1, 2, 2, 2, &band, &area, image.get());
  EXPECT_EQ(band.bottom, 10);
  EXPECT_EQ(band.top, 20);
  EXPECT_EQ(band.left, 5);
  RIPGetBand(0, 1, 8, 1, &band, &area, image.get());
  EXPECT_EQ(band.left, 5);
  EXPECT_EQ(band.right, 74);
  EXPECT_EQ(RIPGetMaxBands(&axis, 0, &area, image.get()), 0);
}

TEST(TileBands, AreasReachingTheEndsOfTheRangeDoNotWrap) {
  Image image = MakeHeader(R_IMG_GRAY8, 1000, 1000, 8);
  image->tileWidth = 256;
  image->tileHeight = 256;
  struct Case {
    RECT area;
    int columns, rows;
  };
  // The sum is done in 64 bits because INT32_MAX + 1 does not fit an int. The result is 2^31 / 256
  // = 8388608 tiles.
  const int kSpan = static_cast<int>((int64_t{INT32_MAX} + 1) / 256);
  for (const Case& c : {Case{RECT{0, INT32_MAX, INT32_MAX, 0}, kSpan, kSpan},
                        Case{RECT{INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, 1, 1},
                        Case{RECT{0, 255, INT32_MAX, 0}, kSpan, 1}}) {
    int axis = 0;
    const int tiles = RIPGetMaxBands(&axis, 4, &c.area, image.get());
    EXPECT_EQ(tiles, axis == 1 ? c.columns : c.rows);
    RECT band{};
    // Asks for the last of four bands even where the area is a single tile. The edges must stay in
    // order, which a wrapped sum near INT32_MAX would break.
    RIPGetBand(3, 4, tiles, axis, &band, &c.area, image.get());
    EXPECT_LE(band.left, band.right);
    EXPECT_LE(band.bottom, band.top);
  }
}

}  // namespace

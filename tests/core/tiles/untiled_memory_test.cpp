// Untiled pixel memory: allocation, initial colours, release, duplication,
// the tile layout table, tile locks and pixel addresses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/tiles/image_memory.h"
#include "bare_header.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/palette.h"
#include "qmkrip/tiles.h"

namespace {

using tiles_test::Header;
using tiles_test::MakeHeader;

// Copies stored row y with its padding, stepping by the tile's bytes per line. Row 0 is the start
// of the buffer. The pixels are read without a lock, which works here because an untiled tile's
// data pointer is set from allocation on.
std::vector<uint8_t> Row(const _RIMAGE* image, int32_t y) {
  const WVMTileRef* tile = image->tiles[0];
  const uint8_t* row = tile->data + static_cast<size_t>(y) * tile->bytesPerLine;
  return std::vector<uint8_t>(row, row + image->bytesPerLine);
}

// With the first argument 1 the stress test gets tiled memory, since it initialises the tile
// manager first. No test here does that, so the same argument ends in one owned buffer posing as a
// single tile as large as the image.
TEST(UntiledMemory, OneZeroedBufferBehindOneTile) {
  Header image = MakeHeader(R_IMG_RGB24, 100, 100, 24);
  ASSERT_EQ(AllocateImageData(image.get(), 1, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(image->memType, R_MEM_OWNED_BUFFER);
  EXPECT_EQ(image->numXTiles, 1);
  EXPECT_EQ(image->numYTiles, 1);
  EXPECT_EQ(image->tileWidth, 100);
  EXPECT_EQ(image->tileHeight, 100);
  const WVMTileRef* tile = image->tiles[0];
  ASSERT_NE(tile, nullptr);
  // No block stands behind the tile; its data pointer leads straight into the image's buffer.
  EXPECT_EQ(tile->block, nullptr);
  EXPECT_EQ(tile->bytesPerLine, 300u);
  EXPECT_EQ(tile->imageType, static_cast<uint32_t>(R_IMG_RGB24));
  // The tile's rectangle is inclusive and counts upwards from the bottom, so a height of 100 gives
  // bottom 0 and top 99.
  EXPECT_EQ(tile->rect.left, 0);
  EXPECT_EQ(tile->rect.top, 99);
  EXPECT_EQ(tile->rect.right, 99);
  EXPECT_EQ(tile->rect.bottom, 0);
  for (size_t i = 0; i < image->dataSize; ++i) ASSERT_EQ(tile->data[i], 0) << i;
  EXPECT_EQ(RIPGetRIMAGETileArrayAsVoidPtr(image.get()), static_cast<void*>(image->tiles));
  EXPECT_EQ(RIPGetRIMAGETileArrayAsVoidPtr(nullptr), nullptr);
}

// A refused request has to leave tiles null, so that the header still reads as having no pixels.
TEST(UntiledMemory, RefusesBadRequestsAndLeavesNothing) {
  EXPECT_EQ(AllocateImageData(nullptr, 2, nullptr, nullptr, nullptr), 0);
  Header empty = MakeHeader(R_IMG_GRAY8, 4, 4, 8);
  empty->dataSize = 0;
  EXPECT_EQ(AllocateImageData(empty.get(), 2, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(empty->tiles, nullptr);
  // Host-supplied tiles need a running tile manager.
  Header hosted = MakeHeader(R_IMG_GRAY8, 4, 4, 8);
  // Passing a context is what asks for host-supplied tiles; with a null context the same argument
  // 1 succeeds in the test above. The int's value plays no part.
  int context = 0;
  EXPECT_EQ(AllocateImageData(hosted.get(), 1, nullptr, &context, nullptr), 0);
  EXPECT_EQ(hosted->tiles, nullptr);
}

// One image type with the colour to fill it with. The pixel bytes are in memory order, which may
// differ from the order of the colour's components.
struct ColourCase {
  const char* name;
  uint32_t type;
  int32_t bits;
  CLR_COLORSPEC colour;
  std::vector<uint8_t> pixel;  // repeated over the row's whole pixels
};

class InitialColour : public ::testing::TestWithParam<ColourCase> {};

// Compares pixel bytes only and leaves the row padding out. At 24 bits, 6 pixels make 18 bytes, so
// the expected row is the 3-byte pattern six times.
TEST_P(InitialColour, FillsEveryRow) {
  const ColourCase& c = GetParam();
  const int32_t width = 6;
  Header image = MakeHeader(c.type, width, 3, c.bits);
  ASSERT_EQ(AllocateImageData(image.get(), 2, &c.colour, nullptr, nullptr), 1);
  const size_t pixelBytes = static_cast<size_t>(c.bits) * width / 8;
  std::vector<uint8_t> expected;
  // The pattern must not be empty, or this loop would not end for a row that has pixel bytes.
  while (expected.size() < pixelBytes)
    expected.insert(expected.end(), c.pixel.begin(), c.pixel.end());
  expected.resize(pixelBytes);
  for (int32_t y = 0; y < image->height; ++y) {
    const std::vector<uint8_t> row = Row(image.get(), y);
    EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + pixelBytes), expected) << "row " << y;
  }
}

// The cases cover byte order and conversion. RGB is stored blue first, so 10, 20, 30 becomes 30,
// 20, 10. Gray 64 on CMYK is inverted to 255 - 64 = 191 in all four components. 16-bit values are
// stored low byte first, so 0x1234 gives 0x34, 0x12, and an 8-bit component widened to 16 bits
// repeats its byte, 2 becoming 0x0202. The names end up in the test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Types, InitialColour,
    ::testing::Values(
        ColourCase{"RGB", R_IMG_RGB24, 24, CLR_COLORSPEC::MakeRGB(10, 20, 30), {30, 20, 10}},
        ColourCase{"GrayOnRGB", R_IMG_RGB24, 24, CLR_COLORSPEC::MakeGRAY(64), {64, 64, 64}},
        ColourCase{
            "GrayOnCMYK", R_IMG_CMYK32, 32, CLR_COLORSPEC::MakeGRAY(64), {191, 191, 191, 191}},
        ColourCase{"CMYK64",
                   R_IMG_CMYK64,
                   64,
                   CLR_COLORSPEC::MakeCMYK64(1, 0x200, 3, 0xFFFF),
                   {1, 0, 0, 2, 3, 0, 0xFF, 0xFF}},
        ColourCase{"CMYK64FromCMYK",
                   R_IMG_CMYK64,
                   64,
                   CLR_COLORSPEC::MakeCMYK255(1, 2, 3, 4),
                   {1, 1, 2, 2, 3, 3, 4, 4}},
        ColourCase{"Gray", R_IMG_GRAY8, 8, CLR_COLORSPEC::MakeGRAY(99), {99}},
        ColourCase{"White", R_IMG_BW1, 1, CLR_COLORSPEC::MakeBW(1), {0xFF}},
        ColourCase{"Gray16", R_IMG_GRAY16, 16, CLR_COLORSPEC::MakeGRAY16(0x1234), {0x34, 0x12}},
        ColourCase{
            "BGRA", R_IMG_BGRA32, 32, CLR_COLORSPEC::MakeBGRA(10, 20, 30, 40), {30, 20, 10, 40}},
        ColourCase{
            "RGBA", R_IMG_RGBA32, 32, CLR_COLORSPEC::MakeRGBA(10, 20, 30, 40), {10, 20, 30, 40}}),
    [](const auto& info) { return std::string(info.param.name); });

// The float range has to be set before allocation, because the fill happens inside
// AllocateImageData. Gray 255 is the top of the gray scale and lands on maxFloat, here exactly
// 2.0.
TEST(UntiledMemory, FloatImageTakesGrayThroughItsRange) {
  Header image = MakeHeader(R_IMG_FLOAT32, 5, 2, 32);
  image->minFloat = 0.0f;
  image->maxFloat = 2.0f;
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
  ASSERT_EQ(AllocateImageData(image.get(), 2, &white, nullptr, nullptr), 1);
  for (int32_t y = 0; y < 2; ++y) {
    for (int32_t x = 0; x < 5; ++x) {
      float v;
      // Copying the bytes out avoids reading a float through a byte pointer.
      std::memcpy(&v, image->tiles[0]->data + y * image->bytesPerLine + 4 * x, 4);
      EXPECT_EQ(v, 2.0f);
    }
  }
}

// An index narrower than a byte is repeated until it fills one: 1 at 1 bit gives 0xFF, and 9 at 4
// bits gives 0x99. At 8 bits the index is the byte itself.
TEST(UntiledMemory, PalettedImagesReplicateTheIndex) {
  struct Case {
    int32_t bits;
    int16_t entries;
    uint16_t index;
    uint8_t byte;
  };
  for (const Case& c : {Case{1, 2, 1, 0xFF}, Case{4, 16, 0x9, 0x99}, Case{8, 256, 0xC3, 0xC3}}) {
    SCOPED_TRACE(c.bits);
    __RPALETTE* palette = RIPCreatePalette(R_PAL_COLOR, c.entries);
    ASSERT_NE(palette, nullptr);
    Header image = MakeHeader(R_IMG_PALETTED, 20, 2, c.bits);
    image->palette = palette;
    const CLR_COLORSPEC index = CLR_COLORSPEC::MakeINDEX(c.index);
    ASSERT_EQ(AllocateImageData(image.get(), 2, &index, nullptr, nullptr), 1);
    // Rounds up to whole bytes: 20 pixels take 3 bytes at 1 bit, 10 at 4 bits and 20 at 8 bits. In
    // the 1-bit case the last byte holds only 4 pixels, yet all of it must carry the pattern.
    const size_t pixelBytes = (static_cast<size_t>(c.bits) * 20 + 7) / 8;
    for (int32_t y = 0; y < 2; ++y) {
      const std::vector<uint8_t> row = Row(image.get(), y);
      EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + pixelBytes),
                std::vector<uint8_t>(pixelBytes, c.byte));
    }
    // The header goes first because it still points to the palette, which the test destroys
    // itself.
    image.reset();
    RIPDestroyPalette(palette);
  }
}

// What FreeImageData does depends on memType: an owned buffer is released, a shared one is only
// let go, and an unknown type is refused.
TEST(UntiledMemory, FreeByMemoryType) {
  Header owned = MakeHeader(R_IMG_GRAY8, 8, 8, 8);
  ASSERT_EQ(AllocateImageData(owned.get(), 2, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(FreeImageData(owned.get()), 1);
  EXPECT_EQ(owned->tiles, nullptr);
  EXPECT_EQ(FreeImageData(owned.get()), 1);  // nothing left to free

  // A header sharing another image's buffer only drops its pointer.
  Header source = MakeHeader(R_IMG_GRAY8, 8, 8, 8);
  ASSERT_EQ(AllocateImageData(source.get(), 2, nullptr, nullptr, nullptr), 1);
  Header sharer = MakeHeader(R_IMG_GRAY8, 8, 8, 8);
  // Both headers now point to the same tile array, so freeing the sharer must not touch what the
  // source still uses.
  sharer->tiles = source->tiles;
  sharer->memType = R_MEM_SHARED_BUFFER;
  EXPECT_EQ(FreeImageData(sharer.get()), 1);
  EXPECT_EQ(sharer->tiles, nullptr);
  EXPECT_NE(source->tiles[0]->data, nullptr);

  // An unknown memory type frees nothing.
  source->memType = 9;
  EXPECT_EQ(FreeImageData(source.get()), 0);
  EXPECT_NE(source->tiles, nullptr);
  // The real type is put back because FreeImageData would go on refusing the buffer under type 9.
  source->memType = R_MEM_OWNED_BUFFER;
  EXPECT_EQ(FreeImageData(nullptr), 0);
}

// Checks that the copy gets a buffer of its own and that only the pixel bytes of each row are
// carried over.
TEST(UntiledMemory, DuplicateCopiesPixelsIntoOwnBuffer) {
  Header source = MakeHeader(R_IMG_RGB24, 7, 5, 24);  // 21 pixel bytes, 24 per line
  ASSERT_EQ(AllocateImageData(source.get(), 2, nullptr, nullptr, nullptr), 1);
  uint8_t* data = source->tiles[0]->data;
  // Since 7 is odd, values repeat only after 256 bytes, so a byte copied to the wrong place shows
  // up. The padding is filled too, with 148, 155 and 162 in the first row, which lets the zero
  // check below tell copied padding from fresh padding.
  for (uint32_t i = 0; i < source->dataSize; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);

  // The copy starts as a header sharing the source's buffer, as header
  // duplication leaves it.
  Header copy = MakeHeader(R_IMG_RGB24, 7, 5, 24);
  copy->tiles = source->tiles;
  copy->memType = R_MEM_SHARED_BUFFER;
  ASSERT_EQ(DuplicateImageData(copy.get(), source.get(), false), 1);
  EXPECT_EQ(copy->memType, R_MEM_OWNED_BUFFER);
  // Stops the test here if the buffer is still shared, since comparing it with itself would prove
  // nothing.
  ASSERT_NE(copy->tiles, source->tiles);
  ASSERT_NE(copy->tiles[0]->data, data);
  for (int32_t y = 0; y < 5; ++y) {
    const std::vector<uint8_t> a = Row(source.get(), y), b = Row(copy.get(), y);
    EXPECT_EQ(std::vector<uint8_t>(a.begin(), a.begin() + 21),
              std::vector<uint8_t>(b.begin(), b.begin() + 21));
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 21, b.end()), std::vector<uint8_t>(3, 0))
        << "row padding is not copied";
  }
  // A source without pixels cannot be duplicated.
  Header bare = MakeHeader(R_IMG_RGB24, 7, 5, 24);
  Header other = MakeHeader(R_IMG_RGB24, 7, 5, 24);
  EXPECT_EQ(DuplicateImageData(other.get(), bare.get(), false), 0);
  EXPECT_EQ(other->tiles, nullptr);
  EXPECT_EQ(DuplicateImageData(nullptr, source.get(), false), 0);
}

// Each layout must fit a 64 KB block. With 432 bytes per line, 151 rows take 65232 bytes and one
// more row would need 65664. The 512-byte lines with 128 rows fill the block exactly.
TEST(TileLayout, FixedPerType) {
  struct Case {
    uint32_t type;
    TileLayout layout;
  };
  const Case cases[] = {
      {1, {144, 151, 432}},  {11, {144, 151, 432}}, {5, {256, 256, 256}},  {10, {256, 256, 256}},
      {16, {256, 256, 256}}, {19, {256, 256, 256}}, {99, {256, 256, 256}}, {6, {768, 682, 96}},
      {12, {104, 105, 624}}, {13, {90, 91, 720}},   {14, {180, 182, 360}}, {3, {128, 128, 512}},
      {15, {128, 128, 512}}, {17, {128, 128, 512}}, {20, {128, 128, 512}}, {77, {128, 128, 512}}};
  for (const Case& c : cases) {
    const TileLayout l = GetTileLayout(c.type);
    EXPECT_EQ(l.width, c.layout.width) << c.type;
    EXPECT_EQ(l.height, c.layout.height) << c.type;
    EXPECT_EQ(l.bytesPerLine, c.layout.bytesPerLine) << c.type;
    // The cast comes before the multiplication, so the product is formed in 64 bits.
    EXPECT_LE(static_cast<int64_t>(l.bytesPerLine) * l.height, 65536) << c.type;
  }
}

// Every lock call on an untiled tile succeeds at once and without a tile manager, so callers can
// use the same lock and unlock pairs for both kinds of memory.
TEST(TileLocks, UntiledTileLocksAtOnce) {
  Header image = MakeHeader(R_IMG_GRAY8, 8, 8, 8);
  ASSERT_EQ(AllocateImageData(image.get(), 2, nullptr, nullptr, nullptr), 1);
  WVMTileRef* tile = image->tiles[0];
  using LockFn = int (*)(WVMTileRef*);
  for (LockFn lock :
       {RIPLockTile, RIPLockTileForRead, RIPLockTileForWriteOnly, RIPLockTileForColorSpecRead,
        RIPLockTileForColorSpecWriteOnly, RIPLockTileForColorSpecWrite}) {
    EXPECT_EQ(lock(tile), 1);
    EXPECT_EQ(RIPUnlockTile(tile), 1);
  }
  // Modes 0 and 4 are refused even here, so the mode is checked although an untiled tile needs no
  // locking.
  for (int mode : {1, 2, 3, 5, 6, 7}) EXPECT_EQ(RIPTileLock(tile, mode), 1) << mode;
  EXPECT_EQ(RIPTileLock(tile, 4), 0);
  EXPECT_EQ(RIPTileLock(tile, 0), 0);
  // The tile reports itself locked whatever calls came before, because its pixels can be reached
  // at any time.
  EXPECT_EQ(RIPIsTileLocked(tile), 1);
  EXPECT_EQ(tile->lockCount, 0);  // untiled locks are not counted
  EXPECT_EQ(tile->data, image->tiles[0]->data);

  EXPECT_EQ(RIPTileLock(nullptr, 3), 0);
  EXPECT_EQ(LockTileInMode(nullptr, 3), 0);
  EXPECT_EQ(RIPLockTile(nullptr), 0);
  EXPECT_EQ(RIPUnlockTile(nullptr), 0);
  EXPECT_EQ(RIPIsTileLocked(nullptr), 0);
}

// An address is y times the bytes per line plus x times the pixel size. For x 2 and y 1 that is 32
// + 2 * 3 = 38 bytes into the tile. Positions just past each edge must give null.
TEST(TileDataPtr, AddressesInsideTileAndImageOnly) {
  Header image = MakeHeader(R_IMG_RGB24, 10, 4, 24);  // 32 bytes per line
  ASSERT_EQ(AllocateImageData(image.get(), 2, nullptr, nullptr, nullptr), 1);
  WVMTileRef* tile = image->tiles[0];
  EXPECT_EQ(RIPGetTileDataPtr(image.get(), tile, 0, 0), tile->data);
  EXPECT_EQ(RIPGetTileDataPtr(image.get(), tile, 2, 1), tile->data + 32 + 6);
  EXPECT_EQ(RIPGetTileDataPtr(image.get(), tile, 9, 3), tile->data + 96 + 27);
  EXPECT_EQ(RIPGetTileDataPtr(image.get(), tile, 10, 0), nullptr);
  EXPECT_EQ(RIPGetTileDataPtr(image.get(), tile, 0, 4), nullptr);
  EXPECT_EQ(RIPGetTileDataPtr(image.get(), tile, -1, 0), nullptr);
  EXPECT_EQ(RIPGetTileDataPtr(image.get(), tile, 0, -1), nullptr);
  EXPECT_EQ(RIPGetTileDataPtr(nullptr, tile, 0, 0), nullptr);
  EXPECT_EQ(RIPGetTileDataPtr(image.get(), nullptr, 0, 0), nullptr);

  // A tile inside a larger layout: positions beyond the image's right or top
  // edge give null although the tile layout holds them.
  image->tileWidth = 16;
  image->tileHeight = 16;
  EXPECT_EQ(RIPGetTileDataPtr(image.get(), tile, 12, 0), nullptr);
  EXPECT_EQ(RIPGetTileDataPtr(image.get(), tile, 0, 5), nullptr);

  // Sub-byte pixels: the byte that holds the pixel.
  Header bw = MakeHeader(R_IMG_BW1, 40, 2, 1);  // 8 bytes per line
  ASSERT_EQ(AllocateImageData(bw.get(), 2, nullptr, nullptr, nullptr), 1);
  // Pixel 17 lies in byte 17 / 8 = 2 of its row, and row 1 starts at byte 8. The pointer does not
  // say which bit of the byte is meant.
  EXPECT_EQ(RIPGetTileDataPtr(bw.get(), bw->tiles[0], 17, 1), bw->tiles[0]->data + 8 + 2);
}

}  // namespace

// Addresses into untiled images, pointing an image at another buffer and
// replacing its buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/library_session.h"
#include "pixel_data_test_util.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/tiles.h"

namespace {

using pixeldata_test::ImagePtr;
using pixeldata_test::MakeImage;
using qmkrip_test::LibraryTest;

using ImageBufferTest = LibraryTest;

// An untiled image consists of a single tile, so the data of tile [0][0] is the start of the whole
// buffer.
unsigned char* Buffer(_RIMAGE* image) { return image->tiles[0][0].data; }

// Tiled images for the refusals: the manager runs for the fixture's life.
class TiledImageBufferTest : public LibraryTest {
 protected:
  // The library session has to be up before the tile manager starts. A fatal failure here makes
  // the test framework skip the test body, so no test runs without the manager.
  void SetUp() override {
    LibraryTest::SetUp();
    ASSERT_EQ(RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr), 1);
  }
  // The images are local to the test bodies, so they are destroyed before the manager shuts down.
  void TearDown() override { RIPShutdownTileManager(); }
};

TEST_F(ImageBufferTest, DataPointerAddressesPixelsInsideTheImage) {
  ImagePtr rgb = MakeImage({R_IMG_RGB24, 24}, 10, 4, 2);
  ASSERT_NE(rgb, nullptr);
  // The address is y * bytesPerLine plus x times the pixel size: three bytes per RGB pixel make x
  // = 2 an offset of 6, and x = 9 one of 27.
  EXPECT_EQ(RIPGetImageDataPtr(rgb.get(), 2, 1), Buffer(rgb.get()) + rgb->bytesPerLine + 6);
  EXPECT_EQ(RIPGetImageDataPtr(rgb.get(), 9, 3), Buffer(rgb.get()) + 3 * rgb->bytesPerLine + 27);
  ImagePtr bw = MakeImage({R_IMG_BW1, 1}, 40, 2, 2);
  // With eight pixels to a byte, pixel 17 lies in byte 17 / 8 = 2. The pointer names the byte, and
  // the caller has to pick the bit.
  EXPECT_EQ(RIPGetImageDataPtr(bw.get(), 17, 1), Buffer(bw.get()) + bw->bytesPerLine + 2);

  // One step past each of the four edges of the 10 x 4 image; width and height themselves are
  // already outside.
  const RIPLong outside[][2] = {{10, 0}, {0, 4}, {-1, 0}, {0, -1}};
  for (const auto& p : outside) {
    EXPECT_EQ(RIPGetImageDataPtr(rgb.get(), p[0], p[1]), nullptr) << p[0] << "," << p[1];
  }
  EXPECT_EQ(RIPGetImageDataPtr(nullptr, 0, 0), nullptr);
  // A header created without a buffer has nothing to point into, even for a valid position.
  ImagePtr header(RIPCreateImageHeader(R_IMG_GRAY8, 8, 8, 0, 0, nullptr));
  EXPECT_EQ(RIPGetImageDataPtr(header.get(), 0, 0), nullptr);

  // A header sharing the buffer addresses the same pixels.
  ImagePtr shared(RIPDuplicateImageHeader(rgb.get()));
  ASSERT_EQ(shared->memType, R_MEM_SHARED_BUFFER);
  EXPECT_EQ(RIPGetImageDataPtr(shared.get(), 2, 1), RIPGetImageDataPtr(rgb.get(), 2, 1));
}

TEST_F(ImageBufferTest, SetDataPtrRepointsTheSingleTile) {
  std::vector<unsigned char> first(64), second(64);
  ImagePtr header(RIPCreateImageHeader(R_IMG_GRAY8, 8, 8, 0, 0, first.data()));
  ASSERT_EQ(RIPSetDataPtr(header.get(), second.data()), 1);
  // Lines of the 8-pixel gray image are 8 bytes long, so (1, 1) is 8 + 1 = 9 bytes into the new
  // buffer.
  EXPECT_EQ(RIPGetImageDataPtr(header.get(), 1, 1), second.data() + 9);

  // The call repoints an existing buffer; it does not supply the first one to an empty header.
  ImagePtr empty(RIPCreateImageHeader(R_IMG_GRAY8, 8, 8, 0, 0, nullptr));
  EXPECT_EQ(RIPSetDataPtr(empty.get(), second.data()), 0);
  EXPECT_EQ(RIPSetDataPtr(nullptr, second.data()), 0);
}

TEST_F(ImageBufferTest, ReplacingACallerBufferReturnsIt) {
  std::vector<unsigned char> first(32 * 4), second(32 * 4);
  ImagePtr image(RIPCreateImageHeader(R_IMG_GRAY8, 32, 4, 0, 0, first.data()));
  ASSERT_NE(image, nullptr);
  // The old buffer still belongs to the caller, so it is handed back. The last argument, 0, keeps
  // the new one in the caller's hands too, and the memory type stays R_MEM_HEADER.
  EXPECT_EQ(RIPReplaceImageBuffer(image.get(), second.data(), 0), first.data());
  EXPECT_EQ(image->memType, R_MEM_HEADER);
  EXPECT_EQ(RIPGetImageDataPtr(image.get(), 0, 1), second.data() + 32);
  // The tile's description must still match the image after the exchange. Its edges are inclusive:
  // 32 columns end at 31 and 4 rows at 3.
  const WVMTileRef& tile = image->tiles[0][0];
  EXPECT_EQ(tile.rect.right, 31);
  EXPECT_EQ(tile.rect.top, 3);
  EXPECT_EQ(tile.bytesPerLine, 32u);
  EXPECT_EQ(tile.imageType, static_cast<uint32_t>(R_IMG_GRAY8));
  EXPECT_EQ(tile.bitsPerPixel, 8u);
  EXPECT_EQ(image->numXTiles, 1);
  EXPECT_EQ(image->tileWidth, 32);
}

TEST_F(ImageBufferTest, OwnedBuffersAreFreedWithTheImage) {
  // An owned buffer replaces an owned one (freed) and is freed by the image
  // (the leak and double-free checkers of the sanitiser builds watch this).
  ImagePtr image = MakeImage({R_IMG_RGB24, 24}, 20, 10, 2);
  ASSERT_NE(image, nullptr);
  // Ownership of this block passes to the image, so the test does not free it.
  auto* buffer = static_cast<unsigned char*>(std::malloc(image->dataSize));
  // The former buffer was the image's own and has been freed, so there is no pointer to return.
  EXPECT_EQ(RIPReplaceImageBuffer(image.get(), buffer, 1), nullptr);
  EXPECT_EQ(image->memType, R_MEM_OWNED_BUFFER);
  EXPECT_EQ(Buffer(image.get()), buffer);

  // A caller's buffer given away: the image frees it.
  std::vector<unsigned char> caller(image->dataSize);
  ImagePtr header(RIPCreateImageHeader(R_IMG_RGB24, 20, 10, 0, 0, caller.data()));
  auto* owned = static_cast<unsigned char*>(std::malloc(header->dataSize));
  // The vector's memory still goes back to the caller, although the image owns the buffer that
  // replaces it.
  EXPECT_EQ(RIPReplaceImageBuffer(header.get(), owned, 1), caller.data());
  EXPECT_EQ(header->memType, R_MEM_OWNED_BUFFER);
}

TEST_F(ImageBufferTest, ReplacingIsRefusedForOtherMemoryAndBadArguments) {
  std::vector<unsigned char> buffer(64);
  ImagePtr image = MakeImage({R_IMG_GRAY8, 8}, 8, 8, 2);
  // The shared header uses a buffer that belongs to the other image, so replacing it is refused
  // and both go on addressing the same memory.
  ImagePtr shared(RIPDuplicateImageHeader(image.get()));
  EXPECT_EQ(RIPReplaceImageBuffer(shared.get(), buffer.data(), 0), nullptr);
  EXPECT_EQ(shared->memType, R_MEM_SHARED_BUFFER);
  EXPECT_EQ(Buffer(shared.get()), Buffer(image.get()));

  // Kept for comparison: a refused call with a null buffer must leave the old one in place.
  unsigned char* before = Buffer(image.get());
  EXPECT_EQ(RIPReplaceImageBuffer(image.get(), nullptr, 0), nullptr);
  EXPECT_EQ(Buffer(image.get()), before);
  EXPECT_EQ(RIPReplaceImageBuffer(nullptr, buffer.data(), 0), nullptr);
}

TEST_F(TiledImageBufferTest, TiledImagesHaveNoBuffer) {
  ImagePtr image = MakeImage({R_IMG_RGB24, 24}, 300, 300);
  ASSERT_NE(image, nullptr);
  ASSERT_EQ(image->memType, R_MEM_TILED);
  EXPECT_EQ(RIPGetImageDataPtr(image.get(), 0, 0), nullptr);
  std::vector<unsigned char> buffer(image->dataSize);
  EXPECT_EQ(RIPSetDataPtr(image.get(), buffer.data()), 0);

  // The tile table and column count are remembered to show that the refusal changes nothing.
  WVMTileRef** tiles = image->tiles;
  const int columns = image->numXTiles;
  // Ownership is offered here, but a refused call does not take it, so the buffer remains the
  // vector's to release.
  EXPECT_EQ(RIPReplaceImageBuffer(image.get(), buffer.data(), 1), nullptr);
  EXPECT_EQ(image->memType, R_MEM_TILED);
  EXPECT_EQ(image->tiles, tiles);
  EXPECT_EQ(image->numXTiles, columns);
}

TEST_F(TiledImageBufferTest, OwnedBufferCountsAgainstTheManager) {
  std::vector<unsigned char> caller(100 * 40);
  ImagePtr header(RIPCreateImageHeader(R_IMG_GRAY8, 100, 40, 0, 0, caller.data()));
  // Only the difference from this value is checked, so memory already counted does not matter.
  const int before = RIPGetMemAllocated();
  auto* owned = static_cast<unsigned char*>(std::malloc(header->dataSize));
  ASSERT_EQ(RIPReplaceImageBuffer(header.get(), owned, 1), caller.data());
  EXPECT_EQ(RIPGetMemAllocated(), before + static_cast<int>(header->dataSize));
  // Destroying the image now, not at the end of the scope, lets the next line check that its bytes
  // were taken off the count again.
  header.reset();
  EXPECT_EQ(RIPGetMemAllocated(), before);
}

}  // namespace

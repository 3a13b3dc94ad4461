// RIPClearImage of float images: one parallel iteration a tile (kept out of
// ThreadSanitizer runs, whose reports on the OpenMP runtime are false).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/tiles/image_memory.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

class FloatClearTest : public qmkrip_test::TiledTest {};
QMKRIP_INSTANTIATE_TILED(FloatClearTest);

float PixelOf(_RIMAGE* image, int x, int y) {
  WVMTileRef* tile = &image->tiles[y / image->tileHeight][x / image->tileWidth];
  EXPECT_TRUE(RIPLockTileForRead(tile));
  float value;
  std::memcpy(&value, RIPGetTileDataPtr(image, tile, x - tile->rect.left, y - tile->rect.bottom),
              4);
  EXPECT_TRUE(RIPUnlockTile(tile));
  return value;
}

// Gray g becomes g x ((max - min) / 255) + min inside the clip rectangle;
// pixels outside it keep their value.
TEST_P(FloatClearTest, FillsTheClipRectangleWithTheMappedGray) {
  CLR_COLORSPEC init = CLR_COLORSPEC::MakeGRAY(0);
  ImagePtr image(RIPCreateImageEx2(R_IMG_FLOAT32, 300, 200, 0, 0, 1, &init, nullptr));
  ASSERT_TRUE(image);
  EXPECT_EQ(image->memType == R_MEM_TILED, tiled());
  ASSERT_EQ(RIPSetFloat32ImageMapping(image.get(), 0.0f, 2.0f), 1);
  image->clipRect = RECT{10, 150, 250, 20};
  const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
  ASSERT_EQ(RIPClearImage(nullptr, image.get(), &white), 1);
  for (int y = 0; y < 200; y += 7) {
    for (int x = 0; x < 300; x += 7) {
      const bool in = x >= 10 && x <= 250 && y >= 20 && y <= 150;
      ASSERT_EQ(PixelOf(image.get(), x, y), in ? 2.0f : 0.0f) << x << "," << y;
    }
  }
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(51);
  ASSERT_EQ(RIPSetFloat32ImageMapping(image.get(), -1.0f, 4.0f), 1);
  ASSERT_EQ(RIPClearImage(nullptr, image.get(), &gray), 1);
  EXPECT_EQ(PixelOf(image.get(), 100, 100), 51.0f * (5.0f / 255.0f) + -1.0f);
  for (int32_t ty = 0; ty < image->numYTiles && tiled(); ++ty) {
    for (int32_t tx = 0; tx < image->numXTiles; ++tx)
      EXPECT_FALSE(RIPIsTileLocked(&image->tiles[ty][tx]));
  }
}

// The parallel clear gives the bytes of the single-threaded fill it stands for.
TEST(FloatClearInterim, SameBytesAsTheInterimFill) {
  qmkrip_test::LibrarySession session;
  ASSERT_TRUE(session.ok());
  CLR_COLORSPEC init = CLR_COLORSPEC::MakeGRAY(0);
  ImagePtr a(RIPCreateImageEx2(R_IMG_FLOAT32, 37, 11, 0, 0, 2, &init, nullptr));
  ImagePtr b(RIPCreateImageEx2(R_IMG_FLOAT32, 37, 11, 0, 0, 2, &init, nullptr));
  ASSERT_TRUE(a && b);
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(77);
  ASSERT_EQ(FillUntiledImageWithColor(a.get(), gray), 1);
  ASSERT_EQ(RIPClearImage(nullptr, b.get(), &gray), 1);
  for (int y = 0; y < 11; ++y) {
    EXPECT_EQ(std::memcmp(a->tiles[0]->data + y * a->bytesPerLine,
                          b->tiles[0]->data + y * b->bytesPerLine, 37 * 4),
              0);
  }
}

}  // namespace

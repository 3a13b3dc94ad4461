// Randomised robustness of the image creators: random and extreme types,
// sizes, tiling modes and row lengths. Every call gives null or an image whose
// recorded sizes describe memory that can be written end to end.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <random>

#include "common/library_session.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace {

using qmkrip_test::LibraryTest;
using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// About one call in four returns one of the seven limits and the rest give 1 to 50, so small valid
// sizes are mixed with zero, negative and overflowing ones. The 7 must match the length of
// kExtremes.
int32_t Size(std::mt19937& rng) {
  static constexpr int32_t kExtremes[] = {INT32_MIN, -1, 0, 1, 0x10000, 0x3FFFFFFF, INT32_MAX};
  if (rng() % 4 == 0) return kExtremes[rng() % 7];
  return 1 + int32_t(rng() % 50);
}

class CreateRobustness : public LibraryTest {};

TEST_F(CreateRobustness, RandomArgumentsGiveNullOrAWritableImage) {
  std::mt19937 rng(7177);
  for (int i = 0; i < 400; ++i) {
    // One type in eight is any 32-bit value; the others stay in 0 to 23, where the low type
    // numbers lie.
    const uint32_t type = rng() % 8 == 0 ? uint32_t(rng()) : rng() % 24;
    const int32_t width = Size(rng), height = Size(rng);
    const uint32_t tilingMode = rng() % 4;
    ImagePtr image(RIPCreateImageEx2(type, width, height, 0, 0, tilingMode, nullptr, nullptr));
    if (!image) continue;
    ASSERT_GT(image->width, 0);
    ASSERT_GT(image->height, 0);
    // The product is formed in 64 bits because bits times width can pass INT32_MAX. Adding 7
    // rounds up to whole bytes: 33 pixels of 1 bit need 40 / 8 = 5.
    const int64_t rowBytes = (int64_t{image->bitsPerPlane} * image->width + 7) / 8;
    ASSERT_GE(int64_t{image->bytesPerLine}, rowBytes) << "type " << type;
    ASSERT_EQ(int64_t{image->dataSize}, int64_t{image->bytesPerLine} * image->height);
    ASSERT_NE(image->tiles, nullptr);
    const WVMTileRef& tile = image->tiles[0][0];
    // Only an owned buffer is one block that dataSize describes from the first tile on. The 1 MiB
    // limit keeps the fills quick.
    if (image->memType == R_MEM_OWNED_BUFFER && image->dataSize <= (1u << 20)) {
      std::memset(tile.data, 0xA5, image->dataSize);  // ASan checks the extent
    }
  }
}

TEST_F(CreateRobustness, SizesWhoseRowsOverflowAreRefused) {
  // Rows longer than 2^31 bytes are refused before the data size is formed.
  const int32_t sizes[][2] = {{INT32_MAX, INT32_MAX}, {INT32_MAX, 1}, {0x3FFFFFFF, 0x10000}};
  for (const auto& size : sizes) {
    EXPECT_EQ(RIPCreateImageHeader(R_IMG_RGB24, size[0], size[1], 0, 0, nullptr), nullptr);
    EXPECT_EQ(RIPCreateImageEx2(R_IMG_CMYK64, size[0], size[1], 0, 0, 1, nullptr, nullptr),
              nullptr);
  }
}

TEST_F(CreateRobustness, CompatibleHeadersRefuseShortRows) {
  std::mt19937 rng(99);
  ImagePtr model(RIPCreateImageEx2(R_IMG_RGB24, 4, 4, 0, 0, 1, nullptr, nullptr));
  ASSERT_NE(model, nullptr);
  unsigned char buffer[64] = {};
  for (int i = 0; i < 200; ++i) {
    const int32_t width = Size(rng), height = Size(rng);
    // Three lengths in four lie in -20 to 179. A 24-bit row of 1 to 50 pixels needs 3 to 150
    // bytes, so both short and sufficient rows occur.
    const int bytesPerLine = rng() % 4 == 0 ? int(rng()) : int(rng() % 200) - 20;
    ImagePtr header(
        RIPCreateCompatibleImageHeaderEx(model.get(), width, height, buffer, bytesPerLine));
    if (!header) continue;
    // 24 is the depth of the RGB24 model, which the header takes over.
    EXPECT_GE(int64_t{header->bytesPerLine}, (int64_t{24} * width + 7) / 8);
    EXPECT_EQ(header->tiles[0][0].data, buffer);
  }
  EXPECT_EQ(RIPCreateCompatibleImageHeaderEx(nullptr, 4, 4, buffer, 12), nullptr);
}

}  // namespace

// Reducible images: sizes per level, where the compact image's pixels come
// from, byte-exact restoration, and the images that are refused untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "common/library_session.h"
#include "qmkrip/image.h"
#include "qmkrip/reducible.h"
#include "qmkrip/tiles.h"

namespace {

using qmkrip_test::LibraryTest;
using ResImageTest = LibraryTest;

// Each test hands a fresh image to a record, fills the image's buffer through the record,
// snapshots it, then reduces and reconstructs while checking return values, level and sizes. The
// checks work on the raw buffer, because a reduction rearranges pixels inside it and the image
// header stays as it was. Levels are undone one at a time, so a test that reduces twice must
// reconstruct twice before comparing with its snapshot. The smart pointer defined here destroys
// the record when a test ends, including when a failed assertion leaves it early.
struct ResImageDeleter {
  void operator()(_RRESIMAGE* record) const { RIPDestroyResImage(record); }
};
using ResImagePtr = std::unique_ptr<_RRESIMAGE, ResImageDeleter>;

// The sixth argument is 2 here and 1 in the tiled test. The helpers below need the pixels in one
// block.
_RIMAGE* MakeUntiled(uint32_t type, int32_t width, int32_t height) {
  return RIPCreateImageEx2(type, width, height, 3780, 3780, 2, nullptr, nullptr);
}

// Treats the first tile's data as the whole image and takes no lock, so it suits only images held
// in a single buffer.
unsigned char* Buffer(_RIMAGE* image) { return image->tiles[0][0].data; }

// Fills all dataSize bytes, any row padding included, so later snapshot comparisons cover the
// padding too. A fixed seed gives the same bytes on every run.
void FillRandom(_RIMAGE* image, unsigned seed) {
  std::mt19937 random(seed);
  unsigned char* data = Buffer(image);
  for (uint32_t i = 0; i < image->dataSize; ++i) data[i] = static_cast<unsigned char>(random());
}

std::vector<unsigned char> Snapshot(_RIMAGE* image) {
  return {Buffer(image), Buffer(image) + image->dataSize};
}

// Every pixel of the compact image at `step` (2 after one reduction, 4 after
// two) equals the full image's pixel at (step x, step y).
void ExpectCompactImage(_RIMAGE* image, const std::vector<unsigned char>& full, int32_t width,
                        int32_t height, int step, size_t pixelSize) {
  // The same row length serves both images: compact rows keep the full image's stride and are not
  // packed together. With step 2 and 3-byte pixels, compact pixel (3, 1) is at bpl + 9 and must
  // equal the original bytes at 2 * bpl + 18.
  const size_t bpl = static_cast<size_t>(image->bytesPerLine);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const unsigned char* got = Buffer(image) + y * bpl + x * pixelSize;
      const unsigned char* want = full.data() + y * step * bpl + x * step * pixelSize;
      // A fatal assertion leaves only this helper, so a mismatch is reported once and the calling
      // test carries on.
      ASSERT_EQ(std::memcmp(got, want, pixelSize), 0) << "pixel " << x << "," << y;
    }
  }
}

TEST_F(ResImageTest, ReducingRgbHalvesAndReconstructingRestoresEveryByte) {
  ResImagePtr record(RIPCreateResImage(MakeUntiled(R_IMG_RGB24, 1000, 600)));
  ASSERT_NE(record, nullptr);
  FillRandom(record->image, 1);
  const std::vector<unsigned char> original = Snapshot(record->image);

  ASSERT_EQ(RIPReduceResImage(record.get()), 1);
  EXPECT_EQ(record->level, 1);
  EXPECT_EQ(record->currentWidth, 500);
  EXPECT_EQ(record->currentHeight, 300);
  EXPECT_EQ(record->fullWidth, 1000);
  EXPECT_EQ(record->fullHeight, 600);
  EXPECT_EQ(record->image->width, 1000);  // the header keeps the full size
  ExpectCompactImage(record->image, original, 500, 300, 2, 3);

  ASSERT_EQ(RIPReconstructResImage(record.get()), 1);
  EXPECT_EQ(record->level, 0);
  EXPECT_EQ(record->currentWidth, 1000);
  EXPECT_EQ(record->currentHeight, 600);
  EXPECT_EQ(Snapshot(record->image), original);
  // At level 0 there is nothing left to undo, so the call reports 0.
  EXPECT_EQ(RIPReconstructResImage(record.get()), 0);
}

TEST_F(ResImageTest, OddSizesLeaveTheLastColumnAndRowInPlace) {
  ResImagePtr record(RIPCreateResImage(MakeUntiled(R_IMG_RGB24, 1001, 601)));
  ASSERT_NE(record, nullptr);
  FillRandom(record->image, 2);
  const std::vector<unsigned char> original = Snapshot(record->image);
  const size_t bpl = static_cast<size_t>(record->image->bytesPerLine);

  ASSERT_EQ(RIPReduceResImage(record.get()), 1);
  // 1001 / 2 and 601 / 2 round down, which leaves column 1000 and row 600 without a place in the
  // compact image.
  EXPECT_EQ(record->currentWidth, 500);
  EXPECT_EQ(record->currentHeight, 300);
  ExpectCompactImage(record->image, original, 500, 300, 2, 3);
  const std::vector<unsigned char> reduced = Snapshot(record->image);
  EXPECT_TRUE(std::equal(reduced.begin() + 600 * bpl, reduced.end(), original.begin() + 600 * bpl))
      << "top row moved";
  // Byte 3000 is where column 1000 starts at 3 bytes per pixel. Row 600 is left out because it was
  // compared whole just above.
  for (int32_t y = 0; y < 600; ++y) {
    EXPECT_EQ(std::memcmp(&reduced[y * bpl + 3000], &original[y * bpl + 3000], 3), 0)
        << "last column moved in row " << y;
  }

  ASSERT_EQ(RIPReconstructResImage(record.get()), 1);
  // Doubling 500 x 300 would give 1000 x 600, so the odd sizes have to come from somewhere other
  // than the compact size.
  EXPECT_EQ(record->currentWidth, 1001);
  EXPECT_EQ(record->currentHeight, 601);
  EXPECT_EQ(Snapshot(record->image), original);
}

TEST_F(ResImageTest, EverySupportedTypeReducesTwiceAndRestores) {
  struct Case {
    uint32_t type;
    size_t pixelSize;
  };
  const Case cases[] = {{R_IMG_RGB24, 3},  {R_IMG_LAB24, 3},    {R_IMG_CMYK32, 4},
                        {R_IMG_RGBA32, 4}, {R_IMG_BGRA32, 4},   {R_IMG_GRAY8, 1},
                        {R_IMG_SPOT8, 1},  {R_IMG_SOFTMASK, 1}, {R_IMG_SYSPAL8, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The sizes go 522 x 263, 261 x 131, 130 x 65, so the second reduction starts from two odd
    // sides.
    ResImagePtr record(RIPCreateResImage(MakeUntiled(c.type, 522, 263)));
    ASSERT_NE(record, nullptr);
    FillRandom(record->image, c.type);
    const std::vector<unsigned char> original = Snapshot(record->image);
    ASSERT_EQ(RIPReduceResImage(record.get()), 1);
    ASSERT_EQ(RIPReduceResImage(record.get()), 1);
    EXPECT_EQ(record->level, 2);
    EXPECT_EQ(record->currentWidth, 130);
    EXPECT_EQ(record->currentHeight, 65);
    ExpectCompactImage(record->image, original, 130, 65, 4, c.pixelSize);
    EXPECT_EQ(RIPReduceResImage(record.get()), 0);  // 65 / 4 is below 32
    // One call goes back one level, to 261 x 131, and not straight to the full size.
    ASSERT_EQ(RIPReconstructResImage(record.get()), 1);
    EXPECT_EQ(record->currentWidth, 261);
    EXPECT_EQ(record->currentHeight, 131);
    ASSERT_EQ(RIPReconstructResImage(record.get()), 1);
    EXPECT_EQ(Snapshot(record->image), original);
  }
}

TEST_F(ResImageTest, HeaderOverCallerBufferIsReducedInPlace) {
  // Declared before the record, so the pixels outlive the image header that points at them.
  std::vector<unsigned char> pixels(256 * 130);
  std::mt19937 random(7);
  for (unsigned char& p : pixels) p = static_cast<unsigned char>(random());
  const std::vector<unsigned char> original = pixels;
  ResImagePtr record(
      RIPCreateResImage(RIPCreateImageHeader(R_IMG_GRAY8, 256, 130, 0, 0, pixels.data())));
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(RIPReduceResImage(record.get()), 1);
  EXPECT_EQ(pixels[1], original[2]);
  // Index 256 is the start of compact row 1, which comes from full row 2 at 512; the stride stays
  // 256 although the compact row is 128 pixels wide.
  EXPECT_EQ(pixels[256], original[512]);
  ASSERT_EQ(RIPReconstructResImage(record.get()), 1);
  EXPECT_EQ(pixels, original);
}

TEST_F(ResImageTest, SizeLimits) {
  // 127 / 4 is 31, just below the limit of 32, so the narrow side alone causes the refusal
  // although the height is 500.
  ResImagePtr narrow(RIPCreateResImage(MakeUntiled(R_IMG_GRAY8, 127, 500)));
  EXPECT_EQ(RIPReduceResImage(narrow.get()), 0);
  EXPECT_EQ(narrow->level, 0);
  EXPECT_EQ(narrow->currentWidth, 127);

  // 128 / 4 is exactly 32 and passes; the resulting 64 / 4 is 16 and does not.
  ResImagePtr square(RIPCreateResImage(MakeUntiled(R_IMG_GRAY8, 128, 128)));
  ASSERT_EQ(RIPReduceResImage(square.get()), 1);
  EXPECT_EQ(square->currentWidth, 64);
  EXPECT_EQ(square->currentHeight, 64);
  EXPECT_EQ(RIPReduceResImage(square.get()), 0);
  EXPECT_EQ(square->level, 1);
}

TEST_F(ResImageTest, UnsupportedUntiledImagesAreRefusedUnchanged) {
  const uint32_t types[] = {R_IMG_CMYK64, R_IMG_PAL16_4, R_IMG_BW1,
                            R_IMG_RGB48,  R_IMG_GRAY16,  R_IMG_FLOAT32};
  for (uint32_t type : types) {
    SCOPED_TRACE(type);
    // At 256 x 256 the size would allow a reduction, so the refusal comes from the pixel type.
    ResImagePtr record(RIPCreateResImage(MakeUntiled(type, 256, 256)));
    ASSERT_NE(record, nullptr);
    FillRandom(record->image, type);
    const std::vector<unsigned char> original = Snapshot(record->image);
    EXPECT_EQ(RIPReduceResImage(record.get()), 0);
    EXPECT_EQ(record->level, 0);
    EXPECT_EQ(record->currentWidth, 256);
    EXPECT_EQ(Snapshot(record->image), original);
  }
}

TEST_F(ResImageTest, TiledImageIsRefusedUnchanged) {
  ASSERT_EQ(RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr), 1);
  {
    // The inner scope destroys the record and its tiled image before the tile manager is shut
    // down.
    ResImagePtr record(
        RIPCreateResImage(RIPCreateImageEx2(R_IMG_RGB24, 512, 512, 0, 0, 1, nullptr, nullptr)));
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->image->memType, R_MEM_TILED);
    WVMTileRef* tile = &record->image->tiles[0][0];
    ASSERT_NE(RIPLockTile(tile), 0);
    tile->data[0] = 17;
    // Byte 5 belongs to pixel (1, 0), which a reduction would replace with pixel (2, 0); byte 0
    // belongs to pixel (0, 0), which stays in place either way.
    tile->data[5] = 99;
    ASSERT_NE(RIPUnlockTile(tile), 0);

    EXPECT_EQ(RIPReduceResImage(record.get()), 0);
    EXPECT_EQ(record->level, 0);
    EXPECT_EQ(record->currentWidth, 512);
    // The tile was unlocked before the reduction attempt, so it is locked again before its data is
    // read.
    ASSERT_NE(RIPLockTileForRead(tile), 0);
    EXPECT_EQ(tile->data[0], 17);
    EXPECT_EQ(tile->data[5], 99);
    ASSERT_NE(RIPUnlockTile(tile), 0);
  }
  RIPShutdownTileManager();
}

TEST_F(ResImageTest, RecordWithoutImage) {
  ResImagePtr record(RIPCreateResImage(nullptr));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->currentWidth, 0);
  EXPECT_EQ(record->fullHeight, 0);
  EXPECT_EQ(record->image, nullptr);
  EXPECT_EQ(RIPReduceResImage(record.get()), 0);
  EXPECT_EQ(RIPReconstructResImage(record.get()), 0);
  EXPECT_EQ(RIPReduceResImage(nullptr), 0);
  EXPECT_EQ(RIPReconstructResImage(nullptr), 0);
  // Called directly because unique_ptr does not run its deleter on a null pointer.
  RIPDestroyResImage(nullptr);
}

}  // namespace

// Runs a test in several memory set-ups: without the tile manager (every
// image one buffer), with it started (64 KB blocks, 4 blocks per chunk,
// examination of idle blocks off), the same with examination on, and, for
// tests that ask for it, tiled with every image duplicated before it is
// written, so that its blocks are shared and code reaching pixels without
// tile locks shows.
//
//   class MyTest : public qmkrip_test::TiledTest {};
//   TEST_P(MyTest, Works) { ... create images with tiling mode 1 ... }
//   QMKRIP_INSTANTIATE_TILED(MyTest);          // untiled, tiled
//   QMKRIP_INSTANTIATE_TILED_SHARED(MyTest);   // untiled, tiled, shared blocks
//
// In the shared mode, images made by NewImage or passed through Shared are
// duplicates whose originals the fixture keeps. Each original's pixels are
// read at that moment and read again at the end of the test: writes into the
// duplicate must copy the blocks first, so any change to an original fails
// the test.
//
// Images are tiled only when their data exceed a quarter of a block
// (16 KB): use images larger than that where tiles matter.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/library_session.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace qmkrip_test {

enum class TileMode { kUntiled, kTiled, kTiledShared, kTiledExamined };

using TiledImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// Clears the bits behind the last pixel of each row of `pixels` (laid out as
// ReadImagePixels gives them) for images of fewer than 8 bits per pixel.
inline void ClearRowTails(const _RIMAGE* image, std::vector<uint8_t>& pixels) {
  const size_t rowBits =
      static_cast<size_t>(image->width) * static_cast<size_t>(image->bitsPerPlane);
  const size_t tailBits = rowBits % 8, rowBytes = (rowBits + 7) / 8;
  if (tailBits == 0) return;
  for (size_t end = rowBytes; end <= pixels.size(); end += rowBytes) {
    pixels[end - 1] &= static_cast<uint8_t>(0xFF00 >> tailBits);
  }
}

// Every pixel of the image read through read locks, rows bottom-up, each row
// (width * bits per pixel + 7) / 8 bytes with unused trailing bits cleared.
// Empty when a tile cannot be locked.
inline std::vector<uint8_t> ReadImagePixels(_RIMAGE* image) {
  const size_t bits = static_cast<size_t>(image->bitsPerPlane);
  const size_t rowBytes = (static_cast<size_t>(image->width) * bits + 7) / 8;
  std::vector<uint8_t> pixels(rowBytes * static_cast<size_t>(image->height));
  for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
    for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
      WVMTileRef* tile = &image->tiles[ty][tx];
      if (RIPLockTileForRead(tile) != 1) return {};
      const size_t first = static_cast<size_t>(tile->rect.left) * bits / 8;
      const size_t end = ((static_cast<size_t>(tile->rect.right) + 1) * bits + 7) / 8;
      for (int32_t y = tile->rect.bottom; y <= tile->rect.top; ++y) {
        const uint8_t* src =
            tile->data + static_cast<size_t>(y - tile->rect.bottom) * tile->bytesPerLine;
        std::copy(src, src + (end - first), pixels.begin() + y * rowBytes + first);
      }
      RIPUnlockTile(tile);
    }
  }
  ClearRowTails(image, pixels);
  return pixels;
}

// Writes `pixels` (laid out as ReadImagePixels gives them) through read-write
// locks; false when a tile cannot be locked or the size does not match.
inline bool WriteImagePixels(_RIMAGE* image, const std::vector<uint8_t>& pixels) {
  const size_t bits = static_cast<size_t>(image->bitsPerPlane);
  const size_t rowBytes = (static_cast<size_t>(image->width) * bits + 7) / 8;
  if (pixels.size() != rowBytes * static_cast<size_t>(image->height)) return false;
  for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
    for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
      WVMTileRef* tile = &image->tiles[ty][tx];
      if (RIPLockTile(tile) != 1) return false;
      const size_t first = static_cast<size_t>(tile->rect.left) * bits / 8;
      const size_t end = ((static_cast<size_t>(tile->rect.right) + 1) * bits + 7) / 8;
      for (int32_t y = tile->rect.bottom; y <= tile->rect.top; ++y) {
        const auto src = pixels.begin() + y * rowBytes + first;
        std::copy(src, src + (end - first),
                  tile->data + static_cast<size_t>(y - tile->rect.bottom) * tile->bytesPerLine);
      }
      RIPUnlockTile(tile);
    }
  }
  return true;
}

class TiledTest : public ::testing::TestWithParam<TileMode> {
 protected:
  static constexpr unsigned int kBlockSize = 65536;
  static constexpr unsigned int kBlocksPerChunk = 4;

  void SetUp() override {
    ASSERT_TRUE(session_.ok());
    if (GetParam() != TileMode::kUntiled) {
      // kTiledExamined: idle blocks are examined for one colour (compress on).
      const int compress = GetParam() == TileMode::kTiledExamined ? 1 : 0;
      ASSERT_EQ(RIPInitializeTileManager(0, 0, kBlockSize, kBlocksPerChunk, compress, nullptr,
                                         nullptr, nullptr),
                1);
      managerStarted_ = true;
    }
  }

  void TearDown() override {
    for (const Witness& witness : witnesses_) {
      EXPECT_EQ(ReadImagePixels(witness.original.get()), witness.pixels)
          << "pixels of an image changed through a duplicate sharing its blocks";
    }
    witnesses_.clear();
    if (managerStarted_) RIPShutdownTileManager();
  }

  // True while the tile manager runs (tiled and shared modes).
  bool tiled() const { return GetParam() != TileMode::kUntiled; }
  bool sharedBlocks() const { return GetParam() == TileMode::kTiledShared; }

  // In the shared mode a duplicate of `image` sharing its blocks, the
  // original kept as a witness until the end of the test; else `image`.
  TiledImagePtr Shared(TiledImagePtr image) {
    if (!sharedBlocks() || image == nullptr) return image;
    TiledImagePtr duplicate(RIPDuplicateImage(image.get(), false));
    EXPECT_NE(duplicate, nullptr);
    std::vector<uint8_t> pixels = ReadImagePixels(image.get());
    witnesses_.push_back({std::move(image), std::move(pixels)});
    return duplicate;
  }

  // An image of `type` asking for tiles (tiling mode 1), made shared in the
  // shared mode; null when creation fails.
  TiledImagePtr NewImage(uint32_t type, int32_t width, int32_t height,
                         CLR_COLORSPEC* initColor = nullptr) {
    return Shared(
        TiledImagePtr(RIPCreateImageEx2(type, width, height, 3780, 3780, 1, initColor, nullptr)));
  }

 private:
  struct Witness {
    TiledImagePtr original;
    std::vector<uint8_t> pixels;
  };

  LibrarySession session_;
  bool managerStarted_ = false;
  std::vector<Witness> witnesses_;
};

inline std::string TileModeName(const ::testing::TestParamInfo<TileMode>& info) {
  switch (info.param) {
    case TileMode::kUntiled: return "Untiled";
    case TileMode::kTiled: return "Tiled";
    case TileMode::kTiledShared: return "SharedBlocks";
    case TileMode::kTiledExamined: return "TiledExamined";
  }
  return "Unknown";
}

}  // namespace qmkrip_test

#define QMKRIP_INSTANTIATE_TILED(Suite)                                                     \
  INSTANTIATE_TEST_SUITE_P(                                                                 \
      Memory, Suite,                                                                        \
      ::testing::Values(::qmkrip_test::TileMode::kUntiled, ::qmkrip_test::TileMode::kTiled, \
                        ::qmkrip_test::TileMode::kTiledExamined),                           \
      ::qmkrip_test::TileModeName)

// Also the shared mode: for tests that make their images with NewImage or
// pass them through Shared before writing them.
#define QMKRIP_INSTANTIATE_TILED_SHARED(Suite)                                              \
  INSTANTIATE_TEST_SUITE_P(                                                                 \
      Memory, Suite,                                                                        \
      ::testing::Values(::qmkrip_test::TileMode::kUntiled, ::qmkrip_test::TileMode::kTiled, \
                        ::qmkrip_test::TileMode::kTiledShared,                              \
                        ::qmkrip_test::TileMode::kTiledExamined),                           \
      ::qmkrip_test::TileModeName)

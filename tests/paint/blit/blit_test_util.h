// Helpers of the blit tests: images with known pixels, read back packed.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/tiles/pixel_rows.h"
#include "core/tiles/tile_grid.h"
#include "paint/blit/blit_context.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace blit_test {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

inline ImagePtr MakeImage(uint32_t type, int32_t width, int32_t height) {
  return ImagePtr(RIPCreateImageEx2(type, width, height, 0, 0, 1, nullptr, nullptr));
}

inline size_t PackedRowBytes(const _RIMAGE* image) {
  return (static_cast<size_t>(image->width) * image->planes * image->bitsPerPlane + 7) / 8;
}

// Visits every row of the image: fn(row address in its tile, bit offset,
// packed row offset in bits, pixels in the piece) per tile piece.
template <class Fn>
void ForEachRowPiece(_RIMAGE* image, int mode, Fn fn) {
  const int32_t bits = image->planes * image->bitsPerPlane;
  const size_t rowBytes = PackedRowBytes(image);
  ASSERT_TRUE(ForEachTilePiece(image, ImageBounds(image), [&](WVMTileRef* tile, const RECT& piece) {
    if (!LockTileInMode(tile, mode)) return false;
    for (int32_t y = piece.bottom; y <= piece.top; ++y) {
      uint32_t bit = 0;
      uint8_t* p = TilePixelAddress(tile, piece.left, y, bits, &bit);
      fn(p, bit, static_cast<uint64_t>(y) * rowBytes * 8 + static_cast<uint64_t>(piece.left) * bits,
         static_cast<int64_t>(RectWidth(piece)) * bits);
    }
    return RIPUnlockTile(tile) != 0;
  }));
}

// Pixels packed row by row from row 0, rows of PackedRowBytes (sub-byte rows
// padded with zero bits).
inline std::vector<uint8_t> ReadPixels(_RIMAGE* image) {
  std::vector<uint8_t> out(PackedRowBytes(image) * static_cast<size_t>(image->height), 0);
  ForEachRowPiece(image, R_TILELOCK_READ, [&](uint8_t* p, uint32_t bit, uint64_t at, int64_t bits) {
    if (bit == 0 && at % 8 == 0 && bits % 8 == 0) {
      std::memcpy(out.data() + at / 8, p, static_cast<size_t>(bits / 8));
    } else {
      CopyBits(out.data(), at, p, bit, bits);
    }
  });
  return out;
}

inline void WritePixels(_RIMAGE* image, const std::vector<uint8_t>& pixels) {
  ASSERT_EQ(pixels.size(), PackedRowBytes(image) * static_cast<size_t>(image->height));
  ForEachRowPiece(image, R_TILELOCK_READWRITE,
                  [&](uint8_t* p, uint32_t bit, uint64_t at, int64_t bits) {
                    if (bit == 0 && at % 8 == 0 && bits % 8 == 0) {
                      std::memcpy(p, pixels.data() + at / 8, static_cast<size_t>(bits / 8));
                    } else {
                      CopyBits(p, bit, pixels.data(), at, bits);
                    }
                  });
}

// Deterministic pseudo-random bytes.
inline std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t s = seed * 2654435761u + 12345u;
  for (auto& b : v) {
    s = s * 1103515245u + 12345u;
    b = static_cast<uint8_t>(s >> 16);
  }
  return v;
}

inline void FillPattern(_RIMAGE* image, uint32_t seed) {
  WritePixels(image, Pattern(PackedRowBytes(image) * static_cast<size_t>(image->height), seed));
}

}  // namespace blit_test

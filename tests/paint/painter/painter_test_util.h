// Helpers of the painter tests: images, their pixel bytes and lock checks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/mask/run_table.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/tiles.h"

namespace painter_test {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// An image of `type` cleared to `init` (tiling mode 1: tiled when the tile
// manager runs and the image is large enough).
inline ImagePtr MakeImage(uint32_t type, int32_t width, int32_t height,
                          CLR_COLORSPEC init = CLR_COLORSPEC::MakeGRAY(0)) {
  return ImagePtr(RIPCreateImageEx2(type, width, height, 0, 0, 1, &init, nullptr));
}

inline ImagePtr MakePaletted(__RPALETTE* palette, int32_t width, int32_t height, int bits,
                             CLR_COLORSPEC init = CLR_COLORSPEC::MakeINDEX(0)) {
  return ImagePtr(
      RIPCreatePalettedImageEx2(palette, width, height, bits, 1, 0, 0, 1, &init, nullptr));
}

inline size_t RowBytes(const _RIMAGE* image) {
  return (static_cast<size_t>(image->bitsPerPlane) * image->width + 7) / 8;
}

// Every pixel byte of the image, bottom row first, rows of RowBytes, padding
// bits cleared; tiles are locked for reading one at a time (solid tiles are
// expanded).
inline std::vector<uint8_t> Pixels(_RIMAGE* image) {
  const size_t rowBytes = RowBytes(image);
  std::vector<uint8_t> out(rowBytes * image->height);
  const int bits = image->bitsPerPlane;
  for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
    for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
      WVMTileRef* tile = &image->tiles[ty][tx];
      EXPECT_TRUE(RIPLockTileForRead(tile));
      const RECT& r = tile->rect;
      for (int32_t y = r.bottom; y <= r.top && y < image->height; ++y) {
        const uint8_t* src = tile->data + static_cast<size_t>(y - r.bottom) * tile->bytesPerLine;
        // Tile columns start on byte boundaries for every type.
        const size_t at = static_cast<size_t>(r.left) * bits / 8;
        const size_t bytes =
            (static_cast<size_t>(std::min(r.right, image->width - 1) - r.left + 1) * bits + 7) / 8;
        std::memcpy(out.data() + y * rowBytes + at, src, bytes);
      }
      EXPECT_TRUE(RIPUnlockTile(tile));
    }
  }
  // Bits beyond the width in a row's last byte are padding.
  if (const int tail = static_cast<int>((static_cast<int64_t>(bits) * image->width) % 8)) {
    for (int32_t y = 0; y < image->height; ++y) out[(y + 1) * rowBytes - 1] &= 0xFF00 >> tail;
  }
  return out;
}

// Bytes of pixel (x, y) in a Pixels() result (whole-byte types).
inline const uint8_t* PixelAt(const std::vector<uint8_t>& pixels, const _RIMAGE* image, int x,
                              int y) {
  return pixels.data() + static_cast<size_t>(y) * RowBytes(image) +
         static_cast<size_t>(x) * image->bitsPerPlane / 8;
}

inline bool IsTiled(const _RIMAGE* image) { return image->memType == R_MEM_TILED; }

// No tile of a tiled image is locked (an untiled image's tile always counts
// as locked, so there is nothing to check).
inline bool NoTileLocked(const _RIMAGE* image) {
  if (!IsTiled(image)) return true;
  for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
    for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
      if (RIPIsTileLocked(&image->tiles[ty][tx])) return false;
    }
  }
  return true;
}

inline int SolidTileCount(const _RIMAGE* image) {
  int count = 0;
  for (int32_t ty = 0; ty < image->numYTiles; ++ty) {
    for (int32_t tx = 0; tx < image->numXTiles; ++tx) {
      if (RIPGetTileColor(&image->tiles[ty][tx])) ++count;
    }
  }
  return count;
}

inline bool Inside(const RECT& r, int x, int y) {
  return x >= r.left && x <= r.right && y >= r.bottom && y <= r.top;
}

// A gray 8 image whose pixel (x, y) is f(x, y).
template <typename F>
ImagePtr MakeGrayPattern(int32_t width, int32_t height, F f, uint32_t type = R_IMG_GRAY8) {
  ImagePtr image = MakeImage(type, width, height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(static_cast<uint8_t>(f(x, y)));
      EXPECT_EQ(SetPixelROP(image.get(), x, y, &gray, 255, RIPROP_COPY,
                            ColorSystem::ColorContext::GetActiveColorContext()),
                1);
    }
  }
  return image;
}

// A mask of width x height whose every row is the runs (state, length).
inline _RMASK* MakeRunMask(int32_t width, int32_t height,
                           std::initializer_list<std::pair<uint16_t, int32_t>> runs) {
  _RMASK* mask = RIPCreateMask(width, height);
  if (!mask) return nullptr;
  for (int32_t y = 0; y < height; ++y) {
    RLEROW& row = mask->runs->rows[y];
    row.count = 0;
    for (const auto& [state, length] : runs) EXPECT_TRUE(AppendRun(&row, state, length));
  }
  return mask;
}

}  // namespace painter_test

// Test images for the reader and the tile parser: patterned tile grids
// without blocks, and filling and reading library images through their tiles.
#pragma once

#include <cstdint>
#include <vector>

#include "common/grid_image.h"
#include "qmkrip/image.h"
#include "qmkrip/regions.h"
#include "qmkrip/tiles.h"

namespace reader_test {

// Byte c of pixel (x, y) of the test pattern.
inline uint8_t Pattern(int x, int y, int c) {
  return static_cast<uint8_t>(x * 7 + y * 13 + c * 29);
}

// An image of `bytesPerPixel` bytes per pixel cut into tiles of the given
// size, each tile with its own buffer (rows padded by `pad` bytes so that
// the tile's row length differs from its pixel width), filled with Pattern.
class GridImage : public qmkrip_test::GridImage {
 public:
  GridImage(uint32_t type, int bytesPerPixel, int width, int height, int tileWidth, int tileHeight,
            int pad = 4)
      : qmkrip_test::GridImage(type, 8 * bytesPerPixel, width, height, tileWidth, tileHeight,
                               static_cast<uint32_t>(tileWidth * bytesPerPixel + pad), 0xEE) {
    Fill(Pattern);
  }
};

// Writes value(x, y, c) into every byte of every pixel of an image of whole
// bytes per pixel, tile by tile through read-write locks. False on a failed lock.
template <class Value>
bool FillImage(_RIMAGE* image, Value value) {
  const int bytes = image->planes * image->bitsPerPlane / 8;
  for (int ty = 0; ty < image->numYTiles; ++ty) {
    for (int tx = 0; tx < image->numXTiles; ++tx) {
      WVMTileRef* t = &image->tiles[ty][tx];
      if (!RIPLockTile(t)) return false;
      for (int y = t->rect.bottom; y <= t->rect.top; ++y) {
        uint8_t* row = t->data + static_cast<size_t>(y - t->rect.bottom) * t->bytesPerLine;
        for (int x = t->rect.left; x <= t->rect.right; ++x) {
          for (int c = 0; c < bytes; ++c) row[(x - t->rect.left) * bytes + c] = value(x, y, c);
        }
      }
      RIPUnlockTile(t);
    }
  }
  return true;
}

// The bytes of row y of an image, read across its tiles.
inline std::vector<uint8_t> ReadRow(_RIMAGE* image, int y) {
  std::vector<uint8_t> row(static_cast<size_t>(image->width) * image->planes * image->bitsPerPlane /
                           8);
  RIPTILECopyFromTiles(row.data(), 0, y, static_cast<unsigned>(image->width), image);
  return row;
}

// Every pixel byte of an image, rows from the bottom.
inline std::vector<uint8_t> ReadAll(_RIMAGE* image) {
  std::vector<uint8_t> all;
  for (int y = 0; y < image->height; ++y) {
    const std::vector<uint8_t> row = ReadRow(image, y);
    all.insert(all.end(), row.begin(), row.end());
  }
  return all;
}

}  // namespace reader_test

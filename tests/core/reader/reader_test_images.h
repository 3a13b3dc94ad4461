// Test images for the reader and the tile parser: tile grids without blocks
// (their locks succeed at once, so walks over several tiles of any size can
// be checked without the tile manager), and filling and reading library
// images through their tiles.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qmkrip/image.h"
#include "qmkrip/regions.h"
#include "qmkrip/tiles.h"

namespace reader_test {

// Byte c of pixel (x, y) of the test pattern.
inline uint8_t Pattern(int x, int y, int c) { return static_cast<uint8_t>(x * 7 + y * 13 + c * 29); }

// An image of `bytesPerPixel` bytes per pixel cut into tiles of the given
// size, each tile with its own buffer (rows padded by `pad` bytes so that
// the tile's row length differs from its pixel width), filled with Pattern.
class GridImage {
 public:
  GridImage(uint32_t type, int bytesPerPixel, int width, int height, int tileWidth,
            int tileHeight, int pad = 4) {
    image_.type = type;
    image_.width = width;
    image_.height = height;
    image_.planes = 1;
    image_.bitsPerPlane = 8 * bytesPerPixel;
    image_.tileWidth = tileWidth;
    image_.tileHeight = tileHeight;
    image_.numXTiles = (width + tileWidth - 1) / tileWidth;
    image_.numYTiles = (height + tileHeight - 1) / tileHeight;
    image_.memType = R_MEM_TILED;
    image_.clipRect = RECT{0, height - 1, width - 1, 0};
    const int bytesPerLine = tileWidth * bytesPerPixel + pad;
    rows_.resize(image_.numYTiles);
    pointers_.resize(image_.numYTiles);
    buffers_.reserve(static_cast<size_t>(image_.numXTiles) * image_.numYTiles);
    for (int ty = 0; ty < image_.numYTiles; ++ty) {
      rows_[ty].resize(image_.numXTiles);
      for (int tx = 0; tx < image_.numXTiles; ++tx) {
        WVMTileRef& t = rows_[ty][tx];
        t = WVMTileRef{};
        t.rect = RECT{tx * tileWidth, std::min(height, (ty + 1) * tileHeight) - 1,
                      std::min(width, (tx + 1) * tileWidth) - 1, ty * tileHeight};
        t.bytesPerLine = static_cast<uint32_t>(bytesPerLine);
        t.imageType = type;
        t.bitsPerPixel = static_cast<uint32_t>(8 * bytesPerPixel);
        buffers_.emplace_back(static_cast<size_t>(bytesPerLine) * tileHeight, uint8_t{0xEE});
        t.data = buffers_.back().data();
        for (int y = t.rect.bottom; y <= t.rect.top; ++y) {
          for (int x = t.rect.left; x <= t.rect.right; ++x) {
            for (int c = 0; c < bytesPerPixel; ++c) {
              t.data[(y - t.rect.bottom) * bytesPerLine + (x - t.rect.left) * bytesPerPixel + c] =
                  Pattern(x, y, c);
            }
          }
        }
      }
      pointers_[ty] = rows_[ty].data();
    }
    image_.tiles = pointers_.data();
  }
  GridImage(const GridImage&) = delete;
  GridImage& operator=(const GridImage&) = delete;

  _RIMAGE* get() { return &image_; }
  WVMTileRef* tile(int tx, int ty) { return &rows_[ty][tx]; }

 private:
  _RIMAGE image_{};
  std::vector<std::vector<WVMTileRef>> rows_;
  std::vector<WVMTileRef*> pointers_;
  std::vector<std::vector<uint8_t>> buffers_;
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
  std::vector<uint8_t> row(static_cast<size_t>(image->width) * image->planes *
                           image->bitsPerPlane / 8);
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

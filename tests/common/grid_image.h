// An image cut into a grid of tiles built by hand: each tile has its own
// buffer and no block, so its locks succeed at once and walks over several
// tiles of any size can be checked without the tile manager.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace qmkrip_test {

// One plane of `bitsPerPixel` bits per pixel in tiles of tileWidth x
// tileHeight pixels (the last column and row clipped to the image); every
// tile row is `bytesPerLine` bytes long and every byte starts as `fill`.
class GridImage {
 public:
  GridImage(uint32_t type, int bitsPerPixel, int width, int height, int tileWidth, int tileHeight,
            uint32_t bytesPerLine, uint8_t fill = 0) {
    image_.type = type;
    image_.width = width;
    image_.height = height;
    image_.planes = 1;
    image_.bitsPerPlane = bitsPerPixel;
    image_.tileWidth = tileWidth;
    image_.tileHeight = tileHeight;
    image_.numXTiles = (width + tileWidth - 1) / tileWidth;
    image_.numYTiles = (height + tileHeight - 1) / tileHeight;
    image_.memType = R_MEM_TILED;
    image_.clipRect = RECT{0, height - 1, width - 1, 0};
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
        t.bytesPerLine = bytesPerLine;
        t.imageType = type;
        t.bitsPerPixel = static_cast<uint32_t>(bitsPerPixel);
        buffers_.emplace_back(static_cast<size_t>(bytesPerLine) * tileHeight, fill);
        t.data = buffers_.back().data();
      }
      pointers_[ty] = rows_[ty].data();
    }
    image_.tiles = pointers_.data();
  }
  GridImage(const GridImage&) = delete;
  GridImage& operator=(const GridImage&) = delete;

  _RIMAGE* get() { return &image_; }
  WVMTileRef* tile(int tx, int ty) { return &rows_[ty][tx]; }

  // Writes value(x, y, c) into byte c of every pixel (x, y), straight into
  // the tile buffers; for images of whole bytes per pixel.
  template <class Value>
  void Fill(Value value) {
    const int bytes = image_.bitsPerPlane / 8;
    for (std::vector<WVMTileRef>& row : rows_) {
      for (WVMTileRef& t : row) {
        for (int y = t.rect.bottom; y <= t.rect.top; ++y) {
          uint8_t* line = t.data + static_cast<size_t>(y - t.rect.bottom) * t.bytesPerLine;
          for (int x = t.rect.left; x <= t.rect.right; ++x) {
            for (int c = 0; c < bytes; ++c) line[(x - t.rect.left) * bytes + c] = value(x, y, c);
          }
        }
      }
    }
  }

 private:
  _RIMAGE image_{};
  std::vector<std::vector<WVMTileRef>> rows_;
  std::vector<WVMTileRef*> pointers_;
  std::vector<std::vector<uint8_t>> buffers_;
};

}  // namespace qmkrip_test

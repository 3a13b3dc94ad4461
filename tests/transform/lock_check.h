// Whether any tile of an image (or of its alpha image) is still locked.
#pragma once

#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace transform_test {

inline bool NoTileLocked(const _RIMAGE* image) {
  if (!image) return true;
  if (image->tiles && image->numXTiles > 0) {
    for (int32_t y = 0; y < image->numYTiles; ++y) {
      for (int32_t x = 0; x < image->numXTiles; ++x) {
        if (image->tiles[y][x].lockCount != 0) return false;
      }
    }
  }
  return NoTileLocked(image->alpha);
}

}  // namespace transform_test

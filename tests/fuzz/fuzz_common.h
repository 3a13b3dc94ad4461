// Shared pieces of the codec fuzz targets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace fuzz {

// The image types whose tiles the codec handles, with a bits-per-pixel each.
struct TileType {
  uint32_t type;
  uint32_t bitsPerPixel;
};
inline constexpr TileType kTileTypes[] = {
    {R_IMG_RGB24, 24},   {R_IMG_CMYK32, 32},  {R_IMG_GRAY8, 8},    {R_IMG_BW1, 1},
    {R_IMG_PALETTED, 8}, {R_IMG_PALETTED, 4}, {R_IMG_PALETTED, 1}, {R_IMG_LAB24, 24},
    {R_IMG_RGB48, 48},   {R_IMG_CMYK64, 64},  {R_IMG_GRAY16, 16},  {R_IMG_FLOAT32, 32},
    {R_IMG_RGBA32, 32},  {R_IMG_SPOT8, 8},    {R_IMG_BGRA32, 32},  {R_IMG_SOFTMASK, 8},
};
inline constexpr size_t kTileTypeCount = sizeof kTileTypes / sizeof kTileTypes[0];

// One block of the tile manager.
inline constexpr int kBlockBytes = 65536;

// A compression state for the whole run.
inline RCOMPRESSINFO* State() {
  static RCOMPRESSINFO* info = RIPCompressionInit();
  return info;
}

}  // namespace fuzz

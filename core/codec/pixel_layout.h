// How the codec sees the pixels of each image type.
#pragma once

#include <cstdint>

#include "qmkrip/image.h"

namespace codec {

// The layout of each image type is the pixel-format table's
// (FormatOf(type).layout, core/format/pixel_format.h).
struct PixelLayout {
  enum Kind : uint8_t {
    kStored,  // always stored as it is (float pixels and types without a layout)
    kPlain,   // coded as bytes without the planar predictor (types 6 and 10)
    kPixels,  // pixels of `stride` elements
  };
  Kind kind;
  bool words;      // elements are little-endian 16-bit words
  uint8_t stride;  // elements per pixel; 0 without a horizontal predictor
};

// The image type that RIPCompress and RIPDecompress use for bits per pixel;
// 0 for a depth outside the list.
constexpr uint32_t ImageTypeForBitsPerPixel(int bitsPerPixel) {
  switch (bitsPerPixel) {
    case 1: return R_IMG_BW1;
    case 8: return R_IMG_GRAY8;
    case 16: return R_IMG_GRAY16;
    case 24: return R_IMG_RGB24;
    case 32: return R_IMG_CMYK32;
    case 48: return R_IMG_RGB48;
    case 64: return R_IMG_CMYK64;
    default: return 0;
  }
}

}  // namespace codec

// Helpers of the pixel-data tests: images of every stored layout and
// random host buffers for them.
#pragma once

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/tiles.h"

namespace pixeldata_test {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// An image of a stored layout: `type` is an image type, or 10 with `bits`
// 1, 4 or 8 for paletted images (the palette is owned by the image).
struct Layout {
  uint32_t type;
  int bits;
};

inline const Layout kEveryLayout[] = {
    {R_IMG_RGB24, 24},   {R_IMG_CMYK32, 32},  {R_IMG_GRAY8, 8},    {R_IMG_BW1, 1},
    {R_IMG_PALETTED, 1}, {R_IMG_PALETTED, 4}, {R_IMG_PALETTED, 8}, {R_IMG_LAB24, 24},
    {R_IMG_RGB48, 48},   {R_IMG_CMYK64, 64},  {R_IMG_GRAY16, 16},  {R_IMG_FLOAT32, 32},
    {R_IMG_RGBA32, 32},  {R_IMG_SPOT8, 8},    {R_IMG_BGRA32, 32},  {R_IMG_SOFTMASK, 8},
};

// tilingMode 1 asks for tiles (while the tile manager runs), 2 for one buffer.
inline ImagePtr MakeImage(const Layout& layout, int32_t width, int32_t height,
                          uint32_t tilingMode = 1) {
  if (layout.type != R_IMG_PALETTED) {
    return ImagePtr(
        RIPCreateImageEx2(layout.type, width, height, 3780, 3780, tilingMode, nullptr, nullptr));
  }
  __RPALETTE* palette = RIPCreatePalette(R_PAL_COLOR, static_cast<int16_t>(1 << layout.bits));
  if (palette == nullptr) return nullptr;
  _RIMAGE* image = RIPCreatePalettedImageEx2(palette, width, height, layout.bits, 1, 3780, 3780,
                                             tilingMode, nullptr, nullptr);
  if (image == nullptr) {
    RIPDestroyPalette(palette);
    return nullptr;
  }
  RIPSetPaletteOwnership(image, 1);
  return ImagePtr(image);
}

// Bytes of `width` pixels and the natural (4-byte padded) row length.
inline size_t RowBytes(int bits, int32_t width) {
  return (static_cast<size_t>(bits) * width + 7) / 8;
}
inline int NaturalBytesPerLine(int bits, int32_t width) {
  return static_cast<int>((RowBytes(bits, width) + 3) / 4 * 4);
}

// A host buffer of random pixels; float images get values inside their
// range so that every value is a plain number.
inline std::vector<unsigned char> RandomPixels(const _RIMAGE* image, int32_t width, int32_t height,
                                               int bytesPerLine, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> pixels(static_cast<size_t>(bytesPerLine) * height);
  if (image->type == R_IMG_FLOAT32) {
    std::uniform_real_distribution<float> value(image->minFloat, image->maxFloat);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const float v = value(random);
        std::memcpy(&pixels[static_cast<size_t>(y) * bytesPerLine + 4 * x], &v, 4);
      }
    }
    return pixels;
  }
  for (unsigned char& p : pixels) p = static_cast<unsigned char>(random());
  return pixels;
}

// Whether the first `width` pixels of every row of two buffers agree (the
// bits past the last pixel of a partial byte do not count).
inline bool SamePixels(const unsigned char* a, int aBytesPerLine, const unsigned char* b,
                       int bBytesPerLine, int bits, int32_t width, int32_t height) {
  const size_t wholeBytes = static_cast<size_t>(bits) * width / 8;
  const int tailBits = static_cast<int>(static_cast<size_t>(bits) * width % 8);
  const unsigned char tailMask = static_cast<unsigned char>(0xFF00 >> tailBits);
  for (int32_t y = 0; y < height; ++y) {
    const unsigned char* rowA = a + static_cast<size_t>(y) * aBytesPerLine;
    const unsigned char* rowB = b + static_cast<size_t>(y) * bBytesPerLine;
    if (std::memcmp(rowA, rowB, wholeBytes) != 0) return false;
    if (tailBits != 0 && ((rowA[wholeBytes] ^ rowB[wholeBytes]) & tailMask) != 0) return false;
  }
  return true;
}

}  // namespace pixeldata_test

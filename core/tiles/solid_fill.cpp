#include "core/tiles/solid_fill.h"

#include <algorithm>
#include <cstring>

#include "core/format/pixel_format.h"
#include "core/tiles/pixel_runs.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"

namespace {

// Copies the first row of `data` to every following whole row.
void CopyFirstRowDown(unsigned char* data, int bytesPerLine, int length) {
  const int rows = length / bytesPerLine;
  for (int r = 1; r < rows; ++r) {
    std::memcpy(data + static_cast<size_t>(r) * bytesPerLine, data, bytesPerLine);
  }
}

// Writes `count` copies of the `size`-byte element at `element` from `data`.
void FillElements(unsigned char* data, const void* element, size_t size, size_t count) {
  for (size_t i = 0; i < count; ++i) std::memcpy(data + i * size, element, size);
}

bool AllEqual(const uint8_t* bytes, int n) {
  for (int i = 1; i < n; ++i) {
    if (bytes[i] != bytes[0]) return false;
  }
  return true;
}

}  // namespace

int FillSolidColor(uint32_t imageType, unsigned char* data, int bytesPerLine, int length,
                   const CLR_COLORSPEC* colour, uint32_t bitsPerPixel, float minFloat,
                   float maxFloat) {
  if (data == nullptr || colour == nullptr || bytesPerLine <= 0 || length < 0) return -1;
  const PixelFormat& format = FormatOf(imageType);
  if (!format.valid || format.creationAlias) return -1;
  if (format.paletted && bitsPerPixel != 1 && bitsPerPixel != 4 && bitsPerPixel != 8) return -1;
  uint8_t pixel[kMaxPixelBytes] = {};
  const int n =
      EncodePixel(format, *colour, pixel, static_cast<int>(bitsPerPixel), minFloat, maxFloat);
  if (n == 0) return -1;
  const size_t bytes = static_cast<size_t>(length);
  // One-byte pixels (and the fill bytes of 1- and 4-bit ones) and pixels of
  // equal bytes are one memset; 16-bit gray and float values fill the whole
  // length. The other pixels build the first row, copied to the rows below.
  if (n == 1 || (!format.sixteenBit && !format.isFloat && AllEqual(pixel, n))) {
    std::memset(data, pixel[0], bytes);
    return 0;
  }
  if (format.isFloat || format.channels == 1) {
    FillElements(data, pixel, static_cast<size_t>(n), bytes / static_cast<size_t>(n));
    return 0;
  }
  const int firstRow = std::min(length, bytesPerLine);
  switch (n) {
    case 3: FillRGBPixelRun(data, firstRow / 3, pixel[2], pixel[1], pixel[0]); break;
    case 4: FillRGBAPixelRun(data, firstRow / 4, pixel[0], pixel[1], pixel[2], pixel[3]); break;
    default:
      FillElements(data, pixel, static_cast<size_t>(n), static_cast<size_t>(firstRow / n));
      break;
  }
  CopyFirstRowDown(data, bytesPerLine, length);
  return 0;
}

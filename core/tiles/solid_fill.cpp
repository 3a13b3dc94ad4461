#include "core/tiles/solid_fill.h"

#include <algorithm>
#include <cstring>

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

// True when every component is the same byte: such pixels are one memset.
template <class... Rest>
bool AllEqual(uint8_t first, Rest... rest) {
  return ((first == rest) && ...);
}

// Writes `count` copies of the `size`-byte element at `element` from `data`.
void FillElements(unsigned char* data, const void* element, size_t size, size_t count) {
  for (size_t i = 0; i < count; ++i) std::memcpy(data + i * size, element, size);
}

// The byte of a one-byte-per-pixel fill: the palette index of an index
// colour, else the gray level.
uint8_t IndexOrGray(const CLR_COLORSPEC& colour) {
  return colour.GetType() == CLR_COLORSPEC::kTypeIndex ? static_cast<uint8_t>(colour.GetIndex())
                                                       : colour.GetGray();
}

// The byte that holds every pixel of a paletted fill: the index replicated
// into each bit (1 bit) or nibble (4 bits). -1 for other depths.
int PalettedFillByte(const CLR_COLORSPEC& colour, uint32_t bitsPerPixel) {
  const uint8_t index = IndexOrGray(colour);
  switch (bitsPerPixel) {
    case 1: return (index & 1) != 0 ? 0xFF : 0x00;
    case 4: return (index & 0x0F) * 0x11;
    case 8: return index;
    default: return -1;
  }
}

}  // namespace

int FillSolidColor(uint32_t imageType, unsigned char* data, int bytesPerLine, int length,
                   const CLR_COLORSPEC* colour, uint32_t bitsPerPixel, float minFloat,
                   float maxFloat) {
  if (data == nullptr || colour == nullptr || bytesPerLine <= 0 || length < 0) return -1;
  const CLR_COLORSPEC& c = *colour;
  // Pixel bytes of the first row for the patterned types.
  const int firstRow = std::min(length, bytesPerLine);
  const size_t bytes = static_cast<size_t>(length);

  switch (imageType) {
    case R_IMG_RGB24:
      if (AllEqual(c.GetRed(), c.GetGreen(), c.GetBlue())) {
        std::memset(data, c.GetRed(), bytes);
        return 0;
      }
      FillRGBPixelRun(data, firstRow / 3, c.GetRed(), c.GetGreen(), c.GetBlue());
      break;
    case R_IMG_LAB24:
      if (AllEqual(c.GetLAB255L(), c.GetLAB255a(), c.GetLAB255b())) {
        std::memset(data, c.GetLAB255L(), bytes);
        return 0;
      }
      // Stored L, a, b: the RGB run's blue, green, red positions.
      FillRGBPixelRun(data, firstRow / 3, c.GetLAB255b(), c.GetLAB255a(), c.GetLAB255L());
      break;
    case R_IMG_CMYK32:
      if (AllEqual(c.GetCyan255(), c.GetMagenta255(), c.GetYellow255(), c.GetBlack255())) {
        std::memset(data, c.GetCyan255(), bytes);
        return 0;
      }
      FillCMYKPixelRun(data, firstRow / 4, c.GetCyan255(), c.GetMagenta255(), c.GetYellow255(),
                       c.GetBlack255());
      break;
    case R_IMG_RGBA32:
      if (AllEqual(c.GetRGBARed(), c.GetRGBAGreen(), c.GetRGBABlue(), c.GetRGBAAlpha())) {
        std::memset(data, c.GetRGBARed(), bytes);
        return 0;
      }
      FillRGBAPixelRun(data, firstRow / 4, c.GetRGBARed(), c.GetRGBAGreen(), c.GetRGBABlue(),
                       c.GetRGBAAlpha());
      break;
    case R_IMG_BGRA32:
      if (AllEqual(c.GetBGRABlue(), c.GetBGRAGreen(), c.GetBGRARed(), c.GetBGRAAlpha())) {
        std::memset(data, c.GetBGRABlue(), bytes);
        return 0;
      }
      FillRGBAPixelRun(data, firstRow / 4, c.GetBGRABlue(), c.GetBGRAGreen(), c.GetBGRARed(),
                       c.GetBGRAAlpha());
      break;
    case R_IMG_RGB48: {
      const uint16_t pixel[3] = {c.GetBlue16(), c.GetGreen16(), c.GetRed16()};
      FillElements(data, pixel, sizeof pixel, static_cast<size_t>(firstRow / 6));
      break;
    }
    case R_IMG_CMYK64: {
      const uint16_t pixel[4] = {c.GetCyan16(), c.GetMagenta16(), c.GetYellow16(),
                                 c.GetBlack16()};
      FillElements(data, pixel, sizeof pixel, static_cast<size_t>(firstRow / 8));
      break;
    }
    case R_IMG_GRAY8:
    case R_IMG_GRAYPAL8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK:
      std::memset(data, IndexOrGray(c), bytes);
      return 0;
    case R_IMG_PALETTED: {
      const int fill = PalettedFillByte(c, bitsPerPixel);
      if (fill < 0) return -1;
      std::memset(data, fill, bytes);
      return 0;
    }
    case R_IMG_BW1:
      std::memset(data, c.GetBW() != 0 ? 0xFF : 0x00, bytes);
      return 0;
    case R_IMG_GRAY16: {
      const uint16_t gray = c.GetGray16();
      FillElements(data, &gray, sizeof gray, bytes / 2);
      return 0;
    }
    case R_IMG_FLOAT32: {
      const float value = static_cast<float>(c.GetGray()) * ((maxFloat - minFloat) / 255.0f) +
                          minFloat;
      FillElements(data, &value, sizeof value, bytes / 4);
      return 0;
    }
    default:
      return -1;
  }
  CopyFirstRowDown(data, bytesPerLine, length);
  return 0;
}

// Paletted rows (1, 4 or 8 bits of index, the depth and palette read from
// the source image) expanded into direct types: (rs, destination first row,
// its stride, source image, source first row, its stride, source bit offset
// (for 4 bits: 0, or 4 for a first pixel in the low nibble), width, height).
// Entries B, G, R become RGB as stored, RGBA R, G, B, 255, BGRA B, G, R, 255,
// gray (3R + 6G + B) / 10, gray16 that gray * 257, RGB48 each byte * 257;
// CMYK, CMYK64 and Lab are the colour system's conversion of the entries,
// made once per call. Indices at or beyond the count read entry 0; a missing
// or empty palette reads black. 1 on success; 0 for another depth, a failing
// colour conversion (before any row is written) or a cancel (counted before
// each row).
#pragma once

#include <cstdint>

struct _RS;
struct _RIMAGE;

#define PALETTED_ROW_ARGS                                                          \
  _RS *rs, uint8_t *dst, int32_t dstStride, _RIMAGE *srcImage, const uint8_t *src, \
      int32_t srcStride, int32_t srcBitOffset, int32_t width, int32_t height

using PalettedRowKernel = int (*)(PALETTED_ROW_ARGS);

int ConvertPalettedToRGB(PALETTED_ROW_ARGS);
int ConvertPalettedToRGBA(PALETTED_ROW_ARGS);
int ConvertPalettedToBGRA(PALETTED_ROW_ARGS);
int ConvertPalettedToGray(PALETTED_ROW_ARGS);
int ConvertPalettedToGray16(PALETTED_ROW_ARGS);
int ConvertPalettedToRGB48(PALETTED_ROW_ARGS);
int ConvertPalettedToCMYK(PALETTED_ROW_ARGS);
int ConvertPalettedToLab(PALETTED_ROW_ARGS);
int ConvertPalettedToCMYK64(PALETTED_ROW_ARGS);

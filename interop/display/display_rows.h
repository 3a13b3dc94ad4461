// Pixel rows converted for the screen through the colour system's display
// converter: rows of each image type into display rows (B, G, R; R, G, B, A
// or B, G, R, A), colour tables in place, and whole one-buffer images.
//
// Rows start at the first byte of the bottom row; row k lies at start + k *
// stride (strides are signed). Each call makes its own converter and
// releases it. A width or height of 0 converts nothing and succeeds;
// negative sizes fail.
#pragma once

#include <cstdint>

struct _RIMAGE;
namespace ColorSystem {
class ColorContext;
class ProofColorSettings;
}  // namespace ColorSystem

// Raster colour types of the display converter.
enum DisplayRasterType : uint16_t {
  kRasterCMYK = 3,
  kRasterRGB = 5,  // B, G, R
  kRasterGray = 9,
  kRasterLab = 12,
  kRasterGray16 = 24,
  kRasterRGBA = 29,
  kRasterBGRA = 30,
};

// The display colour type of a destination image type: RGBA for 17, BGRA
// for 20, RGB for every other.
uint16_t DisplayTypeFor(uint32_t destinationType);
// The raster colour type of an image type's rows; 0 for types without one.
uint16_t RasterTypeOf(uint32_t imageType);

// One member per source colour type: the rows into display rows of
// `dstType`. False when the converter fails or cannot be had.
bool ConvertRGBRowsForDisplay(const ColorSystem::ColorContext& context, uint16_t dstType,
                              int32_t width, int32_t height, uint8_t* dst, int32_t dstStride,
                              const uint8_t* src, int32_t srcStride,
                              const ColorSystem::ProofColorSettings* proof);
bool ConvertRGBARowsForDisplay(const ColorSystem::ColorContext& context, uint16_t dstType,
                               int32_t width, int32_t height, uint8_t* dst, int32_t dstStride,
                               const uint8_t* src, int32_t srcStride,
                               const ColorSystem::ProofColorSettings* proof);
bool ConvertBGRARowsForDisplay(const ColorSystem::ColorContext& context, uint16_t dstType,
                               int32_t width, int32_t height, uint8_t* dst, int32_t dstStride,
                               const uint8_t* src, int32_t srcStride,
                               const ColorSystem::ProofColorSettings* proof);
bool ConvertCMYKRowsForDisplay(const ColorSystem::ColorContext& context, uint16_t dstType,
                               int32_t width, int32_t height, uint8_t* dst, int32_t dstStride,
                               const uint8_t* src, int32_t srcStride,
                               const ColorSystem::ProofColorSettings* proof);
bool ConvertLabRowsForDisplay(const ColorSystem::ColorContext& context, uint16_t dstType,
                              int32_t width, int32_t height, uint8_t* dst, int32_t dstStride,
                              const uint8_t* src, int32_t srcStride,
                              const ColorSystem::ProofColorSettings* proof);
bool ConvertGray16RowsForDisplay(const ColorSystem::ColorContext& context, uint16_t dstType,
                                 int32_t width, int32_t height, uint8_t* dst, int32_t dstStride,
                                 const uint8_t* src, int32_t srcStride,
                                 const ColorSystem::ProofColorSettings* proof);
bool ConvertGrayRowsForDisplay(const ColorSystem::ColorContext& context, uint16_t dstType,
                               int32_t width, int32_t height, uint8_t* dst, int32_t dstStride,
                               const uint8_t* src, int32_t srcStride,
                               const ColorSystem::ProofColorSettings* proof);
// 16-bit RGB rows through 8-bit rows of the display type (their high bytes,
// alpha 255); false also when memory runs out.
bool ConvertRGB48RowsForDisplay(const ColorSystem::ColorContext& context, uint16_t dstType,
                                int32_t width, int32_t height, uint8_t* dst, int32_t dstStride,
                                const uint8_t* src, int32_t srcStride,
                                const ColorSystem::ProofColorSettings* proof);

// The rows of a one-buffer source image into a one-buffer destination, by
// the source's type (see the table in display_rows.cpp). 1 on success.
int ConvertImageRowsForDisplay(const ColorSystem::ColorContext& context, _RIMAGE* destination,
                               _RIMAGE* source, int32_t width, int32_t height,
                               const ColorSystem::ProofColorSettings* proof);
// Rows of image type `srcType` into display rows for a destination of image
// type `dstType`. One-bit and spot rows succeed without a change; 0 for null
// rows, a source type outside 1..20 or one without a row converter.
int ConvertRowsForDisplayByType(const ColorSystem::ColorContext& context, uint8_t* dst,
                                int32_t dstStride, uint32_t dstType, const uint8_t* src,
                                int32_t srcStride, uint32_t srcType, int32_t width, int32_t height,
                                const ColorSystem::ProofColorSettings* proof);
// `count` four-byte entries (blue, green, red, reserved) converted in place
// from RGB to RGB; the reserved bytes are left alone. 1 on success.
int ConvertPaletteForDisplay(const ColorSystem::ColorContext& context, int32_t count,
                             uint8_t* entries, const ColorSystem::ProofColorSettings* proof);
// The whole source stretched onto the whole destination by a plain copy (no
// colour management). The blit's result.
int CopyImageForDisplay(_RIMAGE* source, _RIMAGE* destination,
                        const ColorSystem::ColorContext& context);

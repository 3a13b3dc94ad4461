// CMYK rows (colour type 3) into RGB (5), RGBA (29) and BGRA (30) rows
// through the colour system's raster-line conversion under `context`.
// 1 when the conversion succeeded, else 0.
#pragma once

#include <cstdint>

namespace ColorSystem {
class ColorContext;
}

int ConvertCMYKRowsToRGB(const ColorSystem::ColorContext& context, uint8_t* dst, int32_t dstStride,
                         const uint8_t* src, int32_t srcStride, int32_t width, int32_t height);
int ConvertCMYKRowsToRGBA(const ColorSystem::ColorContext& context, uint8_t* dst, int32_t dstStride,
                          const uint8_t* src, int32_t srcStride, int32_t width, int32_t height);
int ConvertCMYKRowsToBGRA(const ColorSystem::ColorContext& context, uint8_t* dst, int32_t dstStride,
                          const uint8_t* src, int32_t srcStride, int32_t width, int32_t height);

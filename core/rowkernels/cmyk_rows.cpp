// CMYK rows into RGB, RGBA and BGRA rows through the colour system.
#include "core/rowkernels/cmyk_rows.h"

#include "platform/zndclr/zndclr.h"

namespace {

int ConvertCMYKRows(const ColorSystem::ColorContext& context, uint16_t dstType, uint8_t* dst,
                    int32_t dstStride, const uint8_t* src, int32_t srcStride, int32_t width,
                    int32_t height) {
  // The converter is built anew on each call and lives only until the return. Passing many rows
  // through `height` therefore builds it once, where a call per row would build it for every row.
  const ColorSystem::ColorConverter converter(context);
  return converter.ConvertRasterLines(src, CLR_COLORSPEC::kTypeCMYK255, srcStride, dst, dstType,
                                      dstStride, width, height)
             ? 1
             : 0;
}

}  // namespace

// Pointers, strides and sizes go through unchecked, here as in the two functions below. The caller
// must supply a destination with room for `height` rows of the chosen pixel type.
int ConvertCMYKRowsToRGB(const ColorSystem::ColorContext& context, uint8_t* dst, int32_t dstStride,
                         const uint8_t* src, int32_t srcStride, int32_t width, int32_t height) {
  return ConvertCMYKRows(context, CLR_COLORSPEC::kTypeRGB, dst, dstStride, src, srcStride, width,
                         height);
}

int ConvertCMYKRowsToRGBA(const ColorSystem::ColorContext& context, uint8_t* dst, int32_t dstStride,
                          const uint8_t* src, int32_t srcStride, int32_t width, int32_t height) {
  // Only the type constant separates this from the RGB version, but the rows now hold four
  // channels per pixel, so a buffer sized for RGB is too small.
  return ConvertCMYKRows(context, CLR_COLORSPEC::kTypeRGBA, dst, dstStride, src, srcStride, width,
                         height);
}

int ConvertCMYKRowsToBGRA(const ColorSystem::ColorContext& context, uint8_t* dst, int32_t dstStride,
                          const uint8_t* src, int32_t srcStride, int32_t width, int32_t height) {
  return ConvertCMYKRows(context, CLR_COLORSPEC::kTypeBGRA, dst, dstStride, src, srcStride, width,
                         height);
}

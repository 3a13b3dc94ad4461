// Conversions made of two kernels through an intermediate block, and the
// expansion of one-bit rows into two CMYK colours.
#include <memory>
#include <new>

#include "convert/kernel_util.h"
#include "convert/row_kernels.h"

using namespace convert_detail;

#define QMKRIP_TWO_STEP(Name, First, Second, Bytes)                                             \
  int Name(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,     \
           int32_t width, int32_t height) {                                                     \
    return ConvertRowsTwoStep(rs, dst, dstStride, src, srcStride, width, height, First, Second, \
                              Bytes);                                                           \
  }

QMKRIP_TWO_STEP(ConvertGrayToCMYK64, ConvertGrayToCMYK, ConvertCMYKToCMYK64, 4)
QMKRIP_TWO_STEP(ConvertRGBToCMYK64, ConvertRGBToCMYK, ConvertCMYKToCMYK64, 4)
QMKRIP_TWO_STEP(ConvertCMYKToSpot, ConvertCMYKToRGB, ConvertRGBToGray, 3)
QMKRIP_TWO_STEP(ConvertRGB48ToCMYK, ConvertRGB48ToRGB, ConvertRGBToCMYK, 3)
QMKRIP_TWO_STEP(ConvertCMYK64ToRGB, ConvertCMYK64ToCMYK, ConvertCMYKToRGB, 4)

int ConvertCMYKToFloat(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                       int32_t srcStride, int32_t width, int32_t height, float minimum,
                       float maximum) {
  // RGB rows of 3 * width bytes rounded up to a multiple of 4.
  const int64_t stride = (int64_t{width > 0 ? width : 0} * 3 + 3) & ~int64_t{3};
  const int64_t rows = height > 0 ? height : 0;
  if (stride > INT32_MAX) return 0;
  std::unique_ptr<uint8_t[]> buffer(
      new (std::nothrow) uint8_t[static_cast<size_t>(stride * rows > 0 ? stride * rows : 1)]);
  if (!buffer) return 0;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, 2);
  const auto step = static_cast<int32_t>(stride);
  if (!ConvertCMYKToRGB(rs, buffer.get(), step, src, srcStride, width, height) ||
      StepProgressTracker(&tracker)) {
    return 0;
  }
  if (!ConvertRGBToFloat(rs, dst, dstStride, buffer.get(), step, width, height, minimum, maximum) ||
      StepProgressTracker(&tracker)) {
    return 0;
  }
  return 1;
}

int ConvertPal1ToCMYK(_RS* rs, uint8_t* dst, int32_t dstStride, int32_t srcBitOffset,
                      const uint8_t* src, int32_t srcStride, int32_t width, int32_t height,
                      uint32_t cmyk0, uint32_t cmyk1) {
  auto put = [](uint8_t* d, uint32_t v) {
    d[0] = static_cast<uint8_t>(v);
    d[1] = static_cast<uint8_t>(v >> 8);
    d[2] = static_cast<uint8_t>(v >> 16);
    d[3] = static_cast<uint8_t>(v >> 24);
  };
  return ExpandBits<4>(
      rs, dst, dstStride, src, srcStride, srcBitOffset, width, height,
      [&](uint8_t* d) { put(d, cmyk1); }, [&](uint8_t* d) { put(d, cmyk0); });
}

// Conversions made of two kernels through an intermediate block, and the
// expansion of one-bit rows into two CMYK colours.
#include <memory>
#include <new>

#include "convert/kernel_util.h"
#include "convert/row_kernels.h"

using namespace convert_detail;

// Bytes must be the size of a pixel as First writes it and Second reads it. Each use defines a
// function with the plain row kernel signature, usable wherever such a kernel is expected.
#define QMKRIP_TWO_STEP(Name, First, Second, Bytes)                                             \
  int Name(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,     \
           int32_t width, int32_t height) {                                                     \
    return ConvertRowsTwoStep(rs, dst, dstStride, src, srcStride, width, height, First, Second, \
                              Bytes);                                                           \
  }

// The intermediates hold one byte per channel, 4 for CMYK and 3 for RGB, so conversions to or from
// 16-bit channels carry no more than 8 bits of precision.
QMKRIP_TWO_STEP(ConvertGrayToCMYK64, ConvertGrayToCMYK, ConvertCMYKToCMYK64, 4)
QMKRIP_TWO_STEP(ConvertRGBToCMYK64, ConvertRGBToCMYK, ConvertCMYKToCMYK64, 4)
QMKRIP_TWO_STEP(ConvertCMYKToSpot, ConvertCMYKToRGB, ConvertRGBToGray, 3)
QMKRIP_TWO_STEP(ConvertRGB48ToCMYK, ConvertRGB48ToRGB, ConvertRGBToCMYK, 3)
QMKRIP_TWO_STEP(ConvertCMYK64ToRGB, ConvertCMYK64ToCMYK, ConvertCMYKToRGB, 4)

int ConvertCMYKToFloat(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                       int32_t srcStride, int32_t width, int32_t height, float minimum,
                       float maximum) {
  // minimum and maximum concern only the second step, and the macro above has no way to pass them
  // on.
  return ThroughIntermediate(
      rs, width, height, 3,
      [&](uint8_t* rgb, int32_t step) {
        return ConvertCMYKToRGB(rs, rgb, step, src, srcStride, width, height);
      },
      [&](uint8_t* rgb, int32_t step) {
        return ConvertRGBToFloat(rs, dst, dstStride, rgb, step, width, height, minimum, maximum);
      });
}

int ConvertPal1ToCMYK(_RS* rs, uint8_t* dst, int32_t dstStride, int32_t srcBitOffset,
                      const uint8_t* src, int32_t srcStride, int32_t width, int32_t height,
                      uint32_t cmyk0, uint32_t cmyk1) {
  auto put = [](uint8_t* d, uint32_t v) {
    // Low byte first, whatever the byte order of the machine: 0x40302010 is stored as 0x10, 0x20,
    // 0x30, 0x40.
    d[0] = static_cast<uint8_t>(v);
    d[1] = static_cast<uint8_t>(v >> 8);
    d[2] = static_cast<uint8_t>(v >> 16);
    d[3] = static_cast<uint8_t>(v >> 24);
  };
  // The writer for cmyk1 goes first and the one for cmyk0 second; swapping them would exchange the
  // two colours.
  return ExpandBits<4>(
      rs, dst, dstStride, src, srcStride, srcBitOffset, width, height,
      [&](uint8_t* d) { put(d, cmyk1); }, [&](uint8_t* d) { put(d, cmyk0); });
}

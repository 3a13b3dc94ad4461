// Depth and channel kernels: computed directly, without the colour system.
// These loops are plain per-pixel maps; let the compiler vectorise them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
#endif

#include "convert/kernel_util.h"
#include "convert/row_kernels.h"

using namespace convert_detail;

// The argument lists and their PASS counterparts belong together: PASS relies on the parameter
// names declared here, and its order must match the parameters of the helper templates.
#define QMKRIP_ROW_ARGS                                                                           \
  _RS *rs, uint8_t *dst, int32_t dstStride, const uint8_t *src, int32_t srcStride, int32_t width, \
      int32_t height
#define QMKRIP_ROW_PASS rs, dst, dstStride, src, srcStride, width, height
#define QMKRIP_BW_ARGS                                                             \
  _RS *rs, uint8_t *dst, int32_t dstStride, const uint8_t *src, int32_t srcStride, \
      int32_t srcBitOffset, int32_t width, int32_t height
#define QMKRIP_BW_PASS rs, dst, dstStride, src, srcStride, srcBitOffset, width, height

int ConvertBWToRGB(QMKRIP_BW_ARGS) {
  // The first function paints white and the second black; swapping them would invert the image.
  return ExpandBits<3>(
      QMKRIP_BW_PASS, [](uint8_t* d) { d[0] = d[1] = d[2] = 255; },
      [](uint8_t* d) { d[0] = d[1] = d[2] = 0; });
}

int ConvertBWToRGB48(QMKRIP_BW_ARGS) {
  // Setting both bytes of a 16-bit sample to 255 gives 65535 in either byte order, so no 16-bit
  // store is needed.
  return ExpandBits<6>(
      QMKRIP_BW_PASS, [](uint8_t* d) { d[0] = d[1] = d[2] = d[3] = d[4] = d[5] = 255; },
      [](uint8_t* d) { d[0] = d[1] = d[2] = d[3] = d[4] = d[5] = 0; });
}

int ConvertBWToRGBA(QMKRIP_BW_ARGS) {
  return ExpandBits<4>(
      QMKRIP_BW_PASS, [](uint8_t* d) { d[0] = d[1] = d[2] = d[3] = 255; },
      [](uint8_t* d) {
        d[0] = d[1] = d[2] = 0;
        // Alpha is 255 for black as well as for white, which keeps every pixel opaque.
        d[3] = 255;
      });
}

int ConvertGrayToGray16(QMKRIP_ROW_ARGS) {
  // The width is handed over in samples, here one per pixel, with a negative width taken as 0.
  return WidenSamples(rs, dst, dstStride, src, srcStride, width > 0 ? width : 0, height);
}

int ConvertSpotToRGB(QMKRIP_ROW_ARGS) {
  return MapPixels<1, 3>(QMKRIP_ROW_PASS,
                         [](uint8_t* d, const uint8_t* s) { d[0] = d[1] = d[2] = s[0]; });
}

int ConvertSpotToCMYK(QMKRIP_ROW_ARGS) {
  return MapPixels<1, 4>(QMKRIP_ROW_PASS, [](uint8_t* d, const uint8_t* s) {
    // The source byte goes unchanged into the fourth channel, black, and the other three inks stay
    // 0.
    d[0] = d[1] = d[2] = 0;
    d[3] = s[0];
  });
}

int ConvertSpotToRGB48(_RS* rs, WVMTileRef* dstTile, int32_t dx, int32_t drow,
                       const WVMTileRef* srcTile, int32_t sx, int32_t srow, int32_t width,
                       int32_t height) {
  // Writing the byte into both halves of a sample multiplies it by 257, so 128 becomes 32896 and
  // 255 becomes 65535. The last argument of each TileFirstRow call is the bytes per pixel of that
  // tile and must agree with the template arguments.
  return MapPixels<1, 6>(
      rs, TileFirstRow(dstTile, dx, drow, 6), static_cast<int32_t>(dstTile->bytesPerLine),
      TileFirstRow(srcTile, sx, srow, 1), static_cast<int32_t>(srcTile->bytesPerLine), width,
      height, [](uint8_t* d, const uint8_t* s) { d[0] = d[1] = d[2] = d[3] = d[4] = d[5] = s[0]; });
}

int ConvertSpotToRGBA(QMKRIP_ROW_ARGS) {
  return MapPixels<1, 4>(QMKRIP_ROW_PASS, [](uint8_t* d, const uint8_t* s) {
    d[0] = d[1] = d[2] = s[0];
    d[3] = 255;
  });
}

int ConvertGray16ToGray(QMKRIP_ROW_ARGS) {
  return NarrowSamples(rs, dst, dstStride, src, srcStride, width > 0 ? width : 0, height);
}

int ConvertRGBToGray16(QMKRIP_ROW_ARGS) {
  // Pixels are stored blue first, so the bytes are passed in reverse to give red, green, blue.
  return MapPixels<3, 2>(
      QMKRIP_ROW_PASS, [](uint8_t* d, const uint8_t* s) { Store16(d, Level16(s[2], s[1], s[0])); });
}

int ConvertRGBToRGB48(QMKRIP_ROW_ARGS) {
  // Each pixel is three independent samples. Channel order is the same on both sides, so the row
  // can be treated as 3 * width plain samples.
  return WidenSamples(rs, dst, dstStride, src, srcStride, width > 0 ? 3 * width : 0, height);
}

int ConvertCMYKToCMYK64(QMKRIP_ROW_ARGS) {
  // As for RGB, but with four samples per pixel.
  return WidenSamples(rs, dst, dstStride, src, srcStride, width > 0 ? 4 * width : 0, height);
}

int ConvertRGB48ToGray16(_RS* rs, WVMTileRef* dstTile, int32_t dx, int32_t drow,
                         const WVMTileRef* srcTile, int32_t sx, int32_t srow, int32_t width,
                         int32_t height) {
  return MapPixels<6, 2>(
      rs, TileFirstRow(dstTile, dx, drow, 2), static_cast<int32_t>(dstTile->bytesPerLine),
      TileFirstRow(srcTile, sx, srow, 6), static_cast<int32_t>(srcTile->bytesPerLine), width,
      height, [](uint8_t* d, const uint8_t* s) {
        // The weights add up to 10, so the largest sum is 655350, which fits 32 bits, and white
        // stays 65535 after the division. Pure red gives 196605 / 10 = 19660.
        const uint32_t sum = 3u * Load16(s + 4) + 6u * Load16(s + 2) + Load16(s);
        Store16(d, sum / 10);
      });
}

int ConvertRGB48ToRGB(QMKRIP_ROW_ARGS) {
  return NarrowSamples(rs, dst, dstStride, src, srcStride, width > 0 ? 3 * width : 0, height);
}

int ConvertRGB48ToRGBA(QMKRIP_ROW_ARGS) {
  return MapPixels<6, 4>(QMKRIP_ROW_PASS, [](uint8_t* d, const uint8_t* s) {
    // Takes the odd byte of each sample, the high half in little-endian order, and drops the low
    // one: 0x12FF becomes 0x12, cut and not rounded. The source is blue first, so reading from
    // byte 5 downwards puts red first.
    d[0] = s[5];
    d[1] = s[3];
    d[2] = s[1];
    d[3] = 255;
  });
}

int ConvertRGB48ToBGRA(QMKRIP_ROW_ARGS) {
  return MapPixels<6, 4>(QMKRIP_ROW_PASS, [](uint8_t* d, const uint8_t* s) {
    // The same high bytes as in ConvertRGB48ToRGBA, but in source order, so blue stays first.
    d[0] = s[1];
    d[1] = s[3];
    d[2] = s[5];
    d[3] = 255;
  });
}

int ConvertCMYK64ToCMYK(QMKRIP_ROW_ARGS) {
  // Four samples per pixel, the inverse layout step of ConvertCMYKToCMYK64.
  return NarrowSamples(rs, dst, dstStride, src, srcStride, width > 0 ? 4 * width : 0, height);
}

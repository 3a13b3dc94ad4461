// Float kernels: integer images into a float range and back, and rescaling
// between float ranges. Single precision, one multiply and one add per pixel;
// the build keeps them unfused.
// These loops are plain per-pixel maps; let the compiler vectorise them.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
#endif

#include <cstring>

#include "convert/kernel_util.h"
#include "convert/row_kernels.h"

using namespace convert_detail;

namespace {

// Pixels are addressed as bytes, and memcpy moves the float without needing an aligned address or
// breaking the aliasing rules.
inline void StoreFloat(uint8_t* p, float f) { std::memcpy(p, &f, sizeof f); }
inline float LoadFloat(const uint8_t* p) {
  float f;
  std::memcpy(&f, p, sizeof f);
  return f;
}

// Integer samples s (from `sample`) into s * ((maximum - minimum) / D) + minimum.
template <int SrcBytes, class Sample>
int IntoFloat(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
              int32_t width, int32_t height, float minimum, float maximum, float d,
              Sample&& sample) {
  // Computed once per call. `d` is the largest value the sample can take, so sample 0 gives
  // `minimum` and sample `d` gives `maximum`, up to rounding. For the range -1 to 1 and d = 255, a
  // sample of 51 gives about -0.6. The bounds need no particular order here: a reversed pair
  // inverts the image.
  const float factor = (maximum - minimum) / d;
  return MapPixels<SrcBytes, 4>(rs, dst, dstStride, src, srcStride, width, height,
                                [&](uint8_t* out, const uint8_t* s) {
                                  // The largest sample used in this file is 655350, below 2^24, so
                                  // the conversion to float is exact and rounding starts with the
                                  // multiplication.
                                  const float scaled = static_cast<float>(sample(s)) * factor;
                                  StoreFloat(out, scaled + minimum);
                                });
}

// Floats into 0..m, truncated; NaN and values below the range give 0.
template <int DstBytes, class Store>
int OutOfFloat(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
               int32_t width, int32_t height, float minimum, float maximum, float m,
               Store&& store) {
  // An empty, reversed or NaN range fails the comparison and takes factor 0, which avoids a
  // division by zero and sends every pixel to 0.
  const float factor = minimum < maximum ? m / (maximum - minimum) : 0.0f;
  return MapPixels<4, DstBytes>(rs, dst, dstStride, src, srcStride, width, height,
                                [&](uint8_t* out, const uint8_t* s) {
                                  // With the range 0 to 1 and m = 255, an input of 0.5 gives 127.5
                                  // and is stored as 127, while 1.0 gives 255 and 2.0 is held at
                                  // 255.
                                  const float g = (LoadFloat(s) - minimum) * factor;
                                  uint32_t v = 0;
                                  // Both tests are false for NaN, so v keeps its 0. The range has
                                  // to be settled before the cast, because converting a NaN, a
                                  // negative value of -1 or less, or a too large float to an
                                  // unsigned integer is undefined.
                                  if (g > m) {
                                    v = static_cast<uint32_t>(m);
                                  } else if (g > 0.0f) {
                                    v = static_cast<uint32_t>(g);
                                  }
                                  store(out, v);
                                });
}

// The kernels take signed 32-bit strides, so the tile's line length is converted here once for all
// callers.
inline int32_t Bpl(const WVMTileRef* tile) { return static_cast<int32_t>(tile->bytesPerLine); }

}  // namespace

// The last argument of TileFirstRow follows the pixel size on each side, 4 for the float and 1 for
// the gray byte, and must agree with the sizes the kernel steps by.
int ConvertGrayToFloat(_RS* rs, WVMTileRef* dstTile, int32_t dx, int32_t drow,
                       const WVMTileRef* srcTile, int32_t sx, int32_t srow, int32_t width,
                       int32_t height, float minimum, float maximum) {
  return IntoFloat<1>(rs, TileFirstRow(dstTile, dx, drow, 4), Bpl(dstTile),
                      TileFirstRow(srcTile, sx, srow, 1), Bpl(srcTile), width, height, minimum,
                      maximum, 255.0f, [](const uint8_t* s) { return s[0]; });
}

// Dividing by 65535 instead of 255 makes full white land on `maximum` at either depth.
int ConvertGray16ToFloat(_RS* rs, WVMTileRef* dstTile, int32_t dx, int32_t drow,
                         const WVMTileRef* srcTile, int32_t sx, int32_t srow, int32_t width,
                         int32_t height, float minimum, float maximum) {
  return IntoFloat<2>(rs, TileFirstRow(dstTile, dx, drow, 4), Bpl(dstTile),
                      TileFirstRow(srcTile, sx, srow, 2), Bpl(srcTile), width, height, minimum,
                      maximum, 65535.0f, [](const uint8_t* s) { return Load16(s); });
}

// Gray is the integer sum of 3 parts red, 6 green and 1 blue, with blue in byte 0. The weights add
// up to 10, so the divisor is 10 * 255 = 2550 and white reaches `maximum`. Pure red sums to 765,
// which is 0.3 of the range. Changing a weight means changing the divisor with it.
int ConvertRGBToFloat(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                      int32_t srcStride, int32_t width, int32_t height, float minimum,
                      float maximum) {
  return IntoFloat<3>(rs, dst, dstStride, src, srcStride, width, height, minimum, maximum, 2550.0f,
                      [](const uint8_t* s) { return 3 * s[2] + 6 * s[1] + s[0]; });
}

// Red comes first in this layout, so the weight 3 moves to byte 0 and the weight 1 to byte 2. The
// fourth byte is stepped over and has no effect on the result.
int ConvertRGBAToFloat(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                       int32_t srcStride, int32_t width, int32_t height, float minimum,
                       float maximum) {
  return IntoFloat<4>(rs, dst, dstStride, src, srcStride, width, height, minimum, maximum, 2550.0f,
                      [](const uint8_t* s) { return 3 * s[0] + 6 * s[1] + s[2]; });
}

// Same byte order and weights as the RGB kernel, but with a four-byte step that skips the last
// byte.
int ConvertBGRAToFloat(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                       int32_t srcStride, int32_t width, int32_t height, float minimum,
                       float maximum) {
  return IntoFloat<4>(rs, dst, dstStride, src, srcStride, width, height, minimum, maximum, 2550.0f,
                      [](const uint8_t* s) { return 3 * s[2] + 6 * s[1] + s[0]; });
}

// Only the first byte, the lightness, is used; the two colour bytes are dropped.
int ConvertLabToFloat(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                      int32_t srcStride, int32_t width, int32_t height, float minimum,
                      float maximum) {
  return IntoFloat<3>(rs, dst, dstStride, src, srcStride, width, height, minimum, maximum, 255.0f,
                      [](const uint8_t* s) { return s[0]; });
}

// The channels sit at byte offsets 0, 2 and 4, blue first. The divisor is 10 * 65535, the weighted
// sum of a white pixel.
int ConvertRGB48ToFloat(_RS* rs, WVMTileRef* dstTile, int32_t dx, int32_t drow,
                        const WVMTileRef* srcTile, int32_t sx, int32_t srow, int32_t width,
                        int32_t height, float minimum, float maximum) {
  return IntoFloat<6>(
      rs, TileFirstRow(dstTile, dx, drow, 4), Bpl(dstTile), TileFirstRow(srcTile, sx, srow, 6),
      Bpl(srcTile), width, height, minimum, maximum, 655350.0f,
      [](const uint8_t* s) { return 3u * Load16(s + 4) + 6u * Load16(s + 2) + Load16(s); });
}

// The kernel caps v at 255, so the narrowing to a byte loses nothing. Fractions are cut, not
// rounded: over the range 0 to 255, 127.9 becomes 127.
int ConvertFloatToGray(_RS* rs, WVMTileRef* dstTile, int32_t dx, int32_t drow,
                       const WVMTileRef* srcTile, int32_t sx, int32_t srow, int32_t width,
                       int32_t height, float minimum, float maximum) {
  return OutOfFloat<1>(rs, TileFirstRow(dstTile, dx, drow, 1), Bpl(dstTile),
                       TileFirstRow(srcTile, sx, srow, 4), Bpl(srcTile), width, height, minimum,
                       maximum, 255.0f,
                       [](uint8_t* d, uint32_t v) { d[0] = static_cast<uint8_t>(v); });
}

int ConvertFloatToGray16(_RS* rs, WVMTileRef* dstTile, int32_t dx, int32_t drow,
                         const WVMTileRef* srcTile, int32_t sx, int32_t srow, int32_t width,
                         int32_t height, float minimum, float maximum) {
  return OutOfFloat<2>(rs, TileFirstRow(dstTile, dx, drow, 2), Bpl(dstTile),
                       TileFirstRow(srcTile, sx, srow, 4), Bpl(srcTile), width, height, minimum,
                       maximum, 65535.0f, [](uint8_t* d, uint32_t v) { Store16(d, v); });
}

// Equal ranges are copied as they are; different ones are mapped linearly and clamped to the
// destination range.
int ConvertFloatToFloat(_RS* rs, WVMTileRef* dstTile, int32_t dx, int32_t drow,
                        const WVMTileRef* srcTile, int32_t sx, int32_t srow, int32_t width,
                        int32_t height, float dstMinimum, float dstMaximum, float srcMinimum,
                        float srcMaximum) {
  uint8_t* dst = TileFirstRow(dstTile, dx, drow, 4);
  const uint8_t* src = TileFirstRow(srcTile, sx, srow, 4);
  // This path does not clamp, so values outside the range pass through unchanged. A negative width
  // is taken as 0, since converted to size_t it would become a huge byte count.
  if (dstMinimum == srcMinimum && dstMaximum == srcMaximum) {
    return ForEachRow(rs, height, [&](int32_t k) {
      std::memmove(RowAt(dst, Bpl(dstTile), k), RowAt(src, Bpl(srcTile), k),
                   static_cast<size_t>(width > 0 ? width : 0) * 4);
    });
  }
  // An empty or reversed source range gives factor 0, so finite samples all become `dstMinimum`.
  // From 0..4 to 10..20 the factor is 2.5: 3 becomes 17.5, and 5 becomes 22.5, which is clamped to
  // 20.
  const float factor =
      srcMinimum < srcMaximum ? (dstMaximum - dstMinimum) / (srcMaximum - srcMinimum) : 0.0f;
  return MapPixels<4, 4>(rs, dst, Bpl(dstTile), src, Bpl(srcTile), width, height,
                         [&](uint8_t* out, const uint8_t* s) {
                           const float scaled = (LoadFloat(s) - srcMinimum) * factor;
                           float v = scaled + dstMinimum;
                           // The clamps rely on `dstMinimum` not exceeding `dstMaximum`. NaN fails
                           // both tests and is stored as NaN, unlike in the integer kernels, where
                           // it turns into 0.
                           if (v < dstMinimum) v = dstMinimum;
                           if (v > dstMaximum) v = dstMaximum;
                           StoreFloat(out, v);
                         });
}

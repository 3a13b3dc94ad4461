// Gray, RGB, RGBA and BGRA rows into one bit by the render state's render
// type (threshold, Floyd-Steinberg or an ordered screen), and the chains that
// reach them through a gray or RGB intermediate from the other types.
#include <cstdlib>

#include "convert/bw_bits.h"
#include "convert/dither.h"
#include "convert/kernel_util.h"
#include "convert/row_kernels.h"
#include "core/alloc/alloc.h"
#include "qmkrip/convert.h"

using namespace convert_detail;

namespace {

// What ToBW needs to know of a row format. The colour fields are byte offsets inside a pixel, read
// only by ThresholdColorRows. RGBA and BGRA share their dithering kernels, and type is all that
// tells them apart in the call.
struct BWSource {
  DitherRowKernel diffuse;
  DitherRowKernel ordered;
  uint32_t type;
  int bytes;  // 0 for gray, else bytes per colour pixel
  int red, green, blue;
};

// With bytes at 0, ToBW packs the rows directly when thresholding, and the colour offsets go
// unused.
constexpr BWSource kGraySource{DiffuseGrayToBW, OrderedDitherGrayToBW, R_IMG_GRAY8, 0, 0, 0, 0};
constexpr BWSource kRGBSource{DiffuseRGBToBW, OrderedDitherRGBToBW, R_IMG_RGB24, 3, 2, 1, 0};
constexpr BWSource kRGBASource{Diffuse32ToBW, OrderedDither32ToBW, R_IMG_RGBA32, 4, 0, 1, 2};
constexpr BWSource kBGRASource{Diffuse32ToBW, OrderedDither32ToBW, R_IMG_BGRA32, 4, 2, 1, 0};

// Reduces a row to gray in a buffer, then packs it. All calls of the lambda share that buffer, so
// rows must be handled one at a time.
int ThresholdColorRows(_RS* rs, const BWSource& source, uint8_t* dst, int32_t dstStride,
                       int bitOffset, const uint8_t* src, int32_t srcStride, int32_t width,
                       int32_t height) {
  auto* gray = static_cast<uint8_t*>(RipMalloc(static_cast<size_t>(width > 0 ? width : 1)));
  if (!gray) return 0;
  const int ok = ForEachRow(rs, height, [&](int32_t k) {
    const uint8_t* s = RowAt(src, srcStride, k);
    for (int32_t x = 0; x < width; ++x, s += source.bytes) {
      const uint32_t sum = 3u * s[source.red] + 6u * s[source.green] + s[source.blue];
      // 3277 / 32768 stands for a tenth, as the weights add up to 10. Pure green gives a sum of
      // 1530 and a gray of 153; the largest sum, 2550, gives 255 and still fits the byte.
      gray[x] = static_cast<uint8_t>((sum * 3277) >> 15);
    }
    PackGrayToBWBits(RowAt(dst, dstStride, k), bitOffset, gray, width);
  });
  std::free(gray);
  return ok;
}

int ToBW(const BWSource& source, _RS* rs, uint8_t* dst, int32_t dstStride, int bitOffset, int32_t x,
         int32_t y, const uint8_t* src, int32_t srcStride, int32_t width, int32_t height) {
  const uint32_t renderType = rs ? rs->renderType : uint32_t{R_RENDER_NONE};
  // An unsupported render type fails even for an empty area, since this test comes before the one
  // that reports success for it.
  if (renderType < R_RENDER_NONE || renderType > R_RENDER_ORDERED_PLAIN) return 0;
  if (width < 1 || height < 1) return 1;
  if (renderType == R_RENDER_NONE) {
    if (source.bytes) {
      return ThresholdColorRows(rs, source, dst, dstStride, bitOffset, src, srcStride, width,
                                height);
    }
    for (int32_t k = 0; k < height; ++k) {
      PackGrayToBWBits(RowAt(dst, dstStride, k), bitOffset, RowAt(src, srcStride, k), width);
    }
    return 1;
  }
  if (renderType == R_RENDER_FLOYD_STEINBERG) {
    _RDITHER* record = AllocDitherRecord(R_RENDER_FLOYD_STEINBERG, 0);
    // If either allocation fails, errors is null, the kernel is skipped and the result is 0. Both
    // release calls run on that path too.
    int16_t* errors = record ? AllocDitherErrorRows(width) : nullptr;
    const int ok = errors ? source.diffuse(rs, record, errors, width, height, dst, dstStride,
                                           nullptr, bitOffset, src, srcStride, nullptr, x, y,
                                           static_cast<int>(source.type))
                          : 0;
    FreeDitherErrorRows(errors);
    FreeDitherRecord(record);
    return ok;
  }
  // Every other type in the accepted range is treated as an ordered screen, whose kernel gets no
  // error rows.
  _RDITHER* record = AllocScreenDitherRecord(renderType);
  if (!record) return 0;
  const int ok =
      source.ordered(rs, record, nullptr, width, height, dst, dstStride, nullptr, bitOffset, src,
                     srcStride, nullptr, x, y, static_cast<int>(source.type));
  FreeDitherRecord(record);
  return ok;
}

// First step into an intermediate of `bytes` per pixel, then `second` into
// one bit; two progress steps.
template <class First>
int ChainToBW(_RS* rs, uint8_t* dst, int32_t dstStride, int bitOffset, int32_t x, int32_t y,
              int32_t width, int32_t height, int bytes, First&& first, const BWSource& second) {
  // Rows are padded to four bytes: width 5 at 3 bytes is 15, rounded up to 16. The products stay
  // in 64 bits until the next test has shown that they fit in 32.
  const int64_t stride = (int64_t{width > 0 ? width : 0} * bytes + 3) & ~int64_t{3};
  const int64_t rows = height > 0 ? height : 0;
  if (stride > INT32_MAX || rows * stride > INT32_MAX) return 0;
  // At least one byte is requested, so that an empty area does not ask for a block of size zero.
  auto* buffer =
      static_cast<uint8_t*>(RipMalloc(static_cast<size_t>(rows * stride > 0 ? rows * stride : 1)));
  if (!buffer) return 0;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, 2);
  const auto step = static_cast<int32_t>(stride);
  int ok = first(buffer, step) && !StepProgressTracker(&tracker);
  // The second stage runs only after the first succeeded and its progress step returned zero. A
  // nonzero step after the second stage makes the result 0 although the destination rows are
  // already written.
  ok = ok && ToBW(second, rs, dst, dstStride, bitOffset, x, y, buffer, step, width, height) &&
       !StepProgressTracker(&tracker);
  std::free(buffer);
  return ok;
}

// toRGB must write three bytes per pixel in the order kRGBSource describes, blue first.
int ViaRGB(RowKernel toRGB, _RS* rs, uint8_t* dst, int32_t dstStride, int bitOffset, int32_t x,
           int32_t y, const uint8_t* src, int32_t srcStride, int32_t width, int32_t height) {
  return ChainToBW(
      rs, dst, dstStride, bitOffset, x, y, width, height, 3,
      [&](uint8_t* buffer, int32_t step) {
        return toRGB(rs, buffer, step, src, srcStride, width, height);
      },
      kRGBSource);
}

// Gives the two steps through CMYK the signature of one row kernel, so that ViaRGB can take them
// as its first stage.
int CMYK64ToRGB(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src, int32_t srcStride,
                int32_t width, int32_t height) {
  return ConvertRowsTwoStep(rs, dst, dstStride, src, srcStride, width, height, ConvertCMYK64ToCMYK,
                            ConvertCMYKToRGB, 4);
}

}  // namespace

// dst must address the byte that holds column dstX, and dstX & 7 picks the bit in it: column 13 is
// bit 5. The full dstX and dstY go on to the dithering kernels.
int ConvertGrayToBW(BW_DEST_ARGS) {
  return ToBW(kGraySource, rs, dst, dstStride, dstX & 7, dstX, dstY, src, srcStride, width, height);
}
int ConvertRGBToBW(BW_DEST_ARGS) {
  return ToBW(kRGBSource, rs, dst, dstStride, dstX & 7, dstX, dstY, src, srcStride, width, height);
}
int ConvertRGBAToBW(BW_DEST_ARGS) {
  return ToBW(kRGBASource, rs, dst, dstStride, dstX & 7, dstX, dstY, src, srcStride, width, height);
}
int ConvertBGRAToBW(BW_DEST_ARGS) {
  return ToBW(kBGRASource, rs, dst, dstStride, dstX & 7, dstX, dstY, src, srcStride, width, height);
}

// The intermediate is gray at one byte per pixel, so ToBW can use it without weighting channels.
int ConvertGray16ToBW(BW_DEST_ARGS) {
  return ChainToBW(
      rs, dst, dstStride, dstX & 7, dstX, dstY, width, height, 1,
      [&](uint8_t* buffer, int32_t step) {
        return ConvertGray16ToGray(rs, buffer, step, src, srcStride, width, height);
      },
      kGraySource);
}
int ConvertLabToBW(BW_DEST_ARGS) {
  return ViaRGB(ConvertLabToRGB, rs, dst, dstStride, dstX & 7, dstX, dstY, src, srcStride, width,
                height);
}
int ConvertCMYKToBW(BW_DEST_ARGS) {
  return ViaRGB(ConvertCMYKToRGB, rs, dst, dstStride, dstX & 7, dstX, dstY, src, srcStride, width,
                height);
}
int ConvertRGB48ToBW(BW_DEST_ARGS) {
  return ViaRGB(ConvertRGB48ToRGB, rs, dst, dstStride, dstX & 7, dstX, dstY, src, srcStride, width,
                height);
}
int ConvertCMYK64ToBW(BW_DEST_ARGS) {
  return ViaRGB(CMYK64ToRGB, rs, dst, dstStride, dstX & 7, dstX, dstY, src, srcStride, width,
                height);
}

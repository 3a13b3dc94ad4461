// Copies between equal types and the chaining of two kernels.
#include <cstring>
#include <memory>
#include <new>

#include "convert/bw_bits.h"
#include "convert/kernel_util.h"
#include "convert/row_kernels.h"

using namespace convert_detail;

namespace {

// One block copy with the progress of an operation of one step.
int CopyBlock(_RS* rs, uint8_t* dst, const uint8_t* src, size_t bytes) {
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, 1);
  // The move copes with overlapping source and destination and is skipped when no bytes are due.
  // The single progress step follows it, so a cancel returns 0 although the bytes have already
  // been copied.
  if (bytes > 0) std::memmove(dst, src, bytes);
  return StepProgressTracker(&tracker) ? 0 : 1;
}

}  // namespace

int CopyRowsSameType(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                     int32_t srcStride, int32_t width, int32_t height, uint8_t bytesPerPixel) {
  // A negative width counts as 0, and the 64-bit product keeps wide rows from overflowing.
  const int64_t rowBytes = int64_t{width > 0 ? width : 0} * bytesPerPixel;
  // With both strides equal to the packed row, one block covers the image. Width 4 at 3 bytes with
  // stride 12 goes that way; with stride 16 each row moves 12 bytes and the 4 padding bytes stay
  // untouched.
  if (height > 0 && rowBytes == dstStride && srcStride == dstStride) {
    return CopyBlock(rs, dst, src, static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
  }
  return ForEachRow(rs, height, [&](int32_t k) {
    std::memmove(RowAt(dst, dstStride, k), RowAt(src, srcStride, k), static_cast<size_t>(rowBytes));
  });
}

int CopyBWRows(_RS* rs, uint8_t* dst, int32_t dstStride, int32_t dstBitOffset, const uint8_t* src,
               int32_t srcStride, int32_t srcBitOffset, int32_t width, int32_t height) {
  // The block path needs rows in which every bit is a pixel, such as width 64 with stride 8,
  // because it overwrites whole bytes.
  if (height > 0 && dstStride > 0 && int64_t{width} == int64_t{dstStride} * 8 &&
      srcStride == dstStride && (dstBitOffset & 7) == 0 && (srcBitOffset & 7) == 0) {
    return CopyBlock(rs, dst, src, static_cast<size_t>(dstStride) * static_cast<size_t>(height));
  }
  return ForEachRow(rs, height, [&](int32_t k) {
    CopyBWBits(RowAt(dst, dstStride, k), dstBitOffset, RowAt(src, srcStride, k), srcBitOffset,
               width);
  });
}

int ConvertRowsTwoStep(_RS* rs, uint8_t* dst, int32_t dstStride, const uint8_t* src,
                       int32_t srcStride, int32_t width, int32_t height, RowKernel first,
                       RowKernel second, int32_t bytesPerPixel) {
  int32_t step = 0;
  const std::unique_ptr<uint8_t[]> buffer = IntermediateRows(width, height, bytesPerPixel, &step);
  // This return comes before the push, so there is no range to pop.
  if (!buffer) return 0;
  RPROGRESSRANGE range{};
  PushProgressSubRange(&range, rs, 1, 2);
  int result = first(rs, buffer.get(), step, src, srcStride, width, height);
  if (result) {
    // Moves on by one part so that the second kernel reports after the first. If the first fails,
    // the second is skipped and the destination stays unwritten.
    range.base += range.part;
    result = second(rs, dst, dstStride, buffer.get(), step, width, height);
    range.base += range.part;
  }
  // The range is a local object, so it must be popped on success and on failure alike.
  PopProgressSubRange(&range, rs);
  return result;
}

// Rows of pixels in memory: copying rows, filling rows with one pixel and
// copying runs of bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/tiles/streaming_stores.h"

// Copies `rows` rows of `rowBytes` bytes; one copy when both are contiguous,
// with streaming stores from kStreamingStoreBytes on.
inline void CopyRows(uint8_t* dst, uint32_t dstStride, const uint8_t* src, uint32_t srcStride,
                     int32_t rows, size_t rowBytes) {
  if (rowBytes == dstStride && rowBytes == srcStride &&
      static_cast<uint64_t>(rows) * rowBytes < 0x7FFFFFFFull) {
    const size_t bytes = rowBytes * static_cast<size_t>(rows);
    if (bytes >= kStreamingStoreBytes) {
      StreamingCopy(dst, src, bytes);
    } else {
      std::memcpy(dst, src, bytes);
    }
    return;
  }
  if (rowBytes >= kStreamingStoreBytes) {
    for (int32_t r = 0; r < rows; ++r) {
      StreamingCopy(dst + static_cast<size_t>(r) * dstStride,
                    src + static_cast<size_t>(r) * srcStride, rowBytes);
    }
    return;
  }
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(dst + static_cast<size_t>(r) * dstStride, src + static_cast<size_t>(r) * srcStride,
                rowBytes);
  }
}

// Fills `rows` rows of `rowBytes` bytes, `stride` apart, with a pixel of `n`
// bytes: the first row pixel by pixel (memset for one byte), the others copied.
inline void FillRowsWithPixel(uint8_t* dst, uint32_t stride, int32_t rows, size_t rowBytes,
                              const uint8_t* pixel, int n) {
  if (n == 1) {
    if (rowBytes == stride) {
      std::memset(dst, pixel[0], rowBytes * static_cast<size_t>(rows));
      return;
    }
    for (int32_t r = 0; r < rows; ++r)
      std::memset(dst + static_cast<size_t>(r) * stride, pixel[0], rowBytes);
    return;
  }
  for (size_t i = 0; i + static_cast<size_t>(n) <= rowBytes; i += static_cast<size_t>(n)) {
    std::memcpy(dst + i, pixel, static_cast<size_t>(n));
  }
  for (int32_t r = 1; r < rows; ++r)
    std::memcpy(dst + static_cast<size_t>(r) * stride, dst, rowBytes);
}

// Copies `count` bits, most significant bit first, from bit srcBit of src to
// bit dstBit of dst (offsets may exceed 7).
inline void CopyBits(uint8_t* dst, uint64_t dstBit, const uint8_t* src, uint64_t srcBit,
                     int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const uint64_t s = srcBit + static_cast<uint64_t>(i);
    const uint64_t d = dstBit + static_cast<uint64_t>(i);
    const uint8_t bit = (src[s >> 3] >> (7 - (s & 7))) & 1u;
    const auto mask = static_cast<uint8_t>(0x80u >> (d & 7));
    dst[d >> 3] =
        bit ? static_cast<uint8_t>(dst[d >> 3] | mask) : static_cast<uint8_t>(dst[d >> 3] & ~mask);
  }
}

// The row loop shared by the per-pixel renderers.
#pragma once

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "qmkrip/types.h"

namespace VectorFountain {

// Copies entry(x, y) (kBytes bytes) into every pixel of r, rows from
// r.bottom, the first pixel at p.
template <int kBytes, class Entry>
inline void FillRectFromEntries(const RECT& r, uint8_t* p, int32_t stride, Entry&& entry) {
  for (int32_t y = r.bottom; y <= r.top; ++y) {
    uint8_t* row = p + (int64_t{y} - r.bottom) * stride;
    const double fy = y;
    for (int32_t x = r.left; x <= r.right; ++x) {
      std::memcpy(row, entry(double(x), fy), kBytes);
      row += kBytes;
    }
  }
}

// Runs FillRectFromEntries with the pixel size as a constant; 0 for a size
// without a loop.
template <class Entry>
inline int FillRectBySize(uint32_t bytesPerPixel, const RECT& r, uint8_t* p, int32_t stride,
                          Entry&& entry) {
  switch (bytesPerPixel) {
    case 1: FillRectFromEntries<1>(r, p, stride, entry); return 1;
    case 2: FillRectFromEntries<2>(r, p, stride, entry); return 1;
    case 3: FillRectFromEntries<3>(r, p, stride, entry); return 1;
    case 4: FillRectFromEntries<4>(r, p, stride, entry); return 1;
    case 6: FillRectFromEntries<6>(r, p, stride, entry); return 1;
    default: return 0;
  }
}

// Fills r row by row in batches: entries(y, x0, n, out) writes the entries
// of pixels x0 .. x0 + n - 1 of row y to out.
template <int kBytes, int kBatch, class Entries>
inline void FillRectByBatches(const RECT& r, uint8_t* p, int32_t stride, Entries&& entries) {
  const uint8_t* batch[kBatch];
  for (int32_t y = r.bottom; y <= r.top; ++y) {
    uint8_t* row = p + (int64_t{y} - r.bottom) * stride;
    for (int64_t x = r.left; x <= r.right;) {
      const int n = static_cast<int>(r.right - x + 1 < kBatch ? r.right - x + 1 : kBatch);
      entries(double(y), double(x), n, batch);
      for (int i = 0; i < n; ++i) std::memcpy(row + i * kBytes, batch[i], kBytes);
      row += n * kBytes;
      x += n;
    }
  }
}

template <int kBatch, class Entries>
inline int FillRectByBatchesOfSize(uint32_t bytesPerPixel, const RECT& r, uint8_t* p,
                                   int32_t stride, Entries&& entries) {
  switch (bytesPerPixel) {
    case 1: FillRectByBatches<1, kBatch>(r, p, stride, entries); return 1;
    case 2: FillRectByBatches<2, kBatch>(r, p, stride, entries); return 1;
    case 3: FillRectByBatches<3, kBatch>(r, p, stride, entries); return 1;
    case 4: FillRectByBatches<4, kBatch>(r, p, stride, entries); return 1;
    case 6: FillRectByBatches<6, kBatch>(r, p, stride, entries); return 1;
    default: return 0;
  }
}

// Copies n bytes with streaming stores for the 16-byte aligned middle: rows
// that a fill replicates are not read again soon, so they need not displace
// the cache. Call _mm_sfence() after the last copy.
inline void StreamCopy(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t head = (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15;
  if (head > n) head = n;
  std::memcpy(dst, src, head);
  size_t i = head;
  for (; i + 64 <= n; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
  }
  for (; i + 16 <= n; i += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
  }
  std::memcpy(dst + i, src + i, n - i);
}

// Fills of at least this many bytes replicate their rows with StreamCopy.
inline constexpr int64_t kStreamingBytes = 32 * 1024;

}  // namespace VectorFountain

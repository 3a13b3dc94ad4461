// Streaming (non-temporal) stores for long runs of bytes. A run far larger
// than the share of the last-level cache each writing thread has would only
// evict what others need, and ordinary stores first read every line they
// write; streaming stores write whole lines straight to memory. Each
// function ends with a store fence, so the bytes are visible in order to
// whoever reads them next, as after ordinary stores.
#pragma once

#include <emmintrin.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Runs of at least this many bytes are written with streaming stores: about
// the 32 MB last-level cache shared by 15 threads (shorter runs, and tiles,
// stay in the cache with ordinary stores).
inline constexpr size_t kStreamingStoreBytes = size_t{2} << 20;

// Copies `bytes` bytes (ranges must not overlap).
inline void StreamingCopy(uint8_t* dst, const uint8_t* src, size_t bytes) {
  const size_t head = std::min<size_t>((16 - reinterpret_cast<uintptr_t>(dst) % 16) % 16, bytes);
  std::memcpy(dst, src, head);
  size_t i = head;
  for (; i + 64 <= bytes; i += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(src + i + 1024), _MM_HINT_NTA);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
  }
  _mm_sfence();
  std::memcpy(dst + i, src + i, bytes - i);
}

// Fills `bytes` bytes with the pattern of `period` bytes (16 * n, n <= 4)
// held in `pattern` twice over (2 * period bytes), the pattern's first byte
// at dst.
inline void StreamingFill(uint8_t* dst, size_t bytes, const uint8_t* pattern, size_t period) {
  const size_t head = std::min<size_t>((16 - reinterpret_cast<uintptr_t>(dst) % 16) % 16, bytes);
  std::memcpy(dst, pattern, head);
  // From the first aligned byte on the pattern starts at its byte `head`.
  __m128i lanes[4];
  const size_t registers = period / 16;
  for (size_t r = 0; r < registers; ++r) {
    lanes[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + head + 16 * r));
  }
  size_t i = head;
  for (; i + period <= bytes; i += period) {
    for (size_t r = 0; r < registers; ++r) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16 * r), lanes[r]);
    }
  }
  _mm_sfence();
  std::memcpy(dst + i, pattern + head, bytes - i);
}

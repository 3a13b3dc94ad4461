/*
 * Widens and narrows sample rows sixteen at a time, leaving the last 0 to 15 samples to the plain
 * versions, so n may be any length. Loads and stores are unaligned, so the pointers need no
 * alignment.
 */
#include <tmmintrin.h>

#include "convert/sample_rows.h"

void WidenSamplesSSSE3(uint8_t* dst, const uint8_t* src, int32_t n) {
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i), _mm_unpacklo_epi8(v, v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 2 * i + 16), _mm_unpackhi_epi8(v, v));
  }
  WidenSamplesPlain(dst + 2 * i, src + i, n - i);
}

void NarrowSamplesSSSE3(uint8_t* dst, const uint8_t* src, int32_t n) {
  // The odd bytes of 32 source bytes into 16.
  const __m128i high = _mm_setr_epi8(1, 3, 5, 7, 9, 11, 13, 15, -1, -1, -1, -1, -1, -1, -1, -1);
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 2 * i + 16));
    // The -1 entries zero the upper eight bytes; the unpack then joins the two lower halves in
    // source order.
    const __m128i lo = _mm_shuffle_epi8(a, high), hi = _mm_shuffle_epi8(b, high);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_unpacklo_epi64(lo, hi));
  }
  NarrowSamplesPlain(dst + i, src + 2 * i, n - i);
}

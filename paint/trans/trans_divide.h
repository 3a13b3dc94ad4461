// Division-free forms of the rounded divisions of the 8-bit compositing
// workers, four lanes at a time (SSE4.1).
//
// RoundedBlendDivide(n, d) is floor((n + r) / d) with r about n / 255. For
// the 8-bit mixes n <= 255 d and d <= 65025, so x = n + r <= 256 d + 1 <
// 2^24 and the quotient is below 257. x times the hardware reciprocal
// estimate of d (relative error at most 1.5 * 2^-12 on every x86) is then
// within 257 * 2^-11 < 1 of x / d: its truncation is the quotient or one off
// it, and the remainder x - q d (exact in 32 bits) tells which.
#pragma once

#include <smmintrin.h>

#include <cstdint>

// floor(x / d) lane by lane, for x < 2^24 and 1 <= d <= 65025 with a
// quotient below 257.
inline __m128i QuotientLanes(__m128i x, __m128i d) {
  const __m128i q = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(x), _mm_rcp_ps(_mm_cvtepi32_ps(d))));
  const __m128i rest = _mm_sub_epi32(x, _mm_mullo_epi32(q, d));
  // q - 1 when the remainder is negative, q + 1 when it reaches d.
  return _mm_sub_epi32(_mm_add_epi32(q, _mm_cmplt_epi32(rest, _mm_setzero_si128())),
                       _mm_cmpgt_epi32(rest, _mm_sub_epi32(d, _mm_set1_epi32(1))));
}

// RoundedBlendDivide of four numerators n (each <= 255 d) by their divisors
// d (1 <= d <= 65025), lane by lane.
inline __m128i RoundedBlendDivideLanes(__m128i n, __m128i d) {
  const __m128i half = _mm_srli_epi32(_mm_sub_epi32(_mm_slli_epi32(d, 8), d), 1);  // (255 d) >> 1
  const __m128i m = _mm_add_epi32(n, _mm_cmpgt_epi32(n, half));                    // n - 1 above it
  const __m128i a = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(_mm_srli_epi32(m, 8), _mm_set1_epi32(257)), m), 8);
  const __m128i b = _mm_srli_epi32(_mm_add_epi32(a, m), 8);
  const __m128i r = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(m, _mm_set1_epi32(1)), b), 8);
  return QuotientLanes(_mm_add_epi32(n, r), d);
}

// The same over arrays, with one divisor (for tests).
inline void RoundedBlendDivide4(const uint32_t n[4], uint32_t d, uint32_t out[4]) {
  const __m128i q = RoundedBlendDivideLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n)),
                                            _mm_set1_epi32(static_cast<int>(d)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), q);
}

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

#include <cstdint>
#include <cstring>

#include "paint/trans/trans_lanes.h"

// floor(x / d) lane by lane, for x < 2^24 and 1 <= d <= 65025 with a
// quotient below 257.
inline __m128i QuotientLanes(__m128i x, __m128i d) {
  return QuotientLanesBy<SseLanes>(x, d, _mm_rcp_ps(_mm_cvtepi32_ps(d)));
}

// RoundedBlendDivide of four numerators n (each <= 255 d) by their divisors
// d (1 <= d <= 65025), lane by lane.
inline __m128i RoundedBlendDivideLanes(__m128i n, __m128i d) {
  const __m128i half = _mm_srli_epi32(_mm_sub_epi32(_mm_slli_epi32(d, 8), d), 1);  // (255 d) >> 1
  return RoundedBlendDivideBy<SseLanes>(n, d, half, _mm_rcp_ps(_mm_cvtepi32_ps(d)));
}

// The same over arrays, with one divisor (for tests).
inline void RoundedBlendDivide4(const uint32_t n[4], uint32_t d, uint32_t out[4]) {
  const __m128i q = RoundedBlendDivideLanes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n)),
                                            _mm_set1_epi32(static_cast<int>(d)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), q);
}

// The SSE4.1 run kernel.
inline void CompositeRunSSE41(uint8_t* d, const uint8_t* s, size_t bytes,
                              const TransRunWeights& w) {
  CompositeRunLanes<SseLanes, SseWords>(d, s, bytes, w);
}

// The SSE4.1 kernel for a repeated source pixel.
inline void CompositeColourRunSSE41(uint8_t* d, const uint8_t* pixel, size_t pixelBytes,
                                    size_t bytes, const TransRunWeights& w) {
  CompositeColourLanes<SseLanes, SseWords>(d, pixel, pixelBytes, bytes, w);
}

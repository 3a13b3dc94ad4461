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
#include <cstring>

#include "paint/trans/trans_lanes.h"

// Four 32-bit lanes of SSE4.1 (see trans_lanes.h).
struct SseLanes {
  using Int = __m128i;
  using Float = __m128;
  static constexpr size_t kLanes = 4;
  static Int Set1(uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
  static Int Add(Int a, Int b) { return _mm_add_epi32(a, b); }
  static Int Sub(Int a, Int b) { return _mm_sub_epi32(a, b); }
  static Int Mullo(Int a, Int b) { return _mm_mullo_epi32(a, b); }
  static Int CmpGt(Int a, Int b) { return _mm_cmpgt_epi32(a, b); }
  static Int CmpLt(Int a, Int b) { return _mm_cmplt_epi32(a, b); }
  template <int k>
  static Int Slli(Int a) { return _mm_slli_epi32(a, k); }
  template <int k>
  static Int Srli(Int a) { return _mm_srli_epi32(a, k); }
  static Float ToFloat(Int a) { return _mm_cvtepi32_ps(a); }
  static Float MulF(Float a, Float b) { return _mm_mul_ps(a, b); }
  static Int Truncate(Float a) { return _mm_cvttps_epi32(a); }
  static Float Set1F(float v) { return _mm_set1_ps(v); }
  static Int Load(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(v)));
  }
  static void Store(uint8_t* p, Int v) {
    const __m128i lowBytes = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const auto bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(v, lowBytes)));
    std::memcpy(p, &bytes, 4);
  }
  static void Store4(uint8_t* p, Int a, Int b, Int c, Int d) {
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(a, b), _mm_packus_epi32(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
  }
};

// The hardware reciprocal estimate of d (1 <= d < 2^24), as the lanes
// divide by it.
inline float ReciprocalEstimate(uint32_t d) {
  return _mm_cvtss_f32(_mm_rcp_ss(_mm_cvtsi32_ss(_mm_setzero_ps(), static_cast<int>(d))));
}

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
inline void CompositeRunSSE41(uint8_t* d, const uint8_t* s, size_t bytes, const TransRunWeights& w) {
  CompositeRunLanes<SseLanes>(d, s, bytes, w);
}

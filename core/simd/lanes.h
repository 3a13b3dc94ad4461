// Vectors of 32-bit lanes for kernels written once as templates over a lane
// type `V` and instantiated per instruction set: `SseLanes` (four lanes,
// SSE4.1, the baseline) everywhere, `Avx2Lanes` (eight lanes) in files built
// with AVX2 (*_avx2.cpp). Both give the same bits lane for lane, so a kernel
// gives the same bytes at every instruction level.
//
// `V` provides the lane type `Int`, its float twin `Float`, kLanes, and
// Set1, Add, Sub, Mullo, CmpGt, CmpLt, CmpEq (signed, all-ones masks),
// Slli<k>, Srli<k>, ToFloat, MulF, AddF, Truncate, Set1F, Load (kLanes bytes
// widened), Store (every lane narrowed to a byte, saturated to 0..255) and
// Store4 (Store of four vectors, in order).
// Only inline code lives here, so that each instruction set keeps its own
// copies.
#pragma once

#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__AVX2__)
#include <immintrin.h>
#endif

// Four 32-bit lanes of SSE4.1.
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
  static Int CmpEq(Int a, Int b) { return _mm_cmpeq_epi32(a, b); }
  template <int k>
  static Int Slli(Int a) {
    return _mm_slli_epi32(a, k);
  }
  template <int k>
  static Int Srli(Int a) {
    return _mm_srli_epi32(a, k);
  }
  static Float ToFloat(Int a) { return _mm_cvtepi32_ps(a); }
  static Float MulF(Float a, Float b) { return _mm_mul_ps(a, b); }
  static Float AddF(Float a, Float b) { return _mm_add_ps(a, b); }
  static Int Truncate(Float a) { return _mm_cvttps_epi32(a); }
  static Float Set1F(float v) { return _mm_set1_ps(v); }
  static Int Load(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(static_cast<int>(v)));
  }
  static void Store(uint8_t* p, Int v) {
    // Narrowed with saturation, as Store4 does.
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(v, v), v);
    const auto low = static_cast<uint32_t>(_mm_cvtsi128_si32(bytes));
    std::memcpy(p, &low, 4);
  }
  static void Store4(uint8_t* p, Int a, Int b, Int c, Int d) {
    const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(a, b), _mm_packus_epi32(c, d));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
  }
};

#if defined(__AVX2__)
// Eight 32-bit lanes of AVX2: the same operations as SseLanes.
struct Avx2Lanes {
  using Int = __m256i;
  using Float = __m256;
  static constexpr size_t kLanes = 8;
  static Int Set1(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  static Int Add(Int a, Int b) { return _mm256_add_epi32(a, b); }
  static Int Sub(Int a, Int b) { return _mm256_sub_epi32(a, b); }
  static Int Mullo(Int a, Int b) { return _mm256_mullo_epi32(a, b); }
  static Int CmpGt(Int a, Int b) { return _mm256_cmpgt_epi32(a, b); }
  static Int CmpLt(Int a, Int b) { return _mm256_cmpgt_epi32(b, a); }
  static Int CmpEq(Int a, Int b) { return _mm256_cmpeq_epi32(a, b); }
  template <int k>
  static Int Slli(Int a) {
    return _mm256_slli_epi32(a, k);
  }
  template <int k>
  static Int Srli(Int a) {
    return _mm256_srli_epi32(a, k);
  }
  static Float ToFloat(Int a) { return _mm256_cvtepi32_ps(a); }
  static Float MulF(Float a, Float b) { return _mm256_mul_ps(a, b); }
  static Float AddF(Float a, Float b) { return _mm256_add_ps(a, b); }
  static Int Truncate(Float a) { return _mm256_cvttps_epi32(a); }
  static Float Set1F(float v) { return _mm256_set1_ps(v); }
  static Int Load(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  static void Store(uint8_t* p, Int v) {
    // Lanes hold bytes: pack them to 16 bits, then to 8, within each half.
    const __m256i words = _mm256_packus_epi32(v, v);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m128i joined =
        _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), joined);
  }
  static void Store4(uint8_t* p, Int a, Int b, Int c, Int d) {
    // Within each half the packs give the quarters of a, b, c, d in turn;
    // the permutation puts each vector's two quarters together.
    const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(a, b), _mm256_packus_epi32(c, d));
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), _mm256_permutevar8x32_epi32(bytes, order));
  }
};
#endif

// The hardware reciprocal estimate of d (1 <= d < 2^24), relative error at
// most 1.5 * 2^-12 on every x86, as the lanes divide by it.
inline float ReciprocalEstimate(uint32_t d) {
  return _mm_cvtss_f32(_mm_rcp_ss(_mm_cvtsi32_ss(_mm_setzero_ps(), static_cast<int>(d))));
}

// floor(x / d) lane by lane, for x < 2^24 and 1 <= d <= 65025 with a
// quotient below 257, given `reciprocal` within 1.5 * 2^-12 of 1 / d: the
// truncated product is the quotient or one off it, and the remainder (exact
// in 32 bits) tells which.
template <class V>
typename V::Int QuotientLanesBy(typename V::Int x, typename V::Int d,
                                typename V::Float reciprocal) {
  const typename V::Int q = V::Truncate(V::MulF(V::ToFloat(x), reciprocal));
  const typename V::Int rest = V::Sub(x, V::Mullo(q, d));
  // q - 1 when the remainder is negative, q + 1 when it reaches d.
  return V::Sub(V::Add(q, V::CmpLt(rest, V::Set1(0))), V::CmpGt(rest, V::Sub(d, V::Set1(1))));
}

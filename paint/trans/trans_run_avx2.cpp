// The run kernel of the 8-bit compositing workers with eight 32-bit lanes
// (AVX2): the same operations as the SSE4.1 lanes, so the same bytes.
#include <immintrin.h>

#include <cstring>

#include "paint/trans/trans_lanes.h"

namespace {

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
  template <int k>
  static Int Slli(Int a) { return _mm256_slli_epi32(a, k); }
  template <int k>
  static Int Srli(Int a) { return _mm256_srli_epi32(a, k); }
  static Float ToFloat(Int a) { return _mm256_cvtepi32_ps(a); }
  static Float MulF(Float a, Float b) { return _mm256_mul_ps(a, b); }
  static Int Truncate(Float a) { return _mm256_cvttps_epi32(a); }
  static Float Set1F(float v) { return _mm256_set1_ps(v); }
  static Int Load(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  static void Store(uint8_t* p, Int v) {
    // Lanes hold bytes: pack them to 16 bits, then to 8, within each half.
    const __m256i words = _mm256_packus_epi32(v, v);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const __m128i joined = _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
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

}  // namespace

void CompositeRunAVX2(uint8_t* d, const uint8_t* s, size_t bytes, const TransRunWeights& w) {
  CompositeRunLanes<Avx2Lanes>(d, s, bytes, w);
}

// The exact Gaussian blur's SSE4.1 kernels: the convolution sums, four
// outputs per lane group, eight groups at a time, each output still adding
// its products in increasing tap order (separate multiply and add, no
// contraction); and the conversions of samples to floats and of sums back to
// samples, with the plain forms' rounding.
#include <immintrin.h>

#include "effects/blur/perfect_gaussian.h"

void GaussianSumsSSE41(const float* in, const float* weights, uint32_t taps, uint32_t stride,
                       float* out, size_t count) {
  for (size_t m = 0; m < count; m += 32) {
    __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(),
           a3 = _mm_setzero_ps(), a4 = _mm_setzero_ps(), a5 = _mm_setzero_ps(),
           a6 = _mm_setzero_ps(), a7 = _mm_setzero_ps();
    const float* p = in + m;
    for (uint32_t k = 0; k < taps; ++k, p += stride) {
      const __m128 w = _mm_set1_ps(weights[k]);
      a0 = _mm_add_ps(a0, _mm_mul_ps(_mm_loadu_ps(p), w));
      a1 = _mm_add_ps(a1, _mm_mul_ps(_mm_loadu_ps(p + 4), w));
      a2 = _mm_add_ps(a2, _mm_mul_ps(_mm_loadu_ps(p + 8), w));
      a3 = _mm_add_ps(a3, _mm_mul_ps(_mm_loadu_ps(p + 12), w));
      a4 = _mm_add_ps(a4, _mm_mul_ps(_mm_loadu_ps(p + 16), w));
      a5 = _mm_add_ps(a5, _mm_mul_ps(_mm_loadu_ps(p + 20), w));
      a6 = _mm_add_ps(a6, _mm_mul_ps(_mm_loadu_ps(p + 24), w));
      a7 = _mm_add_ps(a7, _mm_mul_ps(_mm_loadu_ps(p + 28), w));
    }
    _mm_storeu_ps(out + m, a0);
    _mm_storeu_ps(out + m + 4, a1);
    _mm_storeu_ps(out + m + 8, a2);
    _mm_storeu_ps(out + m + 12, a3);
    _mm_storeu_ps(out + m + 16, a4);
    _mm_storeu_ps(out + m + 20, a5);
    _mm_storeu_ps(out + m + 24, a6);
    _mm_storeu_ps(out + m + 28, a7);
  }
}

// Samples to floats, sixteen at a time.
void GaussianToFloatsSSE41(const uint8_t* in, float* out, size_t count) {
  size_t m = 0;
  for (; m + 16 <= count; m += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + m));
    _mm_storeu_ps(out + m, _mm_cvtepi32_ps(_mm_cvtepu8_epi32(v)));
    _mm_storeu_ps(out + m + 4, _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 4))));
    _mm_storeu_ps(out + m + 8, _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 8))));
    _mm_storeu_ps(out + m + 12, _mm_cvtepi32_ps(_mm_cvtepu8_epi32(_mm_srli_si128(v, 12))));
  }
  for (; m < count; ++m) out[m] = static_cast<float>(in[m]);
}

void GaussianToFloatsSSE41(const uint16_t* in, float* out, size_t count) {
  size_t m = 0;
  for (; m + 8 <= count; m += 8) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + m));
    _mm_storeu_ps(out + m, _mm_cvtepi32_ps(_mm_cvtepu16_epi32(v)));
    _mm_storeu_ps(out + m + 4, _mm_cvtepi32_ps(_mm_cvtepu16_epi32(_mm_srli_si128(v, 8))));
  }
  for (; m < count; ++m) out[m] = static_cast<float>(in[m]);
}

namespace {

// Four sums (divided by the raw sum unless kept normalised) rounded half
// away from zero and clamped to 0 .. maximum, as 32-bit integers. The sums
// are never negative: the integer part, plus one when the exact fraction is
// at least 0.5.
inline __m128i RoundSums(__m128 s, bool keep, __m128 divisor, __m128 ceiling, __m128i maximum) {
  if (!keep) s = _mm_div_ps(s, divisor);
  s = _mm_min_ps(s, ceiling);
  const __m128i whole = _mm_cvttps_epi32(s);
  const __m128 fraction = _mm_sub_ps(s, _mm_cvtepi32_ps(whole));
  const __m128i up = _mm_castps_si128(_mm_cmpge_ps(fraction, _mm_set1_ps(0.5f)));
  return _mm_min_epi32(_mm_sub_epi32(whole, up), maximum);
}

}  // namespace

void GaussianFromSumsSSE41(const float* sums, uint8_t* out, size_t count, bool keep,
                           float divisor) {
  const __m128 d = _mm_set1_ps(divisor), ceiling = _mm_set1_ps(256.0f);
  const __m128i maximum = _mm_set1_epi32(255);
  size_t m = 0;
  for (; m + 16 <= count; m += 16) {
    const __m128i a = RoundSums(_mm_loadu_ps(sums + m), keep, d, ceiling, maximum);
    const __m128i b = RoundSums(_mm_loadu_ps(sums + m + 4), keep, d, ceiling, maximum);
    const __m128i c = RoundSums(_mm_loadu_ps(sums + m + 8), keep, d, ceiling, maximum);
    const __m128i e = RoundSums(_mm_loadu_ps(sums + m + 12), keep, d, ceiling, maximum);
    const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(a, b), _mm_packus_epi32(c, e));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + m), packed);
  }
  // The tail four at a time; the sums may be read past their count.
  for (; m < count; m += 4) {
    alignas(16) int32_t v[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(v),
                    RoundSums(_mm_loadu_ps(sums + m), keep, d, ceiling, maximum));
    for (size_t k = 0; k < 4 && m + k < count; ++k) out[m + k] = static_cast<uint8_t>(v[k]);
  }
}

void GaussianFromSumsSSE41(const float* sums, uint16_t* out, size_t count, bool keep,
                           float divisor) {
  const __m128 d = _mm_set1_ps(divisor), ceiling = _mm_set1_ps(65536.0f);
  const __m128i maximum = _mm_set1_epi32(65535);
  size_t m = 0;
  for (; m + 8 <= count; m += 8) {
    const __m128i a = RoundSums(_mm_loadu_ps(sums + m), keep, d, ceiling, maximum);
    const __m128i b = RoundSums(_mm_loadu_ps(sums + m + 4), keep, d, ceiling, maximum);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + m), _mm_packus_epi32(a, b));
  }
  for (; m < count; m += 4) {
    alignas(16) int32_t v[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(v),
                    RoundSums(_mm_loadu_ps(sums + m), keep, d, ceiling, maximum));
    for (size_t k = 0; k < 4 && m + k < count; ++k) out[m + k] = static_cast<uint16_t>(v[k]);
  }
}

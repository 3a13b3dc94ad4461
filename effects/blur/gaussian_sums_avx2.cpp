// The convolution sums of the exact Gaussian blur with AVX2: eight outputs
// per register, eight registers at a time; the same products added in the
// same order as the plain and SSE4.1 forms (no fused multiply-add).
#include <immintrin.h>

#include "effects/blur/perfect_gaussian.h"

void GaussianSumsAVX2(const float* in, const float* weights, uint32_t taps, uint32_t stride,
                      float* out, size_t count) {
  size_t m = 0;
  for (; m + 32 < count; m += 64) {
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
           a3 = _mm256_setzero_ps(), a4 = _mm256_setzero_ps(), a5 = _mm256_setzero_ps(),
           a6 = _mm256_setzero_ps(), a7 = _mm256_setzero_ps();
    const float* p = in + m;
    for (uint32_t k = 0; k < taps; ++k, p += stride) {
      const __m256 w = _mm256_broadcast_ss(weights + k);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(p), w));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(p + 8), w));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(p + 16), w));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(p + 24), w));
      a4 = _mm256_add_ps(a4, _mm256_mul_ps(_mm256_loadu_ps(p + 32), w));
      a5 = _mm256_add_ps(a5, _mm256_mul_ps(_mm256_loadu_ps(p + 40), w));
      a6 = _mm256_add_ps(a6, _mm256_mul_ps(_mm256_loadu_ps(p + 48), w));
      a7 = _mm256_add_ps(a7, _mm256_mul_ps(_mm256_loadu_ps(p + 56), w));
    }
    _mm256_storeu_ps(out + m, a0);
    _mm256_storeu_ps(out + m + 8, a1);
    _mm256_storeu_ps(out + m + 16, a2);
    _mm256_storeu_ps(out + m + 24, a3);
    _mm256_storeu_ps(out + m + 32, a4);
    _mm256_storeu_ps(out + m + 40, a5);
    _mm256_storeu_ps(out + m + 48, a6);
    _mm256_storeu_ps(out + m + 56, a7);
  }
  // A short tail in blocks of 32.
  for (; m < count; m += 32) {
    __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
           a3 = _mm256_setzero_ps();
    const float* p = in + m;
    for (uint32_t k = 0; k < taps; ++k, p += stride) {
      const __m256 w = _mm256_broadcast_ss(weights + k);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(p), w));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(p + 8), w));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(_mm256_loadu_ps(p + 16), w));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(_mm256_loadu_ps(p + 24), w));
    }
    _mm256_storeu_ps(out + m, a0);
    _mm256_storeu_ps(out + m + 8, a1);
    _mm256_storeu_ps(out + m + 16, a2);
    _mm256_storeu_ps(out + m + 24, a3);
  }
}

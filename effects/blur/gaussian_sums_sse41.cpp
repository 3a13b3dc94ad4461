// The convolution sums of the exact Gaussian blur, four outputs per lane
// group, eight groups at a time: each output still adds its products in
// increasing tap order (separate multiply and add, no contraction).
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

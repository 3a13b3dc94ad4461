// Four target columns at a time; the same operations as MapRowPlain, no
// fused multiply-adds, so every position is the same.
#include <immintrin.h>

#include "transform/perspective/perspective_rows.h"

namespace perspective {

void MapRowAvx2(const InverseRow& r, const double* u, int n, double lastX, double lastY,
                int32_t* sx, int32_t* sy) {
  const __m256d wx = _mm256_set1_pd(r.wx), wyY = _mm256_set1_pd(r.wyY), w0 = _mm256_set1_pd(r.w0);
  const __m256d xx = _mm256_set1_pd(r.xx), xyY = _mm256_set1_pd(r.xyY), x0 = _mm256_set1_pd(r.x0);
  const __m256d yx = _mm256_set1_pd(r.yx), yyY = _mm256_set1_pd(r.yyY), y0 = _mm256_set1_pd(r.y0);
  const __m256d zero = _mm256_setzero_pd();
  const __m256d maxX = _mm256_set1_pd(lastX), maxY = _mm256_set1_pd(lastY);
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d uu = _mm256_loadu_pd(u + i);
    const __m256d w = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(wx, uu), wyY), w0);
    const __m256d x =
        _mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(xx, uu), xyY), x0), w);
    const __m256d y =
        _mm256_div_pd(_mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(yx, uu), yyY), y0), w);
    const __m256d tx = _mm256_round_pd(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256d ty = _mm256_round_pd(y, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    // Ordered compares: NaN and infinities fall out with the range test
    // (an infinite position lies beyond the last column or row).
    const __m256d inside = _mm256_and_pd(
        _mm256_and_pd(_mm256_cmp_pd(tx, zero, _CMP_GE_OQ), _mm256_cmp_pd(tx, maxX, _CMP_LE_OQ)),
        _mm256_and_pd(_mm256_cmp_pd(ty, zero, _CMP_GE_OQ), _mm256_cmp_pd(ty, maxY, _CMP_LE_OQ)));
    const __m128i ix = _mm256_cvttpd_epi32(_mm256_blendv_pd(_mm256_set1_pd(-1.0), tx, inside));
    const __m128i iy = _mm256_cvttpd_epi32(_mm256_and_pd(ty, inside));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sx + i), ix);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sy + i), iy);
  }
  if (i < n) MapRowPlain(r, u + i, n - i, lastX, lastY, sx + i, sy + i);
}

}  // namespace perspective

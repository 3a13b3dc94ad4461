// The run kernel of the 8-bit compositing workers with eight lanes (AVX2
// with FMA). Row sources divide in floats (below); the other paths use the
// same operations as the SSE4.1 lanes. Every path gives the same bytes as
// the SSE4.1 kernel.
#include <immintrin.h>

#include "paint/trans/trans_lanes.h"

namespace {

// RoundedBlendDivide(n, D) of the run kernels (n <= 255 D, 1 <= D <= 65025)
// in float lanes. As shown at RoundedBlendDivideScaled the result is
// floor((N - c) / E) with N = 256 n, E = 255 D and c = 1 where n > E >> 1,
// else 0. N < 2^32 is a float exactly (256 times an integer below 2^24),
// and so is every product of the mixes forming it (below 2^24 before the
// scaling by 256), so they are exact in floats. With v = N / E <= 256:
//   - c = 1 exactly where v > 128 (n > floor(E / 2) is 2 n > E for E
//     even and odd alike).
//   - The estimate e = fl(N fl(1 / E) + 1/2) is within 256 * 2^-24 (the
//     reciprocal's rounding) + 2^-16 (the sum's, below 512) <= 2^-15 of
//     v + 1/2, so (N - c) / E, which lies in [v - 1 / 255, v], satisfies
//     (N - c) / E <= e < (N - c) / E + 1 and k = floor(e) (at most 256) is
//     the result or one more.
//   - The remainder R = N - k E is an integer of size at most E + 1 < 2^25;
//     the fused multiply-add rounds it once, which keeps its sign, keeps 0
//     and keeps |r| >= 1 where R != 0.
//   - The result is k - 1 where R < c, else k: where R != 0 that is R < 0;
//     where R = 0, v = k and c = [k > 128]. Comparing r with t = (k -
//     128.5) / 256 (exact, |t| < 0.51, never 0) gives both at once.
// The divisor, its reciprocal and the constant of t are set once a run.
struct FloatDivisor {
  __m256 scaled, inverse;
  explicit FloatDivisor(uint32_t divisor) {
    const auto e = static_cast<float>(255 * divisor);
    scaled = _mm256_set1_ps(e);
    inverse = _mm256_set1_ps(1.0f / e);
  }
  // The result as k (floats) and a mask of the lanes that take k - 1.
  void Divide(__m256 n256, __m256* k, __m256* less) const {
    const __m256 estimate = _mm256_fmadd_ps(n256, inverse, _mm256_set1_ps(0.5f));
    *k = _mm256_round_ps(estimate, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256 rest = _mm256_fnmadd_ps(*k, scaled, n256);
    const __m256 tie =
        _mm256_fmadd_ps(*k, _mm256_set1_ps(1.0f / 256), _mm256_set1_ps(-128.5f / 256));
    *less = _mm256_cmp_ps(rest, tie, _CMP_LT_OQ);
  }
  __m256i Quotient(__m256 n256) const {
    __m256 k, less;
    Divide(n256, &k, &less);
    return _mm256_add_epi32(_mm256_cvttps_epi32(k), _mm256_castps_si256(less));
  }
  __m256 QuotientF(__m256 n256) const {
    __m256 k, less;
    Divide(n256, &k, &less);
    return _mm256_sub_ps(k, _mm256_and_ps(less, _mm256_set1_ps(1.0f)));
  }
};

__m256 LoadFloats(const uint8_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// CompositeRunLanesIn (one run, one mode, a row source) through FloatDivisor.
template <bool kOver, bool kCover>
void CompositeRunFloatIn(uint8_t* d, const uint8_t* s, size_t bytes, const TransRunWeights& w) {
  using V = Avx2Lanes;
  // Weights times 256 (at most 256 * 65025 < 2^24, exact), so that the
  // mixes give N = 256 n directly.
  const __m256 sourceWeight = _mm256_set1_ps(256.0f * static_cast<float>(w.sourceWeight));
  const __m256 overWeight = _mm256_set1_ps(256.0f * static_cast<float>(w.overWeight));
  const __m256 w0 = _mm256_set1_ps(256.0f * static_cast<float>(w.w0));
  const __m256 w1 = _mm256_set1_ps(256.0f * static_cast<float>(w.w1));
  const FloatDivisor over(kOver ? w.overDivisor : 1), cover(kCover ? w.coverDivisor : 1);
  auto lanes = [&](const uint8_t* dp, const uint8_t* sp) {
    const __m256 dv = LoadFloats(dp);
    const __m256 sv = LoadFloats(sp);
    if constexpr (kOver && kCover) {
      const __m256 out =
          over.QuotientF(_mm256_fmadd_ps(sv, sourceWeight, _mm256_mul_ps(dv, overWeight)));
      return cover.Quotient(_mm256_fmadd_ps(dv, w0, _mm256_mul_ps(out, w1)));
    } else if constexpr (kOver) {
      return over.Quotient(_mm256_fmadd_ps(sv, sourceWeight, _mm256_mul_ps(dv, overWeight)));
    } else {
      return cover.Quotient(_mm256_fmadd_ps(dv, w0, _mm256_mul_ps(sv, w1)));
    }
  };
  ForEachRowVector<V>(d, s, bytes, lanes);
}

}  // namespace

void CompositeRunAVX2(uint8_t* d, const uint8_t* s, size_t bytes, const TransRunWeights& w) {
  if (!w.opaque) {
    switch (w.mode) {
      case TransRunWeights::kOver: CompositeRunFloatIn<true, false>(d, s, bytes, w); return;
      case TransRunWeights::kCover: CompositeRunFloatIn<false, true>(d, s, bytes, w); return;
      case TransRunWeights::kOverCover: CompositeRunFloatIn<true, true>(d, s, bytes, w); return;
      default: break;
    }
  }
  CompositeRunLanes<Avx2Lanes, Avx2Words>(d, s, bytes, w);
}

void CompositeColourRunAVX2(uint8_t* d, const uint8_t* pixel, size_t pixelBytes, size_t bytes,
                            const TransRunWeights& w) {
  CompositeColourLanes<Avx2Lanes, Avx2Words>(d, pixel, pixelBytes, bytes, w);
}

void RoundedBlendDivideFloatAVX2(const uint32_t* n, uint32_t* q, size_t count, uint32_t divisor) {
  const FloatDivisor by(divisor);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 n256 = _mm256_mul_ps(
        _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(n + i))),
        _mm256_set1_ps(256.0f));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + i), by.Quotient(n256));
  }
  if (i < count) {
    alignas(32) uint32_t nt[8] = {}, qt[8];
    std::memcpy(nt, n + i, (count - i) * sizeof(uint32_t));
    const __m256 n256 = _mm256_mul_ps(
        _mm256_cvtepi32_ps(_mm256_load_si256(reinterpret_cast<const __m256i*>(nt))),
        _mm256_set1_ps(256.0f));
    _mm256_store_si256(reinterpret_cast<__m256i*>(qt), by.Quotient(n256));
    std::memcpy(q + i, qt, (count - i) * sizeof(uint32_t));
  }
}

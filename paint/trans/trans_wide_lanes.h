// The 16-bit compositing workers with the channels of a pixel in the lanes
// of a vector of doubles: written once over a double-lane type `D`
// (SseDoubles here, Avx2Doubles in trans_wide_avx2.cpp) and instantiated per
// instruction set, so that each keeps its own copies.
//
// The scalar workers divide 64-bit integers. Every numerator here is below
// 2^34 and every divisor a positive integer, so each product and sum is
// exact in a double, and floor(a / b) of the correctly rounded quotient is
// the integer quotient: a non-integral a / b lies at least 1 / b below the
// next integer, while the rounding moves it by at most (a / b) 2^-53 < 1 / b.
// The bytes are therefore those of the scalar workers.
#pragma once

#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/startup/tables.h"
#include "paint/trans/trans_composite.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

// Up to four doubles in two SSE2 registers; the high one is left alone for
// pixels of one or two channels.
template <int N>
struct SseDoubles {
  struct V {
    __m128d lo, hi;
  };
  static V Set(double v) { return {_mm_set1_pd(v), _mm_set1_pd(v)}; }
  static V Load(const uint8_t* p) {
    uint64_t w = 0;
    std::memcpy(&w, p, 2 * N);
    const __m128i x = _mm_cvtepu16_epi32(_mm_cvtsi64_si128(static_cast<long long>(w)));
    V v{_mm_cvtepi32_pd(x), _mm_setzero_pd()};
    if constexpr (N > 2) v.hi = _mm_cvtepi32_pd(_mm_srli_si128(x, 8));
    return v;
  }
  static void Store(uint8_t* p, V v) {
    const __m128i x = _mm_unpacklo_epi64(_mm_cvttpd_epi32(v.lo), _mm_cvttpd_epi32(v.hi));
    const auto w = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi32(x, x)));
    std::memcpy(p, &w, 2 * N);
  }
  template <class F>
  static V Apply(V a, V b, F f) {
    V r{f(a.lo, b.lo), a.hi};
    if constexpr (N > 2) r.hi = f(a.hi, b.hi);
    return r;
  }
  static V Add(V a, V b) {
    return Apply(a, b, [](__m128d x, __m128d y) { return _mm_add_pd(x, y); });
  }
  static V Sub(V a, V b) {
    return Apply(a, b, [](__m128d x, __m128d y) { return _mm_sub_pd(x, y); });
  }
  static V Mul(V a, V b) {
    return Apply(a, b, [](__m128d x, __m128d y) { return _mm_mul_pd(x, y); });
  }
  static V Div(V a, V b) {
    return Apply(a, b, [](__m128d x, __m128d y) { return _mm_div_pd(x, y); });
  }
  // 1 where a > b, else 0.
  static V OneIfGreater(V a, V b) {
    return Apply(a, b, [](__m128d x, __m128d y) {
      return _mm_and_pd(_mm_cmpgt_pd(x, y), _mm_set1_pd(1.0));
    });
  }
  static V Floor(V a) {
    V r{_mm_floor_pd(a.lo), a.hi};
    if constexpr (N > 2) r.hi = _mm_floor_pd(a.hi);
    return r;
  }
};

#if defined(__AVX2__)
// Up to four doubles in one AVX register.
template <int N>
struct Avx2Doubles {
  using V = __m256d;
  static V Set(double v) { return _mm256_set1_pd(v); }
  static V Load(const uint8_t* p) {
    uint64_t w = 0;
    std::memcpy(&w, p, 2 * N);
    return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_cvtsi64_si128(static_cast<long long>(w))));
  }
  static void Store(uint8_t* p, V v) {
    const __m128i x = _mm256_cvttpd_epi32(v);
    const auto w = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_packus_epi32(x, x)));
    std::memcpy(p, &w, 2 * N);
  }
  static V Add(V a, V b) { return _mm256_add_pd(a, b); }
  static V Sub(V a, V b) { return _mm256_sub_pd(a, b); }
  static V Mul(V a, V b) { return _mm256_mul_pd(a, b); }
  static V Div(V a, V b) { return _mm256_div_pd(a, b); }
  static V OneIfGreater(V a, V b) {
    return _mm256_and_pd(_mm256_cmp_pd(a, b, _CMP_GT_OQ), _mm256_set1_pd(1.0));
  }
  static V Floor(V a) { return _mm256_floor_pd(a); }
};
#endif

// RoundedBlendDivide16(n, d) lane by lane, for one divisor d (n <= 65535 d).
template <class D>
typename D::V WideDivide(typename D::V n, uint32_t d) {
  const typename D::V m =
      D::Sub(n, D::OneIfGreater(n, D::Set(static_cast<double>((uint64_t{d} * 65535) >> 1))));
  const typename D::V q = D::Floor(D::Div(m, D::Set(65535.0)));
  return D::Floor(D::Div(D::Add(q, n), D::Set(static_cast<double>(d))));
}

// The blend row b mixed with the source s by the destination's opacity da,
// rounded as the scalar 16-bit workers round it. The divisions by 256 are
// exact multiplications.
template <class D>
typename D::V WideMixByOpacity(typename D::V b, typename D::V s, uint32_t da) {
  using V = typename D::V;
  const V t = D::Add(D::Mul(b, D::Set(da)), D::Mul(s, D::Set(255.0 - da)));
  const V u =
      D::Add(t, D::Floor(D::Div(D::Sub(t, D::OneIfGreater(t, D::Set(0x7F7F80))), D::Set(65535.0))));
  const V by256 = D::Set(1.0 / 256);
  const V a1 = D::Floor(D::Mul(u, by256));
  const V a2 = D::Floor(D::Mul(D::Add(D::Add(a1, D::Set(257.0)), u), by256));
  const V a3 = D::Floor(D::Mul(D::Add(a2, u), by256));
  return D::Floor(D::Mul(D::Add(D::Add(u, D::Set(1.0)), a3), by256));
}

// The per-pixel loop of a 16-bit worker of N channels (after its null checks
// and its plain-copy path): the steps of the scalar worker, channel lanes in
// D.
template <class D, int N>
void CompositeWideLanes(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                        const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                        int32_t count, uint32_t keep) {
  using V = typename D::V;
  constexpr size_t kPixel = 2 * N;
  for (int32_t i = 0; i < count; ++i, dst += kPixel, src += srcStep) {
    const uint32_t c = coverage ? coverage[i] : 255;
    const uint32_t sa = srcOpacity ? srcOpacity[i] : 255;
    if (c == 0 || sa == 0) continue;
    const uint32_t da = trans[i];
    const uint8_t* b = blend ? blend + kPixel * static_cast<size_t>(i) : nullptr;

    // The source over the destination: opacity outA and colour out.
    V out;
    uint32_t outA = 255;
    if (sa == 255) {
      out = b ? WideMixByOpacity<D>(D::Load(b), D::Load(src), da) : D::Load(src);
    } else {
      const uint32_t d = sa * 255 + (255 - sa) * da;
      outA = Div255Table[d];
      if (outA == 0) {
        out = D::Set(0.0);
      } else {
        const V s = D::Load(src);
        const V v = b ? D::Mul(D::Add(D::Mul(D::Load(b), D::Set(da)), D::Mul(s, D::Set(255 - da))),
                               D::Set(sa))
                      : D::Mul(s, D::Set(sa * 255));
        out = WideDivide<D>(D::Add(v, D::Mul(D::Load(dst), D::Set((255 - sa) * da))), d);
      }
    }

    // The result over the destination by coverage.
    if (c == 255) {
      if (!keep) trans[i] = static_cast<uint8_t>(outA);
      if (outA != 0) D::Store(dst, out);
    } else {
      const uint32_t w1 = outA * c;
      const uint32_t w0 = (255 - c) * da;
      const uint32_t a = Div255Table[w0 + w1];
      if (!keep) trans[i] = static_cast<uint8_t>(a);
      if (a != 0 && w1 != 0) {
        D::Store(dst,
                 WideDivide<D>(D::Add(D::Mul(D::Load(dst), D::Set(w0)), D::Mul(out, D::Set(w1))),
                               w0 + w1));
      }
    }
  }
}

// floor(x / d) for integers 0 <= x < 2^34 and 1 <= d < 2^17 without a
// division, given `reciprocal` = 1 / d rounded: x times it is within 2^-18
// of x / d, less than the 1 / d between x / d and the next integer above,
// so its floor is the quotient or one below it, and the remainder (exact,
// below 2^52) tells which.
template <class D>
typename D::V WideFloorDivide(typename D::V x, typename D::V d, typename D::V reciprocal,
                              typename D::V dBelow) {
  const typename D::V q = D::Floor(D::Mul(x, reciprocal));
  return D::Add(q, D::OneIfGreater(D::Sub(x, D::Mul(q, d)), dBelow));
}

// WideDivide by a fixed divisor with its constants made once.
template <class D>
struct WideFixedDivide {
  using V = typename D::V;
  V half, d, reciprocal, dBelow;
  explicit WideFixedDivide(uint32_t divisor)
      : half(D::Set(static_cast<double>((uint64_t{divisor} * 65535) >> 1))),
        d(D::Set(divisor)),
        reciprocal(D::Set(1.0 / divisor)),
        dBelow(D::Set(divisor - 0.5)) {}
  V operator()(V n) const {
    const V m = D::Sub(n, D::OneIfGreater(n, half));
    const V q = WideFloorDivide<D>(m, D::Set(65535.0), D::Set(1.0 / 65535), D::Set(65534.5));
    return WideFloorDivide<D>(D::Add(q, n), d, reciprocal, dBelow);
  }
};

// A run of the 16-bit workers through `w` (RTransWideRunProc), four words a
// step whatever the pixel size: D holds four doubles (SseDoubles<4> or
// Avx2Doubles<4>). The products and sums are those of the loop above and
// the divisions, by reciprocals corrected to the integer quotients, give
// its results.
template <class D, bool kOver, bool kCover>
void CompositeWideRunIn(uint8_t* dst, const uint8_t* src, uint32_t pixelWords, size_t words,
                        const WideRunWeights& w) {
  using V = typename D::V;
  const V sourceWeight = D::Set(w.sourceWeight), overWeight = D::Set(w.overWeight);
  const V w0 = D::Set(w.w0), w1 = D::Set(w.w1);
  const WideFixedDivide<D> overDivide(w.overDivisor), coverDivide(w.coverDivisor);
  auto lanes = [&](const uint8_t* dp, V out) {
    const V dv = D::Load(dp);
    if constexpr (kOver) out = overDivide(D::Add(D::Mul(out, sourceWeight), D::Mul(dv, overWeight)));
    if constexpr (kCover) out = coverDivide(D::Add(D::Mul(dv, w0), D::Mul(out, w1)));
    return out;
  };
  // A repeated pixel lines up with the vectors again after `period` of them.
  const size_t period = pixelWords == 3 ? 3 : 1;
  V pattern[3];
  if (pixelWords != 0) {
    uint8_t words12[24];
    for (size_t k = 0; k < 12; ++k) std::memcpy(words12 + 2 * k, src + 2 * (k % pixelWords), 2);
    for (size_t p = 0; p < period; ++p) pattern[p] = D::Load(words12 + 8 * p);
  }
  size_t i = 0, p = 0;
  for (; i + 4 <= words; i += 4, p = p + 1 == period ? 0 : p + 1) {
    const V s = pixelWords != 0 ? pattern[p] : D::Load(src + 2 * i);
    D::Store(dst + 2 * i, lanes(dst + 2 * i, s));
  }
  if (i < words) {
    uint8_t dt[8] = {}, st[8] = {};
    std::memcpy(dt, dst + 2 * i, 2 * (words - i));
    if (pixelWords == 0) std::memcpy(st, src + 2 * i, 2 * (words - i));
    D::Store(dt, lanes(dt, pixelWords != 0 ? pattern[p] : D::Load(st)));
    std::memcpy(dst + 2 * i, dt, 2 * (words - i));
  }
}

template <class D>
void CompositeWideRunLanes(uint8_t* dst, const uint8_t* src, uint32_t pixelWords, size_t words,
                           const WideRunWeights& w) {
  switch (w.mode) {
    case WideRunWeights::kKeep: return;
    case WideRunWeights::kCopy:
      if (pixelWords == 0) {
        std::memmove(dst, src, 2 * words);
      } else {
        for (size_t i = 0; i < words; i += pixelWords) std::memcpy(dst + 2 * i, src, 2 * pixelWords);
      }
      return;
    case WideRunWeights::kOver:
      CompositeWideRunIn<D, true, false>(dst, src, pixelWords, words, w);
      return;
    case WideRunWeights::kCover:
      CompositeWideRunIn<D, false, true>(dst, src, pixelWords, words, w);
      return;
    case WideRunWeights::kOverCover:
      CompositeWideRunIn<D, true, true>(dst, src, pixelWords, words, w);
      return;
  }
}

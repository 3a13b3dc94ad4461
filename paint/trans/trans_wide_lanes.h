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

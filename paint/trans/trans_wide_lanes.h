// The 16-bit compositing workers written once over vector types and
// instantiated per instruction set (SSE4.1 in trans_wide_sse41.cpp, AVX2 in
// trans_wide_avx2.cpp), so that each keeps its own copies. The per-pixel
// loops keep the channels of a pixel in the lanes of a vector of doubles
// (`D`: SseDoubles, Avx2Doubles); the runs, whose weights and divisors are
// fixed, keep each word in a 32-bit lane (`L`: SseWideLanes, Avx2WideLanes).
//
// The scalar workers divide 64-bit integers. In the per-pixel loops every
// numerator is below 2^34 and every divisor a positive integer, so each
// product and sum is exact in a double, and floor(a / b) of the correctly
// rounded quotient is the integer quotient: a non-integral a / b lies at
// least 1 / b below the next integer, while the rounding moves it by at most
// (a / b) 2^-53 < 1 / b. The bytes are therefore those of the scalar workers.
#pragma once

#include <smmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/simd/lanes.h"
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


// The runs (RTransWideRunProc) keep each word in a 32-bit lane instead: a
// vector of kWords words (SseWideLanes: eight, Avx2WideLanes: sixteen) is
// widened into two vectors of 32-bit lanes, whose products and sums of the
// run's weights are exact (below 2^32, see WideRunDivisor), and narrowed
// back. Widening and narrowing work within each 128-bit half, so the words
// come back in their order. The arithmetic is that of the 32-bit lanes of
// core/simd/lanes.h.
struct SseWideLanes : SseLanes {
  static constexpr size_t kWords = 8;
  static Int LoadWords(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  }
  static void StoreWords(uint8_t* p, Int v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
  static Int WidenLow(Int w) { return _mm_unpacklo_epi16(w, _mm_setzero_si128()); }
  static Int WidenHigh(Int w) { return _mm_unpackhi_epi16(w, _mm_setzero_si128()); }
  // Lanes hold values <= 65535.
  static Int Narrow(Int low, Int high) { return _mm_packus_epi32(low, high); }
  static Int MinUnsigned(Int a, Int b) { return _mm_min_epu32(a, b); }
};

#if defined(__AVX2__)
struct Avx2WideLanes : Avx2Lanes {
  static constexpr size_t kWords = 16;
  static Int LoadWords(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static void StoreWords(uint8_t* p, Int v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
  }
  static Int WidenLow(Int w) { return _mm256_unpacklo_epi16(w, _mm256_setzero_si256()); }
  static Int WidenHigh(Int w) { return _mm256_unpackhi_epi16(w, _mm256_setzero_si256()); }
  static Int Narrow(Int low, Int high) { return _mm256_packus_epi32(low, high); }
  static Int MinUnsigned(Int a, Int b) { return _mm256_min_epu32(a, b); }
};
#endif

// RoundedBlendDivide16(n, D) in 32-bit lanes for the fixed divisor D of a
// run, 1 <= D <= 65025 (every divisor of the 16-bit workers: both mixes'
// weights are products of 8-bit opacities summing to at most 255 * 255),
// and numerators n <= 65535 D < 2^32.
//
// The scalar form is floor(x / D) with x = n + r, r = floor(m / 65535) and m
// = n - 1 above H = (65535 D) >> 1, else n.
//   - r: write m = 65536 a + b (b < 65536), so m = 65535 a + (a + b) and r =
//     a + floor((a + b) / 65535) with a + b < 131070 (a <= 65024 as m <
//     65025 * 65535); there floor(y / 65535) = floor((y + 1) / 65536), so r =
//     (m + a + 1) >> 16. The a of n serves as well: it differs from m's only
//     for n = 65536 k > H, m = n - 1, where both give k. So r = (n + (n >> 16)
//     + [n <= H]) >> 16, whose sum stays below 2^32; n <= H is an unsigned
//     compare, min(n, H) == n.
//   - x = n + r <= 65536 D - 1 < 2^32, q = floor(x / D) <= 65535.
//   - The quotient: X is floor(x / 2) as a float (one rounding, by at most
//     2^-24 of it), `reciprocal` is 2 (1 - 2^-20) / D rounded to a float
//     (relative error below 2^-23 with the double it comes from), and t =
//     trunc(X reciprocal) with one more rounding. 2 floor(x / 2) is x or x -
//     1, so X reciprocal = (x / D) f or ((x - 1) / D) f with f below (1 +
//     2^-24)^2 (1 - 2^-20) (1 + 2^-23) < 1 and above 1 - 2^-19: t <= q, and
//     for D >= 2, t > x / D - 1 / 2 - 65536 * 2^-19 = x / D - 5/8, so t >= q -
//     1. For D = 1 (x <= 65535) the reciprocal is 2 and t = 2 floor(x / 2)
//     exactly, again q or q - 1.
//   - The remainder x - t D lies in [0, 2 D), exact in 32 bits (t D <= x), so
//     a signed compare with D - 1 gives the last step: q = t + (rest >= D).
// The tests check this against the scalar form for every divisor.
template <class L>
struct WideRunDivisor {
  using Int = typename L::Int;
  using Float = typename L::Float;
  Int half, divisor, divisorBelow;
  Float reciprocal;
  explicit WideRunDivisor(uint32_t d)
      : half(L::Set1(static_cast<uint32_t>((uint64_t{d} * 65535) >> 1))),
        divisor(L::Set1(d)),
        divisorBelow(L::Set1(d - 1)),
        reciprocal(L::Set1F(d == 1 ? 2.0f : static_cast<float>(2 * (1.0 - 0x1p-20) / d))) {}
  Int operator()(Int n) const {
    const Int notAbove = L::CmpEq(L::MinUnsigned(n, half), n);  // all ones where n <= H
    const Int r = L::template Srli<16>(L::Sub(L::Add(n, L::template Srli<16>(n)), notAbove));
    const Int x = L::Add(n, r);
    const Int t = L::Truncate(L::MulF(L::ToFloat(L::template Srli<1>(x)), reciprocal));
    const Int rest = L::Sub(x, L::Mullo(t, divisor));
    return L::Sub(t, L::CmpGt(rest, divisorBelow));
  }
};

// RoundedBlendDivide16(n[k], d) for `count` numerators through
// WideRunDivisor (each n[k] <= 65535 d, 1 <= d <= 65025).
template <class L>
void WideRunDivideLanes(const uint32_t* n, size_t count, uint32_t d, uint32_t* q) {
  constexpr size_t kLanes = L::kWords / 2;
  const WideRunDivisor<L> divide(d);
  for (size_t i = 0; i < count; i += kLanes) {
    uint32_t in[kLanes] = {}, out[kLanes];
    const size_t k = count - i < kLanes ? count - i : kLanes;
    std::memcpy(in, n + i, 4 * k);
    typename L::Int v;
    std::memcpy(&v, in, sizeof v);
    v = divide(v);
    std::memcpy(out, &v, sizeof v);
    std::memcpy(q + i, out, 4 * k);
  }
}

// The words of a run (see WideRunWeights) kWords at a time. Each 32-bit
// lane takes the products and sums of the plain loop and WideRunDivisor
// their rounded quotients. A repeated source pixel (`pixelWords` 1, 3 or 4)
// lines up with the vectors again after `period` of them (three for three
// words a pixel, else one), and its product with the first weight of the
// mode is made once per run.
template <class L, bool kOver, bool kCover>
void CompositeWideRunWords(uint8_t* dst, const uint8_t* src, uint32_t pixelWords, size_t words,
                           const WideRunWeights& w) {
  using Int = typename L::Int;
  constexpr size_t kWords = L::kWords;
  constexpr size_t kStep = 2 * kWords;  // bytes
  // s is multiplied by sourceWeight for the first mix, by w1 for a lone
  // coverage mix; d by overWeight and w0.
  const Int sourceFactor = L::Set1(kOver ? w.sourceWeight : w.w1);
  const Int overWeight = L::Set1(w.overWeight);
  const Int w0 = L::Set1(w.w0), w1 = L::Set1(w.w1);
  const WideRunDivisor<L> overDivide(kOver ? w.overDivisor : 1);
  const WideRunDivisor<L> coverDivide(kCover ? w.coverDivisor : 1);
  // One half: d and the source term in 32-bit lanes.
  auto half = [&](Int d, Int sourceTerm) {
    Int v;
    if constexpr (kOver) {
      v = overDivide(L::Add(sourceTerm, L::Mullo(d, overWeight)));
      if constexpr (kCover) v = coverDivide(L::Add(L::Mullo(d, w0), L::Mullo(v, w1)));
    } else {
      v = coverDivide(L::Add(L::Mullo(d, w0), sourceTerm));
    }
    return v;
  };
  auto vector = [&](const uint8_t* dp, Int lowTerm, Int highTerm) {
    const Int d = L::LoadWords(dp);
    return L::Narrow(half(L::WidenLow(d), lowTerm), half(L::WidenHigh(d), highTerm));
  };
  // The source terms of the low and high halves of the source words s.
  auto lowTerm = [&](Int s) { return L::Mullo(L::WidenLow(s), sourceFactor); };
  auto highTerm = [&](Int s) { return L::Mullo(L::WidenHigh(s), sourceFactor); };

  Int pattern[6];  // the low and high source terms of each vector of a period
  const size_t period = pixelWords == 3 ? 3 : 1;
  if (pixelWords != 0) {
    uint8_t repeated[3 * kStep];
    for (size_t k = 0; k < 3 * kWords; ++k) {
      std::memcpy(repeated + 2 * k, src + 2 * (k % pixelWords), 2);
    }
    for (size_t p = 0; p < period; ++p) {
      const Int s = L::LoadWords(repeated + kStep * p);
      pattern[2 * p] = lowTerm(s);
      pattern[2 * p + 1] = highTerm(s);
    }
  }
  size_t i = 0, p = 0;
  if (pixelWords != 0) {
    for (; i + kWords <= words; i += kWords, p = p + 1 == period ? 0 : p + 1) {
      L::StoreWords(dst + 2 * i, vector(dst + 2 * i, pattern[2 * p], pattern[2 * p + 1]));
    }
  } else {
    for (; i + kWords <= words; i += kWords) {
      const Int s = L::LoadWords(src + 2 * i);
      L::StoreWords(dst + 2 * i, vector(dst + 2 * i, lowTerm(s), highTerm(s)));
    }
  }
  if (i < words) {
    // The last words through copies of one full vector.
    const size_t left = words - i;
    uint8_t dt[kStep] = {}, st[kStep] = {};
    std::memcpy(dt, dst + 2 * i, 2 * left);
    Int low, high;
    if (pixelWords != 0) {
      low = pattern[2 * p];
      high = pattern[2 * p + 1];
    } else {
      std::memcpy(st, src + 2 * i, 2 * left);
      const Int s = L::LoadWords(st);
      low = lowTerm(s);
      high = highTerm(s);
    }
    L::StoreWords(dt, vector(dt, low, high));
    std::memcpy(dst + 2 * i, dt, 2 * left);
  }
}

// The run kernel of the 16-bit workers (RTransWideRunProc) on the lanes L.
template <class L>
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
      CompositeWideRunWords<L, true, false>(dst, src, pixelWords, words, w);
      return;
    case WideRunWeights::kCover:
      CompositeWideRunWords<L, false, true>(dst, src, pixelWords, words, w);
      return;
    case WideRunWeights::kOverCover:
      CompositeWideRunWords<L, true, true>(dst, src, pixelWords, words, w);
      return;
  }
}

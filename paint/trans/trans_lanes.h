// The rounded divisions of the 8-bit compositing workers written once over a
// vector of 32-bit lanes `V` (core/simd/lanes.h: SseLanes, and Avx2Lanes in
// trans_run_avx2.cpp), and the run kernel built on them. Only templates live
// here, so that each instruction set keeps its own copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/simd/lanes.h"

// RoundedBlendDivide of numerators n (each <= 255 d) by divisors d
// (1 <= d <= 65025); `half` is (255 d) >> 1 and `reciprocal` as above.
template <class V>
typename V::Int RoundedBlendDivideBy(typename V::Int n, typename V::Int d, typename V::Int half,
                                     typename V::Float reciprocal) {
  const typename V::Int m = V::Add(n, V::CmpGt(n, half));  // n - 1 above half
  const typename V::Int a =
      V::template Srli<8>(V::Add(V::Add(V::template Srli<8>(m), V::Set1(257)), m));
  const typename V::Int b = V::template Srli<8>(V::Add(a, m));
  const typename V::Int r = V::template Srli<8>(V::Add(V::Add(m, V::Set1(1)), b));
  return QuotientLanesBy<V>(V::Add(n, r), d, reciprocal);
}

// RoundedBlendDivide(n, d) again, with one division and the divisor's
// reciprocal known (the run kernels, whose divisor is fixed). Its rounding term r is floor(m / 255)
// for every m below 2^24 (m = n - 1 above (255 d) >> 1, else n), so n + r = floor((255 n + m) /
// 255) and the quotient is floor(x / (255 d)) with x = 256 n - (n - m) <
// 2^32. `scaled` is 255 d, `half` (255 d) >> 1 and `twiceReciprocal` twice
// the hardware estimate of 1 / (255 d): the estimate from x / 2 (which
// converts as a signed lane) is within 257 * (1.5 * 2^-12 + 2^-23) + 1 /
// 255 < 1 of the quotient (at most 256), and the remainder, exact modulo 2^32
// and below 2^25 in size, corrects it.
template <class V>
typename V::Int RoundedBlendDivideScaled(typename V::Int n, typename V::Int scaled,
                                         typename V::Int half, typename V::Float twiceReciprocal) {
  const typename V::Int x = V::Add(V::template Slli<8>(n), V::CmpGt(n, half));
  const typename V::Int q =
      V::Truncate(V::MulF(V::ToFloat(V::template Srli<1>(x)), twiceReciprocal));
  const typename V::Int rest = V::Sub(x, V::Mullo(q, scaled));
  return V::Sub(V::Add(q, V::CmpLt(rest, V::Set1(0))), V::CmpGt(rest, V::Sub(scaled, V::Set1(1))));
}

// What a run of pixels sharing coverage c, source opacity sa and
// destination opacity da does to every colour channel d with source channel
// s (outA, w0 and w1 as in the per-pixel steps):
//   - kCopy: d = s (sa = 255, c = 255);
//   - kOver: d = RoundedBlendDivide(s sa 255 + d (255 - sa) da, D);
//   - kCover: d = RoundedBlendDivide(d w0 + s w1, w0 + w1);
//   - kOverCover: kOver's result takes the place of s in kCover;
//   - kKeep: the colour stays (outA or the new opacity is 0, or w1 is).
struct TransRunWeights {
  enum Mode { kKeep, kCopy, kOver, kCover, kOverCover };
  Mode mode = kKeep;
  uint32_t sourceWeight = 0;  // sa * 255
  uint32_t overWeight = 0;    // (255 - sa) * da
  uint32_t overDivisor = 1;   // D = sa * 255 + (255 - sa) * da
  float overReciprocal = 1;   // twice the reciprocal estimate of 255 D
  uint32_t w0 = 0, w1 = 0;
  uint32_t coverDivisor = 1;  // w0 + w1
  float coverReciprocal = 1;  // twice the reciprocal estimate of 255 (w0 + w1)
};

// The colour bytes of a run in one mode, kLanes channels at a time, four
// vectors a step where the run is long enough.
template <class V, bool kOver, bool kCover>
void CompositeRunLanesIn(uint8_t* d, const uint8_t* s, size_t bytes, const TransRunWeights& w) {
  using Int = typename V::Int;
  constexpr size_t kLanes = V::kLanes;
  const Int sourceWeight = V::Set1(w.sourceWeight), overWeight = V::Set1(w.overWeight);
  const Int overScaled = V::Set1(255 * w.overDivisor),
            overHalf = V::Set1((255 * w.overDivisor) >> 1);
  const typename V::Float overReciprocal = V::Set1F(w.overReciprocal);
  const Int w0 = V::Set1(w.w0), w1 = V::Set1(w.w1);
  const Int coverScaled = V::Set1(255 * w.coverDivisor),
            coverHalf = V::Set1((255 * w.coverDivisor) >> 1);
  const typename V::Float coverReciprocal = V::Set1F(w.coverReciprocal);
  auto lanes = [&](const uint8_t* dp, const uint8_t* sp) {
    const Int dv = V::Load(dp);
    Int out = V::Load(sp);
    if constexpr (kOver) {
      out =
          RoundedBlendDivideScaled<V>(V::Add(V::Mullo(out, sourceWeight), V::Mullo(dv, overWeight)),
                                      overScaled, overHalf, overReciprocal);
    }
    if constexpr (kCover) {
      out = RoundedBlendDivideScaled<V>(V::Add(V::Mullo(dv, w0), V::Mullo(out, w1)), coverScaled,
                                        coverHalf, coverReciprocal);
    }
    return out;
  };
  size_t i = 0;
  for (; i + 4 * kLanes <= bytes; i += 4 * kLanes) {
    V::Store4(d + i, lanes(d + i, s + i), lanes(d + i + kLanes, s + i + kLanes),
              lanes(d + i + 2 * kLanes, s + i + 2 * kLanes),
              lanes(d + i + 3 * kLanes, s + i + 3 * kLanes));
  }
  for (; i + kLanes <= bytes; i += kLanes) V::Store(d + i, lanes(d + i, s + i));
  if (i < bytes) {
    // The last channels through a full vector of copies.
    uint8_t dt[kLanes] = {}, st[kLanes] = {};
    std::memcpy(dt, d + i, bytes - i);
    std::memcpy(st, s + i, bytes - i);
    V::Store(dt, lanes(dt, st));
    std::memcpy(d + i, dt, bytes - i);
  }
}

// The colour bytes of a run through `w`; `s` runs beside `d` (one source
// channel per destination channel).
template <class V>
void CompositeRunLanes(uint8_t* d, const uint8_t* s, size_t bytes, const TransRunWeights& w) {
  switch (w.mode) {
    case TransRunWeights::kKeep: return;
    case TransRunWeights::kCopy: std::memmove(d, s, bytes); return;
    case TransRunWeights::kOver: CompositeRunLanesIn<V, true, false>(d, s, bytes, w); return;
    case TransRunWeights::kCover: CompositeRunLanesIn<V, false, true>(d, s, bytes, w); return;
    case TransRunWeights::kOverCover: CompositeRunLanesIn<V, true, true>(d, s, bytes, w); return;
  }
}

// The kernel of one instruction set.
using RTransRunProc = void (*)(uint8_t* d, const uint8_t* s, size_t bytes,
                               const TransRunWeights& w);

// The AVX2 kernel (trans_run_avx2.cpp); run only where the processor has AVX2.
void CompositeRunAVX2(uint8_t* d, const uint8_t* s, size_t bytes, const TransRunWeights& w);

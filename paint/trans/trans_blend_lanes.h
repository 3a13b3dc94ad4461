// The 8-bit compositing workers' rows with a blend row, written once over a
// vector of 32-bit lanes `V` (core/simd/lanes.h) and instantiated per
// instruction set (trans_blend_sse41.cpp, trans_blend_avx2.cpp). The
// destination opacity changes from pixel to pixel here, so the pixels of a
// block are composited side by side, a channel a lane, each lane with its
// own divisors: the per-pixel steps of CompositePixel8 with the same exact
// rounded divisions, so the same bytes. Only templates live here, so that
// each instruction set keeps its own copies.
#pragma once

#include <tmmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "paint/trans/trans_lanes.h"

// The lane operations the blend rows need beyond V's.
inline __m128i LaneSelect(__m128i mask, __m128i a, __m128i b) {
  return _mm_blendv_epi8(b, a, mask);
}
inline __m128i LaneOr(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
inline __m128i LaneEq(__m128i a, __m128i b) { return _mm_cmpeq_epi32(a, b); }
inline __m128i LaneMax(__m128i a, __m128i b) { return _mm_max_epu32(a, b); }
inline __m128 LaneReciprocal(__m128 a) { return _mm_rcp_ps(a); }
// a * b for lanes whose product is below 65536: the 16-bit product of the
// low halves, the high halves (0) giving 0.
inline __m128i LaneSmallMul(__m128i a, __m128i b) { return _mm_mullo_epi16(a, b); }
#if defined(__AVX2__)
inline __m256i LaneSelect(__m256i mask, __m256i a, __m256i b) {
  return _mm256_blendv_epi8(b, a, mask);
}
inline __m256i LaneOr(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
inline __m256i LaneEq(__m256i a, __m256i b) { return _mm256_cmpeq_epi32(a, b); }
inline __m256i LaneMax(__m256i a, __m256i b) { return _mm256_max_epu32(a, b); }
inline __m256 LaneReciprocal(__m256 a) { return _mm256_rcp_ps(a); }
inline __m256i LaneSmallMul(__m256i a, __m256i b) { return _mm256_mullo_epi16(a, b); }
#endif

// Pixels a block.
constexpr size_t kBlendBlock = 32;

// floor(m / 255) for m < 65535, by shifts.
template <class V>
typename V::Int Floor255Lanes(typename V::Int m) {
  return V::template Srli<8>(V::Add(V::Add(m, V::Set1(1)), V::template Srli<8>(m)));
}

// Div255Table[x] lane by lane (x <= 65025): floor((x + r) / 255) with the
// table's rounding term r = floor(x' / 255), x' = x - 1 above 32512.
template <class V>
typename V::Int Div255Lanes(typename V::Int x) {
  const typename V::Int rounding = Floor255Lanes<V>(V::Add(x, V::CmpGt(x, V::Set1(32512))));
  return Floor255Lanes<V>(V::Add(x, rounding));
}

// RoundedBlendDivide(n, d) lane by lane with divisors that differ (d >= 1).
template <class V>
typename V::Int BlendDivideLanes(typename V::Int n, typename V::Int d) {
  const typename V::Int half =
      V::template Srli<1>(V::Sub(V::template Slli<8>(d), d));  // (255 d) >> 1
  return RoundedBlendDivideBy<V>(n, d, half, LaneReciprocal(V::ToFloat(d)));
}

// Byte i of each pixel value spread over the N channel bytes of pixel i:
// out[j] = in[j / N] for the 16 N channels of 16 pixels.
template <size_t N>
void SpreadBytes(const uint8_t* in, uint8_t* out) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  if constexpr (N == 1) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  } else {
    for (size_t k = 0; k < N; ++k) {
      alignas(16) int8_t order[16];
      for (size_t j = 0; j < 16; ++j) order[j] = static_cast<int8_t>((16 * k + j) / N);
      const __m128i shuffled =
          _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(order)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), shuffled);
    }
  }
}

// One block of kBlendBlock pixels of N bytes: destination d, transparency t,
// source s, blend row b, source opacity sa and coverage c, all rows of the
// whole block.
template <class V, size_t N>
void CompositeBlendBlock(uint8_t* d, uint8_t* t, const uint8_t* s, const uint8_t* b,
                         const uint8_t* sa, const uint8_t* c, bool keep) {
  using Int = typename V::Int;
  constexpr size_t kLanes = V::kLanes;
  constexpr size_t kBytes = kBlendBlock * N;
  static_assert(kBytes % (4 * kLanes) == 0 && kBlendBlock % (4 * kLanes) == 0);

  // The per-pixel bytes beside every channel.
  alignas(32) uint8_t chDa[kBytes], chSa[kBytes], chC[kBytes];
  for (size_t h = 0; h < kBlendBlock; h += 16) {
    SpreadBytes<N>(t + h, chDa + h * N);
    SpreadBytes<N>(sa + h, chSa + h * N);
    SpreadBytes<N>(c + h, chC + h * N);
  }
  bool allSa = true, anySa = false, allC = true;
  for (size_t h = 0; h < kBlendBlock; h += 16) {
    auto load = [](const uint8_t* p) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    };
    const int saFull = _mm_movemask_epi8(_mm_cmpeq_epi8(load(sa + h), _mm_set1_epi8(-1)));
    const int cFull = _mm_movemask_epi8(_mm_cmpeq_epi8(load(c + h), _mm_set1_epi8(-1)));
    allSa = allSa && saFull == 0xFFFF;
    anySa = anySa || saFull != 0;
    allC = allC && cFull == 0xFFFF;
  }

  const Int k255 = V::Set1(255), zero = V::Set1(0), one = V::Set1(1);
  auto lanes = [&](size_t i) {
    const Int da = V::Load(chDa + i), a = V::Load(chSa + i), cv = V::Load(chC + i);
    const Int dv = V::Load(d + i), sv = V::Load(s + i), bv = V::Load(b + i);
    // The blend row mixed with the source by the destination's opacity.
    const Int m = V::Add(LaneSmallMul(bv, da), LaneSmallMul(sv, V::Sub(k255, da)));
    Int out = zero, outA = k255;
    if (anySa) out = Div255Lanes<V>(m);
    Int skip = LaneEq(a, zero);
    if (!allSa) {
      // The source over the destination with divisor D and opacity outA.
      const Int over = LaneSmallMul(V::Sub(k255, a), da);
      const Int divisor = V::Add(V::Sub(V::template Slli<8>(a), a), over);
      const Int n = V::Add(V::Mullo(m, a), V::Mullo(dv, over));
      const Int partial = BlendDivideLanes<V>(n, LaneMax(divisor, one));
      out = anySa ? LaneSelect(LaneEq(a, k255), out, partial) : partial;
      outA = Div255Lanes<V>(divisor);
      skip = LaneOr(skip, LaneEq(outA, zero));
    }
    if (!allC) {
      // The result over the destination by coverage.
      const Int w1 = LaneSmallMul(outA, cv);
      const Int w0 = LaneSmallMul(V::Sub(k255, cv), da);
      const Int sum = V::Add(w0, w1);
      const Int n = V::Add(V::Mullo(dv, w0), V::Mullo(out, w1));
      out = BlendDivideLanes<V>(n, LaneMax(sum, one));
      skip = LaneOr(LaneOr(skip, LaneEq(cv, zero)),
                    LaneOr(LaneEq(w1, zero), LaneEq(Div255Lanes<V>(sum), zero)));
    }
    return LaneSelect(skip, dv, out);
  };
  for (size_t i = 0; i < kBytes; i += 4 * kLanes) {
    V::Store4(d + i, lanes(i), lanes(i + kLanes), lanes(i + 2 * kLanes), lanes(i + 3 * kLanes));
  }
  if (keep) return;

  // The new opacity, a pixel a lane: Div255 of w0 + w1, which is outA at
  // full coverage; pixels left alone keep theirs.
  auto opacity = [&](size_t i) {
    const Int da = V::Load(t + i), a = V::Load(sa + i), cv = V::Load(c + i);
    const Int divisor =
        V::Add(V::Sub(V::template Slli<8>(a), a), LaneSmallMul(V::Sub(k255, a), da));
    const Int outA = Div255Lanes<V>(divisor);
    const Int sum = V::Add(LaneSmallMul(outA, cv), LaneSmallMul(V::Sub(k255, cv), da));
    const Int skip = LaneOr(LaneEq(a, zero), LaneEq(cv, zero));
    return LaneSelect(skip, da, Div255Lanes<V>(sum));
  };
  for (size_t i = 0; i < kBlendBlock; i += 4 * kLanes) {
    V::Store4(t + i, opacity(i), opacity(i + kLanes), opacity(i + 2 * kLanes),
              opacity(i + 3 * kLanes));
  }
}

// A worker's row with a blend row (the arguments of the workers, checked by
// them, `blend` not null): whole blocks in place, the source gathered where
// it is not a row beside the destination, the last pixels through padded
// copies whose coverage 0 leaves the padding alone.
template <class V, size_t N>
void CompositeBlendRowOf(uint8_t* dst, uint8_t* trans, const uint8_t* src, uint32_t srcStep,
                         const uint8_t* srcOpacity, const uint8_t* blend, const uint8_t* coverage,
                         int32_t count, uint32_t keep) {
  constexpr size_t kBytes = kBlendBlock * N;
  uint8_t full[kBlendBlock];
  std::memset(full, 255, sizeof full);
  alignas(32) uint8_t gathered[kBytes];
  const bool rowSource = srcStep == N;
  if (srcStep == 0) {
    for (size_t i = 0; i < kBlendBlock; ++i) std::memcpy(gathered + N * i, src, N);
  }
  auto source = [&](size_t pixel, size_t pixels) -> const uint8_t* {
    if (rowSource) return src + N * pixel;
    if (srcStep != 0) {
      for (size_t i = 0; i < pixels; ++i) {
        std::memcpy(gathered + N * i, src + static_cast<size_t>(srcStep) * (pixel + i), N);
      }
    }
    return gathered;
  };
  const auto total = static_cast<size_t>(count);
  size_t i = 0;
  for (; i + kBlendBlock <= total; i += kBlendBlock) {
    CompositeBlendBlock<V, N>(dst + N * i, trans + i, source(i, kBlendBlock), blend + N * i,
                              srcOpacity ? srcOpacity + i : full, coverage ? coverage + i : full,
                              keep != 0);
  }
  if (i == total) return;
  const size_t left = total - i;
  alignas(32) uint8_t d[kBytes] = {}, s[kBytes] = {}, b[kBytes] = {};
  uint8_t t[kBlendBlock] = {}, a[kBlendBlock], c[kBlendBlock] = {};
  std::memset(a, 255, sizeof a);
  std::memcpy(d, dst + N * i, N * left);
  std::memcpy(s, source(i, left), N * left);
  std::memcpy(b, blend + N * i, N * left);
  std::memcpy(t, trans + i, left);
  if (srcOpacity) std::memcpy(a, srcOpacity + i, left);
  std::memcpy(c, coverage ? coverage + i : full, left);
  CompositeBlendBlock<V, N>(d, t, s, b, a, c, keep != 0);
  std::memcpy(dst + N * i, d, N * left);
  if (!keep) std::memcpy(trans + i, t, left);
}

template <class V>
void CompositeBlendRowLanes(uint32_t pixelBytes, uint8_t* dst, uint8_t* trans, const uint8_t* src,
                            uint32_t srcStep, const uint8_t* srcOpacity, const uint8_t* blend,
                            const uint8_t* coverage, int32_t count, uint32_t keep) {
  switch (pixelBytes) {
    case 1:
      CompositeBlendRowOf<V, 1>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep);
      return;
    case 3:
      CompositeBlendRowOf<V, 3>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep);
      return;
    case 4:
      CompositeBlendRowOf<V, 4>(dst, trans, src, srcStep, srcOpacity, blend, coverage, count, keep);
      return;
    default: return;
  }
}

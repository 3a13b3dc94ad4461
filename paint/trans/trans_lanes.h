// The rounded divisions of the 8-bit compositing workers written once over a
// vector of 32-bit lanes `V` (core/simd/lanes.h: SseLanes, and Avx2Lanes in
// trans_run_avx2.cpp), and the run kernel built on them. Only templates live
// here, so that each instruction set keeps its own copies.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/simd/lanes.h"
#include "core/tiles/pixel_runs.h"
#include "paint/trans/trans_colour_fit.h"

// Copies n < kLimit (at most 16) bytes in at most four fixed-size pieces:
// the tails of short runs, where a call to memcpy would cost more than the
// pixels.
template <size_t kLimit>
void CopyFewBytes(uint8_t* to, const uint8_t* from, size_t n) {
  static_assert(kLimit <= 16);
  if constexpr (kLimit > 8) {
    if (n & 8) std::memcpy(to + (n & 7), from + (n & 7), 8);
  }
  if constexpr (kLimit > 4) {
    if (n & 4) std::memcpy(to + (n & 3), from + (n & 3), 4);
  }
  if constexpr (kLimit > 2) {
    if (n & 2) std::memcpy(to + (n & 1), from + (n & 1), 2);
  }
  if (n & 1) *to = *from;
}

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
  // Every divisor of the mode is 65025 (an opaque destination): each mix is
  // then 255 m with m = x a + y (255 - a) < 65536, and the weights below are
  // those of m (OpaqueMixQuotient).
  bool opaque = false;
  uint16_t overSource = 0, overDestination = 0;    // sourceWeight / 255, overWeight / 255
  uint16_t coverDestination = 0, coverSource = 0;  // w0 / 255, w1 / 255
};

// RoundedBlendDivide(255 m, 65025) for m <= 65025 is min(floor(256 m /
// 65025), 255), and floor(256 m / 65025) = (m * 16513) >> 22 there (both
// checked for every m by the tests): one high product and a shift in 16-bit
// lanes.
constexpr uint16_t kOpaqueMixMultiplier = 16513;
inline uint32_t OpaqueMixQuotient(uint32_t m) {
  return std::min<uint32_t>((m * kOpaqueMixMultiplier) >> 22, 255);
}

// Vectors of 16-bit lanes for the opaque mixes: `SseWords` (eight lanes)
// and, in files built with AVX2, `Avx2Words` (sixteen). Load widens kLanes
// bytes; Store and Store2 narrow one and two vectors back (values <= 255).
struct SseWords {
  using Int = __m128i;
  static constexpr size_t kLanes = 8;
  static Int Set1(uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static Int Load(const uint8_t* p) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
  }
  static Int Mix(Int x, Int a, Int y, Int b) {
    return _mm_add_epi16(_mm_mullo_epi16(x, a), _mm_mullo_epi16(y, b));
  }
  static Int Quotient(Int m) {
    const Int q = _mm_srli_epi16(_mm_mulhi_epu16(m, Set1(kOpaqueMixMultiplier)), 6);
    return _mm_min_epu16(q, Set1(255));
  }
  static void Store(uint8_t* p, Int v) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
  }
  static void Store2(uint8_t* p, Int a, Int b) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(a, b));
  }
};

#if defined(__AVX2__)
struct Avx2Words {
  using Int = __m256i;
  static constexpr size_t kLanes = 16;
  static Int Set1(uint16_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  static Int Load(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static Int Mix(Int x, Int a, Int y, Int b) {
    return _mm256_add_epi16(_mm256_mullo_epi16(x, a), _mm256_mullo_epi16(y, b));
  }
  static Int Quotient(Int m) {
    const Int q = _mm256_srli_epi16(_mm256_mulhi_epu16(m, Set1(kOpaqueMixMultiplier)), 6);
    return _mm256_min_epu16(q, Set1(255));
  }
  static void Store(uint8_t* p, Int v) {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(bytes));
  }
  static void Store2(uint8_t* p, Int a, Int b) {
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), bytes);
  }
};
#endif

// The opaque mixes of a run in one mode (w.opaque set): `s` runs beside `d`
// (kSourceStep 0) or repeats one source pixel of kSourceStep bytes.
template <class W, size_t kSourceStep, bool kOver, bool kCover>
void CompositeOpaqueLanesIn(uint8_t* d, const uint8_t* s, size_t bytes, const TransRunWeights& w) {
  using Int = typename W::Int;
  constexpr size_t kLanes = W::kLanes;
  constexpr size_t kPeriod = kSourceStep == 3 ? 3 : 1;  // vectors until a pixel lines up again
  const Int overSource = W::Set1(w.overSource), overDestination = W::Set1(w.overDestination);
  const Int coverSource = W::Set1(w.coverSource),
            coverDestination = W::Set1(w.coverDestination);
  Int colour[kPeriod];
  if constexpr (kSourceStep != 0) {
    uint8_t pattern[kPeriod * kLanes];
    for (size_t i = 0; i < kPeriod * kLanes; ++i) pattern[i] = s[i % kSourceStep];
    for (size_t p = 0; p < kPeriod; ++p) colour[p] = W::Load(pattern + p * kLanes);
  }
  auto lanes = [&](const uint8_t* dp, const uint8_t* sp, size_t p) {
    const Int dv = W::Load(dp);
    Int out;
    if constexpr (kSourceStep != 0) {
      out = colour[p];
    } else {
      out = W::Load(sp);
    }
    if constexpr (kOver) out = W::Quotient(W::Mix(out, overSource, dv, overDestination));
    if constexpr (kCover) out = W::Quotient(W::Mix(dv, coverDestination, out, coverSource));
    return out;
  };
  size_t i = 0;
  // The source beside byte i of the destination (a row source only).
  auto at = [s](size_t i) { return kSourceStep == 0 ? s + i : s; };
  for (; i + 2 * kPeriod * kLanes <= bytes;) {
    for (size_t k = 0; k < kPeriod; ++k, i += 2 * kLanes) {
      W::Store2(d + i, lanes(d + i, at(i), (2 * k) % kPeriod),
                lanes(d + i + kLanes, at(i + kLanes), (2 * k + 1) % kPeriod));
    }
  }
  size_t p = 0;  // a round starts at the pattern's first vector
  for (; i + kLanes <= bytes; i += kLanes, p = p + 1 == kPeriod ? 0 : p + 1) {
    W::Store(d + i, lanes(d + i, at(i), p));
  }
  if (i < bytes) {
    uint8_t dt[kLanes] = {}, st[kLanes] = {};
    CopyFewBytes<kLanes>(dt, d + i, bytes - i);
    if constexpr (kSourceStep == 0) CopyFewBytes<kLanes>(st, s + i, bytes - i);
    W::Store(dt, lanes(dt, st, p));
    CopyFewBytes<kLanes>(d + i, dt, bytes - i);
  }
}

template <class W, size_t kSourceStep>
void CompositeOpaqueLanes(uint8_t* d, const uint8_t* s, size_t bytes, const TransRunWeights& w) {
  switch (w.mode) {
    case TransRunWeights::kOver:
      CompositeOpaqueLanesIn<W, kSourceStep, true, false>(d, s, bytes, w);
      return;
    case TransRunWeights::kCover:
      CompositeOpaqueLanesIn<W, kSourceStep, false, true>(d, s, bytes, w);
      return;
    case TransRunWeights::kOverCover:
      CompositeOpaqueLanesIn<W, kSourceStep, true, true>(d, s, bytes, w);
      return;
    default: return;
  }
}

// The bytes [0, bytes) of a run with a row source `s` beside `d`, kLanes
// channels a vector: lanes(dp, sp) gives the vector for the destination
// bytes at dp and the source bytes at sp, four vectors a step where the run
// is long enough; the last channels go through a full vector of copies.
template <class V, class Lanes>
void ForEachRowVector(uint8_t* d, const uint8_t* s, size_t bytes, Lanes lanes) {
  constexpr size_t kLanes = V::kLanes;
  size_t i = 0;
  for (; i + 4 * kLanes <= bytes; i += 4 * kLanes) {
    V::Store4(d + i, lanes(d + i, s + i), lanes(d + i + kLanes, s + i + kLanes),
              lanes(d + i + 2 * kLanes, s + i + 2 * kLanes),
              lanes(d + i + 3 * kLanes, s + i + 3 * kLanes));
  }
  for (; i + kLanes <= bytes; i += kLanes) V::Store(d + i, lanes(d + i, s + i));
  if (i < bytes) {
    uint8_t dt[kLanes] = {}, st[kLanes] = {};
    CopyFewBytes<kLanes>(dt, d + i, bytes - i);
    CopyFewBytes<kLanes>(st, s + i, bytes - i);
    V::Store(dt, lanes(dt, st));
    CopyFewBytes<kLanes>(d + i, dt, bytes - i);
  }
}

// The colour bytes of a run in one mode, kLanes channels at a time, four
// vectors a step where the run is long enough.
template <class V, bool kOver, bool kCover>
void CompositeRunLanesIn(uint8_t* d, const uint8_t* s, size_t bytes, const TransRunWeights& w) {
  using Int = typename V::Int;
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
  ForEachRowVector<V>(d, s, bytes, lanes);
}

// `bytes` (a multiple of n) of copies of the n-byte pixel (1, 3 or 4 bytes
// through the solid runs' stores; others byte by byte).
inline void FillColourRun(uint8_t* d, const uint8_t* pixel, size_t n, size_t bytes) {
  const auto count = static_cast<int32_t>(n ? bytes / n : 0);
  switch (n) {
    case 1: std::memset(d, pixel[0], bytes); return;
    case 3: FillRGBPixelRun(d, count, pixel[2], pixel[1], pixel[0]); return;
    case 4: FillRGBAPixelRun(d, count, pixel[0], pixel[1], pixel[2], pixel[3]); return;
    default:
      for (size_t i = 0; i + n <= bytes; i += n) std::memcpy(d + i, pixel, n);
      return;
  }
}

// The bytes [0, bytes) of a run of one repeated pixel, kLanes channels a
// vector: lanes(p, q) gives the vector for the destination bytes at p, q
// numbering the vector within the kPeriod over which the pixel lines up with
// the lanes again (known at compile time in the main loop: four vectors a
// step, kPeriod steps a round). The last channels go through a full vector
// of copies.
template <class V, size_t kPeriod, class Lanes>
void ForEachColourVector(uint8_t* d, size_t bytes, Lanes lanes) {
  constexpr size_t kLanes = V::kLanes;
  size_t i = 0;
  for (; i + 4 * kPeriod * kLanes <= bytes;) {
    for (size_t k = 0; k < kPeriod; ++k, i += 4 * kLanes) {
      V::Store4(d + i, lanes(d + i, (4 * k) % kPeriod), lanes(d + i + kLanes, (4 * k + 1) % kPeriod),
                lanes(d + i + 2 * kLanes, (4 * k + 2) % kPeriod),
                lanes(d + i + 3 * kLanes, (4 * k + 3) % kPeriod));
    }
  }
  size_t p = 0;  // a round starts at vector 0
  for (; i + kLanes <= bytes; i += kLanes, p = p + 1 == kPeriod ? 0 : p + 1) {
    V::Store(d + i, lanes(d + i, p));
  }
  if (i < bytes) {
    uint8_t dt[kLanes] = {};
    CopyFewBytes<kLanes>(dt, d + i, bytes - i);
    V::Store(dt, lanes(dt, p));
    CopyFewBytes<kLanes>(d + i, dt, bytes - i);
  }
}

// CompositeRunLanesIn for one source pixel of N bytes (1, 3 or 4) repeated
// over the run: the source's share of each mix is the same for every pixel,
// so it is multiplied once, for the kPeriod vectors over which the repeated
// pixel lines up with the lanes again.
template <class V, size_t N, bool kOver, bool kCover>
void CompositeColourLanesIn(uint8_t* d, const uint8_t* pixel, size_t bytes,
                            const TransRunWeights& w) {
  using Int = typename V::Int;
  constexpr size_t kLanes = V::kLanes;
  constexpr size_t kPeriod = N == 3 ? 3 : 1;  // lcm(N, kLanes) / kLanes
  static_assert((N == 1 || N == 3 || N == 4) && kLanes % 4 == 0);
  uint8_t pattern[kPeriod * kLanes];
  for (size_t i = 0; i < kPeriod * kLanes; ++i) pattern[i] = pixel[i % N];
  const Int overWeight = V::Set1(w.overWeight);
  const Int overScaled = V::Set1(255 * w.overDivisor),
            overHalf = V::Set1((255 * w.overDivisor) >> 1);
  const typename V::Float overReciprocal = V::Set1F(w.overReciprocal);
  const Int w0 = V::Set1(w.w0), w1 = V::Set1(w.w1);
  const Int coverScaled = V::Set1(255 * w.coverDivisor),
            coverHalf = V::Set1((255 * w.coverDivisor) >> 1);
  const typename V::Float coverReciprocal = V::Set1F(w.coverReciprocal);
  // The source's term of the first mix, per vector of the period.
  Int share[kPeriod];
  for (size_t p = 0; p < kPeriod; ++p) {
    const Int s = V::Load(pattern + p * kLanes);
    share[p] = kOver ? V::Mullo(s, V::Set1(w.sourceWeight)) : V::Mullo(s, w1);
  }
  auto lanes = [&](const uint8_t* dp, Int first) {
    const Int dv = V::Load(dp);
    Int out;
    if constexpr (kOver) {
      out = RoundedBlendDivideScaled<V>(V::Add(first, V::Mullo(dv, overWeight)), overScaled,
                                        overHalf, overReciprocal);
      if constexpr (kCover) {
        out = RoundedBlendDivideScaled<V>(V::Add(V::Mullo(dv, w0), V::Mullo(out, w1)),
                                          coverScaled, coverHalf, coverReciprocal);
      }
    } else {
      out = RoundedBlendDivideScaled<V>(V::Add(V::Mullo(dv, w0), first), coverScaled, coverHalf,
                                        coverReciprocal);
    }
    return out;
  };
  ForEachColourVector<V, kPeriod>(d, bytes,
                                  [&](const uint8_t* dp, size_t p) { return lanes(dp, share[p]); });
}

// The constants of one channel of a single mix over a repeated source pixel
// (kOver or kCover alone): n = share + v weight for destination value v,
// result RoundedBlendDivide(n, divisor) = floor(x / E) with x = 256 n - c,
// E = 255 divisor and c = 1 where n > (255 divisor) >> 1 (see
// RoundedBlendDivideScaled), i.e. where v > threshold.
//
// The quotient is estimated from v alone, in floats, as v slope + offset
// with slope = fl(256 weight / E) and offset = fl(256 share / E - 2^-6):
// each of the two roundings of the constants to floats and of the product
// and the sum is at most 2^-16 off (values below 512; the doubles they come
// from are far closer), so the estimate lies within
// 2^-6 + 2^-14 below x / E + 1 / E (1 / E <= 1 / 255 < 2^-6 - 2^-14): not
// above x / E and less than 1 under it. Its truncation is then the quotient
// or one less (also for estimates just below 0), and the remainder x - q E,
// exact modulo 2^32 and in [0, 2 E) < 2^25, says which.
struct ColourMixChannel {
  float offset;
  uint32_t scaledShare;  // 256 share, modulo 2^32
  int32_t threshold;     // c = 1 for v above it (-1: always, 255: never)
};
// `scale` is 256 / E and `inverseWeight` 1 / weight (weight > 0), in
// doubles: computed once for the channels of a run, they keep every term
// far within the 2^-16 above and spare a division per channel.
inline ColourMixChannel MakeColourMixChannel(uint32_t share, uint32_t weight, uint32_t half,
                                             double scale, double inverseWeight) {
  ColourMixChannel m;
  m.offset = static_cast<float>(share * scale - 1.0 / 64);
  m.scaledShare = share << 8;
  if (share > half) {
    m.threshold = -1;
    return m;
  }
  const uint32_t room = half - share;  // c = 1 where v weight > room
  if (weight == 0 || room >= 255 * weight) {
    m.threshold = 255;
    return m;
  }
  // floor(room / weight) from the reciprocal (far closer than 1 / weight to
  // the quotient), then checked.
  auto t = static_cast<uint32_t>(room * inverseWeight);
  if ((t + 1) * weight <= room) ++t;
  if (t * weight > room) --t;
  m.threshold = static_cast<int32_t>(t);
  return m;
}

// CompositeColourLanesIn for one mix alone (kOver: share s sourceWeight,
// weight overWeight; kCover: share s w1, weight w0), through the estimate
// above: no division of the whole numerator, one multiply fewer.
template <class V, size_t N, bool kOver>
void CompositeColourEstimateIn(uint8_t* d, const uint8_t* pixel, size_t bytes,
                               const TransRunWeights& w) {
  using Int = typename V::Int;
  using Float = typename V::Float;
  constexpr size_t kLanes = V::kLanes;
  constexpr size_t kPeriod = N == 3 ? 3 : 1;
  const uint32_t sourceWeight = kOver ? w.sourceWeight : w.w1;
  const uint32_t weight = kOver ? w.overWeight : w.w0;
  const uint32_t divisor = kOver ? w.overDivisor : w.coverDivisor;
  const uint32_t e = 255 * divisor;
  const double scale = 256.0 / e;
  const double inverseWeight = weight ? 1.0 / weight : 0.0;
  ColourMixChannel channel[N];
  for (size_t k = 0; k < N; ++k) {
    channel[k] =
        MakeColourMixChannel(pixel[k] * sourceWeight, weight, e >> 1, scale, inverseWeight);
  }
  Float offset[kPeriod];
  Int scaledShare[kPeriod], threshold[kPeriod];
  for (size_t p = 0; p < kPeriod; ++p) {
    alignas(32) float o[kLanes];
    alignas(32) uint32_t sh[kLanes];
    alignas(32) int32_t th[kLanes];
    for (size_t j = 0; j < kLanes; ++j) {
      const ColourMixChannel& m = channel[(p * kLanes + j) % N];
      o[j] = m.offset;
      sh[j] = m.scaledShare;
      th[j] = m.threshold;
    }
    std::memcpy(&offset[p], o, sizeof(o));
    std::memcpy(&scaledShare[p], sh, sizeof(sh));
    std::memcpy(&threshold[p], th, sizeof(th));
  }
  const Float slope = V::Set1F(static_cast<float>(weight * scale));
  const Int scaledWeight = V::Set1(weight << 8), scaled = V::Set1(e), top = V::Set1(e - 1);
  auto lanes = [&](const uint8_t* dp, size_t p) {
    const Int v = V::Load(dp);
    const Int q = V::Truncate(V::AddF(V::MulF(V::ToFloat(v), slope), offset[p]));
    // x = 256 n - c: the compare gives -1 where c is 1.
    const Int x = V::Add(V::Add(V::Mullo(v, scaledWeight), scaledShare[p]), V::CmpGt(v, threshold[p]));
    return V::Sub(q, V::CmpGt(V::Sub(x, V::Mullo(q, scaled)), top));
  };
  ForEachColourVector<V, kPeriod>(d, bytes, lanes);
}

// A lone mix of one colour through its fitted form (trans_colour_fit.h),
// kExceptions exception values a channel.
static_assert(kColourFitExceptions == 2, "CompositeColourLoneMix instantiates 0 to 2 exceptions");
template <class V, size_t N, int kExceptions>
void CompositeColourFittedIn(uint8_t* d, size_t bytes, const ColourFit& fit) {
  using Int = typename V::Int;
  constexpr size_t kLanes = V::kLanes;
  constexpr size_t kPeriod = N == 3 ? 3 : 1;
  Int offset[kPeriod], exception[kExceptions > 0 ? kExceptions : 1][kPeriod];
  for (size_t p = 0; p < kPeriod; ++p) {
    alignas(32) uint32_t o[kLanes];
    for (size_t j = 0; j < kLanes; ++j) o[j] = fit.offset[(p * kLanes + j) % N];
    std::memcpy(&offset[p], o, sizeof(o));
    for (int e = 0; e < kExceptions; ++e) {
      for (size_t j = 0; j < kLanes; ++j) o[j] = fit.exception[e][(p * kLanes + j) % N];
      std::memcpy(&exception[e][p], o, sizeof(o));
    }
  }
  const Int multiplier = V::Set1(fit.multiplier);
  ForEachColourVector<V, kPeriod>(d, bytes, [&](const uint8_t* dp, size_t p) {
    const Int v = V::Load(dp);
    Int q = V::template Srli<23>(V::Add(V::Mullo(v, multiplier), offset[p]));
    // The compare gives -1 on an exception value.
    for (int e = 0; e < kExceptions; ++e) q = V::Add(q, V::CmpEq(v, exception[e][p]));
    return q;
  });
}

// A lone mix of one colour (kOver: share s sourceWeight, weight overWeight;
// kCover: share s w1, weight w0): through the fitted form where this thread
// has seen the mix before and the form serves, else through the estimate.
template <class V, size_t N, bool kOver>
void CompositeColourLoneMix(uint8_t* d, const uint8_t* pixel, size_t bytes,
                            const TransRunWeights& w) {
  const uint32_t sourceWeight = kOver ? w.sourceWeight : w.w1;
  const uint32_t weight = kOver ? w.overWeight : w.w0;
  const uint32_t divisor = kOver ? w.overDivisor : w.coverDivisor;
  uint32_t packed = 0;
  std::memcpy(&packed, pixel, N);
  const uint32_t key[kColourFitKeyWords] = {static_cast<uint32_t>(N) | (kOver ? 0u : 16u), packed,
                                            sourceWeight, weight, divisor};
  ColourFit* slot = ColourFitSlot(key);
  if (!slot) {
    CompositeColourEstimateIn<V, N, kOver>(d, pixel, bytes, w);
    return;
  }
  ColourFit& fit = *slot;
  // The slot holds this key unless it is empty.
  if (fit.state == ColourFit::kEmpty) {
    // A first sighting only takes the entry: mixes that come once do not
    // pay for a fit.
    std::memcpy(fit.key, key, sizeof(key));
    fit.state = ColourFit::kSeen;
  } else if (fit.state == ColourFit::kSeen) {
    uint8_t table[256 * N];  // table[v * N + k]: channel k over destination value v
    for (uint32_t v = 0; v < 256; ++v) std::memset(table + N * v, static_cast<int>(v), N);
    CompositeColourEstimateIn<V, N, kOver>(table, pixel, sizeof(table), w);
    uint32_t share[N];
    for (size_t k = 0; k < N; ++k) share[k] = pixel[k] * sourceWeight;
    FitColourTable(&fit, key, share, N, weight, divisor, table);
  }
  if (fit.state != ColourFit::kKnown || !fit.fitted) {
    CompositeColourEstimateIn<V, N, kOver>(d, pixel, bytes, w);
    return;
  }
  switch (fit.exceptions) {
    case 0: CompositeColourFittedIn<V, N, 0>(d, bytes, fit); return;
    case 1: CompositeColourFittedIn<V, N, 1>(d, bytes, fit); return;
    default: CompositeColourFittedIn<V, N, 2>(d, bytes, fit); return;
  }
}

template <class V, class W, size_t N>
void CompositeColourLanesOf(uint8_t* d, const uint8_t* pixel, size_t bytes,
                            const TransRunWeights& w) {
  if (w.opaque && w.mode != TransRunWeights::kKeep && w.mode != TransRunWeights::kCopy) {
    CompositeOpaqueLanes<W, N>(d, pixel, bytes, w);
    return;
  }
  switch (w.mode) {
    case TransRunWeights::kKeep: return;
    case TransRunWeights::kCopy: FillColourRun(d, pixel, N, bytes); return;
    case TransRunWeights::kOver: CompositeColourLoneMix<V, N, true>(d, pixel, bytes, w); return;
    case TransRunWeights::kCover: CompositeColourLoneMix<V, N, false>(d, pixel, bytes, w); return;
    case TransRunWeights::kOverCover:
      CompositeColourLanesIn<V, N, true, true>(d, pixel, bytes, w);
      return;
  }
}

// The colour bytes of a run through `w` with one source pixel of
// `pixelBytes` bytes (1, 3 or 4; others change nothing) repeated.
template <class V, class W>
void CompositeColourLanes(uint8_t* d, const uint8_t* pixel, size_t pixelBytes, size_t bytes,
                          const TransRunWeights& w) {
  switch (pixelBytes) {
    case 1: CompositeColourLanesOf<V, W, 1>(d, pixel, bytes, w); return;
    case 3: CompositeColourLanesOf<V, W, 3>(d, pixel, bytes, w); return;
    case 4: CompositeColourLanesOf<V, W, 4>(d, pixel, bytes, w); return;
    default: return;
  }
}

// The colour bytes of a run through `w`; `s` runs beside `d` (one source
// channel per destination channel).
template <class V, class W>
void CompositeRunLanes(uint8_t* d, const uint8_t* s, size_t bytes, const TransRunWeights& w) {
  if (w.opaque && w.mode != TransRunWeights::kKeep && w.mode != TransRunWeights::kCopy) {
    CompositeOpaqueLanes<W, 0>(d, s, bytes, w);
    return;
  }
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

// The kernel of one instruction set for a repeated source pixel.
using RTransColourRunProc = void (*)(uint8_t* d, const uint8_t* pixel, size_t pixelBytes,
                                     size_t bytes, const TransRunWeights& w);

// The AVX2 kernels (trans_run_avx2.cpp); run only where the processor has AVX2.
void CompositeRunAVX2(uint8_t* d, const uint8_t* s, size_t bytes, const TransRunWeights& w);
void CompositeColourRunAVX2(uint8_t* d, const uint8_t* pixel, size_t pixelBytes, size_t bytes,
                            const TransRunWeights& w);
// The rounded division of the AVX2 row kernel, RoundedBlendDivide(n[i],
// divisor) into q[i] for numerators n[i] <= 255 divisor (for tests).
void RoundedBlendDivideFloatAVX2(const uint32_t* n, uint32_t* q, size_t count, uint32_t divisor);

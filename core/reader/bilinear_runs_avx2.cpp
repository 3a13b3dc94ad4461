// The bilinear run kernel with four channels in one 256-bit register: each
// lane takes the IEEE double operations of the baseline kernel in the same
// order (nothing is contracted into fused multiply-adds), so the bytes match.
#include "core/reader/bilinear_runs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <immintrin.h>

namespace {

// Two neighbouring pixels of N channels of T, read as one piece of 2 N sizeof(T)
// bytes (no byte past the right neighbour).
template <class T, int N>
inline __m128i LoadPair(const uint8_t* p) {
  constexpr int kBytes = 2 * N * static_cast<int>(sizeof(T));
  if constexpr (kBytes == 16) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (kBytes == 8) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  } else if constexpr (kBytes == 12) {
    int32_t high;
    std::memcpy(&high, p + 8, sizeof(high));
    return _mm_insert_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), high, 2);
  } else {
    static_assert(kBytes == 6);
    int32_t low;
    uint16_t high;
    std::memcpy(&low, p, sizeof(low));
    std::memcpy(&high, p + 4, sizeof(high));
    return _mm_insert_epi16(_mm_cvtsi32_si128(low), high, 2);
  }
}

template <class T>
inline __m256d Widen(__m128i v) {
  return _mm256_cvtepi32_pd(std::is_same_v<T, uint8_t> ? _mm_cvtepu8_epi32(v)
                                                       : _mm_cvtepu16_epi32(v));
}

inline __m256d Interpolate(__m256d a, __m256d b, __m256d f) {
  const __m256d v = _mm256_add_pd(a, _mm256_mul_pd(_mm256_sub_pd(b, a), f));
  return _mm256_round_pd(_mm256_add_pd(v, _mm256_set1_pd(0.5)),
                         _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

template <class T, int N>
size_t Run(uint8_t* out, const double* xs, size_t count, const BilinearRun& run) {
  constexpr size_t kPixel = N * sizeof(T);
  constexpr int kShift = static_cast<int>(kPixel);
  const __m256d fys = _mm256_set1_pd(run.fy);
  size_t i = 0;
  for (; i < count; ++i, out += kPixel) {
    double v = xs[i];
    v = v >= run.lowX ? v : run.lowX;
    v = v > run.highX ? run.highX : v;
    const double below = v < 0.0 ? 1.0 : 0.0;
    const auto x0 = static_cast<int32_t>(std::trunc(v - below));
    if (x0 < run.runLeft || x0 >= run.runEnd) break;
    const __m256d fxs = _mm256_set1_pd(v - static_cast<double>(x0));
    const size_t at = static_cast<size_t>(x0 - run.origin) * kPixel;
    const __m128i lower = LoadPair<T, N>(run.line0 + at);
    const __m128i upper = LoadPair<T, N>(run.line1 + at);
    const __m256d row0 =
        Interpolate(Widen<T>(lower), Widen<T>(_mm_srli_si128(lower, kShift)), fxs);
    const __m256d row1 =
        Interpolate(Widen<T>(upper), Widen<T>(_mm_srli_si128(upper, kShift)), fxs);
    const __m128i words = _mm256_cvttpd_epi32(Interpolate(row0, row1, fys));
    // The values lie within the channel's range: packing keeps them.
    const __m128i packed = _mm_packus_epi32(words, words);
    if constexpr (std::is_same_v<T, uint8_t>) {
      const int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(packed, packed));
      std::memcpy(out, &bytes, kPixel);
    } else {
      const int64_t bytes = _mm_cvtsi128_si64(packed);
      std::memcpy(out, &bytes, kPixel);
    }
  }
  return i;
}

// ---------------------------------------------------------------------------
// Four pixels of 8-bit channels at a time. Their 4 N values stand in N
// vectors of four doubles in pixel order (for RGB: r0 g0 b0 r1 | g1 b1 r2 g2
// | b2 r3 g3 b3), each lane with its own pixel's fraction, so no lane is idle
// and the result packs straight into the pixels' bytes. Every lane takes the
// operations of Run above in the same order; b - a is taken between the
// integers and then converted, which gives the same double as subtracting
// the converted values (both are whole and far below 2^53).

inline __m256d RoundedLerp(__m256d a, __m256d d, __m256d f) {
  const __m256d v = _mm256_add_pd(a, _mm256_mul_pd(d, f));
  return _mm256_round_pd(_mm256_add_pd(v, _mm256_set1_pd(0.5)),
                         _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// One vector of lanes from the bytes of `pair` (left neighbours at the lanes
// picked by `left`, right ones by `right`), interpolated with `f`.
inline __m256d LerpLanes(__m128i pair, __m128i left, __m128i right, __m256d f) {
  const __m128i a = _mm_shuffle_epi8(pair, left);
  const __m128i b = _mm_shuffle_epi8(pair, right);
  return RoundedLerp(_mm256_cvtepi32_pd(a), _mm256_cvtepi32_pd(_mm_sub_epi32(b, a)), f);
}

inline __m256d LerpRows(__m256d row0, __m256d row1, __m256d fy) {
  return RoundedLerp(row0, _mm256_sub_pd(row1, row0), fy);
}

inline __m128i LoadEight(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline __m128i LoadTwoEights(const uint8_t* low, const uint8_t* high) {
  return _mm_castpd_si128(_mm_loadh_pd(_mm_castsi128_pd(LoadEight(low)),
                                       reinterpret_cast<const double*>(high)));
}

// The positions of a block of pixels, found ahead of their blends so that
// the loads of a group wait on nothing but these: the fractions and x0 -
// run.origin of each pixel.
constexpr size_t kBlockPixels = 32;

struct BlockPositions {
  alignas(32) double fx[kBlockPixels];
  alignas(16) int32_t offset[kBlockPixels];
};

// Positions xs[0..3] as Run finds them one at a time, into `at` from pixel
// `n`. False unless all four x0 lie in [run.runLeft, lastLeft].
inline bool SplitFour(const double* xs, const BilinearRun& run, int32_t lastLeft,
                      BlockPositions& at, size_t n) {
  const __m256d low = _mm256_set1_pd(run.lowX);
  const __m256d high = _mm256_set1_pd(run.highX);
  __m256d v = _mm256_loadu_pd(xs);
  v = _mm256_blendv_pd(low, v, _mm256_cmp_pd(v, low, _CMP_GE_OQ));  // NaN goes low
  v = _mm256_blendv_pd(v, high, _mm256_cmp_pd(v, high, _CMP_GT_OQ));
  const __m256d below =
      _mm256_and_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_LT_OQ), _mm256_set1_pd(1.0));
  const __m128i x0 = _mm256_cvttpd_epi32(
      _mm256_round_pd(_mm256_sub_pd(v, below), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC));
  const __m128i outside = _mm_or_si128(_mm_cmpgt_epi32(_mm_set1_epi32(run.runLeft), x0),
                                       _mm_cmpgt_epi32(x0, _mm_set1_epi32(lastLeft)));
  if (!_mm_testz_si128(outside, outside)) return false;
  _mm256_store_pd(at.fx + n, _mm256_sub_pd(v, _mm256_cvtepi32_pd(x0)));
  _mm_store_si128(reinterpret_cast<__m128i*>(at.offset + n),
                  _mm_sub_epi32(x0, _mm_set1_epi32(run.origin)));
  return true;
}

inline __m128i Pick(int a, int b, int c, int d) {
  return _mm_setr_epi8(static_cast<char>(a), -1, -1, -1, static_cast<char>(b), -1, -1, -1,
                       static_cast<char>(c), -1, -1, -1, static_cast<char>(d), -1, -1, -1);
}

// Four RGB pixels from `at` at pixel n. Each pixel's pair is read as eight
// bytes, two past its right neighbour (see RunGroups8).
[[gnu::always_inline]] inline void BlendGroupRGB8(uint8_t* out, const BilinearRun& run,
                                                  const BlockPositions& at, size_t n,
                                                  __m256d fy) {
  const __m128i left0 = Pick(0, 1, 2, 8), right0 = Pick(3, 4, 5, 11);
  const __m128i left1 = Pick(1, 2, 8, 9), right1 = Pick(4, 5, 11, 12);
  const __m128i left2 = Pick(2, 8, 9, 10), right2 = Pick(5, 11, 12, 13);
  const size_t o0 = static_cast<size_t>(at.offset[n]) * 3;
  const size_t o1 = static_cast<size_t>(at.offset[n + 1]) * 3;
  const size_t o2 = static_cast<size_t>(at.offset[n + 2]) * 3;
  const size_t o3 = static_cast<size_t>(at.offset[n + 3]) * 3;
  const __m128i a01 = LoadTwoEights(run.line0 + o0, run.line0 + o1);
  const __m128i a23 = LoadTwoEights(run.line0 + o2, run.line0 + o3);
  const __m128i b01 = LoadTwoEights(run.line1 + o0, run.line1 + o1);
  const __m128i b23 = LoadTwoEights(run.line1 + o2, run.line1 + o3);
  const __m128i a12 = _mm_alignr_epi8(a23, a01, 8);
  const __m128i b12 = _mm_alignr_epi8(b23, b01, 8);
  const __m256d fx = _mm256_load_pd(at.fx + n);
  const __m256d f0 = _mm256_permute4x64_pd(fx, _MM_SHUFFLE(1, 0, 0, 0));
  const __m256d f1 = _mm256_permute4x64_pd(fx, _MM_SHUFFLE(2, 2, 1, 1));
  const __m256d f2 = _mm256_permute4x64_pd(fx, _MM_SHUFFLE(3, 3, 3, 2));
  const __m256d v0 =
      LerpRows(LerpLanes(a01, left0, right0, f0), LerpLanes(b01, left0, right0, f0), fy);
  const __m256d v1 =
      LerpRows(LerpLanes(a12, left1, right1, f1), LerpLanes(b12, left1, right1, f1), fy);
  const __m256d v2 =
      LerpRows(LerpLanes(a23, left2, right2, f2), LerpLanes(b23, left2, right2, f2), fy);
  // The values lie within a byte: packing keeps them.
  const __m128i words01 = _mm_packus_epi32(_mm256_cvttpd_epi32(v0), _mm256_cvttpd_epi32(v1));
  const __m128i words2 = _mm256_cvttpd_epi32(v2);
  const __m128i bytes = _mm_packus_epi16(words01, _mm_packus_epi32(words2, words2));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
  const int32_t last = _mm_extract_epi32(bytes, 2);
  std::memcpy(out + 8, &last, sizeof(last));
}

// Four pixels of four channels: a pixel's pair is its eight bytes, one
// vector a pixel.
[[gnu::always_inline]] inline void BlendGroupFour8(uint8_t* out, const BilinearRun& run,
                                                   const BlockPositions& at, size_t n,
                                                   __m256d fy) {
  const __m128i left = Pick(0, 1, 2, 3), right = Pick(4, 5, 6, 7);
  auto pixel = [&](size_t k, __m256d f) {
    const size_t o = static_cast<size_t>(at.offset[n + k]) * 4;
    return _mm256_cvttpd_epi32(LerpRows(LerpLanes(LoadEight(run.line0 + o), left, right, f),
                                        LerpLanes(LoadEight(run.line1 + o), left, right, f), fy));
  };
  const __m128i w0 = pixel(0, _mm256_broadcast_sd(at.fx + n));
  const __m128i w1 = pixel(1, _mm256_broadcast_sd(at.fx + n + 1));
  const __m128i w2 = pixel(2, _mm256_broadcast_sd(at.fx + n + 2));
  const __m128i w3 = pixel(3, _mm256_broadcast_sd(at.fx + n + 3));
  const __m128i bytes = _mm_packus_epi16(_mm_packus_epi32(w0, w1), _mm_packus_epi32(w2, w3));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
}

// Runs of 8-bit pixels of N channels in blocks: the positions of a block
// first, then its blends, four pixels a group. A group with a pixel outside
// the run leaves it to Run, one pixel at a time. For RGB the pairs are read
// as eight bytes, so a group's x0 stay below the run's last left neighbour:
// pixel x0 + 2 then lies in the tile row as well.
template <int N>
size_t RunGroups8(uint8_t* out, const double* xs, size_t count, const BilinearRun& run) {
  constexpr size_t kPixel = N;
  const __m256d fy = _mm256_set1_pd(run.fy);
  const int32_t lastLeft = N == 3 ? run.runEnd - 2 : run.runEnd - 1;
  BlockPositions at;
  size_t i = 0;
  while (i + 4 <= count) {
    const size_t limit = std::min(kBlockPixels, (count - i) & ~size_t{3});
    size_t found = 0;
    while (found < limit && SplitFour(xs + i + found, run, lastLeft, at, found)) found += 4;
    for (size_t n = 0; n < found; n += 4, out += 4 * kPixel) {
      if constexpr (N == 3) {
        BlendGroupRGB8(out, run, at, n, fy);
      } else {
        BlendGroupFour8(out, run, at, n, fy);
      }
    }
    i += found;
    if (found < limit) {
      // One pixel the careful way; it ends the run when it lies outside.
      if (Run<uint8_t, N>(out, xs + i, 1, run) == 0) return i;
      ++i;
      out += kPixel;
    }
  }
  return i + Run<uint8_t, N>(out, xs + i, count - i, run);
}

}  // namespace

BilinearRunKernel BilinearRunKernelAVX2(int32_t channelBytes, int32_t channels) {
  if (channelBytes == 1 && channels == 3) return RunGroups8<3>;
  if (channelBytes == 1 && channels == 4) return RunGroups8<4>;
  if (channelBytes == 2 && channels == 3) return Run<uint16_t, 3>;
  if (channelBytes == 2 && channels == 4) return Run<uint16_t, 4>;
  return nullptr;
}
